// Digests, signatures and the small text forms of the request.
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "objstore/objstore.h"

namespace objstore {

std::string base64(const unsigned char* data, size_t length) {
    if (length == 0) return std::string();
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data,
                                  static_cast<int>(length));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

namespace {

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string md5Base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    return base64(digest, length);
}

std::string fileMd5Base64(const std::string& path, int64_t* size) {
    if (size) *size = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    DigestContext digest;
    bool ok = digest.ctx && EVP_DigestInit_ex(digest.ctx, EVP_md5(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 20);
    int64_t total = 0;
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n > 0) {
            ok = EVP_DigestUpdate(digest.ctx, buffer.data(), n) == 1;
            total += static_cast<int64_t>(n);
        }
        if (n < buffer.size()) {
            if (std::ferror(file)) ok = false;
            break;
        }
    }
    std::fclose(file);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(digest.ctx, out, &length) != 1) return {};
    if (size) *size = total;
    return base64(out, length);
}

std::string hmacSha1Base64(const std::string& secret, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length))
        return {};
    return base64(mac, length);
}

std::string stringToSign(const std::string& verb, const std::string& contentMd5,
                         const std::string& contentType, const std::string& date,
                         const std::string& resource) {
    return verb + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n" + resource;
}

std::string httpDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7],
                  tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

std::string encodeObjectName(const std::string& object) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(object.size() * 3);
    for (unsigned char c : object) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || c == '/';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace objstore

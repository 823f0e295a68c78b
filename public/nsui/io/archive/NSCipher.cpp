#include "nsui/io/archive/NSCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "nsui/io/archive/NSAtomicFile.h"

namespace NSUI {

namespace {

constexpr char kMagic[] = "Salted__";
constexpr size_t kMagicLength = 8;
constexpr size_t kSaltLength = 8;
constexpr size_t kChunk = 16384;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct EncodeCtxFree {
    void operator()(EVP_ENCODE_CTX* ctx) const { EVP_ENCODE_CTX_free(ctx); }
};
struct FileClose {
    void operator()(FILE* file) const { fclose(file); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using EncodeCtx = std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree>;
using File = std::unique_ptr<FILE, FileClose>;

// Key and IV of the enc command for this pass phrase and salt, then the
// cipher context set up for the direction.
CipherCtx makeCipher(const std::string& passPhrase, const unsigned char* salt, bool encrypt)
{
    const EVP_CIPHER* cipher = EVP_des_ede3_cbc();
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    if (EVP_BytesToKey(cipher, EVP_md5(), salt, reinterpret_cast<const unsigned char*>(passPhrase.data()),
                       static_cast<int>(passPhrase.size()), 1, key, iv) <= 0)
        return nullptr;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    bool ready = ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    return ready ? std::move(ctx) : nullptr;
}

// Base64 in 64-character lines, as the enc command's "-a" writes it.
class Base64Writer {
public:
    explicit Base64Writer(AtomicFile& out) : out_(out), ctx_(EVP_ENCODE_CTX_new())
    {
        if (ctx_)
            EVP_EncodeInit(ctx_.get());
    }

    bool write(const unsigned char* data, size_t length)
    {
        if (!ctx_)
            return false;
        while (length > 0) {
            int part = static_cast<int>(length < kChunk ? length : kChunk);
            int produced = 0;
            if (EVP_EncodeUpdate(ctx_.get(), text_, &produced, data, part) != 1)
                return false;
            if (!out_.write(text_, static_cast<size_t>(produced)))
                return false;
            data += part;
            length -= static_cast<size_t>(part);
        }
        return true;
    }

    bool finish()
    {
        if (!ctx_)
            return false;
        int produced = 0;
        EVP_EncodeFinal(ctx_.get(), text_, &produced);
        return out_.write(text_, static_cast<size_t>(produced));
    }

private:
    AtomicFile& out_;
    EncodeCtx ctx_;
    // 16384 bytes give 21846 characters plus a newline per 64.
    unsigned char text_[kChunk / 3 * 4 + kChunk / 48 + 200];
};

// Base64 decoding that skips line ends (LF or CRLF) and other white space,
// and refuses any other character or data after the padding.
class Base64Reader {
public:
    // Appends the decoded bytes of the text to out; false on malformed text.
    bool feed(const char* text, size_t length, std::vector<unsigned char>& out)
    {
        for (size_t i = 0; i < length; ++i) {
            char c = text[i];
            if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
                continue;
            if (c == '=') {
                // Padding may only complete the third or fourth place.
                if (count_ < 2)
                    return false;
                ++padding_;
                if (count_ + padding_ > 4)
                    return false;
                if (count_ + padding_ == 4 && !ended_) {
                    if (count_ == 2) {
                        out.push_back(static_cast<unsigned char>(quad_ >> 4));
                    } else {
                        out.push_back(static_cast<unsigned char>(quad_ >> 10));
                        out.push_back(static_cast<unsigned char>(quad_ >> 2));
                    }
                    ended_ = true;
                }
                continue;
            }
            int value = decodeChar(c);
            if (value < 0 || ended_ || padding_ > 0)
                return false;
            quad_ = (quad_ << 6) | static_cast<uint32_t>(value);
            if (++count_ == 4) {
                out.push_back(static_cast<unsigned char>(quad_ >> 16));
                out.push_back(static_cast<unsigned char>(quad_ >> 8));
                out.push_back(static_cast<unsigned char>(quad_));
                quad_ = 0;
                count_ = 0;
            }
        }
        return true;
    }

    // True when the text ended on a whole group.
    bool complete() const { return count_ == 0 || ended_; }

private:
    static int decodeChar(char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    }

    uint32_t quad_ = 0;
    int count_ = 0;
    int padding_ = 0;
    bool ended_ = false;
};

}  // namespace

bool encryptFile(const std::string& inputPath, const std::string& outputPath,
                 const std::string& passPhrase)
{
    File in(fopen(inputPath.c_str(), "rb"));
    if (!in)
        return false;
    unsigned char header[kMagicLength + kSaltLength];
    std::memcpy(header, kMagic, kMagicLength);
    if (RAND_bytes(header + kMagicLength, kSaltLength) != 1)
        return false;
    CipherCtx cipher = makeCipher(passPhrase, header + kMagicLength, true);
    if (!cipher)
        return false;

    AtomicFile out(outputPath);
    if (!out.isOpen())
        return false;
    Base64Writer base64(out);
    if (!base64.write(header, sizeof(header)))
        return false;

    std::vector<unsigned char> plain(kChunk);
    std::vector<unsigned char> sealed(kChunk + EVP_MAX_BLOCK_LENGTH);
    for (;;) {
        size_t n = fread(plain.data(), 1, plain.size(), in.get());
        if (n > 0) {
            int produced = 0;
            if (EVP_CipherUpdate(cipher.get(), sealed.data(), &produced, plain.data(), static_cast<int>(n)) != 1 ||
                !base64.write(sealed.data(), static_cast<size_t>(produced)))
                return false;
        }
        if (n < plain.size()) {
            if (ferror(in.get()))
                return false;
            break;
        }
    }
    int produced = 0;
    if (EVP_CipherFinal_ex(cipher.get(), sealed.data(), &produced) != 1 ||
        !base64.write(sealed.data(), static_cast<size_t>(produced)) || !base64.finish())
        return false;
    OPENSSL_cleanse(plain.data(), plain.size());
    return out.commit();
}

bool decryptFile(const std::string& inputPath, const std::string& outputPath,
                 const std::string& passPhrase)
{
    File in(fopen(inputPath.c_str(), "rb"));
    if (!in)
        return false;
    AtomicFile out(outputPath);
    if (!out.isOpen())
        return false;

    Base64Reader base64;
    CipherCtx cipher;
    std::vector<char> text(kChunk);
    std::vector<unsigned char> sealed;
    std::vector<unsigned char> plain(kChunk * 3 / 4 + 2 * EVP_MAX_BLOCK_LENGTH + 16);
    for (;;) {
        size_t n = fread(text.data(), 1, text.size(), in.get());
        if (!base64.feed(text.data(), n, sealed))
            return false;
        size_t start = 0;
        if (!cipher && sealed.size() >= kMagicLength + kSaltLength) {
            if (std::memcmp(sealed.data(), kMagic, kMagicLength) != 0)
                return false;
            cipher = makeCipher(passPhrase, sealed.data() + kMagicLength, false);
            if (!cipher)
                return false;
            start = kMagicLength + kSaltLength;
        }
        if (cipher && sealed.size() > start) {
            int produced = 0;
            if (EVP_CipherUpdate(cipher.get(), plain.data(), &produced, sealed.data() + start,
                                 static_cast<int>(sealed.size() - start)) != 1 ||
                !out.write(plain.data(), static_cast<size_t>(produced)))
                return false;
            sealed.clear();
        }
        if (n < text.size()) {
            if (ferror(in.get()))
                return false;
            break;
        }
    }
    if (!cipher || !base64.complete())
        return false;
    int produced = 0;
    if (EVP_CipherFinal_ex(cipher.get(), plain.data(), &produced) != 1 ||
        !out.write(plain.data(), static_cast<size_t>(produced)))
        return false;
    OPENSSL_cleanse(plain.data(), plain.size());
    return out.commit();
}

}  // namespace NSUI

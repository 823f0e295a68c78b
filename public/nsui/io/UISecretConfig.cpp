#include "nsui/io/UISecretConfig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CCConsole.h"
#include "base64.h"
#include "nsui/UILocalConfig.h"

namespace NSUI {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
const char* const kPrefix = "s1:";
const char* const kKeyFileName = "settings.key";
// Read as the default of getLocalConfig to tell an absent key from any value.
const char* const kAbsent = "\x01\x02orvexa-absent\x03";

std::mutex keyMutex;
std::string keyFolderOverride;

std::string configFolder() {
    if (!keyFolderOverride.empty()) return keyFolderOverride;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/orvexa";
    const char* home = std::getenv("HOME");
    std::string base = home && *home ? home : "";
    if (base.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid())) base = pw->pw_dir ? pw->pw_dir : "";
    }
    if (base.empty()) return std::string();
    return base + "/.config/orvexa";
}

bool makeFolder(const std::string& folder) {
    if (folder.empty()) return false;
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = folder.substr(0, slash);
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 && !makeFolder(parent)) return false;
    }
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return false;
}

// Reads the key file: 1 read, 0 absent, -1 unusable.
int readKey(const std::string& path, unsigned char key[kKeySize]) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat info {};
    unsigned char extra;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              info.st_size == static_cast<off_t>(kKeySize) &&
              ::read(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize) && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    return ok ? 1 : -1;
}

// Loads the installation's key, creating it on first use. The new key is
// written completely to a private temporary file and then linked under its
// name, which fails when the name exists, so a key file is never seen half
// written and a key made by another process at the same time wins.
bool loadKey(unsigned char key[kKeySize], bool create) {
    std::lock_guard<std::mutex> lock(keyMutex);
    const std::string folder = configFolder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + kKeyFileName;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int state = readKey(path, key);
        if (state != 0) return state == 1;
        if (!create || !makeFolder(folder)) return false;
        unsigned char fresh[kKeySize];
        if (RAND_bytes(fresh, static_cast<int>(kKeySize)) != 1) return false;
        std::string temporary = folder + "/.settings.key.XXXXXX";
        const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);  // O_EXCL, mode 0600
        if (fd < 0) return false;
        const bool written = ::fchmod(fd, 0600) == 0 &&
                             ::write(fd, fresh, kKeySize) == static_cast<ssize_t>(kKeySize) &&
                             ::fsync(fd) == 0;
        ::close(fd);
        const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
        const int linkError = errno;
        ::unlink(temporary.c_str());
        if (linked) {
            std::memcpy(key, fresh, kKeySize);
            return true;
        }
        if (!written || linkError != EEXIST) return false;
        // Another process made it first: read that one.
    }
    return false;
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

bool seal(const unsigned char key[kKeySize], const std::string& aad, const std::string& plain, std::string& out) {
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return false;
    CipherContext c;
    std::string cipher(plain.size() + 16, '\0');
    int n = 0, total = 0;
    unsigned char tag[kTagSize];
    auto* buffer = reinterpret_cast<unsigned char*>(&cipher[0]);
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1)
        return false;
    if (!plain.empty() && EVP_EncryptUpdate(c.ctx, buffer, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                                            static_cast<int>(plain.size())) != 1)
        return false;
    total = plain.empty() ? 0 : n;
    if (EVP_EncryptFinal_ex(c.ctx, buffer + total, &n) != 1) return false;
    total += n;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) return false;
    std::string blob(reinterpret_cast<const char*>(nonce), kNonceSize);
    blob.append(cipher.data(), static_cast<size_t>(total));
    blob.append(reinterpret_cast<const char*>(tag), kTagSize);
    out = kPrefix + cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(blob.data()),
                                                    static_cast<unsigned int>(blob.size()));
    return true;
}

bool open(const unsigned char key[kKeySize], const std::string& aad, const std::string& stored, std::string& plain) {
    const std::string encoded = stored.substr(std::strlen(kPrefix));
    const std::string blob = cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(encoded.data()),
                                                             static_cast<unsigned int>(encoded.size()));
    if (blob.size() < kNonceSize + kTagSize) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    const size_t cipherSize = blob.size() - kNonceSize - kTagSize;
    CipherContext c;
    std::string out(cipherSize + 16, '\0');
    auto* buffer = reinterpret_cast<unsigned char*>(&out[0]);
    int n = 0, total = 0;
    unsigned char tag[kTagSize];
    std::memcpy(tag, bytes + kNonceSize + cipherSize, kTagSize);
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key, bytes) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1)
        return false;
    if (cipherSize > 0 &&
        EVP_DecryptUpdate(c.ctx, buffer, &n, bytes + kNonceSize, static_cast<int>(cipherSize)) != 1)
        return false;
    total = cipherSize > 0 ? n : 0;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) return false;
    if (EVP_DecryptFinal_ex(c.ctx, buffer + total, &n) != 1) return false;
    total += n;
    plain.assign(out.data(), static_cast<size_t>(total));
    OPENSSL_cleanse(&out[0], out.size());
    return true;
}

bool isProtected(const std::string& stored) { return stored.compare(0, std::strlen(kPrefix), kPrefix) == 0; }

}  // namespace

std::string UISecretConfig::secretKeyPath() {
    std::lock_guard<std::mutex> lock(keyMutex);
    const std::string folder = configFolder();
    return folder.empty() ? std::string() : folder + "/" + kKeyFileName;
}

void UISecretConfig::setSecretKeyFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(keyMutex);
    keyFolderOverride = folder;
}

void UISecretConfig::setSecretConfig(const char* key, const std::string& value) {
    if (!key || !*key) return;
    unsigned char secretKey[kKeySize];
    std::string stored;
    const bool ok = loadKey(secretKey, true) && seal(secretKey, key, value, stored);
    OPENSSL_cleanse(secretKey, sizeof secretKey);
    if (!ok) {
        cocos2d::log("settings: cannot protect the value of \"%s\"; it was not stored", key);
        return;
    }
    UILocalConfig::setLocalConfig(key, stored);
}

std::string UISecretConfig::getSecretConfig(const char* key, const std::string& def) {
    if (!key || !*key) return def;
    const std::string stored = UILocalConfig::getLocalConfig(key, kAbsent);
    if (stored == kAbsent) return def;
    if (!isProtected(stored)) {
        // Left in the clear by an older writer: protect it now.
        if (!stored.empty()) setSecretConfig(key, stored);
        return stored;
    }
    unsigned char secretKey[kKeySize];
    std::string plain;
    const bool ok = loadKey(secretKey, false) && open(secretKey, key, stored, plain);
    OPENSSL_cleanse(secretKey, sizeof secretKey);
    if (!ok) {
        cocos2d::log("settings: the protected value of \"%s\" cannot be read; using the default", key);
        return def;
    }
    return plain;
}

}  // namespace NSUI

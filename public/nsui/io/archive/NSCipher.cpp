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
// Reads of the enciphered text when deciphering.
constexpr size_t kReadChunk = 1 << 20;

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

// Base64 character values: 0 to 63, white space, padding, or not Base64.
constexpr uint8_t kSpace = 64;
constexpr uint8_t kPad = 65;
constexpr uint8_t kBad = 255;
struct Base64Table {
    uint8_t value[256];
    constexpr Base64Table() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = kBad;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<uint8_t>(i);
            value['a' + i] = static_cast<uint8_t>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<uint8_t>(52 + i);
        value['+'] = 62;
        value['/'] = 63;
        value['\n'] = value['\r'] = value[' '] = value['\t'] = kSpace;
        value['='] = kPad;
    }
    constexpr uint8_t operator[](unsigned char c) const { return value[c]; }
};
constexpr Base64Table kTable{};

// Base64 decoding that skips line ends (LF or CRLF) and other white space,
// and refuses any other character or data after the padding. Whole groups of
// four characters go through one table look-up each; a line end, padding or
// a group split between two reads takes the character-by-character path.
class Base64Reader {
public:
    // The most bytes feed writes for a text of that length.
    static size_t maxDecoded(size_t length) { return length / 4 * 3 + 3; }

    // Writes the decoded bytes of the text to out (room for maxDecoded) and
    // adds their number to written; false on malformed text.
    bool feed(const char* text, size_t length, unsigned char* out, size_t& written)
    {
        const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* end = in + length;
        unsigned char* to = out;
        while (in < end) {
            if (count_ == 0 && padding_ == 0 && !ended_) {
                // The common case: whole groups of valid characters.
                while (end - in >= 4) {
                    const uint32_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
                    if ((a | b | c | d) >= 64)
                        break;
                    const uint32_t quad = a << 18 | b << 12 | c << 6 | d;
                    to[0] = static_cast<unsigned char>(quad >> 16);
                    to[1] = static_cast<unsigned char>(quad >> 8);
                    to[2] = static_cast<unsigned char>(quad);
                    to += 3;
                    in += 4;
                }
                if (in == end)
                    break;
            }
            const unsigned char c = *in++;
            const uint8_t value = kTable[c];
            if (value == kSpace)
                continue;
            if (value == kPad) {
                // Padding may only complete the third or fourth place.
                if (count_ < 2)
                    return false;
                ++padding_;
                if (count_ + padding_ > 4)
                    return false;
                if (count_ + padding_ == 4 && !ended_) {
                    if (count_ == 2) {
                        *to++ = static_cast<unsigned char>(quad_ >> 4);
                    } else {
                        *to++ = static_cast<unsigned char>(quad_ >> 10);
                        *to++ = static_cast<unsigned char>(quad_ >> 2);
                    }
                    ended_ = true;
                }
                continue;
            }
            if (value >= 64 || ended_ || padding_ > 0)
                return false;
            quad_ = (quad_ << 6) | value;
            if (++count_ == 4) {
                to[0] = static_cast<unsigned char>(quad_ >> 16);
                to[1] = static_cast<unsigned char>(quad_ >> 8);
                to[2] = static_cast<unsigned char>(quad_);
                to += 3;
                quad_ = 0;
                count_ = 0;
            }
        }
        written += static_cast<size_t>(to - out);
        return true;
    }

    // True when the text ended on a whole group.
    bool complete() const { return count_ == 0 || ended_; }

private:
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
    // Large reads: the text is decoded in place of a copy per character, and
    // each read's cipher text goes through one EVP call.
    std::vector<char> text(kReadChunk);
    // The header (16 bytes) can arrive split over reads: decoded bytes not
    // yet deciphered stay at the front.
    std::vector<unsigned char> sealed(kMagicLength + kSaltLength + Base64Reader::maxDecoded(kReadChunk));
    size_t held = 0;
    std::vector<unsigned char> plain(sealed.size() + 2 * EVP_MAX_BLOCK_LENGTH);
    for (;;) {
        size_t n = fread(text.data(), 1, text.size(), in.get());
        if (!base64.feed(text.data(), n, sealed.data() + held, held))
            return false;
        size_t start = 0;
        if (!cipher && held >= kMagicLength + kSaltLength) {
            if (std::memcmp(sealed.data(), kMagic, kMagicLength) != 0)
                return false;
            cipher = makeCipher(passPhrase, sealed.data() + kMagicLength, false);
            if (!cipher)
                return false;
            start = kMagicLength + kSaltLength;
        }
        if (cipher && held > start) {
            int produced = 0;
            if (EVP_CipherUpdate(cipher.get(), plain.data(), &produced, sealed.data() + start,
                                 static_cast<int>(held - start)) != 1 ||
                !out.write(plain.data(), static_cast<size_t>(produced)))
                return false;
            held = 0;
        } else if (cipher) {
            held = 0;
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

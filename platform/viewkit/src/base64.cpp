#include "base64.h"

#include <cstdlib>
#include <limits>

NS_CC_BEGIN

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}

int safeBase64Encode(const unsigned char* in, unsigned int inLength, char** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!in || inLength == 0)
        return 0;
    size_t outLength = (static_cast<size_t>(inLength) + 2) / 3 * 4;
    if (outLength > static_cast<size_t>(std::numeric_limits<int>::max()))
        return -1;
    char* buf = static_cast<char*>(malloc(outLength + 1));
    if (!buf)
        return -1;
    size_t o = 0;
    unsigned int i = 0;
    for (; i + 3 <= inLength; i += 3) {
        unsigned int v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        buf[o++] = kAlphabet[(v >> 18) & 63];
        buf[o++] = kAlphabet[(v >> 12) & 63];
        buf[o++] = kAlphabet[(v >> 6) & 63];
        buf[o++] = kAlphabet[v & 63];
    }
    unsigned int rest = inLength - i;
    if (rest == 1) {
        unsigned int v = in[i] << 16;
        buf[o++] = kAlphabet[(v >> 18) & 63];
        buf[o++] = kAlphabet[(v >> 12) & 63];
        buf[o++] = '=';
        buf[o++] = '=';
    } else if (rest == 2) {
        unsigned int v = (in[i] << 16) | (in[i + 1] << 8);
        buf[o++] = kAlphabet[(v >> 18) & 63];
        buf[o++] = kAlphabet[(v >> 12) & 63];
        buf[o++] = kAlphabet[(v >> 6) & 63];
        buf[o++] = '=';
    }
    buf[o] = '\0';
    *out = buf;
    return static_cast<int>(o);
}

int safeBase64Decode(const unsigned char* in, unsigned int inLength, unsigned char** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!in || inLength == 0)
        return 0;
    if (inLength % 4 != 0)
        return -1;
    unsigned int padding = 0;
    if (in[inLength - 1] == '=')
        padding = (in[inLength - 2] == '=') ? 2 : 1;
    size_t outLength = static_cast<size_t>(inLength) / 4 * 3 - padding;
    unsigned char* buf = static_cast<unsigned char*>(malloc(outLength + 1));
    if (!buf)
        return -1;
    size_t o = 0;
    for (unsigned int i = 0; i < inLength; i += 4) {
        bool last = (i + 4 == inLength);
        int v[4];
        for (int k = 0; k < 4; ++k) {
            unsigned char c = in[i + k];
            if (c == '=' && last && k >= 4 - static_cast<int>(padding)) {
                v[k] = 0;
                continue;
            }
            v[k] = valueOf(c);
            if (v[k] < 0) {
                free(buf);
                return -1;
            }
        }
        unsigned int bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        buf[o++] = static_cast<unsigned char>(bits >> 16);
        if (!(last && padding == 2))
            buf[o++] = static_cast<unsigned char>(bits >> 8);
        if (!(last && padding >= 1))
            buf[o++] = static_cast<unsigned char>(bits);
    }
    buf[o] = 0;
    if (o == 0) { // "====" and the like never decode to nothing
        free(buf);
        return -1;
    }
    *out = buf;
    return static_cast<int>(o);
}

std::string safeBase64EncodeString(const unsigned char* in, unsigned int inLength)
{
    char* out = nullptr;
    int n = safeBase64Encode(in, inLength, &out);
    std::string s;
    if (n > 0)
        s.assign(out, static_cast<size_t>(n));
    free(out);
    return s;
}

std::string safeBase64DecodeString(const unsigned char* in, unsigned int inLength)
{
    unsigned char* out = nullptr;
    int n = safeBase64Decode(in, inLength, &out);
    std::string s;
    if (n > 0)
        s.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    free(out);
    return s;
}

NS_CC_END

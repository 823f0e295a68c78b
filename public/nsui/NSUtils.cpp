// Formatting, number texts, hash keys, string helpers and text conversions.
#include "nsui/NSUtils.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "CCString.h"

namespace NSUI {

// ---------------------------------------------------------------------------
// Formatting

namespace {

// One buffer shared by every thread, three bytes larger than the longest
// result; the lock is held for the whole of one formatting call.
constexpr size_t kFormatBufferSize = kFormatCapacity + 3;

std::mutex& formatLock() {
    static std::mutex lock;
    return lock;
}

char* g_formatBuffer = nullptr;

void ensureBufferLocked() {
    if (!g_formatBuffer) g_formatBuffer = static_cast<char*>(std::calloc(kFormatBufferSize, 1));
}

}  // namespace

void createFormatBuffer() {
    std::lock_guard<std::mutex> guard(formatLock());
    ensureBufferLocked();
}

void releaseFormatBuffer() {
    std::lock_guard<std::mutex> guard(formatLock());
    std::free(g_formatBuffer);
    g_formatBuffer = nullptr;
}

std::string formatString(const char* format, ...) {
    if (!format) return std::string();
    std::lock_guard<std::mutex> guard(formatLock());
    ensureBufferLocked();
    if (!g_formatBuffer) return std::string();
    va_list args;
    va_start(args, format);
    // Room for kFormatCapacity characters and the terminating zero.
    int n = std::vsnprintf(g_formatBuffer, kFormatCapacity + 1, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) > kFormatCapacity) return std::string();
    return std::string(g_formatBuffer, static_cast<size_t>(n));
}

void debugLog(const char* format, ...) {}

std::string intToString(int value) { return formatString("%i", value); }

std::string formatFloat(float value, int decimals) {
    char format[32];
    std::snprintf(format, sizeof format, "%%.%if", decimals);
    // The format is built here from an integer only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::string text = formatString(format, static_cast<double>(value));
#pragma GCC diagnostic pop
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

// ---------------------------------------------------------------------------
// Hash keys

uint32_t hashKey(const void* data, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < length; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ULL;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t hashKey(const std::string& text) { return hashKey(text.data(), text.size()); }

std::string hashString(const std::string& text) {
    return formatString("%" PRIu32, hashKey(text));
}

bool isAllDigits(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// ---------------------------------------------------------------------------
// Strings

void splitString(const std::string& text, const std::string& delimiter,
                 std::vector<std::string>& pieces) {
    pieces.clear();
    if (text.empty()) return;
    if (delimiter.empty()) {
        pieces.push_back(text);
        return;
    }
    std::string whole = text + delimiter;
    size_t start = 0;
    for (;;) {
        size_t at = whole.find(delimiter, start);
        if (at == std::string::npos) break;
        pieces.push_back(whole.substr(start, at - start));
        start = at + delimiter.size();
    }
}

namespace {
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string& trimLeft(std::string& text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    text.erase(0, i);
    return text;
}

std::string& trimRight(std::string& text) {
    size_t n = text.size();
    while (n > 0 && isBlank(text[n - 1])) --n;
    text.erase(n);
    return text;
}

std::string& trim(std::string& text) { return trimLeft(trimRight(text)); }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string oneLineText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        shown += static_cast<char>(c);
    }
    return shown;
}

std::string emptyString() { return std::string(); }

// ---------------------------------------------------------------------------
// Text conversions

std::string ansiToUtf8(const std::string& text) {
    // Linux texts and paths are UTF-8 already.
    return text;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at i (advancing i); malformed sequences, overlong
// forms, surrogates and values above U+10FFFF give U+FFFD.
char32_t decodeUtf8(const std::string& s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    int extra;
    char32_t cp;
    char32_t minimum;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, cp = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, cp = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, cp = c & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size()) return kReplacement;
        const unsigned char d = static_cast<unsigned char>(s[i]);
        if ((d & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (d & 0x3F);
        ++i;
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) { cocos2d::StringUtils::appendUTF8(out, cp); }

std::string utf16ToUtf8(const char16_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = kReplacement;
        }
        appendUtf8(out, u);
    }
    return out;
}

}  // namespace

char16_t* utf8ToWide(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = decodeUtf8(text, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (cp >> 10));
            wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    char16_t* out = static_cast<char16_t*>(std::calloc(wide.size() + 2, sizeof(char16_t)));
    if (!out) return nullptr;
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    return out;
}

std::string wideToUtf8(const char16_t* text) {
    if (!text) return std::string();
    size_t n = 0;
    while (text[n]) ++n;
    return utf16ToUtf8(text, n);
}

std::string wideToUtf8(const std::u16string& text) {
    return utf16ToUtf8(text.data(), text.size());
}

// ---------------------------------------------------------------------------
// Checks

// The checks walk the text once: a backtracking matcher recurses per
// character and overflows the stack on a long pasted text.
static bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool isUserNameChar(char c) {
    return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.';
}

static bool allOf(const std::string& text, size_t from, size_t to, bool (*allowed)(char)) {
    for (size_t i = from; i < to; ++i)
        if (!allowed(text[i])) return false;
    return true;
}

// name@label.tld or name@label.tld.tld: the name of user-name characters,
// the label of letters and digits, each ending of 2 to 5 of them.
bool isValidEmail(const std::string& text) {
    const size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || !allOf(text, 0, at, isUserNameChar)) return false;
    std::vector<size_t> dots;
    for (size_t i = at + 1; i < text.size(); ++i)
        if (text[i] == '.') dots.push_back(i);
    if (dots.empty() || dots.size() > 2) return false;
    if (dots[0] == at + 1 || !allOf(text, at + 1, dots[0], isAsciiAlnum)) return false;
    dots.push_back(text.size());
    for (size_t k = 0; k + 1 < dots.size(); ++k) {
        const size_t from = dots[k] + 1, to = dots[k + 1];
        if (to - from < 2 || to - from > 5 || !allOf(text, from, to, isAsciiAlnum)) return false;
    }
    return true;
}

bool isValidUserName(const std::string& text) {
    return !text.empty() && allOf(text, 0, text.size(), isUserNameChar);
}

}  // namespace NSUI

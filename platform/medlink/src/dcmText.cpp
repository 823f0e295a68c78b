#include <iconv.h>

#include <cstring>
#include <vector>

#include "dcmInternal.h"

namespace dcmSDK {

bool isValidUtf8(const std::string& text)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

std::string latin1ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

std::vector<std::string> characterSetTerms(const std::string& declared)
{
    std::vector<std::string> terms;
    size_t start = 0;
    for (;;) {
        const size_t end = declared.find('\\', start);
        std::string term = declared.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t first = term.find_first_not_of(' ');
        const size_t last = term.find_last_not_of(' ');
        terms.push_back(first == std::string::npos ? std::string() : term.substr(first, last - first + 1));
        if (end == std::string::npos) return terms;
        start = end + 1;
    }
}

// The C library's converter from EUC-JP, which holds all three Japanese
// sets: JIS X 0208 as two bytes with the high bit set, JIS X 0201 katakana
// after 0x8E, JIS X 0212 after 0x8F.
bool eucJpToUtf8(const std::string& euc, std::string& utf8)
{
    iconv_t converter = iconv_open("UTF-8", "EUC-JP");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out(euc.size() * 3 / 2 + 16, '\0');
    char* in = const_cast<char*>(euc.data());
    size_t inLeft = euc.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    bool ok = iconv(converter, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(converter);
    if (!ok) return false;
    out.resize(out.size() - outLeft);
    utf8.swap(out);
    return true;
}

}  // namespace

bool isJapaneseIso2022(const std::string& declared)
{
    bool extension = false;
    for (const std::string& term : characterSetTerms(declared)) {
        if (term == "ISO 2022 IR 13" || term == "ISO 2022 IR 87" || term == "ISO 2022 IR 159")
            extension = true;
        else if (!term.empty() && term != "ISO 2022 IR 6")
            return false;
    }
    return extension;
}

std::string isoIrTermOfSingleExtension(const std::string& declared)
{
    // The one-byte sets that have both forms: Latin 1 to 5 and 9, Cyrillic,
    // Arabic, Greek, Hebrew and Thai.
    static const char* const oneByteSets[] = {"100", "101", "109", "110", "148", "203",
                                               "144", "127", "126", "138", "166"};
    const std::string prefix = "ISO 2022 IR ";
    std::string term = declared;
    while (!term.empty() && term.back() == ' ') term.pop_back();
    if (term.compare(0, prefix.size(), prefix) != 0) return std::string();
    const std::string number = term.substr(prefix.size());
    for (const char* set : oneByteSets)
        if (number == set) return "ISO_IR " + number;
    return std::string();
}

bool japaneseIso2022ToUtf8(const std::string& declared, const std::string& raw, bool personName, std::string& utf8)
{
    if (!isJapaneseIso2022(declared)) return false;
    // The first term sets the initial designations: with JIS X 0201, its
    // roman half in G0 (read as ASCII) and its katakana in G1.
    const bool katakanaFirst = characterSetTerms(declared).front() == "ISO 2022 IR 13";
    enum class Set { Single, Jis0208, Jis0212 };
    Set g0 = Set::Single;
    bool katakana = katakanaFirst;
    std::string euc;
    euc.reserve(raw.size() + 8);
    for (size_t i = 0; i < raw.size();) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1B) {
            // The escape sequences of the three sets and of ASCII.
            auto at = [&](const char* sequence) { return raw.compare(i, std::strlen(sequence), sequence) == 0; };
            if (at("\x1b(B") || at("\x1b(J")) {
                g0 = Set::Single;
                i += 3;
            } else if (at("\x1b)I")) {
                katakana = true;
                i += 3;
            } else if (at("\x1b$B")) {
                g0 = Set::Jis0208;
                i += 3;
            } else if (at("\x1b$(D")) {
                g0 = Set::Jis0212;
                i += 4;
            } else {
                return false;
            }
            continue;
        }
        if (c >= 0x80) {
            if (!katakana || c < 0xA1 || c > 0xDF) return false;
            euc.push_back('\x8E');
            euc.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (g0 != Set::Single && c >= 0x21 && c <= 0x7E) {
            // Two bytes of 0x21 to 0x7E: a delimiter's byte here is half of
            // a character.
            if (i + 1 >= raw.size()) return false;
            const unsigned char d = static_cast<unsigned char>(raw[i + 1]);
            if (d < 0x21 || d > 0x7E) return false;
            if (g0 == Set::Jis0212) euc.push_back('\x8F');
            euc.push_back(static_cast<char>(c | 0x80));
            euc.push_back(static_cast<char>(d | 0x80));
            i += 2;
            continue;
        }
        euc.push_back(static_cast<char>(c));
        ++i;
        const bool delimiter = c < 0x20 || c == '\\' || (personName && (c == '^' || c == '='));
        if (delimiter) {
            g0 = Set::Single;
            katakana = katakanaFirst;
        }
    }
    return eucJpToUtf8(euc, utf8);
}

void copyTextCut(const std::string& text, char* buffer, int length)
{
    if (!buffer || length < 1) return;
    size_t room = static_cast<size_t>(length) - 1;
    size_t n = text.size() < room ? text.size() : room;
    if (n < text.size()) {
        // Do not split a multi-byte character: back up over continuation bytes
        // to the start of the character that does not fit.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace dcmSDK

#include "nsui/UIJson.h"

#include <cstdlib>

#include "CCString.h"
#include "nsui/NSUtils.h"

namespace NSUI {

namespace {

constexpr size_t npos = std::string::npos;

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipBlanks(const std::string& text, size_t i) {
    while (i < text.size() && isJsonBlank(text[i])) ++i;
    return i;
}

// Whether the text after a quote at i reads as the rest of an object: a
// delimiter followed by what may follow that delimiter.
bool structureFollows(const std::string& text, size_t i) {
    const size_t n = text.size();
    size_t k = skipBlanks(text, i + 1);
    if (k == n) return true;
    const char c = text[k];
    size_t next = skipBlanks(text, k + 1);
    const char after = next < n ? text[next] : '\0';
    if (c == ',') return after == '"' || after == '{' || after == '[';
    if (c == '}' || c == ']') return next == n || after == ',' || after == '}' || after == ']';
    if (c == ':') return next < n && (after == '"' || after == '[' || after == '{' || after == '-' ||
                                      (after >= '0' && after <= '9') || after == 't' || after == 'f' || after == 'n');
    return false;
}

// A double quote preceded by an odd run of backslashes is an escaped quote,
// unless what follows it reads as the rest of the object (a delimiter and
// then a key, a value or the end): texts written before escaping existed
// hold values that end in a backslash, and their quote still closes the
// value.
size_t closingQuote(const std::string& text, size_t open) {
    const size_t n = text.size();
    for (size_t i = open + 1; i < n; ++i) {
        if (text[i] != '"') continue;
        size_t run = 0;
        while (i - run > open + 1 && text[i - run - 1] == '\\') ++run;
        if (run % 2 == 0 || structureFollows(text, i)) return i;
    }
    return npos;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool readHex4(const std::string& text, size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < 4; ++i) {
        int d = hexDigit(text[at + i]);
        if (d < 0) return false;
        value = value << 4 | unsigned(d);
    }
    return true;
}

// The text of a quoted token: "\uXXXX" (surrogate pairs joined) and '\"'
// are decoded; every other backslash stays as it is, as texts written before
// escaping existed read.
std::string unescaped(const std::string& raw) {
    if (raw.find('\\') == npos) return raw;
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out += raw[i];
            continue;
        }
        if (raw[i + 1] == '"') {
            out += '"';
            ++i;
            continue;
        }
        unsigned cp = 0;
        if (raw[i + 1] == 'u' && readHex4(raw, i + 2, cp)) {
            size_t used = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned low = 0;
                if (i + 12 <= raw.size() && raw[i + 6] == '\\' && raw[i + 7] == 'u' && readHex4(raw, i + 8, low) &&
                    low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    used = 12;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            cocos2d::StringUtils::appendUTF8(out, cp);
            i += used - 1;
            continue;
        }
        out += raw[i];
    }
    return out;
}

// A token as written: the double quote and the backslash become "\u0022"
// and "\u005c", so that no text can end the token early or add members, and
// the control characters "\u0000" to "\u001f", which JSON allows in a
// string only escaped; every text reads back as it was.
std::string escaped(const std::string& token) {
    std::string out;
    out.reserve(token.size());
    for (char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            out += "\\u0022";
        } else if (c == '\\') {
            out += "\\u005c";
        } else if (byte < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted(const std::string& token) { return "\"" + token + "\""; }

// The end of the member value that starts at from (blanks skipped): the
// closing quote of a string, the closing bracket or brace of an array or
// object, else the delimiter of a plain value. npos when it has none.
size_t valueEnd(const std::string& text, size_t from) {
    const size_t n = text.size();
    size_t i = from;
    while (i < n && isJsonBlank(text[i])) ++i;
    if (i >= n) return npos;
    if (text[i] == '"') return closingQuote(text, i);
    if (text[i] == '[' || text[i] == '{') {
        int depth = 0;
        for (; i < n; ++i) {
            if (text[i] == '"') {
                i = closingQuote(text, i);
                if (i == npos) return npos;
            } else if (text[i] == '[' || text[i] == '{') {
                ++depth;
            } else if (text[i] == ']' || text[i] == '}') {
                if (--depth == 0) return i;
            }
        }
        return npos;
    }
    return text.find_first_of(",]}", i);
}

}  // namespace

bool UIJson::scanJsonToken(const std::string& text, int kind, size_t start, size_t& begin,
                           size_t& end) {
    const size_t n = text.size();
    if (start >= n) return false;
    switch (kind) {
        case kJsonQuoted: {
            size_t b = text.find('"', start);
            if (b == npos) return false;
            size_t e = closingQuote(text, b);
            if (e == npos) return false;
            begin = b;
            end = e;
            return true;
        }
        case kJsonPlain: {
            size_t b = text.find(':', start);
            if (b == npos) return false;
            size_t e = text.find_first_of(",]}", b + 1);
            if (e == npos) return false;
            begin = b;
            end = e;
            return true;
        }
        case kJsonArray: {
            size_t b = text.find('[', start);
            if (b == npos) return false;
            int depth = 0;
            for (size_t i = b + 1; i < n; ++i) {
                if (text[i] == '"') {
                    i = closingQuote(text, i);
                    if (i == npos) return false;
                } else if (text[i] == '[') {
                    ++depth;
                } else if (text[i] == ']') {
                    if (depth == 0) {
                        begin = b;
                        end = i;
                        return true;
                    }
                    --depth;
                }
            }
            return false;
        }
        case kJsonValue: {
            // After the colon: a quoted value to its closing quote, else the
            // plain span up to the delimiter (an array reads as its first
            // quoted element when that comes before the first delimiter).
            size_t colon = text.find(':', start);
            if (colon == npos) return false;
            size_t i = colon + 1;
            while (i < n && isJsonBlank(text[i])) ++i;
            if (i < n && text[i] == '"') {
                size_t e = closingQuote(text, i);
                if (e == npos) return false;
                begin = i;
                end = e;
                return true;
            }
            size_t pe = text.find_first_of(",]}", colon + 1);
            if (pe == npos) return false;
            if (i < n && text[i] == '[') {
                size_t q = text.find('"', i);
                if (q != npos && q < pe) {
                    size_t e = closingQuote(text, q);
                    if (e != npos) {
                        begin = q;
                        end = e;
                        return true;
                    }
                }
            }
            begin = colon;
            end = pe;
            return true;
        }
        default:
            return false;
    }
}

bool UIJson::findJsonValue(const std::string& text, const std::string& key, size_t& begin,
                           size_t& end) {
    size_t pos = 0;
    for (;;) {
        size_t tb, te;
        if (!scanJsonToken(text, kJsonQuoted, pos, tb, te)) return false;
        if (unescaped(text.substr(tb + 1, te - tb - 1)) == key) {
            return scanJsonToken(text, kJsonValue, te + 1, begin, end);
        }
        // Skip this member's value as a whole (a string, an array or an
        // object), whatever it holds.
        size_t colon = text.find(':', te + 1);
        if (colon == npos) return false;
        size_t ve = valueEnd(text, colon + 1);
        if (ve == npos) return false;
        pos = ve + 1;
    }
}

std::string UIJson::getJsonValue(const std::string& text, const std::string& key) {
    size_t b, e;
    if (!findJsonValue(text, key, b, e)) return std::string();
    return unescaped(text.substr(b + 1, e - b - 1));
}

std::string UIJson::getJsonString(const std::string& text, const std::string& key,
                                  const std::string& def) {
    size_t b, e;
    if (!findJsonValue(text, key, b, e)) return def;
    return unescaped(text.substr(b + 1, e - b - 1));
}

int UIJson::getJsonInt(const std::string& text, const std::string& key, int def) {
    size_t b, e;
    if (!findJsonValue(text, key, b, e)) return def;
    return std::atoi(text.substr(b + 1, e - b - 1).c_str());
}

float UIJson::getJsonDouble(const std::string& text, const std::string& key, float def) {
    size_t b, e;
    if (!findJsonValue(text, key, b, e)) return def;
    return static_cast<float>(std::atof(text.substr(b + 1, e - b - 1).c_str()));
}

void UIJson::setJsonValue(std::string& text, const std::string& key, const std::string& value) {
    const std::string k = escaped(key);
    const std::string v = quoted(escaped(value));
    if (text.empty()) {
        text = "{" + quoted(k) + ":" + v + "}";
        return;
    }
    size_t b, e;
    if (findJsonValue(text, key, b, e)) {
        if (text[b] == '"') {
            text.replace(b, e - b + 1, v);
        } else {
            text.replace(b + 1, e - b - 1, v);
        }
        return;
    }
    text.pop_back();
    if (text != "{") text += ",";
    text += quoted(k) + ":" + v + "}";
}

void UIJson::setJsonInt(std::string& text, const std::string& key, int value) {
    setJsonValue(text, key, formatString("%i", value));
}

void UIJson::setJsonDouble(std::string& text, const std::string& key, double value) {
    setJsonValue(text, key, formatString("%.6f", value));
}

}  // namespace NSUI

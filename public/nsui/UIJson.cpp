#include "nsui/UIJson.h"

#include <cstdlib>

#include "nsui/NSUtils.h"

namespace NSUI {

namespace {

constexpr size_t npos = std::string::npos;

// A double quote would end the written token early and let the rest of the
// text form members of its own; it is written as an apostrophe instead.
std::string sanitized(const std::string& token) {
    std::string out = token;
    for (char& c : out)
        if (c == '"') c = '\'';
    return out;
}

std::string quoted(const std::string& token) { return "\"" + token + "\""; }

}  // namespace

bool UIJson::scanJsonToken(const std::string& text, int kind, size_t start, size_t& begin,
                           size_t& end) {
    const size_t n = text.size();
    if (start >= n) return false;
    switch (kind) {
        case kJsonQuoted: {
            size_t b = text.find('"', start);
            if (b == npos) return false;
            size_t e = text.find('"', b + 1);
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
                if (text[i] == '[') {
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
            size_t pb, pe;
            if (!scanJsonToken(text, kJsonPlain, start, pb, pe)) return false;
            size_t qb, qe;
            if (scanJsonToken(text, kJsonQuoted, pb, qb, qe) && qe < pe) {
                begin = qb;
                end = qe;
            } else {
                begin = pb;
                end = pe;
            }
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
        if (text.compare(tb + 1, te - tb - 1, key) == 0) {
            return scanJsonToken(text, kJsonValue, te + 1, begin, end);
        }
        // Skip this member's value, jumping over an array as a whole.
        size_t vb, ve, ab, ae;
        const bool hasValue = scanJsonToken(text, kJsonValue, te + 1, vb, ve);
        const bool hasArray = scanJsonToken(text, kJsonArray, te + 1, ab, ae);
        if (!hasValue && !hasArray) return false;
        if (hasArray && (!hasValue || vb >= ab)) {
            pos = ae + 1;
        } else {
            pos = ve + 1;
        }
    }
}

std::string UIJson::getJsonValue(const std::string& text, const std::string& key) {
    size_t b, e;
    if (!findJsonValue(text, key, b, e)) return std::string();
    return text.substr(b + 1, e - b - 1);
}

std::string UIJson::getJsonString(const std::string& text, const std::string& key,
                                  const std::string& def) {
    size_t b, e;
    if (!findJsonValue(text, key, b, e)) return def;
    return text.substr(b + 1, e - b - 1);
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
    const std::string k = sanitized(key);
    const std::string v = quoted(sanitized(value));
    if (text.empty()) {
        text = "{" + quoted(k) + ":" + v + "}";
        return;
    }
    size_t b, e;
    if (findJsonValue(text, k, b, e)) {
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

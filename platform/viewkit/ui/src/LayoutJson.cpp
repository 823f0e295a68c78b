#include "LayoutJson.h"
#include "CCString.h"
#include <cmath>
#include <charconv>

namespace viewkit_layout {

const JsonValue* JsonValue::get(const std::string& key) const
{
    if (type != Type::Object)
        return nullptr;
    for (auto it = object.rbegin(); it != object.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

namespace {

class Parser
{
public:
    Parser(const std::string& text, const JsonLimits& limits) : _s(text), _limits(limits) {}

    bool parse(JsonValue& out, std::string& error)
    {
        skipSpace();
        if (!value(out, 0)) {
            error = _error + " at byte " + std::to_string(_pos);
            return false;
        }
        skipSpace();
        if (_pos != _s.size()) {
            error = "trailing characters at byte " + std::to_string(_pos);
            return false;
        }
        return true;
    }

private:
    bool fail(const char* why)
    {
        if (_error.empty())
            _error = why;
        return false;
    }

    void skipSpace()
    {
        while (_pos < _s.size() && (_s[_pos] == ' ' || _s[_pos] == '\t' || _s[_pos] == '\n' || _s[_pos] == '\r'))
            ++_pos;
    }

    bool literal(const char* word)
    {
        size_t n = 0;
        while (word[n]) {
            if (_pos + n >= _s.size() || _s[_pos + n] != word[n])
                return fail("bad literal");
            ++n;
        }
        _pos += n;
        return true;
    }

    bool value(JsonValue& v, int depth)
    {
        if (++_count > _limits.maxValues)
            return fail("too many values");
        if (_pos >= _s.size())
            return fail("unexpected end");
        char c = _s[_pos];
        switch (c) {
        case '{': return objectValue(v, depth + 1);
        case '[': return arrayValue(v, depth + 1);
        case '"': v.type = JsonValue::Type::String; return stringValue(v.string);
        case 't': v.type = JsonValue::Type::Bool; v.boolean = true; return literal("true");
        case 'f': v.type = JsonValue::Type::Bool; v.boolean = false; return literal("false");
        case 'n': v.type = JsonValue::Type::Null; return literal("null");
        default: return numberValue(v);
        }
    }

    bool objectValue(JsonValue& v, int depth)
    {
        if (depth > _limits.maxDepth)
            return fail("nested too deeply");
        v.type = JsonValue::Type::Object;
        ++_pos;
        skipSpace();
        if (_pos < _s.size() && _s[_pos] == '}') {
            ++_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (_pos >= _s.size() || _s[_pos] != '"')
                return fail("expected a member name");
            std::string key;
            if (!stringValue(key))
                return false;
            skipSpace();
            if (_pos >= _s.size() || _s[_pos] != ':')
                return fail("expected ':'");
            ++_pos;
            skipSpace();
            v.object.emplace_back(std::move(key), JsonValue());
            if (!value(v.object.back().second, depth))
                return false;
            skipSpace();
            if (_pos < _s.size() && _s[_pos] == ',') {
                ++_pos;
                continue;
            }
            if (_pos < _s.size() && _s[_pos] == '}') {
                ++_pos;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool arrayValue(JsonValue& v, int depth)
    {
        if (depth > _limits.maxDepth)
            return fail("nested too deeply");
        v.type = JsonValue::Type::Array;
        ++_pos;
        skipSpace();
        if (_pos < _s.size() && _s[_pos] == ']') {
            ++_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            v.array.emplace_back();
            if (!value(v.array.back(), depth))
                return false;
            skipSpace();
            if (_pos < _s.size() && _s[_pos] == ',') {
                ++_pos;
                continue;
            }
            if (_pos < _s.size() && _s[_pos] == ']') {
                ++_pos;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool hex4(unsigned long& cp)
    {
        if (_pos + 4 > _s.size())
            return fail("short \\u escape");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            char c = _s[_pos++];
            cp <<= 4;
            if (c >= '0' && c <= '9')
                cp |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                cp |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                cp |= unsigned(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }

    bool stringValue(std::string& out)
    {
        ++_pos; // opening quote
        while (_pos < _s.size()) {
            unsigned char c = static_cast<unsigned char>(_s[_pos]);
            if (c == '"') {
                ++_pos;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                out += char(c);
                ++_pos;
                continue;
            }
            if (++_pos >= _s.size())
                return fail("unexpected end");
            char e = _s[_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long cp;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned long lo;
                    if (_pos + 2 > _s.size() || _s[_pos] != '\\' || _s[_pos + 1] != 'u')
                        return fail("lone surrogate");
                    _pos += 2;
                    if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                        return fail("bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("lone surrogate");
                }
                cocos2d::StringUtils::appendUTF8(out, cp);
                break;
            }
            default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    bool numberValue(JsonValue& v)
    {
        size_t start = _pos;
        if (_pos < _s.size() && _s[_pos] == '-')
            ++_pos;
        auto digits = [&]() {
            size_t d = _pos;
            while (_pos < _s.size() && _s[_pos] >= '0' && _s[_pos] <= '9')
                ++_pos;
            return _pos - d;
        };
        size_t intStart = _pos;
        if (digits() == 0)
            return fail("bad value");
        if (_s[intStart] == '0' && _pos - intStart > 1)
            return fail("leading zero");
        if (_pos < _s.size() && _s[_pos] == '.') {
            ++_pos;
            if (digits() == 0)
                return fail("bad number");
        }
        if (_pos < _s.size() && (_s[_pos] == 'e' || _s[_pos] == 'E')) {
            ++_pos;
            if (_pos < _s.size() && (_s[_pos] == '+' || _s[_pos] == '-'))
                ++_pos;
            if (digits() == 0)
                return fail("bad number");
        }
        v.type = JsonValue::Type::Number;
        // Locale-independent; out-of-range values are refused.
        auto res = std::from_chars(_s.data() + start, _s.data() + _pos, v.number);
        if (res.ec != std::errc() || !std::isfinite(v.number))
            return fail("number out of range");
        return true;
    }

    const std::string& _s;
    JsonLimits _limits;
    size_t _pos = 0;
    size_t _count = 0;
    std::string _error;
};

} // namespace

bool parseJson(const std::string& text, JsonValue& out, std::string& error, const JsonLimits& limits)
{
    out = JsonValue();
    Parser p(text, limits);
    return p.parse(out, error);
}

} // namespace viewkit_layout

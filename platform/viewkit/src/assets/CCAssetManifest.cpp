// The manifest reader: a strict, bounded JSON reader for the one shape the
// manifest has, then the checks of each field.
#include "CCAssetsManagerEx.h"

#include "CCString.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

NS_CC_BEGIN

namespace {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text;  // strings; numbers keep their source text
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
};

class Reader {
public:
    explicit Reader(const std::string& s) : _s(s) {}

    bool document(Json& out, std::string& error)
    {
        skip();
        if (!value(out, 0)) return fail(error);
        skip();
        if (_p != _s.size()) {
            _error = "text after the JSON value";
            return fail(error);
        }
        return true;
    }

private:
    static constexpr int kMaxDepth = 8;
    static constexpr size_t kMaxValues = 200000;

    bool fail(std::string& error)
    {
        error = _error.empty() ? "malformed JSON" : _error;
        error += " at byte " + std::to_string(_p);
        return false;
    }
    void skip()
    {
        while (_p < _s.size() && (_s[_p] == ' ' || _s[_p] == '\t' || _s[_p] == '\n' || _s[_p] == '\r')) ++_p;
    }
    bool literal(const char* word)
    {
        size_t n = std::strlen(word);
        if (_s.compare(_p, n, word) != 0) return false;
        _p += n;
        return true;
    }
    bool hex4(unsigned& v)
    {
        if (_p + 4 > _s.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = _s[_p++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool string(std::string& out)
    {
        if (_p >= _s.size() || _s[_p] != '"') return false;
        ++_p;
        while (_p < _s.size()) {
            unsigned char c = static_cast<unsigned char>(_s[_p++]);
            if (c == '"') return true;
            if (c < 0x20) {
                _error = "control character in a string";
                return false;
            }
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (_p >= _s.size()) return false;
            char e = _s[_p++];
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
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned low = 0;
                    if (_p + 2 > _s.size() || _s[_p] != '\\' || _s[_p + 1] != 'u') return false;
                    _p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return false;
                }
                StringUtils::appendUTF8(out, cp);
                break;
            }
            default: return false;
            }
        }
        _error = "unterminated string";
        return false;
    }
    bool number(std::string& out)
    {
        size_t start = _p;
        if (_p < _s.size() && _s[_p] == '-') ++_p;
        size_t digits = _p;
        while (_p < _s.size() && std::isdigit(static_cast<unsigned char>(_s[_p]))) ++_p;
        if (_p == digits || (_s[digits] == '0' && _p - digits > 1)) return false;
        if (_p < _s.size() && _s[_p] == '.') {
            ++_p;
            size_t f = _p;
            while (_p < _s.size() && std::isdigit(static_cast<unsigned char>(_s[_p]))) ++_p;
            if (_p == f) return false;
        }
        if (_p < _s.size() && (_s[_p] == 'e' || _s[_p] == 'E')) {
            ++_p;
            if (_p < _s.size() && (_s[_p] == '+' || _s[_p] == '-')) ++_p;
            size_t f = _p;
            while (_p < _s.size() && std::isdigit(static_cast<unsigned char>(_s[_p]))) ++_p;
            if (_p == f) return false;
        }
        out = _s.substr(start, _p - start);
        return true;
    }
    bool value(Json& out, int depth)
    {
        if (++_values > kMaxValues) {
            _error = "too many values";
            return false;
        }
        if (_p >= _s.size()) return false;
        char c = _s[_p];
        if (c == '{' || c == '[') {
            if (depth >= kMaxDepth) {
                _error = "nested too deeply";
                return false;
            }
            ++_p;
            skip();
            char close = c == '{' ? '}' : ']';
            out.type = c == '{' ? Json::Type::Object : Json::Type::Array;
            if (_p < _s.size() && _s[_p] == close) {
                ++_p;
                return true;
            }
            for (;;) {
                skip();
                if (c == '{') {
                    std::string key;
                    if (!string(key)) return false;
                    skip();
                    if (_p >= _s.size() || _s[_p] != ':') return false;
                    ++_p;
                    skip();
                    out.members.emplace_back(std::move(key), Json());
                    if (!value(out.members.back().second, depth + 1)) return false;
                } else {
                    out.items.emplace_back();
                    if (!value(out.items.back(), depth + 1)) return false;
                }
                skip();
                if (_p < _s.size() && _s[_p] == ',') {
                    ++_p;
                    continue;
                }
                if (_p < _s.size() && _s[_p] == close) {
                    ++_p;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            out.type = Json::Type::String;
            return string(out.text);
        }
        if (literal("true")) {
            out.type = Json::Type::Bool;
            out.boolean = true;
            return true;
        }
        if (literal("false")) {
            out.type = Json::Type::Bool;
            return true;
        }
        if (literal("null")) return true;
        out.type = Json::Type::Number;
        return number(out.text);
    }

    const std::string& _s;
    size_t _p = 0;
    size_t _values = 0;
    std::string _error;
};

const Json* member(const Json& object, const char* key)
{
    const Json* found = nullptr;
    for (const auto& m : object.members)
        if (m.first == key) found = &m.second;
    return found;
}

// An optional text field: absent or null gives "", another type is an error.
bool textField(const Json& object, const char* key, std::string& out, std::string& error)
{
    const Json* v = member(object, key);
    if (!v || v->type == Json::Type::Null) return true;
    if (v->type != Json::Type::String) {
        error = std::string("\"") + key + "\" is not a text";
        return false;
    }
    out = v->text;
    return true;
}

bool isHex64(std::string& s)
{
    if (s.size() != 64) return false;
    for (char& c : s) {
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A non-negative integer without fraction or exponent, at most limit.
bool sizeValue(const Json& v, int64_t limit, int64_t& out)
{
    if (v.type != Json::Type::Number || v.text.empty() || v.text.size() > 18) return false;
    for (char c : v.text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::strtoll(v.text.c_str(), nullptr, 10);
    return out >= 0 && out <= limit;
}

}  // namespace

bool AssetManifest::isSafeAssetPath(const std::string& path)
{
    if (path.empty() || path.size() > 1024 || path.front() == '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    // "C:" and the like name a drive on some systems.
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool AssetManifest::parse(const std::string& text, AssetManifest& out, std::string& error, bool assetsRequired)
{
    out = AssetManifest();
    if (text.size() > kMaxTextBytes) {
        error = "manifest larger than " + std::to_string(kMaxTextBytes) + " bytes";
        return false;
    }
    Json root;
    if (!Reader(text).document(root, error)) return false;
    if (root.type != Json::Type::Object) {
        error = "the manifest is not a JSON object";
        return false;
    }
    if (!textField(root, "version", out.version, error) || !textField(root, "packageUrl", out.packageUrl, error) ||
        !textField(root, "remoteManifestUrl", out.remoteManifestUrl, error) ||
        !textField(root, "remoteVersionUrl", out.remoteVersionUrl, error))
        return false;
    if (out.version.empty()) {
        error = "the manifest names no version";
        return false;
    }
    const Json* assets = member(root, "assets");
    if (!assets || assets->type == Json::Type::Null) {
        if (assetsRequired) {
            error = "the manifest has no \"assets\"";
            return false;
        }
        return true;
    }
    if (assets->type != Json::Type::Object) {
        error = "\"assets\" is not an object";
        return false;
    }
    if (assets->members.size() > kMaxAssets) {
        error = "more than " + std::to_string(kMaxAssets) + " assets";
        return false;
    }
    int64_t total = 0;
    for (const auto& m : assets->members) {
        const std::string& path = m.first;
        if (!isSafeAssetPath(path)) {
            error = "unsafe asset path \"" + path + "\"";
            return false;
        }
        if (out.assets.count(path)) {
            error = "asset \"" + path + "\" named twice";
            return false;
        }
        if (m.second.type != Json::Type::Object) {
            error = "asset \"" + path + "\" is not an object";
            return false;
        }
        Asset asset;
        const Json* size = member(m.second, "size");
        if (!size || !sizeValue(*size, kMaxTotalBytes, asset.size)) {
            error = "asset \"" + path + "\" has no valid size";
            return false;
        }
        const Json* hash = member(m.second, "sha256");
        if (!hash || hash->type != Json::Type::String || !isHex64(asset.sha256 = hash->text)) {
            error = "asset \"" + path + "\" has no valid sha256";
            return false;
        }
        total += asset.size;
        if (total > kMaxTotalBytes) {
            error = "the assets together are larger than allowed";
            return false;
        }
        out.assets.emplace(path, std::move(asset));
    }
    return true;
}

NS_CC_END

#pragma once
// A small JSON reader for layout files. Layout files are untrusted: the
// reader bounds the nesting depth and the number of values and rejects
// anything that is not strict JSON.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace viewkit_layout {

struct JsonValue
{
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;

    bool isObject() const { return type == Type::Object; }
    bool isArray() const { return type == Type::Array; }
    bool isString() const { return type == Type::String; }
    bool isNumber() const { return type == Type::Number; }
    bool isBool() const { return type == Type::Bool; }
    // The member of an object (the last one of that name), or null.
    const JsonValue* get(const std::string& key) const;
};

struct JsonLimits
{
    // Arrays and objects; a layout node takes two levels (itself and its
    // children array).
    int maxDepth = 128;
    size_t maxValues = 200000;
};

// False with a message (and the byte offset in it) on malformed input or
// input beyond the limits.
bool parseJson(const std::string& text, JsonValue& out, std::string& error, const JsonLimits& limits = JsonLimits());

} // namespace viewkit_layout

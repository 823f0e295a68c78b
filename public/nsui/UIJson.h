// Flat JSON object texts: {"key":"value","key2":"value2"} with no blanks and
// no nesting. A written double quote or backslash is escaped as "\u0022" or
// "\u005c"; reading decodes "\uXXXX" and '\"' and keeps other backslashes,
// so texts written before escaping existed read as they always did. The mixin keeps no state; the text is always the
// caller's string. Classes inherit it to call the operations as their own;
// they may as well be called as UIJson::getJsonValue(...).
#pragma once

#include <cstddef>
#include <string>

namespace NSUI {

class UIJson {
public:
    // Token kinds of scanJsonToken.
    enum TokenKind {
        kJsonValue = 0,   // a quoted value, or else the plain span after ":"
        kJsonArray = 1,   // "[" to its closing "]"
        kJsonPlain = 3,   // ":" to the next ",", "]" or "}"
        kJsonQuoted = 4,  // a double quote to its closing quote (escapes skipped)
    };

    // The key's value (between the quotes of a quoted value, or between the
    // colon and the delimiter of a plain one); empty when the key is absent.
    static std::string getJsonValue(const std::string& text, const std::string& key);
    // As getJsonValue, but the default when the key is absent.
    static std::string getJsonString(const std::string& text, const std::string& key,
                                     const std::string& def);
    static int getJsonInt(const std::string& text, const std::string& key, int def);
    static float getJsonDouble(const std::string& text, const std::string& key, float def);

    // Sets the key to the quoted value: an existing value is replaced in
    // place, a new key is appended before the closing brace. Double quotes
    // and backslashes in the key or the value are escaped, so that outside
    // text can never end the token early or add members, and getJsonValue
    // gives back exactly the text that was set.
    static void setJsonValue(std::string& text, const std::string& key, const std::string& value);
    static void setJsonInt(std::string& text, const std::string& key, int value);
    static void setJsonDouble(std::string& text, const std::string& key, double value);

    // The positions that bracket the key's value: the two quotes of a quoted
    // value, or the colon and the delimiter of a plain one.
    static bool findJsonValue(const std::string& text, const std::string& key, size_t& begin,
                              size_t& end);
    static bool scanJsonToken(const std::string& text, int kind, size_t start, size_t& begin,
                              size_t& end);
};

}  // namespace NSUI

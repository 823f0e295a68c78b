#pragma once
#include <string>
#include "CCRef.h"

NS_CC_BEGIN

namespace StringUtils {
// Appends the UTF-8 bytes of a code point (up to U+10FFFF; larger values are
// written as U+FFFD).
CC_DLL void appendUTF8(std::string& out, unsigned long codePoint);
}

// A reference-counted text.
class CC_DLL __String : public Ref, public Clonable
{
public:
    __String();
    __String(const char* str);
    __String(const std::string& str);
    __String(const __String& str);
    ~__String() override;
    __String& operator=(const __String& other);

    static __String* create(const std::string& str);
    // Autoreleased text from a printf format; the format is checked by the
    // compiler and never comes from outside text.
    static __String* createWithFormat(const char* format, ...) CC_FORMAT_PRINTF(1, 2);
    static __String* createWithData(const unsigned char* data, size_t length);

    const char* getCString() const { return _string.c_str(); }
    int length() const { return static_cast<int>(_string.length()); }
    int intValue() const;
    unsigned int uintValue() const;
    float floatValue() const;
    double doubleValue() const;
    // False for "", "0" and "false"; true otherwise.
    bool boolValue() const;
    int compare(const char* other) const;
    bool isEqual(const Ref* other) const;
    void append(const std::string& str) { _string += str; }

    __String* clone() const override;

    std::string _string;
};

// A reference-counted integer (the key type of integer-keyed dictionaries).
class CC_DLL __Integer : public Ref, public Clonable
{
public:
    explicit __Integer(int v) : _value(v) {}
    static __Integer* create(int v);
    int getValue() const { return _value; }
    __Integer* clone() const override;

private:
    int _value;
};

NS_CC_END

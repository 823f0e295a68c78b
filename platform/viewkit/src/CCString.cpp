#include "CCString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

NS_CC_BEGIN

namespace StringUtils {
void appendUTF8(std::string& out, unsigned long cp)
{
    if (cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}
}  // namespace StringUtils


__String::__String() = default;
__String::__String(const char* str) : _string(str ? str : "") {}
__String::__String(const std::string& str) : _string(str) {}
__String::__String(const __String& str) : Ref(str), Clonable(), _string(str._string) {}
__String::~__String() = default;

__String& __String::operator=(const __String& other)
{
    _string = other._string;
    return *this;
}

__String* __String::create(const std::string& str)
{
    __String* ret = new __String(str);
    ret->autorelease();
    return ret;
}

__String* __String::createWithFormat(const char* format, ...)
{
    __String* ret = create("");
    if (!format)
        return ret;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::string buf(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(&buf[0], buf.size(), format, args);
        buf.resize(static_cast<size_t>(n));
        ret->_string = buf;
    }
    va_end(args);
    return ret;
}

__String* __String::createWithData(const unsigned char* data, size_t length)
{
    return create(data ? std::string(reinterpret_cast<const char*>(data), length) : std::string());
}

int __String::intValue() const { return _string.empty() ? 0 : atoi(_string.c_str()); }
unsigned int __String::uintValue() const { return _string.empty() ? 0u : static_cast<unsigned int>(strtoul(_string.c_str(), nullptr, 10)); }
float __String::floatValue() const { return _string.empty() ? 0.0f : static_cast<float>(atof(_string.c_str())); }
double __String::doubleValue() const { return _string.empty() ? 0.0 : atof(_string.c_str()); }

bool __String::boolValue() const
{
    return !(_string.empty() || _string == "0" || _string == "false");
}

int __String::compare(const char* other) const
{
    return strcmp(getCString(), other ? other : "");
}

bool __String::isEqual(const Ref* other) const
{
    const __String* s = dynamic_cast<const __String*>(other);
    return s && s->_string == _string;
}

__String* __String::clone() const
{
    return create(_string);
}

__Integer* __Integer::create(int v)
{
    __Integer* ret = new __Integer(v);
    ret->autorelease();
    return ret;
}

__Integer* __Integer::clone() const
{
    return create(_value);
}

NS_CC_END

#include "CCValue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

NS_CC_BEGIN

const Value Value::Null;

namespace {
template <class F>
std::string shortestText(F v, int maxDigits)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buf[512]; // room for any %g text of a double
    for (int p = 1; p <= maxDigits; ++p) {
        snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(v));
        if (static_cast<F>(strtod(buf, nullptr)) == v)
            return buf;
    }
    snprintf(buf, sizeof buf, "%.*g", maxDigits, static_cast<double>(v));
    return buf;
}

const ValueVector& emptyVector()
{
    static const ValueVector v;
    return v;
}
const ValueMap& emptyMap()
{
    static const ValueMap v;
    return v;
}
const ValueMapIntKey& emptyIntKeyMap()
{
    static const ValueMapIntKey v;
    return v;
}
}

Value::Value() { _field.doubleVal = 0; }
Value::Value(unsigned char v) : _type(Type::BYTE) { _field.byteVal = v; }
Value::Value(int v) : _type(Type::INTEGER) { _field.intVal = v; }
Value::Value(unsigned int v) : _type(Type::UNSIGNED) { _field.unsignedVal = v; }
Value::Value(float v) : _type(Type::FLOAT) { _field.floatVal = v; }
Value::Value(double v) : _type(Type::DOUBLE) { _field.doubleVal = v; }
Value::Value(bool v) : _type(Type::BOOLEAN) { _field.boolVal = v; }
Value::Value(const char* v) : _type(Type::STRING) { _field.strVal = new std::string(v ? v : ""); }
Value::Value(const std::string& v) : _type(Type::STRING) { _field.strVal = new std::string(v); }
Value::Value(std::string&& v) : _type(Type::STRING) { _field.strVal = new std::string(std::move(v)); }
Value::Value(const ValueVector& v) : _type(Type::VECTOR) { _field.vectorVal = new ValueVector(v); }
Value::Value(ValueVector&& v) : _type(Type::VECTOR) { _field.vectorVal = new ValueVector(std::move(v)); }
Value::Value(const ValueMap& v) : _type(Type::MAP) { _field.mapVal = new ValueMap(v); }
Value::Value(ValueMap&& v) : _type(Type::MAP) { _field.mapVal = new ValueMap(std::move(v)); }
Value::Value(const ValueMapIntKey& v) : _type(Type::INT_KEY_MAP) { _field.intKeyMapVal = new ValueMapIntKey(v); }
Value::Value(ValueMapIntKey&& v) : _type(Type::INT_KEY_MAP) { _field.intKeyMapVal = new ValueMapIntKey(std::move(v)); }

Value::Value(const Value& other)
{
    _field.doubleVal = 0;
    *this = other;
}

Value::Value(Value&& other) noexcept : _type(other._type), _field(other._field)
{
    other._type = Type::NONE;
    other._field.doubleVal = 0;
}

Value::~Value() { clear(); }

void Value::clear()
{
    switch (_type) {
    case Type::STRING: delete _field.strVal; break;
    case Type::VECTOR: delete _field.vectorVal; break;
    case Type::MAP: delete _field.mapVal; break;
    case Type::INT_KEY_MAP: delete _field.intKeyMapVal; break;
    default: break;
    }
    _type = Type::NONE;
    _field.doubleVal = 0;
}

void Value::reset(Type type)
{
    if (_type == type)
        return;
    clear();
    _type = type;
    switch (type) {
    case Type::STRING: _field.strVal = new std::string(); break;
    case Type::VECTOR: _field.vectorVal = new ValueVector(); break;
    case Type::MAP: _field.mapVal = new ValueMap(); break;
    case Type::INT_KEY_MAP: _field.intKeyMapVal = new ValueMapIntKey(); break;
    default: break;
    }
}

Value& Value::operator=(const Value& other)
{
    if (this == &other)
        return *this;
    switch (other._type) {
    case Type::STRING: { std::string copy = *other._field.strVal; reset(Type::STRING); *_field.strVal = std::move(copy); break; }
    case Type::VECTOR: { ValueVector copy = *other._field.vectorVal; reset(Type::VECTOR); *_field.vectorVal = std::move(copy); break; }
    case Type::MAP: { ValueMap copy = *other._field.mapVal; reset(Type::MAP); *_field.mapVal = std::move(copy); break; }
    case Type::INT_KEY_MAP: { ValueMapIntKey copy = *other._field.intKeyMapVal; reset(Type::INT_KEY_MAP); *_field.intKeyMapVal = std::move(copy); break; }
    default:
        clear();
        _type = other._type;
        _field = other._field;
        break;
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    if (this == &other)
        return *this;
    clear();
    _type = other._type;
    _field = other._field;
    other._type = Type::NONE;
    other._field.doubleVal = 0;
    return *this;
}

Value& Value::operator=(unsigned char v) { return *this = Value(v); }
Value& Value::operator=(int v) { return *this = Value(v); }
Value& Value::operator=(unsigned int v) { return *this = Value(v); }
Value& Value::operator=(float v) { return *this = Value(v); }
Value& Value::operator=(double v) { return *this = Value(v); }
Value& Value::operator=(bool v) { return *this = Value(v); }
Value& Value::operator=(const char* v) { return *this = Value(v); }
Value& Value::operator=(const std::string& v) { return *this = Value(v); }
Value& Value::operator=(const ValueVector& v) { return *this = Value(v); }
Value& Value::operator=(const ValueMap& v) { return *this = Value(v); }
Value& Value::operator=(const ValueMapIntKey& v) { return *this = Value(v); }

bool Value::operator==(const Value& other) const
{
    if (_type != other._type)
        return false;
    switch (_type) {
    case Type::NONE: return true;
    case Type::BYTE: return _field.byteVal == other._field.byteVal;
    case Type::INTEGER: return _field.intVal == other._field.intVal;
    case Type::UNSIGNED: return _field.unsignedVal == other._field.unsignedVal;
    case Type::FLOAT: return _field.floatVal == other._field.floatVal;
    case Type::DOUBLE: return _field.doubleVal == other._field.doubleVal;
    case Type::BOOLEAN: return _field.boolVal == other._field.boolVal;
    case Type::STRING: return *_field.strVal == *other._field.strVal;
    case Type::VECTOR: return *_field.vectorVal == *other._field.vectorVal;
    case Type::MAP: return *_field.mapVal == *other._field.mapVal;
    case Type::INT_KEY_MAP: return *_field.intKeyMapVal == *other._field.intKeyMapVal;
    }
    return false;
}


unsigned char Value::asByte() const { return static_cast<unsigned char>(asInt()); }

int Value::asInt() const
{
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return _field.intVal;
    case Type::UNSIGNED: return static_cast<int>(_field.unsignedVal);
    case Type::FLOAT: return std::isfinite(_field.floatVal) && std::fabs(_field.floatVal) < 2147483648.0f ? static_cast<int>(_field.floatVal) : 0;
    case Type::DOUBLE: return std::isfinite(_field.doubleVal) && std::fabs(_field.doubleVal) < 2147483648.0 ? static_cast<int>(_field.doubleVal) : 0;
    case Type::BOOLEAN: return _field.boolVal ? 1 : 0;
    case Type::STRING: return atoi(_field.strVal->c_str());
    default: return 0;
    }
}

unsigned int Value::asUnsignedInt() const
{
    switch (_type) {
    case Type::UNSIGNED: return _field.unsignedVal;
    case Type::STRING: return static_cast<unsigned int>(strtoul(_field.strVal->c_str(), nullptr, 10));
    case Type::FLOAT: return _field.floatVal >= 0 && _field.floatVal < 4294967296.0f ? static_cast<unsigned int>(_field.floatVal) : 0u;
    case Type::DOUBLE: return _field.doubleVal >= 0 && _field.doubleVal < 4294967296.0 ? static_cast<unsigned int>(_field.doubleVal) : 0u;
    default: return static_cast<unsigned int>(asInt());
    }
}

float Value::asFloat() const { return static_cast<float>(asDouble()); }

double Value::asDouble() const
{
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return _field.intVal;
    case Type::UNSIGNED: return _field.unsignedVal;
    case Type::FLOAT: return _field.floatVal;
    case Type::DOUBLE: return _field.doubleVal;
    case Type::BOOLEAN: return _field.boolVal ? 1.0 : 0.0;
    case Type::STRING: return atof(_field.strVal->c_str());
    default: return 0.0;
    }
}

bool Value::asBool() const
{
    switch (_type) {
    case Type::BYTE: return _field.byteVal != 0;
    case Type::INTEGER: return _field.intVal != 0;
    case Type::UNSIGNED: return _field.unsignedVal != 0;
    case Type::FLOAT: return _field.floatVal != 0.0f;
    case Type::DOUBLE: return _field.doubleVal != 0.0;
    case Type::BOOLEAN: return _field.boolVal;
    case Type::STRING: return !(_field.strVal->empty() || *_field.strVal == "0" || *_field.strVal == "false");
    default: return false;
    }
}

std::string Value::asString() const
{
    char buf[32];
    switch (_type) {
    case Type::BYTE: snprintf(buf, sizeof buf, "%d", _field.byteVal); return buf;
    case Type::INTEGER: snprintf(buf, sizeof buf, "%d", _field.intVal); return buf;
    case Type::UNSIGNED: snprintf(buf, sizeof buf, "%u", _field.unsignedVal); return buf;
    case Type::FLOAT: return shortestText<float>(_field.floatVal, 9);
    case Type::DOUBLE: return shortestText<double>(_field.doubleVal, 17);
    case Type::BOOLEAN: return _field.boolVal ? "true" : "false";
    case Type::STRING: return *_field.strVal;
    default: return std::string();
    }
}

ValueVector& Value::asValueVector()
{
    reset(Type::VECTOR);
    return *_field.vectorVal;
}
const ValueVector& Value::asValueVector() const
{
    return _type == Type::VECTOR ? *_field.vectorVal : emptyVector();
}
ValueMap& Value::asValueMap()
{
    reset(Type::MAP);
    return *_field.mapVal;
}
const ValueMap& Value::asValueMap() const
{
    return _type == Type::MAP ? *_field.mapVal : emptyMap();
}
ValueMapIntKey& Value::asIntKeyMap()
{
    reset(Type::INT_KEY_MAP);
    return *_field.intKeyMapVal;
}
const ValueMapIntKey& Value::asIntKeyMap() const
{
    return _type == Type::INT_KEY_MAP ? *_field.intKeyMapVal : emptyIntKeyMap();
}

NS_CC_END

// The property-list reader behind colour tables, sprite sheets, texts and
// protocols, which a resource update may bring from the server: any bytes.
// Every value it gives is walked; a nesting deeper than the reader's bound
// aborts.
#include <cstdint>
#include <cstdlib>

#include "CCFileUtils.h"

using cocos2d::Value;

namespace {

void walk(const Value& value, int depth)
{
    if (depth > 300) std::abort();
    switch (value.getType()) {
    case Value::Type::MAP:
        for (const auto& entry : value.asValueMap()) walk(entry.second, depth + 1);
        break;
    case Value::Type::VECTOR:
        for (const auto& item : value.asValueVector()) walk(item, depth + 1);
        break;
    default:
        (void)value.asString();
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    cocos2d::ValueMap map =
        cocos2d::FileUtils::getInstance()->getValueMapFromData(reinterpret_cast<const char*>(data), int(size));
    for (const auto& entry : map) walk(entry.second, 1);
    return 0;
}

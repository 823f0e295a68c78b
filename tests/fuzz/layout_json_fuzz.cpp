// The layout loader's JSON reader, with its limits.
#include <cstdint>
#include <string>

#include "LayoutJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    viewkit_layout::JsonValue value;
    std::string error;
    viewkit_layout::parseJson(text, value, error);
    viewkit_layout::JsonLimits tight;
    tight.maxDepth = 8;
    tight.maxValues = 64;
    viewkit_layout::parseJson(text, value, error, tight);
    return 0;
}

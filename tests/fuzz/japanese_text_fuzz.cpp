// Japanese text in ISO 2022 code extensions, as a file or a query answer
// declares it: the first byte picks the declared sets and whether the value
// is a person name, the rest is the value's bytes. A decoded text that is
// not UTF-8 aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dcmInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const char* const kDeclared[] = {"\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87",
                                            "ISO 2022 IR 6\\ISO 2022 IR 87\\ISO 2022 IR 159", "ISO 2022 IR 13"};
    const std::string declared = kDeclared[data[0] % 4];
    const bool personName = (data[0] & 4) != 0;
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    if (dcmSDK::japaneseIso2022ToUtf8(declared, raw, personName, text) && !dcmSDK::isValidUtf8(text)) abort();
    return 0;
}

// The flat JSON text: reading any text, and the round trip of any key and
// value split from the input (what is set is what is read back).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nsui/UIJson.h"

using NSUI::UIJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"ip", "name", "Status", "", "a"}) {
        UIJson::getJsonValue(input, key);
        UIJson::getJsonInt(input, key, 0);
        UIJson::getJsonDouble(input, key, 0.f);
    }
    std::string edited = input;
    UIJson::setJsonValue(edited, "name", "x");

    // Input "key<NUL>value<NUL>other": a text built by the writer reads back.
    size_t first = input.find('\0');
    if (first == std::string::npos) return 0;
    size_t second = input.find('\0', first + 1);
    const std::string key = input.substr(0, first);
    const std::string value = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string other = second == std::string::npos ? "" : input.substr(second + 1);
    if (key == "before" || key == "after") return 0;
    std::string text;
    UIJson::setJsonValue(text, "before", other);
    UIJson::setJsonValue(text, key, value);
    UIJson::setJsonValue(text, "after", "tail");
    if (UIJson::getJsonValue(text, key) != value || UIJson::getJsonValue(text, "before") != other ||
        UIJson::getJsonValue(text, "after") != "tail")
        abort();
    return 0;
}

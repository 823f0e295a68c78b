// The volume-rendering preset file: any text as a whole file and as one
// record's own text. Whatever is read keeps its counts within the tables
// and its name terminated inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/volume/isVRPresets.h"

using isImageSDK::isPresetReader;
using isImageSDK::isVRPresetData;

namespace {

void check(const isVRPresetData& preset)
{
    if (preset.num < 0 || preset.num > isVRPresetData::kMaxPoints || preset.num2 < 0 ||
        preset.num2 > isVRPresetData::kMaxPoints)
        abort();
    if (std::memchr(preset.name, 0, sizeof(preset.name)) == nullptr)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    isImageSDK::isVRPresetList presets;
    isPresetReader::parsePresetText(input, presets);
    for (const isVRPresetData* preset : presets)
        check(*preset);
    isImageSDK::freeVRPresets(presets);

    isVRPresetData record;
    if (isPresetReader::parsePresetRecord(input, record))
        check(record);
    return 0;
}

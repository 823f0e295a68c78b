// Fuzz entry for the quick DICOM attribute walk: any bytes as a file, then
// every kind of look-up on whatever was walked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dcmHeaderWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dcmSDK::dcmHeaderWalk walk;
    auto read = [data, size](uint64_t offset, size_t n, unsigned char* target) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(target, data + offset, n);
        return true;
    };
    if (!walk.walk(read, size)) return 0;
    static const uint32_t kTags[] = {0x00020010u, 0x00080060u, 0x00200032u, 0x00280008u, 0x00280010u,
                                     0x00280011u, 0x00280100u, 0x00281053u, 0x00540016u, 0x00181072u,
                                     0x7FE00010u, 0x00091010u};
    for (uint32_t tag : kTags) {
        std::string text;
        uint16_t number = 0;
        walk.text(uint16_t(tag >> 16), uint16_t(tag), text);
        walk.number(uint16_t(tag >> 16), uint16_t(tag), number);
    }
    int type = -1;
    walk.pixelType(type);
    return 0;
}

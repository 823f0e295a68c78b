// Utilities over the engine's clock and matrix type.
#include <cinttypes>

#include "CCConsole.h"
#include "CCMath.h"
#include "nsui/NSUtils.h"

namespace NSUI {

namespace {

// seconds * 1000000 + microseconds in 32-bit arithmetic, wrapping.
int32_t microsecondClock() {
    struct timeval tv {};
    cocos2d::gettimeofday(&tv, nullptr);
    const uint32_t value =
        static_cast<uint32_t>(tv.tv_sec) * 1000000u + static_cast<uint32_t>(tv.tv_usec);
    return static_cast<int32_t>(value);
}

}  // namespace

void currentTimeval(uint32_t& seconds, uint32_t& microseconds) {
    struct timeval tv {};
    cocos2d::gettimeofday(&tv, nullptr);
    seconds = static_cast<uint32_t>(tv.tv_sec);
    microseconds = static_cast<uint32_t>(tv.tv_usec);
}

int64_t currentTimeMicros() { return static_cast<int64_t>(microsecondClock()); }

std::string timestampText() {
    // The whole wall clock: the wrapping 32-bit clock gave names such as
    // "18446744071982020248" and came back to the same names every 71.6
    // minutes, so a new capture could take an old one's name.
    struct timeval tv {};
    cocos2d::gettimeofday(&tv, nullptr);
    return formatString("%" PRIu64, static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec));
}

cocos2d::Mat4 mat4FromRowMajor(const float v[16]) {
    return cocos2d::Mat4(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                         v[12], v[13], v[14], v[15]);
}

}  // namespace NSUI

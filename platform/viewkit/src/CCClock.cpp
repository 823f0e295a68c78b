#include "CCClock.h"

#include <chrono>
#include <mutex>

NS_CC_BEGIN

namespace {

struct ManualClock {
    std::mutex mutex;
    bool manual = false;
    int64_t wallMicros = 0;  // reading of the time of day while stopped
    int64_t monotonicMicros = 0;
};

ManualClock& manualClock()
{
    static ManualClock clock;
    return clock;
}

int64_t systemWallMicros()
{
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t systemMonotonicMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int gettimeofday(struct timeval* tv, void*)
{
    if (!tv) return -1;
    int64_t micros = 0;
    {
        ManualClock& c = manualClock();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.manual) return ::gettimeofday(tv, nullptr);
        micros = c.wallMicros;
    }
    tv->tv_sec = static_cast<time_t>(micros / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return 0;
}

int64_t monotonicMicroseconds()
{
    ManualClock& c = manualClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.manual ? c.monotonicMicros : systemMonotonicMicros();
}

void setManualClock(bool manual)
{
    ManualClock& c = manualClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (manual && !c.manual) {
        c.wallMicros = systemWallMicros();
        c.monotonicMicros = systemMonotonicMicros();
    }
    c.manual = manual;
}

bool isManualClock()
{
    ManualClock& c = manualClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.manual;
}

void advanceClock(int64_t microseconds)
{
    ManualClock& c = manualClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.manual) return;
    c.wallMicros += microseconds;
    c.monotonicMicros += microseconds;
}

NS_CC_END

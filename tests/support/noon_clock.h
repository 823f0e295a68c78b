// A clock for time texts that must not cross midnight while a test runs:
// it starts today at 12:00 local time and runs with the real clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace testsupport {

// Today at 12:00 local time, in microseconds since the epoch.
inline int64_t noonToday()
{
    const time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    local.tm_hour = 12;
    local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return int64_t(mktime(&local)) * 1000000;
}

// Microseconds since the epoch: today at noon when made, then running.
inline std::function<int64_t()> noonClock()
{
    const int64_t noon = noonToday();
    const auto start = std::chrono::steady_clock::now();
    return [noon, start] {
        return noon +
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    };
}

}  // namespace testsupport

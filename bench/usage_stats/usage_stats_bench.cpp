// One side of bench/usage_stats: records N usage events with the statistics
// recorder under WRITABLE and prints as "name value" lines the time from the
// first event until every row is in "statDB" ("total_s"), the engine
// thread's time inside the record calls ("record_s") and the longest single
// call ("record_max_us").
//
//   usage_stats_bench prepare WRITABLE      (a new, empty statDB)
//   usage_stats_bench record WRITABLE N
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCUserDefault.h"
#include "cloud/statApplication.h"
#include "shell/config/AppConfig.h"

namespace {

using Clock = std::chrono::steady_clock;

// The event codes of a session, in turn, with the patient count's value.
const uint32_t kCodes[] = {3, 19, 5, 7, 8, 15, 6, 4};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: usage_stats_bench prepare|record WRITABLE [N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    cocos2d::UserDefault::destroyInstance();
    cocos2d::FileUtils::getInstance()->setWritablePath(argv[2]);
    cocos2d::Director::getInstance();
    // No server: the address request fails at once and nothing is sent.
    setServerUrl("http://127.0.0.1:9");
    statApplication* recorder = statApplication::getInstance();
    recorder->start();
    recorder->waitForWorker();
    if (mode == "prepare") {
        statApplication::destroyInstance();
        return 0;
    }
    const int count = argc > 3 ? std::atoi(argv[3]) : 10000;
    double recordSeconds = 0, longest = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const uint32_t code = kCodes[i % (sizeof kCodes / sizeof kCodes[0])];
        const auto before = Clock::now();
        recorder->record(code, code == 19 ? std::to_string(i % 500 + 1) : std::string());
        const double call = std::chrono::duration<double>(Clock::now() - before).count();
        recordSeconds += call;
        longest = std::max(longest, call);
    }
    recorder->waitForWorker();
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    statApplication::destroyInstance();
    std::printf("total_s %.6f\nrecord_s %.6f\nrecord_max_us %.1f\n", total, recordSeconds, longest * 1e6);
    return 0;
}

// The formatting buffer is shared by every thread: concurrent calls must each
// get their own result.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"

TEST(FormatThreads, ConcurrentCallsDoNotInterfere) {
    constexpr int kThreads = 12;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string filler(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kRounds; ++i) {
                const std::string s = NSUI::formatString("%d:%s:%d", t, filler.c_str(), i);
                if (s != std::to_string(t) + ":" + filler + ":" + std::to_string(i)) ++wrong;
                std::string json;
                NSUI::UIJson::setJsonInt(json, "t", t);
                NSUI::UIJson::setJsonDouble(json, "i", i);
                if (NSUI::UIJson::getJsonInt(json, "t", -1) != t) ++wrong;
                if (NSUI::hashString(s) != NSUI::hashString(s)) ++wrong;
            }
        });
    }
    // Releasing and re-making the buffer while others format is safe.
    for (int i = 0; i < 50; ++i) {
        NSUI::releaseFormatBuffer();
        NSUI::createFormatBuffer();
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

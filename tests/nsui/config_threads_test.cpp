// Settings written and read from many threads at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CCUserDefault.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "scratch.h"

using NSUI::UILocalConfig;

TEST(NsuiSettingsThreads, SixteenWritersAndReaders) {
    const std::string folder = testsupport::makeScratchDir("nsui-config-threads");
    setenv("ORVEXA_WRITABLE_PATH", folder.c_str(), 1);
    cocos2d::UserDefault::destroyInstance();

    constexpr int kThreads = 16;
    constexpr int kRounds = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string key = NSUI::formatString("thread_%i", t);
            for (int i = 0; i < kRounds; ++i) {
                const std::string value = NSUI::formatString("%i-%i", t, i);
                if (i % 5 == 0)
                    UILocalConfig::setLocalConfig(key.c_str(), value);
                else
                    UILocalConfig::setLocalConfigNoFlush(key.c_str(), value);
                if (UILocalConfig::getLocalConfig(key.c_str(), "") != value) ++wrong;
                // A key every thread writes: any thread's value is fine, but
                // it must always be one whole value.
                UILocalConfig::setLocalConfigInt("shared", t * 1000 + i);
                const int shared = UILocalConfig::getLocalConfigInt("shared", -1);
                if (shared < 0 || shared % 1000 >= kRounds || shared / 1000 >= kThreads) ++wrong;
                UILocalConfig::getShowDicomFullInfo();
            }
            UILocalConfig::setLocalConfig(key.c_str(), "done");
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);

    cocos2d::UserDefault::destroyInstance();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(UILocalConfig::getLocalConfig(NSUI::formatString("thread_%i", t).c_str(), ""),
                  "done");
    cocos2d::UserDefault::destroyInstance();
    testsupport::removeTree(folder);
}

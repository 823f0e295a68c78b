// The start-up check of the store's series folders: temporary copies that an
// earlier run left go, those a writer of this run is filling stay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "store/service/dataService.h"
#include "store_test_support.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

class ReconcileTest : public StoreFixture {};

TEST_F(ReconcileTest, TemporaryCopiesOfAnEarlierRunGoThoseOfThisRunStay)
{
    openStore();
    ASSERT_TRUE(stepUntil([&] { return store->isReady(); }));
    const std::string series = root() + "P_1/123/456/";
    fs::create_directories(series);
    const std::string earlier = series + ".a.1.part";
    const std::string running = series + ".b.1.part";
    std::ofstream(earlier) << "cut short";
    std::ofstream(running) << "being written";
    fs::last_write_time(earlier, fs::last_write_time(earlier) - std::chrono::hours(24));

    reconcileStore(store);
    // The folder's job has run once a job queued after it has.
    std::atomic<bool> after{false};
    ASSERT_TRUE(store->queueJob([&] { after = true; }));
    ASSERT_TRUE(stepUntil([&] { return after.load(); }));
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_TRUE(fs::exists(running));
}

}  // namespace

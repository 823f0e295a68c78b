// The start-up check of the store's series folders: temporary copies that an
// earlier run left go, those a writer of this run is filling stay; the
// scenes' queries go ahead of the check, and each folder's recorded files
// are found through indexes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "store/db/dicomDBThread.h"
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
    ASSERT_TRUE(store->queueBackgroundJob([&] { after = true; }));
    ASSERT_TRUE(stepUntil([&] { return after.load(); }));
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_TRUE(fs::exists(running));
}

TEST_F(ReconcileTest, PatientQueryGoesAheadOfTheFolderChecks)
{
    openStore();
    ASSERT_TRUE(stepUntil([&] { return store->isReady(); }));
    // One patient with a recorded series in each folder, every file on disk.
    const int folders = 12;
    std::string sql =
        "insert into patient(name,patientIDHospital,updateTime) values('A','1','2026-01-01 00:00:00');"
        "insert into study(patientID,studyUID) values(1,'1.2');";
    for (int i = 1; i <= folders; ++i) {
        const std::string n = std::to_string(i);
        const std::string path = "A_1/st/" + n + "/";
        sql += "insert into series(studyID,seriesUID,path,updateTime) values(1,'1.3." + n + "','" + path +
               "','2026');insert into image(seriesID,imageUID,instanceID,file) values(" + n + ",'1.4." + n +
               "','1','f');";
        fs::create_directories(root() + path);
        std::ofstream(root() + path + "f") << "x";
    }
    sqliteWrite(dbPath(), sql);
    // The worker is held while the start queues its work, so that the queue
    // shows the order in which it will run.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    ASSERT_TRUE(store->queueJob([&holding, released] {
        holding = true;
        released.wait();
    }));
    ASSERT_TRUE(stepUntil([&] { return holding.load(); }));
    reconcileStore(store);
    std::atomic<bool> answered{false};
    store->queryPatients([&](NSUI::NSDBDataModel*) { answered = true; });
    std::vector<int> expected(folders + 1, dicomDBRequest::kBackgroundJob);
    expected[0] = dicomDBRequest::kPatients;
    EXPECT_EQ(store->pendingRequestKinds(), expected);
    release.set_value();
    ASSERT_TRUE(stepUntil([&] { return answered.load(); }));
    std::atomic<bool> checked{false};
    ASSERT_TRUE(store->queueBackgroundJob([&] { checked = true; }));
    ASSERT_TRUE(stepUntil([&] { return checked.load(); }));
}

TEST_F(ReconcileTest, AFolderIsLookedUpThroughIndexes)
{
    openStore();
    ASSERT_TRUE(store->isReady());
    // The plan of the statement on the store's own schema and indexes: no
    // table is read whole.
    const std::string plan = query(std::string("explain query plan ") + kReconcileRecordedFilesSql);
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    EXPECT_NE(plan.find("INDEX series_path"), std::string::npos) << plan;
    EXPECT_NE(plan.find("INDEX image_series"), std::string::npos) << plan;
}

}  // namespace

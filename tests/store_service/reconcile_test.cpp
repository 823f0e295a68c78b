// The start-up check of the store's series folders: temporary copies that an
// earlier run left go, those a writer of this run is filling stay; the
// scenes' queries go ahead of the check, each folder's recorded files are
// found through indexes, and files without rows are read while the store
// lock stays free for the engine thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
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

// A run that ended while it removed a deleted series leaves the series'
// folder set aside under its deleted name: the next start removes it and
// records nothing of it (the deleted patient does not come back).
TEST_F(ReconcileTest, ADeletedSeriesFolderLeftAsideGoesWithoutBeingRecorded)
{
    openStore();
    ASSERT_TRUE(stepUntil([&] { return store->isReady(); }));
    const std::string aside = root() + "P_1/123/.deleted.456.77.0/";
    const std::string kept = root() + "P_1/123/789/";
    for (const std::string& folder : {aside, kept}) {
        fs::create_directories(folder);
        fs::copy_file(samplePath("CT_small.dcm"), folder + "img1");
    }
    reconcileStore(store);
    std::atomic<bool> after{false};
    ASSERT_TRUE(store->queueBackgroundJob([&] { after = true; }));
    ASSERT_TRUE(stepUntil([&] { return after.load(); }));
    ASSERT_TRUE(finishStoreWork());
    stepFrames(5);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(query("select path from series"), "P_1/123/789/") << "only the folder not set aside is recorded";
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

TEST_F(ReconcileTest, FilesWithoutRowsAreReadWithoutTheStoreLock)
{
    openStore();
    ASSERT_TRUE(stepUntil([&] { return store->isReady(); }));
    const std::string series = root() + "P_1/123/456/";
    fs::create_directories(series);
    const int files = 3;
    for (int i = 0; i < files; ++i) fs::copy_file(samplePath("CT_small.dcm"), series + "f" + std::to_string(i));
    // After each file read, the check waits until this thread has tried the
    // store lock, as a store call of the engine thread takes it.
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        int readCount = 0;
        int triedCount = 0;
    };
    auto handover = std::make_shared<Handover>();
    setReconcileFileReadHook([handover](const std::string&) {
        std::unique_lock<std::mutex> lock(handover->mutex);
        const int mine = ++handover->readCount;
        handover->changed.notify_all();
        handover->changed.wait_for(lock, std::chrono::seconds(30), [&] { return handover->triedCount >= mine; });
    });
    // However the test ends, the check goes on without waiting.
    struct Release {
        std::shared_ptr<Handover> handover;
        ~Release()
        {
            setReconcileFileReadHook(nullptr);
            std::lock_guard<std::mutex> lock(handover->mutex);
            handover->triedCount = 1 << 30;
            handover->changed.notify_all();
        }
    } release{handover};
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    reconcileStore(store);
    for (int i = 1; i <= files; ++i) {
        std::unique_lock<std::mutex> lock(handover->mutex);
        ASSERT_TRUE(handover->changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return handover->readCount >= i;
        })) << i;
        const bool free = store->getStoreLock().try_lock();
        if (free) store->getStoreLock().unlock();
        EXPECT_TRUE(free) << "the store lock is held while file " << i << " is read";
        handover->triedCount = i;
        handover->changed.notify_all();
    }
    // The file is recorded through the normal record path.
    EXPECT_TRUE(stepUntil([&] { return recorder.count(NOTIFY_DB_RECORD_STORED) >= 1; }));
    std::atomic<bool> checked{false};
    ASSERT_TRUE(store->queueBackgroundJob([&] { checked = true; }));
    ASSERT_TRUE(stepUntil([&] { return checked.load(); }));
}

TEST_F(ReconcileTest, AStopEndsTheCheckOfAFolderAtItsNextFile)
{
    openStore();
    ASSERT_TRUE(stepUntil([&] { return store->isReady(); }));
    const std::string series = root() + "P_1/123/456/";
    fs::create_directories(series);
    for (int i = 0; i < 3; ++i) fs::copy_file(samplePath("CT_small.dcm"), series + "f" + std::to_string(i));
    // The first file read waits until the store has begun to stop.
    auto reads = std::make_shared<std::atomic<int>>(0);
    dicomDB* stopping = store;
    setReconcileFileReadHook([reads, stopping](const std::string&) {
        if (reads->fetch_add(1) != 0) return;
        for (int i = 0; i < 30000 && !stopping->isStopping(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    reconcileStore(store);
    ASSERT_TRUE(stepUntil([&] { return reads->load() >= 1; }));
    closeStore();
    setReconcileFileReadHook(nullptr);
    EXPECT_EQ(reads->load(), 1) << "files read after the stop began";
}

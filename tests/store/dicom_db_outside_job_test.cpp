// Threads outside the store's worker (thumbnails, series copies) hold a
// ticket while they use the store's synchronous operations: closing the
// store waits for every ticket, and a closed store admits none. A studies
// query that fails still answers, with an empty table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store_test_support.h"

using namespace storetest;

namespace {

class OutsideJobTest : public StoreFixture {
protected:
    void recordAllSample()
    {
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        postRecord(record(samplePath("CT_small.dcm")));
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, 1));
    }
};

TEST_F(OutsideJobTest, CloseWaitsForTicketsAndRefusesNewOnes)
{
    openStore();
    dicomDB::OutsideJob refusedBeforeUse;  // never asked: not admitted
    EXPECT_FALSE(refusedBeforeUse.admitted());

    dicomDB::OutsideJob ticket = store->beginOutsideJob();
    ASSERT_TRUE(ticket.admitted());
    EXPECT_EQ(store->outsideJobCount(), 1);
    // Moving keeps one ticket.
    dicomDB::OutsideJob moved = std::move(ticket);
    EXPECT_FALSE(ticket.admitted());
    EXPECT_TRUE(moved.admitted());
    EXPECT_EQ(store->outsideJobCount(), 1);

    std::atomic<bool> released{false};
    std::atomic<bool> readAfterStop{false};
    std::thread job([&, held = std::move(moved)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The store is still open for the ticket holder.
        NSUI::NSDBDataModel images;
        store->getSeriesImages(&images, "1");
        readAfterStop = true;
        released = true;
        held.release();
    });
    const auto begin = std::chrono::steady_clock::now();
    store->stop();
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(released.load()) << "the store closed while a ticket was held";
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    job.join();
    EXPECT_TRUE(readAfterStop.load());
    EXPECT_EQ(store->outsideJobCount(), 0);

    // Asked after the stop: refused, and releasing it changes nothing.
    dicomDB::OutsideJob late = store->beginOutsideJob();
    EXPECT_FALSE(late.admitted());
    late.release();
    EXPECT_EQ(store->outsideJobCount(), 0);
}

TEST_F(OutsideJobTest, FailedStudiesQueryAnswersEmpty)
{
    openStore();
    recordAllSample();
    int owner = 0;
    int answers = 0;
    int rows = -1;
    ASSERT_TRUE(
        store->queryStudies([&](NSUI::NSDBDataModel* table) { ++answers, rows = table->getRowCount(); }, "1", &owner));
    ASSERT_TRUE(stepUntil([&] { return answers == 1; }));
    EXPECT_GT(rows, 0);
    // The study table goes from under the store: its query fails.
    sqliteWrite(dbPath(), "alter table study rename to study_gone;");
    ASSERT_TRUE(
        store->queryStudies([&](NSUI::NSDBDataModel* table) { ++answers, rows = table->getRowCount(); }, "1", &owner));
    ASSERT_TRUE(stepUntil([&] { return answers == 2; }));
    EXPECT_EQ(rows, 0);
    // Nothing queued for an empty id.
    EXPECT_FALSE(store->queryStudies([&](NSUI::NSDBDataModel*) { ++answers; }, "", &owner));
}

}  // namespace

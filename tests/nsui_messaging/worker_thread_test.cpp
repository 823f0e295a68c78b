#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging_test_support.h"
#include "cocos2d.h"
#include "nsui/NSLatch.h"
#include "nsui/messaging/NSThread.h"

using NSUI::NSRunableThread;
using NSUI::NSThread;
using NSUI::NSThreadRequest;
using NSUI::NSThreadSafeDestroy;
using testsupport::stepFrame;
using testsupport::stepUntil;
using testsupport::waitUntil;

namespace {

// What a worker saw, shared with the test so that it outlives the worker.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> ran;
    std::vector<std::string> completed;
    std::vector<bool> completedCancelled;
    std::vector<std::thread::id> completionThreads;
    std::atomic<bool> destroyed{false};
    std::atomic<int> running{0};
    // While `gate` is closed, a request whose text starts with "block" waits.
    std::atomic<bool> gate{true};

    std::vector<std::string> ranCopy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
};

class RecordingWorker : public NSThread {
public:
    explicit RecordingWorker(Journal* j) : journal(j)
    {
        completionHandler = [j](NSThreadRequest* r) {
            j->completed.push_back(r->text);
            j->completedCancelled.push_back(r->isCancelled());
            j->completionThreads.push_back(std::this_thread::get_id());
        };
    }

    void run(NSThreadRequest* request) override
    {
        {
            std::lock_guard<std::mutex> lock(journal->mutex);
            journal->ran.push_back(request->text);
        }
        ++journal->running;
        if (request->text.rfind("block", 0) == 0) {
            for (int i = 0; i < 10000 && !journal->gate.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (request->text == "untilStopping") {
            for (int i = 0; i < 10000 && !stopping.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --journal->running;
    }

protected:
    ~RecordingWorker() override { journal->destroyed = true; }

private:
    Journal* journal;
};

NSThreadRequest* request(const std::string& text, int32_t id = 0)
{
    auto* r = new NSThreadRequest();
    r->text = text;
    if (id) r->requestId = id;
    return r;
}

// Posts and drops the caller's reference, as owners do.
bool post(NSThread* worker, NSThreadRequest* r)
{
    const bool ok = worker->postRequest(r);
    r->release();
    return ok;
}

class WorkerThreadTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::setUpEngine(); }
};

}  // namespace

TEST_F(WorkerThreadTest, RequestsCompleteInOrderOnTheEngineThread)
{
    Journal journal;
    NSThreadSafeDestroy guard;
    auto* worker = new RecordingWorker(&journal);
    EXPECT_TRUE(post(worker, request("A")));
    EXPECT_TRUE(post(worker, request("B")));
    EXPECT_TRUE(post(worker, request("C")));
    ASSERT_TRUE(stepUntil([&] { return journal.completed.size() == 3; }));
    testsupport::stepFrames(3);
    EXPECT_EQ(journal.ranCopy(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(journal.completed, (std::vector<std::string>{"A", "B", "C"}));
    for (auto id : journal.completionThreads) EXPECT_EQ(id, std::this_thread::get_id());
    guard.stopThreadAndWait(worker);
    EXPECT_TRUE(journal.destroyed);
    EXPECT_TRUE(guard.finished);
}

TEST_F(WorkerThreadTest, StopDuringRunGivesNoCompletionAndReturns)
{
    Journal journal;
    NSThreadSafeDestroy guard;
    auto* worker = new RecordingWorker(&journal);
    post(worker, request("untilStopping"));
    post(worker, request("never"));
    ASSERT_TRUE(waitUntil([&] { return journal.running.load() == 1; }));
    guard.stopThreadAndWait(worker);  // run sees the stop, returns, worker ends
    EXPECT_TRUE(journal.destroyed);
    testsupport::stepFrames(3);
    EXPECT_TRUE(journal.completed.empty());
    EXPECT_EQ(journal.ranCopy(), (std::vector<std::string>{"untilStopping"}));
}

TEST_F(WorkerThreadTest, StoppingANeverStartedWorkerReturnsAtOnce)
{
    Journal journal;
    NSThreadSafeDestroy guard;
    auto* worker = new RecordingWorker(&journal);
    guard.stopThreadAndWait(worker);
    EXPECT_TRUE(journal.destroyed);
    EXPECT_TRUE(guard.finished);
}

TEST_F(WorkerThreadTest, PostAfterStopIsRefusedAndANullPostStartsTheThread)
{
    Journal journal;
    auto* worker = new RecordingWorker(&journal);
    EXPECT_FALSE(worker->postRequest(nullptr));
    EXPECT_TRUE(worker->isStarted());
    journal.gate = false;
    post(worker, request("block"));
    ASSERT_TRUE(waitUntil([&] { return journal.running.load() == 1; }));
    worker->stop();  // the worker lives on until its running request returns
    NSThreadRequest* late = request("late");
    EXPECT_FALSE(worker->postRequest(late));
    EXPECT_EQ(late->getReferenceCount(), 1u);  // the caller's reference is untouched
    late->release();
    journal.gate = true;
    ASSERT_TRUE(waitUntil([&] { return journal.destroyed.load(); }));
    testsupport::stepFrames(2);
    EXPECT_TRUE(journal.completed.empty());
}

TEST_F(WorkerThreadTest, PrioritizeRequestMovesAPendingOneToTheFront)
{
    Journal journal;
    NSThreadSafeDestroy guard;
    auto* worker = new RecordingWorker(&journal);
    journal.gate = false;
    post(worker, request("block", 10));
    ASSERT_TRUE(waitUntil([&] { return journal.running.load() == 1; }));
    post(worker, request("B", 11));
    post(worker, request("C", 12));
    post(worker, request("D", 13));
    worker->prioritizeRequest(13);  // the third pending one
    worker->prioritizeRequest(13);  // already first: nothing changes
    worker->prioritizeRequest(99);  // not pending: nothing changes
    worker->prioritizeRequest(10);  // running, not pending: nothing changes

    std::vector<NSThreadRequest*> all;
    worker->collectRequests(all);
    std::vector<std::string> texts;
    for (auto* r : all) {
        texts.push_back(r->text);
        r->release();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"D", "B", "C", "block"}));

    journal.gate = true;
    ASSERT_TRUE(stepUntil([&] { return journal.completed.size() == 4; }));
    EXPECT_EQ(journal.ranCopy(), (std::vector<std::string>{"block", "D", "B", "C"}));
    guard.stopThreadAndWait(worker);
}

TEST_F(WorkerThreadTest, CancelAllDuringRunCompletesTheRunningRequestAsCancelled)
{
    Journal journal;
    NSThreadSafeDestroy guard;
    auto* worker = new RecordingWorker(&journal);
    post(worker, request("first"));
    ASSERT_TRUE(waitUntil([&] { return journal.ranCopy().size() == 1 && journal.running.load() == 0; }));
    // "first" is finished but its completion has not run yet (no frame).
    journal.gate = false;
    post(worker, request("block"));
    post(worker, request("pending"));
    ASSERT_TRUE(waitUntil([&] { return journal.running.load() == 1; }));
    worker->cancelAllRequests();
    journal.gate = true;
    ASSERT_TRUE(stepUntil([&] { return journal.completed.size() == 1; }));
    testsupport::stepFrames(3);
    EXPECT_EQ(journal.completed, (std::vector<std::string>{"block"}));
    EXPECT_EQ(journal.completedCancelled, (std::vector<bool>{true}));
    EXPECT_EQ(journal.ranCopy(), (std::vector<std::string>{"first", "block"}));
    // The worker keeps running and takes new requests.
    post(worker, request("after"));
    ASSERT_TRUE(stepUntil([&] { return journal.completed.size() == 2; }));
    EXPECT_FALSE(journal.completedCancelled[1]);
    guard.stopThreadAndWait(worker);
}

TEST_F(WorkerThreadTest, OneShotGuardStaysFalseUntilTheFunctionReturnedAndTheCompletionIsQueued)
{
    NSThreadSafeDestroy guard;
    std::atomic<bool> gate{false};
    std::atomic<bool> guardSeenInside{true};
    std::atomic<bool> ran{false};
    bool completed = false;
    std::thread::id completionThread;
    int argument = 42;
    std::atomic<int> seenArgument{0};

    NSRunableThread::create(
        [&](void* arg) {
            seenArgument = *static_cast<int*>(arg);
            for (int i = 0; i < 10000 && !gate.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            guardSeenInside = guard.finished.load();
            ran = true;
        },
        &argument, &guard,
        [&] {
            completed = true;
            completionThread = std::this_thread::get_id();
        });
    EXPECT_FALSE(guard.finished);
    stepFrame();
    EXPECT_FALSE(guard.finished);
    gate = true;
    // Poll the guard as owners do, without stepping: the completion must be
    // queued by the time the flag is up.
    ASSERT_TRUE(waitUntil([&] { return guard.finished.load(); }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(guardSeenInside);
    EXPECT_EQ(seenArgument, 42);
    EXPECT_FALSE(completed);
    stepFrame();
    EXPECT_TRUE(completed);
    EXPECT_EQ(completionThread, std::this_thread::get_id());
}

TEST_F(WorkerThreadTest, OneShotWithoutCompletionAndWithoutGuard)
{
    std::atomic<bool> ran{false};
    NSThreadSafeDestroy guard;
    new NSRunableThread([&](void*) { ran = true; }, nullptr, &guard);
    ASSERT_TRUE(waitUntil([&] { return guard.finished.load(); }));
    EXPECT_TRUE(ran);
    std::atomic<bool> ran2{false};
    new NSRunableThread([&](void*) { ran2 = true; }, nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return ran2.load(); }));
    stepFrame();
}

TEST_F(WorkerThreadTest, ManyPostAndStopCycles)
{
    NSThreadSafeDestroy guard;
    for (int i = 0; i < 1000; ++i) {
        Journal journal;
        auto* worker = new RecordingWorker(&journal);
        post(worker, request("x"));
        if (i % 3 == 0) post(worker, request("y"));
        if (i % 10 == 0) stepFrame();
        if (i % 7 == 0) worker->cancelAllRequests();
        guard.stopThreadAndWait(worker);
        ASSERT_TRUE(journal.destroyed);
    }
    stepFrame();
}

TEST_F(WorkerThreadTest, WaitUntilFinishedWaitsForTheOneShotAndIsBounded)
{
    NSThreadSafeDestroy guard;
    NSUI::NSLatch gate(1);
    std::atomic<bool> ran{false};
    new NSRunableThread(
        [&](void*) {
            gate.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran = true;
        },
        nullptr, &guard);
    // Held at the gate: the bounded wait gives up.
    EXPECT_FALSE(guard.waitUntilFinished(std::chrono::milliseconds(30)));
    EXPECT_FALSE(ran);
    gate.countDown();
    EXPECT_TRUE(guard.waitUntilFinished(std::chrono::seconds(30)));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(guard.finished);
    // Nothing alive: answers at once.
    EXPECT_TRUE(guard.waitUntilFinished(std::chrono::milliseconds(0)));
    stepFrame();
}

TEST_F(WorkerThreadTest, LatchCountsDownToZeroAndReleasesEveryWaiter)
{
    NSUI::NSLatch latch;
    EXPECT_TRUE(latch.isReleased());
    latch.countUp();
    latch.countUp();
    latch.countDown();
    EXPECT_FALSE(latch.waitFor(std::chrono::milliseconds(10)));
    latch.countDown();
    EXPECT_TRUE(latch.waitFor(std::chrono::milliseconds(0)));
    latch.countDown();  // stays at zero
    latch.countUp();
    EXPECT_FALSE(latch.isReleased());

    // Three waiters, woken by one release.
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            latch.wait();
            ++woken;
        });
    latch.release();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(latch.isReleased());
}

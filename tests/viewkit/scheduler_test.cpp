#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"

USING_NS_CC;

namespace {

struct TimerCase
{
    const char* name;
    float interval;
    unsigned int repeat;
    float delay;
    std::vector<int> firedAt; // frame numbers, from 1
    bool fromNow = false; // scheduleFromNow: the first frame counts
};

// Frames of 0.25 s (exact in binary), 12 of them.
TEST(Scheduler, TimerRulesTable)
{
    const TimerCase cases[] = {
        {"every 0.5 s", 0.5f, CC_REPEAT_FOREVER, 0, {3, 5, 7, 9, 11}},
        {"repeat 2 runs three times", 0.5f, 2, 0, {3, 5, 7}},
        {"interval 0 is every frame", 0, CC_REPEAT_FOREVER, 0, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"once, next frame", 0, 0, 0, {2}},
        {"delay then interval", 0.5f, 1, 0.75f, {4, 6}},
        {"delay then every frame, once per frame", 0, CC_REPEAT_FOREVER, 0.5f, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"once after a delay", 0, 0, 1.0f, {5}},
        {"interval equal to the frame", 0.25f, 3, 0, {2, 3, 4, 5}},
        {"once after a delay, clock from now", 0, 0, 1.0f, {4}, true},
        {"every 0.5 s from now", 0.5f, 2, 0, {2, 4, 6}, true},
        {"delay then interval from now", 0.5f, 1, 0.75f, {3, 5}, true},
        {"once, next frame, from now", 0, 0, 0, {1}, true},
    };
    for (const TimerCase& c : cases) {
        Scheduler* s = new Scheduler();
        int target = 0;
        std::vector<int> fired;
        int frame = 0;
        auto record = [&](float) { fired.push_back(frame); };
        if (c.fromNow)
            s->scheduleFromNow(record, &target, c.interval, c.repeat, c.delay, false, "t");
        else
            s->schedule(record, &target, c.interval, c.repeat, c.delay, false, "t");
        for (frame = 1; frame <= 12; ++frame)
            s->update(0.25f);
        EXPECT_EQ(c.firedAt, fired) << c.name;
        bool forever = c.repeat == CC_REPEAT_FOREVER;
        EXPECT_EQ(forever, s->isScheduled("t", &target)) << c.name;
        s->release();
    }
}

// A long frame right after the scheduling (a scene's first drawing): a
// timer from now counts it toward its delay, one from `schedule` does not.
TEST(Scheduler, TimerFromNowCountsTheLongFrameAfterItTowardItsDelay)
{
    Scheduler* s = new Scheduler();
    int fromNow = 0, plain = 0;
    std::vector<std::string> fired;
    s->scheduleFromNow([&](float) { fired.push_back("from now"); }, &fromNow, 0, 0, 2.0f, false, "t");
    s->schedule([&](float) { fired.push_back("plain"); }, &plain, 0, 0, 2.0f, false, "t");
    // Due in 2.0 s; the plain one's clock starts with the next frame.
    EXPECT_EQ(0.0f, s->getTimeToNextTimer());
    s->unschedule("t", &plain);
    EXPECT_EQ(2.0f, s->getTimeToNextTimer());
    s->schedule([&](float) { fired.push_back("plain"); }, &plain, 0, 0, 2.0f, false, "t");
    s->update(1.5f);
    EXPECT_EQ(0.5f, s->getTimeToNextTimer());
    s->update(0.25f);
    EXPECT_TRUE(fired.empty());
    s->update(0.25f);
    EXPECT_EQ(std::vector<std::string>({"from now"}), fired);
    EXPECT_FALSE(s->isScheduled("t", &fromNow));
    s->update(1.5f);
    EXPECT_EQ(std::vector<std::string>({"from now", "plain"}), fired);
    // A paused target's timer from now does not run while paused (a node
    // that is not running yet).
    s->scheduleFromNow([&](float) { fired.push_back("paused"); }, &fromNow, 0, 0, 0.5f, true, "p");
    s->update(1.0f);
    EXPECT_EQ(2u, fired.size());
    s->resumeTarget(&fromNow);
    s->update(0.25f);
    EXPECT_EQ(2u, fired.size());
    s->update(0.25f);
    EXPECT_EQ(std::vector<std::string>({"from now", "plain", "paused"}), fired);
    s->release();
}

// Made by a callback during an update, a timer from now is not run in that
// update (whose time began before it): 0.5 s of 0.25 s frames is two more.
TEST(Scheduler, TimerFromNowMadeByACallbackStartsAfterThatUpdate)
{
    Scheduler* s = new Scheduler();
    int maker = 0, made = 0;
    int frame = 0;
    std::vector<int> firedAt;
    s->schedule(
        [&](float) {
            s->scheduleFromNow([&](float) { firedAt.push_back(frame); }, &made, 0, 0, 0.5f, false, "made");
        },
        &maker, 0, 0, 0, false, "maker");
    for (frame = 1; frame <= 6; ++frame)
        s->update(0.25f);
    // The maker runs at frame 2 (its first frame starts its clock).
    EXPECT_EQ(std::vector<int>({4}), firedAt);
    s->release();
}

TEST(Scheduler, CatchesUpWithLongFramesAndPassesTheInterval)
{
    Scheduler* s = new Scheduler();
    int target = 0;
    std::vector<float> args;
    s->schedule([&](float dt) { args.push_back(dt); }, &target, 0.25f, CC_REPEAT_FOREVER, 0, false, "t");
    s->update(1.0f); // starts the clock
    s->update(1.0f);
    EXPECT_EQ(std::vector<float>({0.25f, 0.25f, 0.25f, 0.25f}), args);
    s->release();
}

TEST(Scheduler, ReschedulingAKeyOnlyChangesItsInterval)
{
    Scheduler* s = new Scheduler();
    int target = 0;
    int fired = 0, other = 0;
    s->schedule([&](float) { ++fired; }, &target, 1.0f, CC_REPEAT_FOREVER, 0, false, "k");
    s->update(0.25f);
    s->update(0.25f);
    // Same key: new repeat, delay and callback are ignored.
    s->schedule([&](float) { ++other; }, &target, 0.25f, 0, 5.0f, false, "k");
    for (int i = 0; i < 8; ++i)
        s->update(0.25f);
    EXPECT_EQ(0, other);
    // The 0.25 s already counted makes the first frame after the change fire
    // twice at the new interval, then once per frame.
    EXPECT_EQ(9, fired);
    EXPECT_TRUE(s->isScheduled("k", &target));
    s->release();
}

TEST(Scheduler, PausedTargetsSkipAndResume)
{
    Scheduler* s = new Scheduler();
    int a = 0, b = 0;
    int firedA = 0, firedB = 0, updates = 0;
    s->schedule([&](float) { ++firedA; }, &a, 0, CC_REPEAT_FOREVER, 0, true, "t");
    s->schedule([&](float) { ++firedB; }, &b, 0, CC_REPEAT_FOREVER, 0, false, "t");
    s->scheduleUpdateFunc([&](float) { ++updates; }, &a, 0, true);
    for (int i = 0; i < 3; ++i)
        s->update(0.25f);
    EXPECT_EQ(0, firedA);
    EXPECT_EQ(0, updates);
    EXPECT_EQ(2, firedB);
    EXPECT_TRUE(s->isTargetPaused(&a));
    s->resumeTarget(&a);
    s->update(0.25f); // starts a's clock; its update runs at once
    s->update(0.25f);
    EXPECT_EQ(1, firedA);
    EXPECT_EQ(2, updates);
    EXPECT_EQ(4, firedB);
    s->pauseTarget(&b);
    s->update(0.25f);
    EXPECT_EQ(4, firedB);
    // A paused target keeps its paused state when it gets another timer.
    s->schedule([&](float) { ++firedB; }, &b, 0, CC_REPEAT_FOREVER, 0, false, "other");
    s->update(0.25f);
    s->update(0.25f);
    EXPECT_EQ(4, firedB);
    s->release();
}

TEST(Scheduler, UpdatesRunByPriorityBeforeTimers)
{
    Scheduler* s = new Scheduler();
    int a = 0, b = 0, c = 0, d = 0;
    std::vector<std::string> order;
    s->scheduleUpdateFunc([&](float) { order.push_back("p5"); }, &a, 5, false);
    s->scheduleUpdateFunc([&](float) { order.push_back("p-1"); }, &b, -1, false);
    s->scheduleUpdateFunc([&](float) { order.push_back("p0"); }, &c, 0, false);
    s->schedule([&](float) { order.push_back("timer"); }, &d, 0, CC_REPEAT_FOREVER, 0, false, "t");
    s->update(0.25f);
    s->update(0.25f);
    EXPECT_EQ(std::vector<std::string>({"p-1", "p0", "p5", "p-1", "p0", "p5", "timer"}), order);
    s->unscheduleUpdate(&b);
    EXPECT_FALSE(s->isUpdateScheduled(&b));
    order.clear();
    s->update(0.25f);
    EXPECT_EQ(std::vector<std::string>({"p0", "p5", "timer"}), order);
    s->release();
}

TEST(Scheduler, UnschedulingFromInsideCallbacks)
{
    Scheduler* s = new Scheduler();
    int self = 0, victim = 0;
    int selfFired = 0, victimFired = 0;
    s->schedule([&](float) {
        if (++selfFired == 2) {
            s->unschedule("t", &self);
            s->unscheduleAllForTarget(&victim);
        }
    }, &self, 0, CC_REPEAT_FOREVER, 0, false, "t");
    s->schedule([&](float) { ++victimFired; }, &victim, 0, CC_REPEAT_FOREVER, 0, false, "t");
    for (int i = 0; i < 5; ++i)
        s->update(0.25f);
    EXPECT_EQ(2, selfFired);
    EXPECT_EQ(1, victimFired); // its call in the same frame was dropped
    EXPECT_FALSE(s->isScheduled("t", &self));
    EXPECT_FALSE(s->isScheduled("t", &victim));
    s->release();
}

TEST(Scheduler, EngineThreadFunctionsOrderAndNextFrameRule)
{
    Scheduler* s = new Scheduler();
    int target = 0;
    std::vector<std::string> log;
    s->schedule([&](float) { log.push_back("timer"); }, &target, 0, CC_REPEAT_FOREVER, 0, false, "t");
    s->update(0.25f); // the timer's clock starts
    s->performFunctionInCocosThread([&] { log.push_back("f1"); });
    s->performFunctionInCocosThread(&target, [&] {
        log.push_back("f2");
        s->performFunctionInCocosThread([&] { log.push_back("queued by f2"); });
    });
    s->performFunctionInCocosThread([&] { log.push_back("f3"); });
    EXPECT_EQ(3u, s->getPendingFunctionCount());
    s->update(0.25f);
    EXPECT_EQ(std::vector<std::string>({"timer", "f1", "f2", "f3"}), log);
    log.clear();
    s->update(0.25f);
    EXPECT_EQ(std::vector<std::string>({"timer", "queued by f2"}), log);
    s->release();
}

TEST(Scheduler, RemovingAKeyDropsQueuedAndRunningBatchFunctions)
{
    Scheduler* s = new Scheduler();
    int k1 = 0, k2 = 0;
    std::vector<std::string> log;
    s->performFunctionInCocosThread(&k1, [&] { log.push_back("k1 a"); });
    s->performFunctionInCocosThread(&k2, [&] { log.push_back("k2 a"); });
    s->performFunctionInCocosThread(&k1, [&] { log.push_back("k1 b"); });
    s->removeFunctionInCocosThread(&k1);
    s->update(0);
    EXPECT_EQ(std::vector<std::string>({"k2 a"}), log);

    log.clear();
    s->performFunctionInCocosThread(&k2, [&] {
        log.push_back("k2 stops k1");
        s->removeFunctionInCocosThread(&k1, nullptr);
    });
    s->performFunctionInCocosThread(&k1, [&] { log.push_back("k1 c"); });
    s->performFunctionInCocosThread([&] { log.push_back("unkeyed"); });
    s->performFunctionInCocosThread(&k1, [&] { log.push_back("k1 d"); });
    s->update(0);
    EXPECT_EQ(std::vector<std::string>({"k2 stops k1", "unkeyed"}), log);

    log.clear();
    s->removeFunctionInCocosThread(nullptr); // never drops the unkeyed ones
    s->performFunctionInCocosThread([&] { log.push_back("still here"); });
    s->removeFunctionInCocosThread(nullptr);
    s->update(0);
    EXPECT_EQ(std::vector<std::string>({"still here"}), log);
    s->release();
}

TEST(Scheduler, FunctionsQueuedFromWorkerThreads)
{
    Scheduler* s = new Scheduler();
    const int kThreads = 8, kEach = 200;
    std::vector<int> keys(kThreads);
    std::map<int, std::vector<int>> seen; // engine thread only
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                s->performFunctionInCocosThread(&keys[t], [&seen, t, i] { seen[t].push_back(i); });
            ++done;
        });
    }
    while (done.load() < kThreads)
        s->update(0); // the engine keeps running frames meanwhile
    for (auto& w : workers)
        w.join();
    s->update(0);
    ASSERT_EQ(static_cast<size_t>(kThreads), seen.size());
    for (auto& kv : seen) {
        ASSERT_EQ(static_cast<size_t>(kEach), kv.second.size());
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(i, kv.second[static_cast<size_t>(i)]);
    }
    s->release();
}

TEST(Scheduler, WorkerStoppingWhileTheBatchRuns)
{
    // A worker removes its key while the engine runs a batch that holds its
    // functions: none of them may run after the removal has returned.
    for (int round = 0; round < 20; ++round) {
        Scheduler* s = new Scheduler();
        int key = 0;
        std::atomic<bool> removed{false};
        std::atomic<int> ranAfterRemoval{0};
        std::atomic<bool> started{false};
        for (int i = 0; i < 200; ++i) {
            s->performFunctionInCocosThread(&key, [&] {
                started = true;
                if (removed)
                    ++ranAfterRemoval;
                std::this_thread::yield();
            });
        }
        std::thread stopper([&] {
            while (!started)
                std::this_thread::yield();
            s->removeFunctionInCocosThread(&key);
            removed = true;
        });
        s->update(0);
        stopper.join();
        // One function may have been running when the removal happened.
        EXPECT_LE(ranAfterRemoval.load(), 1);
        s->release();
    }
}

}

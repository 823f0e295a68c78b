#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "messaging_test_support.h"
#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using testsupport::stepFrame;

namespace {

// A plain engine object to observe, post and address with.
class Probe : public cocos2d::Ref {
public:
    explicit Probe(std::string n) : name(std::move(n)) {}
    std::string name;
};

// What the observers of one scenario received, one list per dispatch.
struct Recorder {
    std::vector<std::string> current;
    std::vector<std::vector<std::string>> dispatches;

    NSUI::NSNotificationCallback callbackFor(Probe* observer)
    {
        return [this, observer](cocos2d::Ref*, unsigned int id, NSNotificationData* data) {
            current.push_back(observer->name + ":" + std::to_string(id) + ":" +
                              std::to_string(data ? data->intValue : -1));
        };
    }
};

class NotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::setUpEngine();
        // Each case gets a centre of its own; its first dispatch comes 0.5 s
        // after it is made (one frame to start the clock, then two).
        NSNotificationCenter::destroyInstance();
        centre = NSNotificationCenter::getInstance();
        for (const char* n : {"A", "B", "C", "F", "X", "Y"}) probes.push_back(new Probe(n));
        testsupport::stepFrames(3);
    }

    void TearDown() override
    {
        for (auto* p : probes) centre->removeObserver(p);
        NSNotificationCenter::destroyInstance();
        for (auto* p : probes) p->release();
        stepFrame();  // drains the engine pool
    }

    Probe* probe(const std::string& name)
    {
        for (auto* p : probes)
            if (p->name == name) return p;
        return nullptr;
    }

    // Runs `frames` frames and returns what arrived in each of them.
    std::vector<std::vector<std::string>> run(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            stepFrame();
            recorder.dispatches.push_back(recorder.current);
            recorder.current.clear();
        }
        return recorder.dispatches;
    }

    void observe(const std::string& who, int id, Probe* filter = nullptr)
    {
        centre->addObserver(probe(who), filter, recorder.callbackFor(probe(who)), id);
    }

    NSNotificationCenter* centre = nullptr;
    std::vector<Probe*> probes;
    Recorder recorder;
};

using Dispatches = std::vector<std::vector<std::string>>;

struct Scenario {
    const char* name;
    std::function<void(NotificationCenterTest&, NSNotificationCenter*)> setUp;
    Dispatches expected;
};

}  // namespace

class NotificationScenarioTest : public NotificationCenterTest {
public:
    void runScenario(const Scenario& s)
    {
        SCOPED_TRACE(s.name);
        s.setUp(*this, centre);
        EXPECT_EQ(run(static_cast<int>(s.expected.size())), s.expected);
    }
    using NotificationCenterTest::observe;
    using NotificationCenterTest::probe;
};

TEST_F(NotificationScenarioTest, DeliveryRules)
{
    const std::vector<Scenario> scenarios = {
        {"a poster never receives its own post",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("B", 100);
             c->postInt(s.probe("A"), 100, 1, nullptr, true);
         },
         {{"B:100:1"}, {}}},
        {"filtered and unfiltered observers are kept apart",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("B", 100, s.probe("F"));
             c->postInt(nullptr, 100, 1, s.probe("F"), true);
             c->postInt(nullptr, 100, 2, nullptr, true);
             c->postInt(nullptr, 100, 3, s.probe("X"), true);
         },
         {{"B:100:1", "A:100:2"}, {}}},
        {"one-by-one posts spread over dispatches in post, then registration order",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("B", 100);
             c->postInt(s.probe("X"), 100, 1, nullptr, false);
             c->postInt(s.probe("X"), 100, 2, nullptr, false);
         },
         {{"A:100:1"}, {"B:100:1"}, {"A:100:2"}, {"B:100:2"}, {}}},
        {"a one-by-one post made first arrives first in a shared dispatch",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("A", 200);
             c->postInt(nullptr, 100, 1, nullptr, false);
             c->postInt(nullptr, 200, 2, nullptr, true);
         },
         {{"A:100:1", "A:200:2"}, {}}},
        {"cancelling the head lets the next one out in the same dispatch",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             c->postInt(s.probe("X"), 100, 1, nullptr, false);
             c->postInt(s.probe("Y"), 100, 2, nullptr, false);
             c->cancelPending(s.probe("X"), 100, nullptr);
         },
         {{"A:100:2"}, {}}},
        {"cancelPending matches the filter of the observer",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("B", 100, s.probe("F"));
             c->postInt(s.probe("X"), 100, 1, nullptr, true);
             c->postInt(s.probe("X"), 100, 2, s.probe("F"), true);
             c->cancelPending(s.probe("X"), 100, s.probe("F"));
         },
         {{"A:100:1"}}},
        {"cancelPendingForTarget keeps the observer registered",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("B", 100);
             c->postInt(nullptr, 100, 1, nullptr, true);
             c->cancelPendingForTarget(s.probe("A"));
             c->postInt(nullptr, 100, 2, nullptr, true);
         },
         {{"B:100:1", "A:100:2", "B:100:2"}}},
        {"cancelPendingFromPoster drops what the poster sent to anyone, and only that",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("B", 100, s.probe("F"));
             s.observe("C", 200);
             c->postInt(s.probe("X"), 100, 1, nullptr, false);
             c->postInt(s.probe("X"), 100, 2, s.probe("F"), true);
             c->postInt(s.probe("X"), 200, 3, nullptr, true);
             c->postInt(s.probe("Y"), 100, 4, s.probe("F"), true);
             c->postInt(nullptr, 200, 5, nullptr, true);
             c->cancelPendingFromPoster(s.probe("X"));
             c->cancelPendingFromPoster(nullptr);  // posts without a poster stay
         },
         {{"B:100:4", "C:200:5"}, {}}},
        {"an observer removed before the dispatch is not called",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("B", 100);
             c->postInt(nullptr, 100, 1, nullptr, false);
             c->postInt(nullptr, 100, 2, nullptr, true);
             c->removeObserver(s.probe("A"));
         },
         {{"B:100:1", "B:100:2"}, {}}},
        {"removing an observer by its filter",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100, s.probe("F"));
             c->postInt(nullptr, 100, 1, s.probe("F"), true);
             c->removeObserver(s.probe("F"));
         },
         {{}}},
        {"removeObserverForKey leaves the other ids",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             s.observe("A", 200);
             c->postInt(nullptr, 100, 1, nullptr, true);
             c->postInt(nullptr, 200, 2, nullptr, true);
             c->removeObserverForKey(100, s.probe("A"));
         },
         {{"A:200:2"}}},
        {"a duplicate registration is ignored, the first callback stays",
         [](NotificationCenterTest& t, NSNotificationCenter* c) {
             auto& s = static_cast<NotificationScenarioTest&>(t);
             s.observe("A", 100);
             c->addObserver(s.probe("A"), nullptr,
                            [](cocos2d::Ref*, unsigned int, NSNotificationData*) { ADD_FAILURE(); }, 100);
             c->postInt(nullptr, 100, 1, nullptr, true);
         },
         {{"A:100:1"}}},
    };
    for (const auto& s : scenarios) {
        runScenario(s);
        for (auto* p : probes) centre->removeObserver(p);
        testsupport::stepFrames(6);
        recorder = Recorder();
    }
}

TEST_F(NotificationCenterTest, CallbackThatRemovesALaterObserverStopsThatCall)
{
    std::vector<std::string> calls;
    Probe* a = probe("A");
    Probe* b = probe("B");
    centre->addObserver(a, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData*) {
        calls.push_back("A");
        centre->removeObserver(b);
        // A post from a callback waits for a later dispatch.
        centre->postInt(nullptr, 200, 0, nullptr, true);
    }, 100);
    centre->addObserver(b, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData*) { calls.push_back("B"); },
                        100);
    centre->addObserver(a, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData*) { calls.push_back("A200"); },
                        200);
    centre->postInt(nullptr, 100, 0, nullptr, true);
    stepFrame();
    EXPECT_EQ(calls, (std::vector<std::string>{"A"}));
    stepFrame();
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "A200"}));
}

// An object freed by a callback has its later deliveries of the same
// dispatch dropped, so none hands it on as their poster.
TEST_F(NotificationCenterTest, CallbackThatCancelsAPostersDeliveriesStopsTheRestOfTheDispatch)
{
    std::vector<std::string> calls;
    Probe* x = probe("X");
    centre->addObserver(
        probe("A"), nullptr,
        [&](cocos2d::Ref*, unsigned int, NSNotificationData*) {
            calls.push_back("A");
            centre->cancelPendingFromPoster(x);
        },
        100);
    centre->addObserver(
        probe("B"), nullptr,
        [&](cocos2d::Ref* poster, unsigned int, NSNotificationData*) {
            calls.push_back(poster == x ? "B from X" : "B");
        },
        200);
    centre->postInt(probe("Y"), 100, 0, nullptr, true);
    centre->postInt(x, 200, 0, nullptr, true);
    centre->postInt(x, 200, 0, nullptr, false);
    centre->postInt(probe("Y"), 200, 0, nullptr, true);
    stepFrame();
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
    stepFrame();
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
}

TEST_F(NotificationCenterTest, PayloadOfARemovedObserverIsReleasedAtTheNextDispatch)
{
    Probe* a = probe("A");
    bool called = false;
    centre->addObserver(a, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData*) { called = true; }, 100);
    auto* data = new NSNotificationData();
    auto* object = new Probe("payload object");
    data->setObject(object);
    EXPECT_EQ(object->getReferenceCount(), 2u);
    centre->postNotification(nullptr, 100, data, 0, false);
    EXPECT_EQ(data->getReferenceCount(), 2u);
    centre->removeObserver(a);
    stepFrame();
    EXPECT_FALSE(called);
    EXPECT_EQ(data->getReferenceCount(), 1u);
    data->release();
    EXPECT_EQ(object->getReferenceCount(), 1u);
    object->release();
}

TEST_F(NotificationCenterTest, OwnedBufferIsFreedOnceAndALentOneNever)
{
    Probe* a = probe("A");
    int received = 0;
    centre->addObserver(a, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData* d) {
        ++received;
        EXPECT_EQ(static_cast<char*>(d->getBuffer())[0], 'x');
    }, 100);

    auto* owned = new NSNotificationData();
    owned->buffer = malloc(64);
    static_cast<char*>(owned->buffer)[0] = 'x';
    owned->ownsBuffer = true;
    centre->postNotification(nullptr, 100, owned, 0, true);
    owned->release();

    char lent[8] = {'x'};
    auto* borrowed = new NSNotificationData();
    borrowed->setBuffer(lent);  // a stack buffer: freeing it would be caught
    centre->postNotification(nullptr, 100, borrowed, 0, true);
    borrowed->release();

    stepFrame();
    EXPECT_EQ(received, 2);
}

TEST_F(NotificationCenterTest, DataResetAndReleasePayload)
{
    auto* data = new NSNotificationData();
    data->text = "t";
    data->intValue = 1;
    data->floatValue = 2.0f;
    data->intValue2 = 3;
    data->intValue3 = 4;
    auto* object = new Probe("o");
    data->setObject(object);
    data->setKey(7, data);
    EXPECT_EQ(data->getKey(), 7);
    EXPECT_TRUE(data->reset());
    EXPECT_TRUE(data->text.empty());
    EXPECT_EQ(data->intValue + data->intValue2 + data->intValue3, 0);
    EXPECT_EQ(data->object, nullptr);
    EXPECT_EQ(object->getReferenceCount(), 2u);  // reset releases nothing
    data->setObject(object);                    // so the object is held twice now
    data->releasePayload();
    EXPECT_EQ(object->getReferenceCount(), 2u);
    object->release();
    object->release();
    data->release();
}

TEST(NotificationCenterStartTest, PostsOfTheFirstHalfSecondArriveAtTheFirstDispatch)
{
    testsupport::setUpEngine();
    NSNotificationCenter::destroyInstance();
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto* a = new Probe("A");
    std::vector<int> got;
    centre->addObserver(a, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData* d) { got.push_back(d->intValue); },
                        100);
    centre->postInt(nullptr, 100, 1, nullptr, true);
    centre->postInt(nullptr, 100, 2, nullptr, true);
    stepFrame();  // the first frame after scheduling starts the clock
    stepFrame();  // 0.25 s
    EXPECT_TRUE(got.empty());
    centre->postInt(nullptr, 100, 3, nullptr, true);
    stepFrame();  // 0.5 s: the first dispatch
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    centre->removeObserver(a);
    a->release();
    NSNotificationCenter::destroyInstance();
    stepFrame();
}

TEST(NotificationCenterThreadsTest, PostingFromEightThreadsAtOnce)
{
    testsupport::setUpEngine();
    NSNotificationCenter::destroyInstance();
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto* a = new Probe("A");
    auto* b = new Probe("B");
    int total = 0;
    long sum = 0;
    centre->addObserver(a, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData* d) {
        ++total;
        sum += d->intValue;
    }, 100);
    centre->addObserver(b, nullptr, [&](cocos2d::Ref*, unsigned int, NSNotificationData* d) {
        ++total;
        sum += d->intValue;
    }, 100);

    constexpr int kThreads = 8;
    constexpr int kPosts = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kPosts; ++i) {
                if (i % 2)
                    centre->postInt(nullptr, 100, 1, nullptr, true);
                else
                    centre->postString(nullptr, 100, "s" + std::to_string(t), nullptr, true);
            }
        });
    }
    // Dispatch while the threads post.
    testsupport::stepUntil([&] { return total == 2 * kThreads * kPosts; }, 2000);
    for (auto& th : threads) th.join();
    stepFrame();
    EXPECT_EQ(total, 2 * kThreads * kPosts);
    EXPECT_EQ(sum, 2L * kThreads * kPosts / 2);
    centre->removeObserver(a);
    centre->removeObserver(b);
    a->release();
    b->release();
    NSNotificationCenter::destroyInstance();
    stepFrame();
}

// The tap sees each delivery once, with the poster's class taken when it
// posted, the addressee's reference id and the payload; cancelled
// deliveries and posts to nobody are not seen; an empty tap stops it.
TEST_F(NotificationCenterTest, TapRecordsEveryDeliveryWithPosterClassAddresseeAndPayload)
{
    std::vector<NSUI::NSNotificationTapRecord> seen;
    centre->setDeliveryTap([&](const NSUI::NSNotificationTapRecord& r) { seen.push_back(r); });
    Probe* f = probe("F");
    observe("A", 300);
    observe("B", 301, f);
    centre->postString(probe("X"), 300, "hello", nullptr, true);
    centre->postInt(probe("Y"), 301, 7, f, true);
    centre->postInt(nullptr, 302, 1, nullptr, true);  // nobody observes it
    centre->postInt(probe("X"), 301, 8, f, false);
    centre->cancelPending(probe("X"), 301, f);
    run(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 300);
    EXPECT_NE(seen[0].posterClass.find("Probe"), std::string::npos) << seen[0].posterClass;
    EXPECT_EQ(seen[0].addresseeId, 0);
    EXPECT_EQ(seen[0].text, "hello");
    EXPECT_EQ(seen[1].id, 301);
    EXPECT_EQ(seen[1].addresseeId, static_cast<int>(f->getRefID()));
    EXPECT_EQ(seen[1].intValue, 7);
    EXPECT_EQ(recorder.dispatches[0].size(), 2u);  // the observers still got theirs

    // Without a poster the class is empty.
    centre->postInt(nullptr, 300, 3, nullptr, true);
    run(1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].posterClass, "");
    EXPECT_EQ(seen[2].intValue, 3);

    centre->setDeliveryTap(nullptr);
    centre->postInt(probe("X"), 300, 4, nullptr, true);
    run(1);
    EXPECT_EQ(seen.size(), 3u);
}

// The engine's clocks: the system's by default; stopped and moved on by a
// test, the time of day and the touches' time stamps move together.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "fresh_process.h"

USING_NS_CC;

namespace {

int64_t micros(const timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec; }

int64_t engineWall()
{
    timeval tv{};
    EXPECT_EQ(cocos2d::gettimeofday(&tv, nullptr), 0);
    return micros(tv);
}

int64_t systemWall()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return micros(tv);
}

class ClockTest : public ::testing::Test
{
protected:
    void TearDown() override { setManualClock(false); }
};

TEST_F(ClockTest, FollowsTheSystemUntilStopped)
{
    ASSERT_FALSE(isManualClock());
    const int64_t before = systemWall();
    const int64_t engine = engineWall();
    const int64_t after = systemWall();
    EXPECT_LE(before, engine);
    EXPECT_LE(engine, after);

    const int64_t m0 = monotonicMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_GE(monotonicMicroseconds() - m0, 3000) << "the monotonic clock runs";

    // Moving a running clock does nothing.
    const int64_t beforeAdvance = systemWall();
    advanceClock(int64_t(3600) * 1000000);
    EXPECT_LT(engineWall() - beforeAdvance, int64_t(3600) * 1000000);
}

TEST_F(ClockTest, StoppedClocksMoveOnlyWhenAdvanced)
{
    const int64_t start = systemWall();
    setManualClock(true);
    ASSERT_TRUE(isManualClock());
    const int64_t wall = engineWall();
    const int64_t mono = monotonicMicroseconds();
    EXPECT_GE(wall, start) << "stopped at the present time of day";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(engineWall(), wall);
    EXPECT_EQ(monotonicMicroseconds(), mono);

    struct Step { int64_t by; };
    int64_t total = 0;
    for (Step s : std::vector<Step>{{180000}, {1}, {999999}, {2500000}}) {
        advanceClock(s.by);
        total += s.by;
        EXPECT_EQ(engineWall() - wall, total) << s.by;
        EXPECT_EQ(monotonicMicroseconds() - mono, total) << s.by;
    }
    // Microseconds carry into seconds exactly.
    timeval tv{};
    cocos2d::gettimeofday(&tv, nullptr);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);

    // Stopping twice keeps the reading; running again follows the system.
    setManualClock(true);
    EXPECT_EQ(engineWall() - wall, total);
    setManualClock(false);
    const int64_t before = systemWall();
    const int64_t engine = engineWall();
    EXPECT_LE(before, engine);
    EXPECT_LE(engine, systemWall());
}

// The latest stamp is 0 until the first dispatched touch, then follows the
// latest one: in a fresh process, where no touch has been dispatched yet.
TEST_F(ClockTest, LatestTouchStampFollowsDispatchedTouches)
{
    testsupport::inFreshProcess([] {
        EXPECT_EQ(Touch::getLatestTimeStamp(), 0);
        Director* d = Director::getInstance();
        GLView* view = GLViewImpl::createWithMode("latest", Rect(0, 0, 320, 200), RenderMode::None);
        ASSERT_NE(view, nullptr);
        d->setOpenGLView(view);
        d->setFixedDeltaTime(0.1f);
        d->runWithScene(Scene::create());
        d->stepFrames(1);
        setManualClock(true);
        const int64_t start = monotonicMicroseconds();
        advanceClock(5000000);
        EXPECT_EQ(Touch::getLatestTimeStamp(), 0);
        view->injectTouch(GLView::TouchPhase::BEGAN, 1, 10, 10);
        EXPECT_EQ(Touch::getLatestTimeStamp(), start + 5000000);
        advanceClock(250000);
        view->injectTouch(GLView::TouchPhase::ENDED, 1, 12, 10);
        EXPECT_EQ(Touch::getLatestTimeStamp(), start + 5250000);
        advanceClock(1000000);
        EXPECT_EQ(Touch::getLatestTimeStamp(), start + 5250000);
        d->purgeDirector();
    });
}

TEST_F(ClockTest, TouchesAreStampedByTheEngineClock)
{
    Director* d = Director::getInstance();
    GLView* view = GLViewImpl::createWithMode("clock", Rect(0, 0, 320, 200), RenderMode::None);
    ASSERT_NE(view, nullptr);
    d->setOpenGLView(view);
    d->setFixedDeltaTime(0.1f);
    d->runWithScene(Scene::create());
    d->stepFrames(1);
    std::vector<int64_t> stamps;
    auto* listener = EventListenerTouchAllAtOnce::create();
    auto record = [&](const std::vector<Touch*>& touches, Event*) {
        for (Touch* t : touches) stamps.push_back(t->getTimeStamp());
    };
    listener->onTouchesBegan = record;
    listener->onTouchesMoved = record;
    listener->onTouchesEnded = record;
    d->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);

    setManualClock(true);
    const int64_t start = monotonicMicroseconds();
    view->injectTouch(GLView::TouchPhase::BEGAN, 1, 10, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    view->injectTouch(GLView::TouchPhase::MOVED, 1, 20, 10);
    advanceClock(181000);
    view->injectTouch(GLView::TouchPhase::ENDED, 1, 30, 10);
    EXPECT_EQ(stamps, (std::vector<int64_t>{start, start, start + 181000}));
    d->purgeDirector();
}

} // namespace

// The gesture interpreter on engine touches: timing on the stopped engine
// clock, one- and two-finger gestures, and the capture shared by the
// interactors of several windows. Every interactor sees every touch event,
// as every render window listens to all touches.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "CCClock.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/render/isInteractorBase.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using cocos2d::Touch;
using cocos2d::Vec2;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

// Records what the hooks were told.
class Recorder : public isInteractorBase {
public:
    // One reference, the caller's (not autoreleased, so that releasing it
    // destroys it at once).
    static Recorder* make()
    {
        auto* r = new Recorder();
        r->init();
        return r;
    }
    void onTouchBegan(Touch*) override { ++began; }
    void onTouchEnded(Touch* touch) override
    {
        ++ended;
        isInteractorBase::onTouchEnded(touch);
    }
    void onDoubleTap(const Vec2& p) override { doubleTaps.push_back(p); }
    void onTap(const Vec2& p) override { taps.push_back(p); }
    void onSwipe(const Vec2& p, const Vec2& v) override { swipes.push_back(v); }
    void onDrag(const Vec2& delta, float speed) override
    {
        drags.push_back(delta);
        speeds.push_back(speed);
    }
    void onPinch(float factor) override { pinches.push_back(factor); }
    void onRotate(float angle) override { rotations.push_back(angle); }
    void onTwoFingerPan(const Vec2& delta) override { pans.push_back(delta); }

    int began = 0;
    int ended = 0;
    std::vector<Vec2> doubleTaps, taps, swipes, drags, pans;
    std::vector<float> speeds, pinches, rotations;
};

class GestureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        viewing::windowlessEngine();
    }
    void SetUp() override
    {
        scene = viewing::runNewScene(40);
        cocos2d::setManualClock(true);
        a = makeWindow(0, 0, 600, 300);
        b = makeWindow(700, 0, 300, 300);
        ia = addInteractor(a);
        ib = addInteractor(b);
    }
    void TearDown() override
    {
        for (auto& f : fingers)
            f.second->release();
        fingers.clear();
        for (Recorder* r : interactors) {
            r->detach();
            r->release();
        }
        NSUI::NSNotificationCenter::getInstance()->removeObserver(&counter);
        cocos2d::setManualClock(false);
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
    }
    TestWindow* makeWindow(float x, float y, float w, float h)
    {
        auto* win = TestWindow::create();
        win->setPosition(Vec2(x, y));
        win->setContentSize(cocos2d::Size(w, h));
        scene->addChild(win);
        return win;
    }
    Recorder* addInteractor(TestWindow* win)
    {
        Recorder* r = Recorder::make();
        r->setWindow(win);
        interactors.push_back(r);
        return r;
    }
    static void wait(int ms) { cocos2d::advanceClock(int64_t(ms) * 1000); }

    enum Phase { Began, Moved, Ended, Cancelled };
    // One event with the given fingers (id, GL location) to every interactor.
    void send(Phase phase, const std::vector<std::pair<int, Vec2>>& list)
    {
        std::vector<Touch*> event;
        for (const auto& [fid, p] : list) {
            Touch*& t = fingers[fid];
            if (!t)
                t = new Touch();
            t->setTouchInfo(fid, p.x, p.y);
            event.push_back(t);
        }
        for (Recorder* r : interactors) {
            switch (phase) {
            case Began: r->touchesBegan(event); break;
            case Moved: r->touchesMoved(event); break;
            case Ended: r->touchesEnded(event); break;
            case Cancelled: r->touchesCancelled(event); break;
            }
        }
        if (phase == Ended || phase == Cancelled)
            for (const auto& f : list) {
                fingers[f.first]->release();
                fingers.erase(f.first);
            }
    }
    void down(int fid, Vec2 p) { send(Began, {{fid, p}}); }
    void move(int fid, Vec2 p) { send(Moved, {{fid, p}}); }
    void up(int fid, Vec2 p) { send(Ended, {{fid, p}}); }

    struct Counter : cocos2d::Ref {
        int seen = 0;
    } counter;

    cocos2d::Scene* scene = nullptr;
    TestWindow* a = nullptr;
    TestWindow* b = nullptr;
    Recorder* ia = nullptr;
    Recorder* ib = nullptr;
    std::vector<Recorder*> interactors;
    std::map<int, Touch*> fingers;
};

TEST_F(GestureTest, SecondTouchDownWithin180MsOfTheFirstIsADoubleTap)
{
    // The time runs between the touch-downs, not from the release: each
    // first touch is released after 100 ms.
    struct Case {
        int msBetweenDowns;
        bool doubleTap;
    };
    const Case cases[] = {{150, true}, {180, true}, {181, false}, {400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msBetweenDowns);
        wait(1000);  // apart from the previous case
        ia->began = 0;
        ia->doubleTaps.clear();
        down(1, Vec2(100, 100));
        EXPECT_EQ(ia->began, 1);  // the first touch, long after anything
        wait(100);
        up(1, Vec2(100, 100));
        wait(c.msBetweenDowns - 100);
        down(1, Vec2(120, 110));
        if (c.doubleTap) {
            EXPECT_EQ(ia->began, 1);
            ASSERT_EQ(ia->doubleTaps.size(), 1u);
            EXPECT_EQ(ia->doubleTaps[0], Vec2(120, 110));  // window space
        } else {
            EXPECT_EQ(ia->began, 2);
            EXPECT_TRUE(ia->doubleTaps.empty());
        }
        up(1, Vec2(120, 110));
    }
}

TEST_F(GestureTest, FirstTouchEverIsATouchDownNotADoubleTap)
{
    // The stored touch-down time starts at 0: the elapsed time is decades.
    down(1, Vec2(100, 100));
    EXPECT_EQ(ia->began, 1);
    EXPECT_TRUE(ia->doubleTaps.empty());
}

TEST_F(GestureTest, ReleaseIsASwipeOrATapByTimeAndDistance)
{
    struct Case {
        int ms;
        float distance;
        bool swipe;
        bool tap;
    };
    const Case cases[] = {
        {100, 200, true, false}, {90, 20, false, true},   {130, 200, false, false}, {26, 151, true, false},
        {129, 399, true, false}, {25, 200, false, false}, {60, 150, false, false},  {100, 20, false, false},
        {99, 49, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, " << c.distance << " points");
        ia->swipes.clear();
        ia->taps.clear();
        wait(1000);
        down(1, Vec2(50, 100));
        wait(c.ms);
        move(1, Vec2(50 + c.distance, 100));
        up(1, Vec2(50 + c.distance, 100));
        EXPECT_EQ(ia->swipes.size(), c.swipe ? 1u : 0u);
        EXPECT_EQ(ia->taps.size(), c.tap ? 1u : 0u);
        if (c.swipe) {
            EXPECT_EQ(ia->swipes[0], Vec2(c.distance, 0));
        }
        if (c.tap) {
            EXPECT_EQ(ia->taps[0], Vec2(50 + c.distance, 100));
        }
    }
}

TEST_F(GestureTest, DragReportsStepsAndTheAverageSpeedSinceTheTouchDown)
{
    down(1, Vec2(100, 100));
    move(1, Vec2(101, 100));  // 0 ms: no speed
    wait(10);
    move(1, Vec2(110, 100));
    wait(10);
    move(1, Vec2(130, 100));
    ASSERT_EQ(ia->drags.size(), 3u);
    EXPECT_EQ(ia->drags[0], Vec2(1, 0));
    EXPECT_EQ(ia->drags[1], Vec2(9, 0));
    EXPECT_EQ(ia->drags[2], Vec2(20, 0));
    EXPECT_FLOAT_EQ(ia->speeds[0], 0);
    EXPECT_FLOAT_EQ(ia->speeds[1], 1.0f);
    EXPECT_FLOAT_EQ(ia->speeds[2], 1.5f);
    EXPECT_TRUE(ib->drags.empty());
}

TEST_F(GestureTest, MovingMoreThanTwoPointsClearsTheTapCandidate)
{
    down(1, Vec2(100, 100));
    EXPECT_TRUE(ia->isTapCandidate());
    move(1, Vec2(102, 100));
    EXPECT_TRUE(ia->isTapCandidate());
    move(1, Vec2(100, 100));
    EXPECT_TRUE(ia->isTapCandidate());
    move(1, Vec2(100, 103));
    EXPECT_FALSE(ia->isTapCandidate());
    move(1, Vec2(100, 100));  // coming back does not make it one again
    EXPECT_FALSE(ia->isTapCandidate());
    up(1, Vec2(100, 100));
    down(2, Vec2(300, 100));  // the next touch-down does
    EXPECT_TRUE(ia->isTapCandidate());
}

TEST_F(GestureTest, TwoFingersPinchRotateAndPan)
{
    down(1, Vec2(200, 100));
    down(2, Vec2(100, 100));
    EXPECT_FALSE(ia->isSingleTouchMode());
    EXPECT_EQ(ia->ended, 1);  // the one-finger gesture ended first
    // Apart: 100 -> 150 -> 200 points.
    send(Moved, {{1, Vec2(225, 100)}, {2, Vec2(75, 100)}});
    send(Moved, {{2, Vec2(50, 100)}, {1, Vec2(250, 100)}});  // either order
    ASSERT_EQ(ia->pinches.size(), 2u);
    EXPECT_FLOAT_EQ(ia->pinches[0], 1.5f);
    EXPECT_NEAR(ia->pinches[1], 4.0f / 3, 1e-6);
    EXPECT_FLOAT_EQ(ia->rotations[0], 0);
    EXPECT_EQ(ia->pans[1], Vec2::ZERO);
    // A quarter turn about the midpoint, anticlockwise: -pi/2.
    send(Moved, {{1, Vec2(150, 200)}, {2, Vec2(150, 0)}});
    EXPECT_NEAR(ia->rotations.back(), -M_PI / 2, 1e-5);
    EXPECT_NEAR(ia->pinches.back(), 1.0f, 1e-6);
    // Back and on, clockwise: the step since the last report.
    send(Moved, {{1, Vec2(150, 0)}, {2, Vec2(150, 200)}});
    EXPECT_NEAR(ia->rotations.back(), M_PI, 1e-5);
    // Both shift by (10, 20), then by (10, 20) again.
    send(Moved, {{1, Vec2(160, 20)}, {2, Vec2(160, 220)}});
    EXPECT_EQ(ia->pans.back(), Vec2(10, 20));
    send(Moved, {{1, Vec2(170, 40)}, {2, Vec2(170, 240)}});
    EXPECT_EQ(ia->pans.back(), Vec2(10, 20));
    EXPECT_TRUE(ia->drags.empty());
    // A finger unknown to the gesture stops the step.
    const size_t reports = ia->pinches.size();
    send(Moved, {{1, Vec2(170, 40)}, {7, Vec2(0, 0)}});
    EXPECT_EQ(ia->pinches.size(), reports);
    EXPECT_TRUE(ib->pinches.empty());
}

TEST_F(GestureTest, BothFingersInOneEventStartTheTwoFingerGesture)
{
    send(Began, {{1, Vec2(100, 100)}, {2, Vec2(300, 100)}});
    EXPECT_FALSE(ia->isSingleTouchMode());
    EXPECT_EQ(ia->began, 0);
    EXPECT_EQ(ia->ended, 1);
    send(Moved, {{1, Vec2(50, 100)}, {2, Vec2(350, 100)}});
    ASSERT_EQ(ia->pinches.size(), 1u);
    EXPECT_FLOAT_EQ(ia->pinches[0], 1.5f);
}

TEST_F(GestureTest, ThreeFingersReportNothingUntilOneLifts)
{
    down(1, Vec2(100, 100));
    down(2, Vec2(200, 100));
    down(3, Vec2(300, 250));
    send(Moved, {{1, Vec2(50, 100)}, {2, Vec2(250, 100)}});
    EXPECT_TRUE(ia->pinches.empty());
    EXPECT_TRUE(ia->rotations.empty());
    EXPECT_TRUE(ia->pans.empty());
    up(3, Vec2(300, 250));
    EXPECT_EQ(ia->getTouchCount(), 2u);
    // Restarted from the two stored landing points, 100 apart.
    send(Moved, {{1, Vec2(0, 100)}, {2, Vec2(300, 100)}});
    ASSERT_EQ(ia->pinches.size(), 1u);
    EXPECT_FLOAT_EQ(ia->pinches[0], 3.0f);
    EXPECT_FLOAT_EQ(ia->rotations[0], 0);
    EXPECT_EQ(ia->pans[0], Vec2::ZERO);
}

TEST_F(GestureTest, LiftingOneOfTwoFingersEndsAllReports)
{
    down(1, Vec2(100, 100));
    down(2, Vec2(200, 100));
    up(2, Vec2(200, 100));
    EXPECT_FALSE(ia->isSingleTouchMode());
    EXPECT_EQ(ia->getTouchCount(), 1u);
    EXPECT_TRUE(ia->holdsCapture());
    const size_t drags = ia->drags.size();
    move(1, Vec2(150, 150));
    EXPECT_EQ(ia->drags.size(), drags);
    EXPECT_TRUE(ia->pinches.empty());
    EXPECT_TRUE(ia->pans.empty());
    up(1, Vec2(150, 150));
    EXPECT_TRUE(ia->isSingleTouchMode());
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
    // The next gesture is a one-finger one again.
    wait(500);
    down(1, Vec2(100, 100));
    move(1, Vec2(110, 100));
    EXPECT_EQ(ia->drags.size(), drags + 1);
}

TEST_F(GestureTest, CaptureBelongsToTheWindowTheFirstTouchLandedIn)
{
    auto* center = NSUI::NSNotificationCenter::getInstance();
    int seenA = 0, seenB = 0;
    center->addObserver(&counter, a, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { ++seenA; },
                        NOTIFY_VIEWER_CMD_9126);
    center->addObserver(&counter, b, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { ++seenB; },
                        NOTIFY_VIEWER_CMD_9126);

    // Between the windows, and on a window's edge: nobody's.
    down(1, Vec2(650, 100));
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
    EXPECT_EQ(ia->getTouchCount() + ib->getTouchCount(), 0u);
    up(1, Vec2(650, 100));
    down(1, Vec2(700, 100));
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
    up(1, Vec2(700, 100));
    EXPECT_EQ(ia->began + ib->began, 0);

    // In A; a second finger on B is A's second finger.
    down(1, Vec2(100, 100));
    EXPECT_TRUE(ia->holdsCapture());
    down(2, Vec2(800, 100));
    EXPECT_EQ(ia->getTouchCount(), 2u);
    EXPECT_EQ(ib->getTouchCount(), 0u);
    EXPECT_EQ(ib->began, 0);
    EXPECT_FALSE(ia->isSingleTouchMode());
    send(Moved, {{1, Vec2(50, 100)}, {2, Vec2(850, 100)}});
    ASSERT_EQ(ia->pinches.size(), 1u);
    EXPECT_FLOAT_EQ(ia->pinches[0], 800.0f / 700);
    EXPECT_TRUE(ib->pinches.empty());
    send(Ended, {{1, Vec2(50, 100)}, {2, Vec2(850, 100)}});
    EXPECT_FALSE(isInteractorBase::isCaptureActive());

    // Now B's.
    wait(500);
    down(3, Vec2(800, 100));
    EXPECT_TRUE(ib->holdsCapture());
    EXPECT_EQ(ib->began, 1);
    testsupport::stepFrames(2);
    EXPECT_EQ(seenA, 1);
    EXPECT_EQ(seenB, 1);
}

TEST_F(GestureTest, DetachingOrDestroyingTheHolderFreesTheCapture)
{
    down(1, Vec2(100, 100));
    ASSERT_TRUE(ia->holdsCapture());
    ia->detach();
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
    EXPECT_EQ(ia->getWindow(), nullptr);
    up(1, Vec2(100, 100));

    down(2, Vec2(800, 100));
    EXPECT_TRUE(ib->holdsCapture());
    // B goes away mid-gesture.
    interactors.pop_back();
    ib->release();
    ib = nullptr;
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
    up(2, Vec2(800, 100));

    Recorder* ic = addInteractor(b);
    wait(500);
    down(3, Vec2(800, 100));
    EXPECT_TRUE(ic->holdsCapture());
    EXPECT_EQ(ic->began, 1);
    up(3, Vec2(800, 100));
}

TEST_F(GestureTest, WindowOutsideTheRunningSceneIgnoresTouches)
{
    auto* other = cocos2d::Scene::create();
    other->retain();
    a->retain();
    a->removeFromParentAndCleanup(false);
    other->addChild(a);
    a->release();
    down(1, Vec2(100, 100));
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
    EXPECT_EQ(ia->began, 0);
    up(1, Vec2(100, 100));
    other->release();
}

TEST_F(GestureTest, InjectedTouchesReachTheWindowTheyLandIn)
{
    // Every window listens to all touches at one fixed priority and hands
    // them to its interactor, as the render windows do.
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    std::vector<cocos2d::EventListenerTouchAllAtOnce*> listeners;
    for (Recorder* r : {ia, ib}) {
        auto* l = cocos2d::EventListenerTouchAllAtOnce::create();
        l->onTouchesBegan = [r](const std::vector<Touch*>& t, cocos2d::Event*) { r->touchesBegan(t); };
        l->onTouchesMoved = [r](const std::vector<Touch*>& t, cocos2d::Event*) { r->touchesMoved(t); };
        l->onTouchesEnded = [r](const std::vector<Touch*>& t, cocos2d::Event*) { r->touchesEnded(t); };
        l->onTouchesCancelled = [r](const std::vector<Touch*>& t, cocos2d::Event*) { r->touchesCancelled(t); };
        dispatcher->addEventListenerWithFixedPriority(l, 100);
        listeners.push_back(l);
    }
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    using Phase = cocos2d::GLView::TouchPhase;
    // Window pixels (y down) of a design point.
    auto inject = [view](Phase phase, int fid, float x, float y) { view->injectTouch(phase, fid, x, 600 - y); };
    ASSERT_EQ(view->windowToDesign(100, 500), Vec2(100, 100));

    inject(Phase::BEGAN, 1, 100, 100);
    EXPECT_TRUE(ia->holdsCapture());
    EXPECT_EQ(ia->began, 1);
    wait(20);
    inject(Phase::MOVED, 1, 120, 110);
    ASSERT_EQ(ia->drags.size(), 1u);
    EXPECT_EQ(ia->drags[0], Vec2(20, 10));
    inject(Phase::BEGAN, 2, 800, 100);  // on B: A's second finger
    EXPECT_EQ(ia->getTouchCount(), 2u);
    EXPECT_EQ(ib->began, 0);
    EXPECT_FALSE(ia->isSingleTouchMode());
    inject(Phase::ENDED, 2, 800, 100);
    inject(Phase::ENDED, 1, 120, 110);
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
    EXPECT_TRUE(ia->isSingleTouchMode());
    wait(500);
    inject(Phase::BEGAN, 3, 800, 100);
    EXPECT_TRUE(ib->holdsCapture());
    inject(Phase::ENDED, 3, 800, 100);
    for (auto* l : listeners)
        dispatcher->removeEventListener(l);
}

}  // namespace

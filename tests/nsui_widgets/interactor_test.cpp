// The touch-gesture recogniser on plain nodes, fed by injected touches: who
// owns a gesture, drag steps, the switch to two fingers, pinch ratios, and
// the tap, double-tap and swipe thresholds on the engine's stopped clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/widgets/NSInteractorBase.h"
#include "touch_input.h"
#include "widget_scene.h"

USING_NS_CC;

namespace interactortest {

struct Recorder : NSUI::NSInteractorBase {
    static Recorder* create()
    {
        auto* r = new Recorder();
        r->init();
        r->autorelease();
        return r;
    }
    void onSingleTouchBegan(Touch*) override { log.push_back("began"); }
    void onSingleTouchEnded(Touch* t) override
    {
        log.push_back("ended");
        NSInteractorBase::onSingleTouchEnded(t);
    }
    void onSingleTouchCancelled(Touch*) override { log.push_back("cancelled"); }
    void onDoubleTap(const Vec2&) override { log.push_back("double"); }
    void onSwipe(const Vec2& point, const Vec2& v) override
    {
        log.push_back("swipe");
        swipePoint = point;
        swipeVector = v;
    }
    void onTap(const Vec2& point) override
    {
        log.push_back("tap");
        tapPoint = point;
    }
    void onPan(const Vec2& offset) override { pans.push_back(offset); }
    void onPinch(float ratio) override { pinches.push_back(ratio); }
    void onTwoFingerMove(const Vec2& offset) override { twoFingerMoves.push_back(offset); }

    std::vector<std::string> log;
    std::vector<Vec2> pans, twoFingerMoves;
    std::vector<float> pinches;
    Vec2 tapPoint, swipePoint, swipeVector;
};

class InteractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        view = GLViewImpl::createWithMode("interactor", Rect(0, 0, 960, 640), RenderMode::None);
        ASSERT_NE(view, nullptr);
        director->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        scene = Scene::create();
        director->runWithScene(scene);
        director->stepFrames(1);
        setManualClock(true);
    }
    void TearDown() override
    {
        for (auto* l : listeners) director->getEventDispatcher()->removeEventListener(l);
        setManualClock(false);
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }
    // A node at (x, y) of the size, with a recorder fed by an all-at-once
    // listener of fixed priority 100, as the picture view has it.
    Recorder* watch(float x, float y, float w, float h)
    {
        Node* node = Node::create();
        node->setPosition(x, y);
        node->setContentSize(Size(w, h));
        scene->addChild(node);
        Recorder* r = Recorder::create();
        r->setTarget(node);
        auto* l = EventListenerTouchAllAtOnce::create();
        l->onTouchesBegan = [r](const std::vector<Touch*>& t, Event*) { r->handleTouchesBegan(t); };
        l->onTouchesMoved = [r](const std::vector<Touch*>& t, Event*) { r->handleTouchesMoved(t); };
        l->onTouchesEnded = [r](const std::vector<Touch*>& t, Event*) { r->handleTouchesEnded(t); };
        l->onTouchesCancelled = [r](const std::vector<Touch*>& t, Event*) { r->handleTouchesCancelled(t); };
        director->getEventDispatcher()->addEventListenerWithFixedPriority(l, 100);
        listeners.push_back(l);
        recorders.pushBack(r);
        return r;
    }
    // Design points, y up.
    void touch(GLView::TouchPhase phase, int id, float x, float y) { view->injectTouch(phase, id, x, 640 - y); }
    void moveTwo(int id1, Vec2 p1, int id2, Vec2 p2) { widgettest::moveTouches({{id1, p1}, {id2, p2}}); }
    static void advanceMs(int ms) { advanceClock(int64_t(ms) * 1000); }

    Director* director = nullptr;
    GLView* view = nullptr;
    Scene* scene = nullptr;
    std::vector<EventListener*> listeners;
    Vector<Recorder*> recorders;
};

using Phase = GLView::TouchPhase;

TEST_F(InteractorTest, ADragPassesOnOnlyWhatIsNewAtEachStep)
{
    Recorder* r = watch(100, 100, 600, 300);
    touch(Phase::BEGAN, 1, 200, 200);
    EXPECT_TRUE(r->isCaptured());
    EXPECT_TRUE(NSUI::NSInteractorBase::isGestureActive());
    for (float x : {207.f, 218.f, 230.f}) touch(Phase::MOVED, 1, x, 200);
    EXPECT_EQ(r->pans, (std::vector<Vec2>{Vec2(7, 0), Vec2(11, 0), Vec2(12, 0)}));
    advanceMs(500);
    touch(Phase::ENDED, 1, 230, 200);
    EXPECT_EQ(r->log, (std::vector<std::string>{"began", "ended"}));
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
    EXPECT_FALSE(r->isCaptured());
    EXPECT_TRUE(r->getStoredTouches().empty());

    // With pan off a drag passes nothing on.
    r->setPanEnabled(false);
    touch(Phase::BEGAN, 1, 200, 200);
    touch(Phase::MOVED, 1, 260, 200);
    touch(Phase::ENDED, 1, 260, 200);
    EXPECT_EQ(r->pans.size(), 3u);
}

TEST_F(InteractorTest, TapDoubleTapAndSwipeThresholds)
{
    Recorder* r = watch(50, 100, 800, 300);
    struct Case {
        int ms;
        float dx;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> plain = {"began", "ended"};
    const std::vector<std::string> swipe = {"began", "ended", "swipe"};
    const std::vector<std::string> tap = {"began", "ended", "tap"};
    for (const Case& c : std::vector<Case>{
             {26, 151, swipe}, {129, 399, swipe}, {26, 399, swipe}, {129, 151, swipe},
             {25, 151, plain}, {130, 151, plain}, {26, 150, plain}, {26, 400, plain}, {129, 400, plain},
             {99, 49, tap}, {0, 0, tap}, {100, 0, plain}, {50, 50, plain}}) {
        r->log.clear();
        advanceMs(1000);  // far from the previous touch: no double tap
        touch(Phase::BEGAN, 1, 100, 200);
        advanceMs(c.ms);
        touch(Phase::ENDED, 1, 100 + c.dx, 200);
        EXPECT_EQ(r->log, c.expected) << c.ms << " ms, " << c.dx << " points";
        if (c.expected == swipe) {
            EXPECT_EQ(r->swipeVector, Vec2(c.dx, 0));
            EXPECT_EQ(r->swipePoint, Vec2(50 + c.dx, 100)) << "in the target's space";
        }
        if (c.expected == tap) {
            EXPECT_EQ(r->tapPoint, Vec2(50 + c.dx, 100));
        }
    }

    // A touch within 180 ms of the previous touch's start is a double tap.
    for (int gap : {180, 181, 1}) {
        r->log.clear();
        advanceMs(1000);
        touch(Phase::BEGAN, 1, 100, 200);
        touch(Phase::ENDED, 1, 100, 200);
        advanceMs(gap);
        touch(Phase::BEGAN, 1, 100, 200);
        touch(Phase::ENDED, 1, 100, 200);
        const std::string second = gap <= 180 ? "double" : "began";
        EXPECT_EQ(r->log, (std::vector<std::string>{"began", "ended", "tap", second, "ended", "tap"})) << gap;
    }
}

TEST_F(InteractorTest, OneGestureAtATimeAcrossTargets)
{
    Recorder* a = watch(100, 100, 200, 200);
    Recorder* b = watch(500, 100, 200, 200);

    // Outside both: nothing starts and nothing is kept.
    touch(Phase::BEGAN, 1, 400, 500);
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
    EXPECT_TRUE(a->getStoredTouches().empty());
    EXPECT_TRUE(b->getStoredTouches().empty());
    touch(Phase::ENDED, 1, 400, 500);
    EXPECT_TRUE(a->log.empty());
    EXPECT_TRUE(b->log.empty());

    // A gesture in a; a finger on b meanwhile is a's second finger.
    advanceMs(1000);
    touch(Phase::BEGAN, 1, 150, 150);
    touch(Phase::BEGAN, 2, 600, 150);
    EXPECT_TRUE(a->isCaptured());
    EXPECT_FALSE(b->isCaptured());
    EXPECT_TRUE(b->log.empty());
    EXPECT_TRUE(b->getStoredTouches().empty());
    EXPECT_EQ(a->getStoredTouches().size(), 2u);
    touch(Phase::MOVED, 2, 620, 150);
    touch(Phase::ENDED, 2, 620, 150);
    touch(Phase::ENDED, 1, 150, 150);
    EXPECT_TRUE(b->log.empty()) << "b heard nothing of a's gesture";
    EXPECT_TRUE(b->pans.empty());
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());

    // Afterwards b answers, and a one-finger drag there is a drag.
    advanceMs(1000);
    touch(Phase::BEGAN, 3, 600, 150);
    touch(Phase::MOVED, 3, 610, 150);
    EXPECT_TRUE(b->isCaptured());
    EXPECT_EQ(b->pans, (std::vector<Vec2>{Vec2(10, 0)}));
    EXPECT_TRUE(b->isSingleTouchMode());
    advanceMs(300);  // no tap
    touch(Phase::ENDED, 3, 610, 150);
    EXPECT_EQ(b->log, (std::vector<std::string>{"began", "ended"}));

    // The owner going away mid-gesture frees the gesture for the others.
    touch(Phase::BEGAN, 4, 150, 150);
    EXPECT_TRUE(a->isCaptured());
    a->abandonGesture();
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
    advanceMs(1000);
    touch(Phase::BEGAN, 5, 600, 150);
    EXPECT_TRUE(b->isCaptured());
    touch(Phase::ENDED, 5, 600, 150);
    touch(Phase::ENDED, 4, 150, 150);
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
}

TEST_F(InteractorTest, ASecondFingerEndsTheDragAndPinchesWithTheFirst)
{
    Recorder* r = watch(100, 100, 600, 400);
    touch(Phase::BEGAN, 1, 300, 300);
    touch(Phase::MOVED, 1, 310, 300);
    advanceMs(300);  // no tap
    touch(Phase::BEGAN, 2, 400, 300);
    EXPECT_FALSE(r->isSingleTouchMode());
    EXPECT_EQ(r->log, (std::vector<std::string>{"began", "ended"}));
    EXPECT_EQ(r->pans, (std::vector<Vec2>{Vec2(10, 0)}));

    // Copies keep where each finger began: 300 and 400, 100 apart.
    moveTwo(1, Vec2(275, 300), 2, Vec2(425, 300));  // 150 apart
    moveTwo(1, Vec2(250, 300), 2, Vec2(450, 300));  // 200 apart
    ASSERT_EQ(r->pinches.size(), 2u);
    EXPECT_FLOAT_EQ(r->pinches[0], 1.5f);
    EXPECT_FLOAT_EQ(r->pinches[0] * r->pinches[1], 2.0f);
    EXPECT_EQ(r->twoFingerMoves, (std::vector<Vec2>{Vec2(0, 0), Vec2(0, 0)})) << "a symmetric spread does not move";

    // Both fingers go up by 10 then 30: the mean moves, in steps.
    moveTwo(1, Vec2(250, 310), 2, Vec2(450, 310));
    moveTwo(1, Vec2(250, 330), 2, Vec2(450, 330));
    EXPECT_EQ(r->twoFingerMoves.back(), Vec2(0, 20));
    EXPECT_EQ(r->twoFingerMoves[2], Vec2(0, 10));

    // Only one finger in the event: no pinch, no move.
    const size_t pinches = r->pinches.size();
    touch(Phase::MOVED, 2, 500, 330);
    EXPECT_EQ(r->pinches.size(), pinches);

    // Fingers on one point give no ratio.
    moveTwo(1, Vec2(300, 300), 2, Vec2(300, 300));
    EXPECT_EQ(r->pinches.size(), pinches);

    touch(Phase::ENDED, 2, 500, 330);
    EXPECT_EQ(r->getStoredTouches().size(), 1u);
    EXPECT_TRUE(NSUI::NSInteractorBase::isGestureActive());
    touch(Phase::CANCELLED, 1, 300, 300);
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
    EXPECT_TRUE(r->isSingleTouchMode());
    EXPECT_EQ(r->log, (std::vector<std::string>{"began", "ended"})) << "a multi-touch end is no one-finger end";
}

TEST_F(InteractorTest, ANewInteractorEndsTheRunningGesture)
{
    Recorder* a = watch(100, 100, 200, 200);
    touch(Phase::BEGAN, 1, 150, 150);
    ASSERT_TRUE(NSUI::NSInteractorBase::isGestureActive());
    Recorder* b = watch(500, 100, 200, 200);
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
    touch(Phase::MOVED, 1, 160, 150);
    EXPECT_TRUE(a->pans.empty()) << "moves of an ended gesture go nowhere";
    touch(Phase::BEGAN, 2, 600, 150);
    EXPECT_TRUE(b->isCaptured());
    // a's finger lifting does not end b's gesture.
    touch(Phase::ENDED, 1, 160, 150);
    EXPECT_TRUE(NSUI::NSInteractorBase::isGestureActive());
    touch(Phase::MOVED, 2, 640, 150);
    EXPECT_EQ(b->pans, (std::vector<Vec2>{Vec2(40, 0)}));
    touch(Phase::ENDED, 2, 640, 150);
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
    EXPECT_TRUE(a->pans.empty());
    EXPECT_EQ(a->log, (std::vector<std::string>{"began"}));
}

}  // namespace interactortest

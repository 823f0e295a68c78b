// The image and trackball interactors in a render window of an offscreen
// view (run under xvfb-run), driven by injected touches on the stopped
// engine clock: what each mode posts to the window, the zoom limits of the
// zoom drag and the pinch, drawing and editing measurements through the
// window's container, and the trackball's orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "CCClock.h"
#include "cocos2d.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/measure/isROIManager.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/render/isRenderWindow.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "screen_support.h"

using cocos2d::GLView;
using cocos2d::Touch;
using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using Phase = GLView::TouchPhase;

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("interactor test", 1000, 600));

// A render window that shows the plane z = 0 and applies the zoom and pan
// commands its interactor posts, as the 2-D cell does.
class PlaneWindow : public isRenderWindow {
public:
    static PlaneWindow* create()
    {
        auto* w = new PlaneWindow();
        if (w->init()) {
            w->autorelease();
            return w;
        }
        delete w;
        return nullptr;
    }
    void collectCommandIds() override
    {
        commandIds.insert(commandIds.end(), {NOTIFY_DRAG_ZOOM, NOTIFY_PINCH_ZOOM, NOTIFY_DRAG_PAN});
    }
    // Where the picking ray through the GL point meets z = 0.
    bool windowToPlane(const Vec2& point, Vec3& world) override
    {
        Vec3 origin, direction;
        windowToRay(point, origin, direction);
        if (std::fabs(direction.z) < 1e-6f) return false;
        world = origin - direction * (origin.z / direction.z);
        return true;
    }
};

struct Posted {
    unsigned id;
    float f;
    int i;
    std::string text;
};

class InteractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = viewing::runNewScene(40);  // the centre's first dispatch is due
        cocos2d::setManualClock(true);
        // The window covers (100, 100)..(500, 400) in GL points.
        win = PlaneWindow::create();
        win->setPosition(Vec2(100, 100));
        win->setContentSize(cocos2d::Size(400, 300));
        scene->addChild(win);
        win->setCameraPosition(Vec3(0, 0, -500));
        win->setCameraLookAt(Vec3::ZERO, Vec3(0, -1, 0));
        install(isInteractorImage::create());
        step(3);
        for (int id : {NOTIFY_SLICE_PREVIOUS, NOTIFY_SLICE_NEXT, NOTIFY_ROTATE_ANGLE, NOTIFY_DRAG_PAN, NOTIFY_DRAG_ZOOM,
                       NOTIFY_PINCH_ZOOM, NOTIFY_DRAG_WINDOW, NOTIFY_VIEWER_EVENT_9081, NOTIFY_DRAG_STEP,
                       NOTIFY_SYNC_PAN, NOTIFY_SYNC_ZOOM, NOTIFY_SYNC_WINDOW, NOTIFY_RECENTER_CURSOR,
                       NOTIFY_DRAG_OBLIQUE_ROTATE, NOTIFY_OVERLAY_MOUSE_POS, NOTIFY_SYNC_POSITION,
                       NOTIFY_VR_ACTOR_EVENT_9114, NOTIFY_VR_ACTOR_EVENT_9115, NOTIFY_LOCATE_POINT})
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                &recorder, win,
                [this](cocos2d::Ref*, unsigned id, NSUI::NSNotificationData* d) {
                    posted.push_back({id, d ? d->floatValue : 0, d ? d->intValue : 0, d ? d->text : ""});
                },
                id);
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &recorder, nullptr,
            [this](cocos2d::Ref*, unsigned id, NSUI::NSNotificationData* d) {
                posted.push_back({id, 0, d ? d->intValue : 0, ""});
            },
            NOTIFY_ROI_COUNT_CHANGED);
    }
    void TearDown() override
    {
        // A case that stopped early may have left its finger down.
        touch(Phase::CANCELLED, 0, 0);
        for (auto& f : fingers) f.second->release();
        fingers.clear();
        NSUI::NSNotificationCenter::getInstance()->removeObserver(&recorder);
        if (auto* c = container()) c->removeAllROIs();
        cocos2d::setManualClock(false);
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        step(3);
        isROIManager::destroyInstance();
    }
    void install(isInteractorImage* value)
    {
        interactor = value;
        interactor->setWindow(win);
        win->setInteractor(interactor);
    }
    static void step(int frames) { cocos2d::Director::getInstance()->stepFrames(frames); }
    // Frames that deliver what a few gestures queued (one notice a frame).
    static constexpr int kDrainFrames = 40;
    static void wait(int ms) { cocos2d::advanceClock(int64_t(ms) * 1000); }
    static GLView* view() { return cocos2d::Director::getInstance()->getOpenGLView(); }
    // One finger, GL points (y up); the view takes window pixels (y down).
    static void touch(Phase phase, float x, float y, int id = 1) { view()->injectTouch(phase, id, x, 600 - y); }
    // A touch-down long after the last one (no double tap).
    static void down(float x, float y)
    {
        wait(1000);
        touch(Phase::BEGAN, x, y);
    }
    // A one-finger drag through the points, released at the last one.
    static void drag(const std::vector<Vec2>& path)
    {
        down(path.front().x, path.front().y);
        for (size_t k = 1; k < path.size(); ++k) touch(Phase::MOVED, path[k].x, path[k].y);
        touch(Phase::ENDED, path.back().x, path.back().y);
    }
    // One engine touch event holding several fingers (id, GL point), sent
    // through the event dispatcher as the view sends its own.
    void fingersEvent(cocos2d::EventTouch::EventCode code, const std::vector<std::pair<int, Vec2>>& list)
    {
        std::vector<Touch*> event;
        for (const auto& [fid, p] : list) {
            Touch*& t = fingers[fid];
            if (!t) t = new Touch();
            t->setTouchInfo(fid, p.x, p.y);
            event.push_back(t);
        }
        cocos2d::EventTouch e;
        e.setEventCode(code);
        e.setTouches(event);
        cocos2d::Director::getInstance()->getEventDispatcher()->dispatchEvent(&e);
        if (code == cocos2d::EventTouch::EventCode::ENDED || code == cocos2d::EventTouch::EventCode::CANCELLED)
            for (const auto& f : list) {
                fingers[f.first]->release();
                fingers.erase(f.first);
            }
    }
    // Two fingers land at a and b, move to a2 and b2 and lift.
    void twoFingers(Vec2 a, Vec2 b, Vec2 a2, Vec2 b2)
    {
        using Code = cocos2d::EventTouch::EventCode;
        wait(1000);
        fingersEvent(Code::BEGAN, {{1, a}});
        fingersEvent(Code::BEGAN, {{2, b}});
        fingersEvent(Code::MOVED, {{1, a2}, {2, b2}});
        fingersEvent(Code::ENDED, {{1, a2}});
        fingersEvent(Code::ENDED, {{2, b2}});
    }
    std::vector<Posted> of(unsigned id) const
    {
        std::vector<Posted> out;
        for (const auto& p : posted)
            if (p.id == id) out.push_back(p);
        return out;
    }
    isActorROI* container() const
    {
        return win && win->getActorManager() ? dynamic_cast<isActorROI*>(win->getActorManager()->getROIActor())
                                             : nullptr;
    }
    Vec3 plane(Vec2 p)
    {
        Vec3 w;
        EXPECT_TRUE(win->windowToPlane(p, w));
        return w;
    }
    // The GL point of a world point.
    Vec2 glPoint(const Vec3& world) const { return win->worldToWindow(world) + win->getPosition(); }

    cocos2d::Scene* scene = nullptr;
    PlaneWindow* win = nullptr;
    isInteractorImage* interactor = nullptr;
    std::map<int, Touch*> fingers;
    struct Recorder : cocos2d::Ref {
    } recorder;
    std::vector<Posted> posted;
};

TEST_F(InteractorTest, PagingStepsShrinkWithSpeedAndTheReleaseAlwaysReports)
{
    struct Case {
        const char* name;
        int waitMs;  // between the touch-down and the move
        float dy;    // GL points, up positive
        unsigned id;
        int slices;
        float kept;
    };
    const std::vector<Case> cases = {
        {"slow upward drag pages back", 100000, 10, NOTIFY_SLICE_PREVIOUS, 3, 1.0f},
        {"1 point/ms upward pages back more", 10, 10, NOTIFY_SLICE_PREVIOUS, 4, 2.0f},
        {"slow downward drag pages on", 100000, -10, NOTIFY_SLICE_NEXT, 3, -1.0f},
    };
    ASSERT_EQ(interactor->getMode(), 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        down(300, 200);
        wait(c.waitMs);
        touch(Phase::MOVED, 300, 200 + c.dy);
        EXPECT_NEAR(interactor->getPageSum().y, c.kept, 0.01f);
        touch(Phase::ENDED, 300, 200 + c.dy);
        step(3);
        const auto pages = of(c.id);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].i, c.slices);
        EXPECT_EQ(of(NOTIFY_VIEWER_EVENT_9081).size(), 1u);
    }

    // A tap changes no slice but still ends the paging gesture.
    posted.clear();
    down(300, 200);
    touch(Phase::ENDED, 300, 200);
    step(3);
    EXPECT_TRUE(of(NOTIFY_SLICE_PREVIOUS).empty());
    EXPECT_TRUE(of(NOTIFY_SLICE_NEXT).empty());
    ASSERT_EQ(of(NOTIFY_VIEWER_EVENT_9081).size(), 1u);
    EXPECT_EQ(of(NOTIFY_VIEWER_EVENT_9081)[0].f, 0.0f);
    EXPECT_EQ(of(NOTIFY_VR_ACTOR_EVENT_9114).size(), 1u);
    EXPECT_EQ(of(NOTIFY_VR_ACTOR_EVENT_9115).size(), 1u);
}

TEST_F(InteractorTest, ZoomDragAndPinchStayWithinTheLimits)
{
    struct Case {
        const char* name;
        bool pinch;
        float start, factor;  // factor 1.05 zooms in, 0.95 out
        bool taken;
    };
    const std::vector<Case> cases = {
        {"drag in at 1", false, 1.0f, 1.05f, true},      {"drag in at 9.9 passes 10", false, 9.9f, 1.05f, false},
        {"drag out at 10.2", false, 10.2f, 0.95f, true}, {"drag in at 10.2", false, 10.2f, 1.05f, false},
        {"drag in at 0.09", false, 0.09f, 1.05f, true},  {"drag out at 0.09", false, 0.09f, 0.95f, false},
        {"pinch in at 9.9", true, 9.9f, 1.05f, false},   {"pinch out at 10.2", true, 10.2f, 0.95f, true},
        {"pinch in at 0.09", true, 0.09f, 1.05f, true},  {"pinch out at 0.09", true, 0.09f, 0.95f, false},
        {"pinch in at 2", true, 2.0f, 1.05f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interactor->setMode(c.pinch ? 7 : 6);
        win->setZoomFactor(c.start);
        posted.clear();
        if (c.pinch) {
            // Fingers 100 points apart move to 105 or 95.
            const float half = 50 * c.factor;
            twoFingers(Vec2(250, 250), Vec2(350, 250), Vec2(300 - half, 250), Vec2(300 + half, 250));
        } else {
            drag({Vec2(300, 250), Vec2(300, c.factor > 1 ? 255 : 245)});
        }
        step(3);
        const unsigned id = c.pinch ? NOTIFY_PINCH_ZOOM : NOTIFY_DRAG_ZOOM;
        EXPECT_EQ(of(id).size(), c.taken ? 1u : 0u);
        const float expected = c.taken ? c.start * c.factor : c.start;
        EXPECT_NEAR(win->getZoomFactor(), expected, 1e-4f * expected);
        // Only the zoom tool reports its total; a pinch in paging mode does not.
        const auto sync = of(NOTIFY_SYNC_ZOOM);
        EXPECT_EQ(sync.size(), !c.pinch && c.taken ? 1u : 0u);
        if (!sync.empty()) {
            EXPECT_NEAR(sync[0].f, c.factor, 1e-5f);
        }
    }

    // A mostly horizontal zoom drag does nothing.
    interactor->setMode(6);
    win->setZoomFactor(1);
    posted.clear();
    drag({Vec2(300, 250), Vec2(320, 255), Vec2(340, 250)});
    step(3);
    EXPECT_TRUE(of(NOTIFY_DRAG_ZOOM).empty());
    EXPECT_TRUE(of(NOTIFY_SYNC_ZOOM).empty());
    EXPECT_FLOAT_EQ(win->getZoomFactor(), 1.0f);
}

// The window applies the interactor's zoom steps at a later dispatch, so
// the steps of one frame all meet the same magnification. Near a limit only
// the steps the view will take are posted and counted: the total reported
// at the end is what the view applied.
TEST_F(InteractorTest, ZoomStepsOfOneFrameNearALimitCountOnlyWhatTheViewTakes)
{
    using Code = cocos2d::EventTouch::EventCode;
    struct Case {
        const char* name;
        bool pinch;
        float start;
        std::vector<float> moves;  // drag: heights; pinch: finger spans (from 100)
        float taken;               // the one step the limit leaves
    };
    const std::vector<Case> cases = {
        {"zoom drag up at 9.5", false, 9.5f, {255, 260, 265, 270}, 1.05f},
        {"pinch out at 0.11", true, 0.11f, {95, 90, 85}, 0.95f},
    };
    interactor->setMode(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        win->setZoomFactor(c.start);
        posted.clear();
        if (c.pinch) {
            wait(1000);
            fingersEvent(Code::BEGAN, {{1, Vec2(250, 250)}});
            fingersEvent(Code::BEGAN, {{2, Vec2(350, 250)}});
            for (float span : c.moves)
                fingersEvent(Code::MOVED, {{1, Vec2(300 - span / 2, 250)}, {2, Vec2(300 + span / 2, 250)}});
            fingersEvent(Code::ENDED, {{1, Vec2(300 - c.moves.back() / 2, 250)}});
            fingersEvent(Code::ENDED, {{2, Vec2(300 + c.moves.back() / 2, 250)}});
        } else {
            std::vector<Vec2> path = {Vec2(300, 250)};
            for (float y : c.moves) path.push_back(Vec2(300, y));
            drag(path);
        }
        step(3);
        EXPECT_EQ(of(c.pinch ? NOTIFY_PINCH_ZOOM : NOTIFY_DRAG_ZOOM).size(), 1u);
        EXPECT_NEAR(win->getZoomFactor(), c.start * c.taken, 1e-4f * c.start);
        const auto sync = of(NOTIFY_SYNC_ZOOM);
        ASSERT_EQ(sync.size(), 1u);
        EXPECT_NEAR(sync[0].f, win->getZoomFactor() / c.start, 1e-5f);
    }
}

TEST_F(InteractorTest, PanWindowRotateAndStepDragsPostTheirSteps)
{
    // A pan that comes back to where it started reports no total.
    interactor->setMode(5);
    drag({Vec2(300, 250), Vec2(310, 246), Vec2(300, 250)});
    step(3);
    ASSERT_EQ(of(NOTIFY_DRAG_PAN).size(), 2u);
    EXPECT_EQ(of(NOTIFY_DRAG_PAN)[0].text, R"({"x":"-10.0000","y":"-4.0000"})");
    EXPECT_TRUE(of(NOTIFY_SYNC_PAN).empty());
    posted.clear();
    drag({Vec2(300, 250), Vec2(310, 246)});
    step(3);
    ASSERT_EQ(of(NOTIFY_SYNC_PAN).size(), 1u);
    EXPECT_EQ(of(NOTIFY_SYNC_PAN)[0].text, R"({"x":"-10.0000","y":"-4.0000"})");

    // Window/level: the step, and the change reported at the end.
    interactor->setMode(4);
    posted.clear();
    drag({Vec2(300, 250), Vec2(303, 244)});
    step(3);
    ASSERT_EQ(of(NOTIFY_DRAG_WINDOW).size(), 1u);
    EXPECT_EQ(of(NOTIFY_DRAG_WINDOW)[0].text, R"({"ww":"3.00","wl":"-6.00"})");
    EXPECT_EQ(of(NOTIFY_SYNC_WINDOW).size(), 1u);
    posted.clear();
    drag({Vec2(300, 250)});
    step(3);
    EXPECT_TRUE(of(NOTIFY_SYNC_WINDOW).empty());

    // Rotation of the image plane: the negated step.
    interactor->setMode(3);
    posted.clear();
    drag({Vec2(300, 250), Vec2(302, 255)});
    step(3);
    ASSERT_EQ(of(NOTIFY_DRAG_OBLIQUE_ROTATE).size(), 1u);
    EXPECT_EQ(of(NOTIFY_DRAG_OBLIQUE_ROTATE)[0].text, R"({"x":"-2.000","y":"-5.000"})");

    // Steps: one per 80 points, the rest carried within the gesture.
    interactor->setMode(8);
    posted.clear();
    drag({Vec2(300, 110), Vec2(300, 170), Vec2(300, 200), Vec2(300, 390)});
    drag({Vec2(300, 390), Vec2(300, 300)});
    step(3);
    std::vector<int> steps;
    for (const auto& p : of(NOTIFY_DRAG_STEP)) steps.push_back(p.i);
    EXPECT_EQ(steps, (std::vector<int>{1, 1, -1}));
}

TEST_F(InteractorTest, ProbingLeavesOnePendingPointPerFrame)
{
    interactor->setMode(0);
    down(300, 250);
    touch(Phase::MOVED, 310, 250);
    touch(Phase::MOVED, 320, 250);
    touch(Phase::MOVED, 330, 260);
    step(3);
    const Vec3 last = plane(Vec2(330, 260));
    char expected[128];
    std::snprintf(expected, sizeof expected, R"({"x":"%.2f","y":"%.2f","z":"%.2f"})", last.x, last.y, last.z);
    ASSERT_EQ(of(NOTIFY_OVERLAY_MOUSE_POS).size(), 1u);
    ASSERT_EQ(of(NOTIFY_SYNC_POSITION).size(), 1u);
    EXPECT_EQ(of(NOTIFY_OVERLAY_MOUSE_POS)[0].text, expected);
    EXPECT_EQ(of(NOTIFY_SYNC_POSITION)[0].text, expected);

    // A move in a later frame is a new point.
    touch(Phase::MOVED, 340, 260);
    step(3);
    EXPECT_EQ(of(NOTIFY_OVERLAY_MOUSE_POS).size(), 2u);
    touch(Phase::ENDED, 340, 260);
    step(3);
    EXPECT_EQ(of(NOTIFY_RECENTER_CURSOR).size(), 1u);
    EXPECT_TRUE(of(NOTIFY_VR_ACTOR_EVENT_9114).empty());
    EXPECT_TRUE(of(NOTIFY_VR_ACTOR_EVENT_9115).empty());
}

TEST_F(InteractorTest, LineToolDrawsTheDraggedLineAndDropsATap)
{
    interactor->setMode(11);
    // A tap makes a line of length 0, removed at the release.
    down(300, 250);
    ASSERT_NE(interactor->getCurrentMeasurement(), nullptr);
    ASSERT_EQ(container()->getActors().size(), 1u);
    touch(Phase::ENDED, 300, 250);
    EXPECT_TRUE(container()->getActors().empty());
    EXPECT_EQ(interactor->getCurrentMeasurement(), nullptr);

    drag({Vec2(250, 200), Vec2(300, 220), Vec2(350, 240)});
    ASSERT_EQ(container()->getActors().size(), 1u);
    isActorROIBase* line = container()->getActors()[0];
    EXPECT_EQ(interactor->getCurrentMeasurement(), line);
    const ROIData* record = line->getROIData();
    EXPECT_LT(record->getPoint(0).distance(plane(Vec2(250, 200))), 1e-3f);
    EXPECT_LT(record->getPoint(1).distance(plane(Vec2(350, 240))), 1e-3f);
    EXPECT_NEAR(record->getPoint(0).distance(record->getPoint(1)),
                plane(Vec2(250, 200)).distance(plane(Vec2(350, 240))), 1e-3f);

    // A slice report drops the selection.
    step(3);
    posted.clear();
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_IMAGE_ACTOR_9121, R"({"index":"3"})", win,
                                                          true);
    step(3);
    EXPECT_EQ(interactor->getCurrentMeasurement(), nullptr);
    ASSERT_EQ(of(NOTIFY_ROI_COUNT_CHANGED).size(), 1u);
    EXPECT_EQ(of(NOTIFY_ROI_COUNT_CHANGED)[0].i, -1);
}

// Selection notices (9124) are delivered one per frame, and their readers
// (the remove button) read the interactor's selection when one arrives: the
// last one of a gesture comes after the selection's last change. A line
// whose end is dragged onto its start goes and is announced; so is a line
// dropped by a tap beside it, and one replaced by picking another.
TEST_F(InteractorTest, SelectionNoticesFollowTheCurrentMeasurement)
{
    struct Notice {
        int value;
        isActorROIBase* current;
    };
    std::vector<Notice> notices;
    Recorder watcher;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &watcher, nullptr,
        [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData* d) {
            notices.push_back({d ? d->intValue : 0, interactor->getCurrentMeasurement()});
        },
        NOTIFY_ROI_COUNT_CHANGED);

    interactor->setMode(11);
    struct Case {
        const char* what;
        std::vector<Vec2> gesture;
        size_t lines;   // measurements after it
        bool selected;  // whether one is current after it
    };
    const Case cases[] = {
        {"a line drawn", {Vec2(250, 200), Vec2(300, 200), Vec2(350, 200)}, 1, true},
        {"its end dragged onto its start", {Vec2(350, 200), Vec2(300, 200), Vec2(250, 200)}, 0, false},
        {"a second line drawn", {Vec2(250, 300), Vec2(350, 300)}, 1, true},
        {"a tap beside it", {Vec2(300, 150)}, 1, false},
        {"a third line drawn", {Vec2(250, 250), Vec2(350, 250)}, 2, true},
        {"the second picked at its end", {Vec2(350, 300)}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        // At a hand's pace: what each touch queued is delivered before the
        // next one.
        down(c.gesture.front().x, c.gesture.front().y);
        step(kDrainFrames);
        for (size_t k = 1; k < c.gesture.size(); ++k) {
            touch(Phase::MOVED, c.gesture[k].x, c.gesture[k].y);
            step(kDrainFrames);
        }
        touch(Phase::ENDED, c.gesture.back().x, c.gesture.back().y);
        step(kDrainFrames);
        EXPECT_EQ(container()->getActors().size(), c.lines);
        EXPECT_EQ(interactor->getCurrentMeasurement() != nullptr, c.selected);
        ASSERT_FALSE(notices.empty());
        // What a reader of the last notice finds.
        EXPECT_EQ(notices.back().current != nullptr, c.selected) << "last notice " << notices.back().value;
    }
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&watcher);
}

TEST_F(InteractorTest, OrientationReportDropsThePickedMeasurement)
{
    interactor->setMode(17);
    isActorROIBase* line = container()->addLine(plane(Vec2(250, 200)), plane(Vec2(350, 200)));
    line->unselect();
    down(350, 200);  // on the end handle: picked, nothing created
    touch(Phase::ENDED, 350, 200);
    EXPECT_EQ(interactor->getCurrentMeasurement(), line);
    EXPECT_TRUE(interactor->isPicked());
    EXPECT_EQ(line->getSelectedHandle(), 1);
    EXPECT_EQ(container()->getActors().size(), 1u);
    step(3);
    posted.clear();
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_IMAGE_ACTOR_9122, R"({"orient":"2"})", win,
                                                          true);
    step(3);
    EXPECT_EQ(interactor->getCurrentMeasurement(), nullptr);
    ASSERT_EQ(of(NOTIFY_ROI_COUNT_CHANGED).size(), 1u);
    EXPECT_EQ(of(NOTIFY_ROI_COUNT_CHANGED)[0].i, -1);
}

TEST_F(InteractorTest, PolygonGrowsByReleasesAndClosesByDoubleTapOrToolAgain)
{
    interactor->setMode(15);
    auto polygonOf = [](isActorROIBase* a) { return dynamic_cast<isActorROIPolygon*>(a); };
    const std::vector<Vec2> taps = {Vec2(200, 150), Vec2(400, 150), Vec2(400, 350), Vec2(200, 350)};
    for (const Vec2& p : taps) drag({p});
    ASSERT_EQ(container()->getActors().size(), 1u);
    auto* polygon = polygonOf(interactor->getCurrentMeasurement());
    ASSERT_NE(polygon, nullptr);
    // The first tap places the first vertex; every later release adds one
    // (the last is the rubber band's end).
    EXPECT_EQ(polygon->getROIData()->pointCount(), 5);
    EXPECT_FALSE(polygon->isFinished());

    // A double tap: the second touch-down 150 ms after the first.
    wait(1000);
    touch(Phase::BEGAN, 210, 340);
    touch(Phase::ENDED, 210, 340);
    wait(150);
    touch(Phase::BEGAN, 210, 340);
    touch(Phase::ENDED, 210, 340);
    EXPECT_TRUE(polygon->isFinished());
    EXPECT_EQ(polygon->getSelectedHandle(), -1);
    EXPECT_EQ(interactor->getCurrentMeasurement(), nullptr);
    EXPECT_EQ(container()->getActors().size(), 1u);

    // Choosing the tool again closes an open polygon with its points.
    drag({Vec2(250, 200)});
    drag({Vec2(320, 200)});
    drag({Vec2(320, 280)});
    auto* second = polygonOf(interactor->getCurrentMeasurement());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, polygon);
    const int points = second->getROIData()->pointCount();
    EXPECT_EQ(points, 4);
    ASSERT_TRUE(second->isValid());
    interactor->setMode(15);
    EXPECT_TRUE(second->isFinished());
    EXPECT_EQ(second->getROIData()->pointCount(), points);
    EXPECT_EQ(container()->getActors().size(), 2u);
}

TEST_F(InteractorTest, ToolChangeRemovesAnUnfinishedAngleAndFinishesAValidPolygon)
{
    // An angle with its first arm drawn.
    interactor->setMode(13);
    drag({Vec2(300, 250), Vec2(350, 250)});
    auto* angle = dynamic_cast<isActorROIAngle*>(interactor->getCurrentMeasurement());
    ASSERT_NE(angle, nullptr);
    EXPECT_FALSE(angle->isFinished());
    EXPECT_EQ(container()->getActors().size(), 1u);
    step(3);
    posted.clear();
    interactor->setMode(7);
    EXPECT_TRUE(container()->getActors().empty());
    EXPECT_EQ(interactor->getCurrentMeasurement(), nullptr);

    // A valid open polygon stays, finished; its selection goes.
    interactor->setMode(15);
    drag({Vec2(200, 150)});
    drag({Vec2(300, 150)});
    drag({Vec2(300, 250)});
    auto* polygon = dynamic_cast<isActorROIPolygon*>(interactor->getCurrentMeasurement());
    ASSERT_NE(polygon, nullptr);
    ASSERT_TRUE(polygon->isValid());
    ASSERT_GE(polygon->getSelectedHandle(), 0);
    step(kDrainFrames);  // the angle's and the drags' notices delivered
    posted.clear();
    interactor->setMode(5);
    step(3);
    EXPECT_TRUE(polygon->isFinished());
    EXPECT_EQ(polygon->getSelectedHandle(), -1);
    ASSERT_EQ(container()->getActors().size(), 1u);
    EXPECT_EQ(container()->getActors()[0], polygon);
    ASSERT_EQ(of(NOTIFY_ROI_COUNT_CHANGED).size(), 1u);
    EXPECT_EQ(of(NOTIFY_ROI_COUNT_CHANGED)[0].i, -1);

    // An invalid open polygon (two points) is removed.
    drag({Vec2(200, 300)});  // pan mode: nothing drawn
    interactor->setMode(15);
    drag({Vec2(220, 300)});
    drag({Vec2(260, 300)});
    ASSERT_EQ(container()->getActors().size(), 2u);
    ASSERT_FALSE(interactor->getCurrentMeasurement()->isValid());
    interactor->setMode(11);
    EXPECT_EQ(container()->getActors().size(), 1u);
}

TEST_F(InteractorTest, DraggingACutPlaneHandleReportsItsEnds)
{
    interactor->setMode(10);
    const Vec3 a = plane(Vec2(200, 200)), b = plane(Vec2(400, 200));
    isActorROIBase* cut = container()->addCutPlane(a, b);
    ASSERT_NE(cut, nullptr);
    cut->unselect();
    step(3);
    posted.clear();
    down(400, 200);
    touch(Phase::MOVED, 410, 230);
    touch(Phase::MOVED, 420, 260);
    touch(Phase::ENDED, 420, 260);
    step(3);
    const Vec3 end = plane(Vec2(420, 260));
    EXPECT_LT(cut->getROIData()->getPoint(1).distance(end), 1e-3f);
    // One report: each move replaces the pending one.
    ASSERT_EQ(of(NOTIFY_LOCATE_POINT).size(), 1u);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  R"({"x1":"%.2f","y1":"%.2f","z1":"%.2f","x2":"%.2f","y2":"%.2f","z2":"%.2f"})", a.x, a.y, a.z, end.x,
                  end.y, end.z);
    EXPECT_EQ(of(NOTIFY_LOCATE_POINT)[0].text, expected);
    // Editing handles posts no interaction events.
    EXPECT_TRUE(of(NOTIFY_VR_ACTOR_EVENT_9115).empty());
}

TEST_F(InteractorTest, TrackballOrbitsAboutTheViewUpAtConstantDistance)
{
    auto* track = isInteractorTrackVR::create();
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->getMode(), 1);
    install(track);
    win->setCameraPosition(Vec3(10, 20, -480));
    win->setCameraLookAt(Vec3(10, 20, 20), Vec3(0, -1, 0));
    const isCameraState before = win->getCameraState();

    // 122 points to the right, in several moves.
    drag({Vec2(200, 250), Vec2(250, 250), Vec2(300, 250), Vec2(322, 250)});
    const isCameraState after = win->getCameraState();
    const float distance = before.distance;
    EXPECT_NEAR(after.distance, distance, 1e-4f * distance);
    EXPECT_LT(after.focalPoint.distance(before.focalPoint), 1e-4f * distance);
    // A quarter turn about the view-up: the camera now stands where the
    // view's left side was.
    const Vec3 expected = before.focalPoint - before.viewRight * distance;
    EXPECT_LT(after.position.distance(expected), 1e-4f * distance);
    EXPECT_LT(after.viewUp.distance(before.viewUp), 1e-4f);
    step(3);
    EXPECT_EQ(of(NOTIFY_VR_ACTOR_EVENT_9114).size(), 1u);
    EXPECT_EQ(of(NOTIFY_VR_ACTOR_EVENT_9115).size(), 1u);

    // Two fingers turned by a quarter turn report that angle.
    posted.clear();
    twoFingers(Vec2(200, 250), Vec2(400, 250), Vec2(300, 350), Vec2(300, 150));
    step(3);
    ASSERT_EQ(of(NOTIFY_ROTATE_ANGLE).size(), 1u);
    EXPECT_NEAR(of(NOTIFY_ROTATE_ANGLE)[0].f, 1.5707963f, 1e-4f);
    // The image interactor does not report rotations.
    install(isInteractorImage::create());
    posted.clear();
    twoFingers(Vec2(200, 250), Vec2(400, 250), Vec2(300, 350), Vec2(300, 150));
    step(3);
    EXPECT_TRUE(of(NOTIFY_ROTATE_ANGLE).empty());
}

TEST_F(InteractorTest, TwoFingerPanPansInAnyModeAndIsReportedOnlyByThePanTool)
{
    struct Case {
        int mode;
        bool sync;
    };
    for (const Case& c : {Case{7, false}, Case{5, true}, Case{11, false}}) {
        SCOPED_TRACE(c.mode);
        interactor->setMode(c.mode);
        posted.clear();
        twoFingers(Vec2(250, 250), Vec2(350, 250), Vec2(260, 240), Vec2(360, 240));
        step(3);
        ASSERT_EQ(of(NOTIFY_DRAG_PAN).size(), 1u);
        EXPECT_EQ(of(NOTIFY_DRAG_PAN)[0].text, R"({"x":"-10.0000","y":"-10.0000"})");
        EXPECT_EQ(of(NOTIFY_SYNC_PAN).size(), c.sync ? 1u : 0u);
        EXPECT_TRUE(container()->getActors().empty());
    }
}

}  // namespace

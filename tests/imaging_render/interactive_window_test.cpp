// The interactive render window in a 1000 x 600 windowless view, driven by
// injected mouse and touch events: right-button zoom, middle-button pan,
// the zoom limits, the relaying of drag totals to the owner, the wheel
// switch and the focus-frame keeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/render/isInteractorBase.h"
#include "imaging/render/isRenderWindow.h"
#include "imaging/measure/isActorROI.h"
#include "volume_fixtures.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using cocos2d::GLView;
using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using Phase = GLView::TouchPhase;

namespace {

struct Command {
    unsigned id;
    float value;
    std::string text;
};

// Records every command it handles, then handles it. The shown plane is
// z = 0, so a pan moves the camera.
class Window : public isRenderWindow {
public:
    static Window* create()
    {
        auto* w = new Window();
        if (w->init()) {
            w->autorelease();
            return w;
        }
        delete w;
        return nullptr;
    }
    void onCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender) override
    {
        commands.push_back({id, data ? data->floatValue : 0.0f, data ? data->text : std::string()});
        isRenderWindow::onCommand(id, data, sender);
    }
    bool windowToPlane(const Vec2& point, Vec3& world) override
    {
        world = Vec3(point.x, point.y, 0);
        return true;
    }
    std::vector<unsigned> ids() const
    {
        std::vector<unsigned> out;
        for (const auto& c : commands)
            out.push_back(c.id);
        return out;
    }
    std::vector<Command> commands;
};

class Interactor : public isInteractorBase {
public:
    static Interactor* make()
    {
        auto* r = new Interactor();
        r->init();
        return r;
    }
    void onTouchBegan(cocos2d::Touch*) override { ++began; }
    void onTouchEnded(cocos2d::Touch* touch) override
    {
        ++ended;
        isInteractorBase::onTouchEnded(touch);
    }
    int began = 0;
    int ended = 0;
};

// What reaches the owner, in order.
struct Owner : cocos2d::Ref {
    std::vector<Command> got;
};

class InteractiveWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        viewing::windowlessEngine();
    }
    void SetUp() override
    {
        scene = viewing::runNewScene(40);
        // The window covers (100, 100)..(500, 400) in GL points.
        win = Window::create();
        win->setPosition(Vec2(100, 100));
        win->setContentSize(cocos2d::Size(400, 300));
        scene->addChild(win);
        testsupport::stepFrames(2);
        for (int id : {NOTIFY_SYNC_PAN, NOTIFY_SYNC_ZOOM, NOTIFY_VIEWER_CMD_9126, NOTIFY_VIEWER_CMD_9022})
            observeOwner(id);
        win->commands.clear();
    }
    void TearDown() override
    {
        NSUI::NSNotificationCenter::getInstance()->removeObserver(&owner);
        NSUI::NSNotificationCenter::getInstance()->removeObserver(&watcher);
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
    }
    void observeOwner(int id)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &owner, &owner,
            [this](cocos2d::Ref*, unsigned got, NSUI::NSNotificationData* d) {
                owner.got.push_back({got, d ? d->floatValue : 0.0f, d ? d->text : std::string()});
            },
            id);
    }
    // Counts deliveries of an id to observers without a filter.
    void watch(int id)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &watcher, nullptr, [this](cocos2d::Ref*, unsigned got, NSUI::NSNotificationData*) { watched.push_back(got); },
            id);
    }
    // Moves the window under a new node of the scene, without clean-up.
    cocos2d::Node* reparent()
    {
        auto* parent = cocos2d::Node::create();
        scene->addChild(parent);
        win->retain();
        win->removeFromParentAndCleanup(false);
        parent->addChild(win);
        win->release();
        return parent;
    }
    static GLView* view() { return cocos2d::Director::getInstance()->getOpenGLView(); }
    // GL points (y up) to the injected window pixels (y down).
    static void mouse(int button, Phase phase, float x, float y) { view()->injectMouse(button, phase, x, 600 - y); }
    static void touch(Phase phase, int id, float x, float y) { view()->injectTouch(phase, id, x, 600 - y); }
    std::vector<unsigned> ownerIds() const
    {
        std::vector<unsigned> out;
        for (const auto& c : owner.got)
            out.push_back(c.id);
        return out;
    }

    cocos2d::Scene* scene = nullptr;
    Window* win = nullptr;
    Owner owner;
    struct Watcher : cocos2d::Ref {
    } watcher;
    std::vector<unsigned> watched;
};

TEST_F(InteractiveWindowTest, RightDragZoomsAndReportsTheTotalToTheOwner)
{
    win->setOwner(&owner);
    struct Case {
        const char* name;
        float startZoom;
        std::vector<float> moves;  // y steps of the mouse, up positive
        float expectedZoom;        // relative to the start
        bool syncZoom;
    };
    const float product = 1.05f * 1.05f * 1.05f * 0.95f;
    const std::vector<Case> cases = {
        {"three up one down", 1.0f, {5, 5, 5, -5}, product, true},
        {"click without movement", 1.0f, {}, 1.0f, false},
        {"up at 10.2 is refused", 10.2f, {5}, 1.0f, false},
        {"down at 10.2 is taken", 10.2f, {-5}, 0.95f, true},
        {"up at 9.9 would pass 10", 9.9f, {5}, 1.0f, false},
        {"down at 0.09 would fall below 0.1", 0.09f, {-5}, 1.0f, false},
        {"up at 0.09 is taken", 0.09f, {5}, 1.05f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        win->setZoomFactor(c.startZoom);
        owner.got.clear();
        win->commands.clear();
        float y = 250;
        mouse(1, Phase::BEGAN, 300, y);
        for (float dy : c.moves) {
            y += dy;
            mouse(1, Phase::MOVED, 300, y);
        }
        mouse(1, Phase::ENDED, 300, y);
        testsupport::stepFrames(3);
        EXPECT_NEAR(win->getZoomFactor(), c.startZoom * c.expectedZoom, 1e-4f * c.startZoom);
        std::vector<unsigned> expected;
        if (c.syncZoom)
            expected.push_back(NOTIFY_SYNC_ZOOM);
        expected.push_back(NOTIFY_VIEWER_CMD_9126);
        EXPECT_EQ(ownerIds(), expected);
        if (c.syncZoom && !owner.got.empty()) {
            EXPECT_NEAR(owner.got[0].value, c.expectedZoom, 1e-5f);
        }
        // A sideways move zooms nothing.
        EXPECT_FLOAT_EQ(win->getZoomAccumulated(), 1.0f);
    }
}

TEST_F(InteractiveWindowTest, MiddleDragPansAndReportsTheSameTotalOnRelease)
{
    win->setOwner(&owner);
    const Vec3 before = win->getCameraPosition();
    mouse(2, Phase::BEGAN, 300, 250);
    mouse(2, Phase::MOVED, 310, 246);  // (+10, -4)
    ASSERT_EQ(win->ids(), std::vector<unsigned>{NOTIFY_DRAG_PAN});
    EXPECT_EQ(win->commands[0].text, R"({"x":"-10.0000","y":"-4.0000"})");
    EXPECT_NE(win->getCameraPosition(), before);
    mouse(2, Phase::ENDED, 310, 246);
    testsupport::stepFrames(3);
    ASSERT_EQ(ownerIds(), (std::vector<unsigned>{NOTIFY_SYNC_PAN, NOTIFY_VIEWER_CMD_9126}));
    EXPECT_EQ(owner.got[0].text, R"({"x":"-10.0000","y":"-4.0000"})");
    EXPECT_EQ(win->getPanAccumulated(), Vec2::ZERO);
}

// A right or middle drag ends when its button goes up, wherever that is:
// outside the window, or over a panel in front of it that takes the release
// (then at the first move with no button down). The owner hears the total
// and 9126 as after a release inside, and a plain hover afterwards neither
// zooms nor pans.
TEST_F(InteractiveWindowTest, ADragReleasedElsewhereEndsThereAndHoverChangesNothing)
{
    win->setOwner(&owner);
    // A panel in front of the window that takes every release, while enabled.
    auto* front = cocos2d::Node::create();
    scene->addChild(front);
    auto* taker = cocos2d::EventListenerMouse::create();
    taker->onMouseUp = [](cocos2d::EventMouse* e) { e->stopPropagation(); };
    front->getEventDispatcher()->addEventListenerWithSceneGraphPriority(taker, front);

    struct Case {
        const char* name;
        int button;
        Vec2 moveTo;   // inside, from (300, 250)
        Vec2 release;  // where the button goes up
        bool frontTakesRelease;
        unsigned sync;
        float zoom;        // NOTIFY_SYNC_ZOOM's total
        const char* text;  // NOTIFY_SYNC_PAN's total
    };
    const char* pan = R"({"x":"-10.0000","y":"-4.0000"})";
    const std::vector<Case> cases = {
        {"right, released outside", 1, Vec2(300, 260), Vec2(300, 450), false, NOTIFY_SYNC_ZOOM, 1.05f, ""},
        {"middle, released outside", 2, Vec2(310, 246), Vec2(600, 246), false, NOTIFY_SYNC_PAN, 0, pan},
        {"right, release taken in front", 1, Vec2(300, 260), Vec2(300, 260), true, NOTIFY_SYNC_ZOOM, 1.05f, ""},
        {"middle, release taken in front", 2, Vec2(310, 246), Vec2(310, 246), true, NOTIFY_SYNC_PAN, 0, pan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        taker->setEnabled(c.frontTakesRelease);
        win->setZoomFactor(1);
        owner.got.clear();
        mouse(c.button, Phase::BEGAN, 300, 250);
        mouse(c.button, Phase::MOVED, c.moveTo.x, c.moveTo.y);
        mouse(c.button, Phase::MOVED, c.release.x, c.release.y);
        mouse(c.button, Phase::ENDED, c.release.x, c.release.y);
        testsupport::stepFrames(3);
        const std::vector<unsigned> reported = {c.sync, NOTIFY_VIEWER_CMD_9126};
        // Released outside: reported at once.
        if (!c.frontTakesRelease) EXPECT_EQ(ownerIds(), reported);
        win->commands.clear();
        const Vec3 position = win->getCameraPosition();
        const float zoom = win->getZoomFactor();
        for (const Vec2& p : {Vec2(300, 250), Vec2(340, 280), Vec2(360, 300), Vec2(330, 200)})
            mouse(0, Phase::MOVED, p.x, p.y);
        testsupport::stepFrames(3);
        const std::vector<unsigned> ids = win->ids();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), NOTIFY_DRAG_ZOOM), 0);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), NOTIFY_DRAG_PAN), 0);
        EXPECT_EQ(win->getCameraPosition(), position);
        EXPECT_FLOAT_EQ(win->getZoomFactor(), zoom);
        ASSERT_EQ(ownerIds(), reported);
        if (c.sync == NOTIFY_SYNC_ZOOM) {
            EXPECT_NEAR(owner.got[0].value, c.zoom, 1e-5f);
        } else {
            EXPECT_EQ(owner.got[0].text, c.text);
        }
        EXPECT_FALSE(win->isRightButtonDown() || win->isMiddleButtonDown());
        EXPECT_FLOAT_EQ(win->getZoomAccumulated(), 1.0f);
        EXPECT_EQ(win->getPanAccumulated(), Vec2::ZERO);
    }
    front->getEventDispatcher()->removeEventListener(taker);

    // Another button's click elsewhere leaves the drag going.
    owner.got.clear();
    mouse(2, Phase::BEGAN, 300, 250);
    mouse(0, Phase::BEGAN, 600, 250);
    mouse(0, Phase::ENDED, 600, 250);
    EXPECT_TRUE(win->isMiddleButtonDown());
    mouse(2, Phase::MOVED, 310, 246);
    mouse(2, Phase::ENDED, 310, 246);
    testsupport::stepFrames(3);
    EXPECT_EQ(ownerIds(), (std::vector<unsigned>{NOTIFY_SYNC_PAN, NOTIFY_VIEWER_CMD_9126}));
}

TEST_F(InteractiveWindowTest, LeftDragAndHiddenAncestorLeaveTheHooksIdle)
{
    win->setOwner(&owner);
    const Vec3 position = win->getCameraPosition();
    const float zoom = win->getZoomFactor();
    mouse(0, Phase::BEGAN, 300, 250);
    mouse(0, Phase::MOVED, 320, 280);
    mouse(0, Phase::ENDED, 320, 280);
    testsupport::stepFrames(3);
    EXPECT_TRUE(win->commands.empty());
    EXPECT_TRUE(owner.got.empty());
    EXPECT_EQ(win->getCameraPosition(), position);
    EXPECT_FLOAT_EQ(win->getZoomFactor(), zoom);

    EXPECT_TRUE(win->onMouseScrollAt(10, 10, 1));
    EXPECT_TRUE(win->onMouseDownAt(10, 10));
    cocos2d::Node* parent = reparent();
    parent->setVisible(false);
    EXPECT_FALSE(win->onMouseScrollAt(10, 10, 1));
    EXPECT_FALSE(win->onMouseDownAt(10, 10));
    EXPECT_FALSE(win->onMouseMoveAt(20, 20));
    EXPECT_FALSE(win->onMouseUpAt(20, 20));
}

TEST_F(InteractiveWindowTest, WheelHookAnswersFalseAfterInputIsSwitchedOff)
{
    EXPECT_TRUE(win->onMouseScrollAt(10, 10, 1));
    win->onCommand(NOTIFY_VIEWER_CMD_9145, nullptr, nullptr);
    EXPECT_FALSE(win->onMouseScrollAt(10, 10, 1));
    EXPECT_FALSE(win->isInputEnabled());
}

TEST_F(InteractiveWindowTest, ZoomCommandsKeepTheMagnificationInRange)
{
    struct Case {
        unsigned id;
        float start, factor, expected;
    };
    const std::vector<Case> cases = {
        {NOTIFY_DRAG_ZOOM, 9.9f, 1.05f, 9.9f},   {NOTIFY_PINCH_ZOOM, 9.9f, 1.05f, 9.9f},
        {NOTIFY_DRAG_ZOOM, 5.0f, 3.0f, 5.0f},    {NOTIFY_DRAG_ZOOM, 10.2f, 0.95f, 9.69f},
        {NOTIFY_PINCH_ZOOM, 0.2f, 0.4f, 0.2f},   {NOTIFY_PINCH_ZOOM, 0.09f, 1.05f, 0.0945f},
        {NOTIFY_DRAG_ZOOM, 1.0f, 2.0f, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.start) + " by " + std::to_string(c.factor));
        win->setZoomFactor(c.start);
        auto* data = NSUI::NSNotificationData::create();
        data->floatValue = c.factor;
        win->onCommand(c.id, data, nullptr);
        EXPECT_NEAR(win->getZoomFactor(), c.expected, 1e-4f * c.expected);
    }
}

TEST_F(InteractiveWindowTest, SyncEventsGoToTheOwnerAndComeBackApplied)
{
    auto* sibling = cocos2d::Node::create();
    auto* data = NSUI::NSNotificationData::create();
    data->text = R"({"x":"-10.0000","y":"-4.0000"})";
    auto* zoom = NSUI::NSNotificationData::create();
    zoom->floatValue = 2;
    data->retain();  // across the frames stepped below
    zoom->retain();

    // Without an owner the syncs are dropped and 9022 redraws.
    win->onCommand(NOTIFY_SYNC_PAN, data, sibling);
    win->onCommand(NOTIFY_SYNC_ZOOM, zoom, sibling);
    win->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, nullptr);
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &watcher, win, [this](cocos2d::Ref*, unsigned got, NSUI::NSNotificationData*) { watched.push_back(got); },
        NOTIFY_CROSSLINE_UPDATE);
    win->onCommand(NOTIFY_VIEWER_CMD_9022, nullptr, sibling);
    testsupport::stepFrames(3);
    EXPECT_TRUE(owner.got.empty());
    EXPECT_EQ(watched, std::vector<unsigned>{NOTIFY_CROSSLINE_UPDATE});

    // From a sibling: relayed to the owner, the view unchanged.
    win->setOwner(&owner);
    const Vec3 position = win->getCameraPosition();
    const float magnification = win->getZoomFactor();
    win->onCommand(NOTIFY_SYNC_PAN, data, sibling);
    win->onCommand(NOTIFY_SYNC_ZOOM, zoom, sibling);
    win->onCommand(NOTIFY_VIEWER_CMD_9022, nullptr, sibling);
    testsupport::stepFrames(3);
    std::vector<unsigned> relayed = ownerIds();  // two queues: any order
    std::sort(relayed.begin(), relayed.end());
    EXPECT_EQ(relayed, (std::vector<unsigned>{NOTIFY_VIEWER_CMD_9022, NOTIFY_SYNC_PAN, NOTIFY_SYNC_ZOOM}));
    EXPECT_EQ(win->getCameraPosition(), position);
    EXPECT_FLOAT_EQ(win->getZoomFactor(), magnification);

    // From the owner: applied, nothing relayed.
    owner.got.clear();
    win->onCommand(NOTIFY_SYNC_PAN, data, &owner);
    EXPECT_NE(win->getCameraPosition(), position);
    win->onCommand(NOTIFY_SYNC_ZOOM, zoom, &owner);
    EXPECT_NEAR(win->getZoomFactor(), magnification * 2, 1e-4f);
    testsupport::stepFrames(3);
    EXPECT_TRUE(owner.got.empty());
    data->release();
    zoom->release();
}

TEST_F(InteractiveWindowTest, KeptFocusFrameIsNoLongerHiddenOnResize)
{
    testsupport::stepFrames(5);  // the hiding of the first sizing is out
    watch(NOTIFY_IMAGE_BOX_HIDE);
    win->setContentSize(cocos2d::Size(410, 300));
    testsupport::stepFrames(3);
    EXPECT_EQ(watched.size(), 1u);
    ASSERT_NE(win->getActorManager()->getCrossLine(), nullptr);
    win->onCommand(NOTIFY_VIEWER_CMD_9139, nullptr, nullptr);
    win->setContentSize(cocos2d::Size(420, 300));
    testsupport::stepFrames(3);
    EXPECT_EQ(watched.size(), 1u);
}

TEST_F(InteractiveWindowTest, TouchesReachTheInteractorAndEndEvenWhenHidden)
{
    Interactor* interactor = Interactor::make();
    interactor->setWindow(win);
    win->setInteractor(interactor);
    interactor->release();  // the window keeps it

    cocos2d::Node* parent = reparent();

    touch(Phase::BEGAN, 1, 300, 250);
    EXPECT_EQ(interactor->began, 1);
    EXPECT_TRUE(interactor->holdsCapture());
    parent->setVisible(false);
    touch(Phase::ENDED, 1, 300, 250);
    EXPECT_EQ(interactor->ended, 1);
    EXPECT_FALSE(isInteractorBase::isCaptureActive());

    // Hidden: a new touch does not begin a gesture.
    touch(Phase::BEGAN, 2, 300, 250);
    touch(Phase::ENDED, 2, 300, 250);
    EXPECT_EQ(interactor->began, 1);
    EXPECT_FALSE(isInteractorBase::isCaptureActive());
}

// A head-first volume (world x = patient left, y = head, -z = back) seen by
// the standard cameras: the letters at the edges name the patient
// directions there.
TEST_F(InteractiveWindowTest, EdgeLettersFollowTheCamera)
{
    std::vector<std::string> posted;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &watcher, win, [&posted](cocos2d::Ref*, unsigned, NSUI::NSNotificationData* d) { posted.push_back(d->text); },
        NOTIFY_OVERLAY_UPDATE);
    // Nothing without image data.
    win->setCameraPosition(Vec3(0, 0, 100));
    testsupport::stepFrames(3);
    EXPECT_TRUE(posted.empty());

    auto* data = isImageData::create();  // ours to release
    const int32_t dims[3] = {4, 4, 4};
    const float spacing[3] = {1, 1, 1};
    ASSERT_TRUE(data->initVolume(dims, spacing, 1, 0, 2, cocos2d::Mat4::IDENTITY));
    win->setImageData(data);
    testsupport::stepFrames(3);
    EXPECT_EQ(posted.size(), 1u);
    struct Case {
        const char* name;
        Vec3 position, up;
        const char* letters;
    };
    const std::vector<Case> cases = {
        {"axial from the feet, anterior up", Vec3(0, -100, 0), Vec3(0, 0, 1), R"({"t":"A","r":"L","b":"P","l":"R"})"},
        {"coronal from the front", Vec3(0, 0, 100), Vec3(0, 1, 0), R"({"t":"S","r":"L","b":"I","l":"R"})"},
        {"sagittal from the left", Vec3(100, 0, 0), Vec3(0, 1, 0), R"({"t":"S","r":"P","b":"I","l":"A"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        win->setCameraPosition(c.position);
        win->setCameraLookAt(Vec3::ZERO, c.up);
        testsupport::stepFrames(3);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back(), c.letters);
    }

    // The same data again changes nothing; no data stops the letters.
    posted.clear();
    win->setImageData(data);
    testsupport::stepFrames(3);
    EXPECT_TRUE(posted.empty());
    win->setImageData(nullptr);
    win->setCameraPosition(Vec3(0, 0, 100));
    testsupport::stepFrames(3);
    EXPECT_TRUE(posted.empty());
    data->release();
}

TEST_F(InteractiveWindowTest, PlaneOrientationPicksTheAxisPair)
{
    EXPECT_EQ(win->findPlaneOrientation(1), 0);  // no data
    auto* data = isImageData::create();  // ours to release
    const int32_t dims[3] = {4, 4, 4};
    const float spacing[3] = {1, 1, 1};
    // Head first (headFeet 2): x left, y head, z front. Axes (x, y) span a
    // coronal plane, (y, z) a sagittal one, (x, z) an axial one.
    ASSERT_TRUE(data->initVolume(dims, spacing, 1, 0, 2, cocos2d::Mat4::IDENTITY));
    win->setImageData(data);
    EXPECT_EQ(win->findPlaneOrientation(0), 2);
    EXPECT_EQ(win->findPlaneOrientation(1), 1);
    EXPECT_EQ(win->findPlaneOrientation(2), 0);
    EXPECT_EQ(win->findPlaneOrientation(3), 0);
    EXPECT_EQ(win->findPlaneOrientation(-1), 0);
    data->release();
}

// Two unrelated series with the same series key (Study ID and Series Number,
// "1" and "1" on many scanners) file their measurements apart: a measurement
// drawn on one patient's slice n is not shown, re-measured, on another
// patient's slice n. Every window of one series finds them again.
TEST_F(InteractiveWindowTest, UnrelatedSeriesWithTheSameKeyKeepTheirMeasurementsApart)
{
    const float spacing[3] = {1, 1, 1};
    auto series = [&](const char* folder) {
        isImageData* v = filtertest::makeVolume(8, 8, 3, viewing::kInt16, spacing);
        v->setKey(1565645675);  // what the reader makes of Study ID "1", Series Number "1"
        for (int i = 0; i < 3; ++i)
            v->getSlice(i)->filePath = std::string(folder) + "/img000" + std::to_string(i + 1) + ".dcm";
        return v;
    };
    isImageData* alpha = series("/store/alpha-study/series-a");
    isImageData* beta = series("/store/beta-study/series-b");
    win->setImageData(alpha);
    auto* roi = dynamic_cast<isActorROI*>(win->getActorManager()->getROIActor());
    ASSERT_NE(roi, nullptr);
    const uint32_t alphaKey = roi->getImageKey();
    win->setImageData(beta);
    roi = dynamic_cast<isActorROI*>(win->getActorManager()->getROIActor());
    ASSERT_NE(roi, nullptr);
    EXPECT_NE(roi->getImageKey(), alphaKey) << "both series file their measurements under " << alphaKey;
    win->setImageData(alpha);
    roi = dynamic_cast<isActorROI*>(win->getActorManager()->getROIActor());
    EXPECT_EQ(roi->getImageKey(), alphaKey) << "the same series must find its measurements again";
    win->setImageData(nullptr);
    alpha->release();
    beta->release();
}

}  // namespace

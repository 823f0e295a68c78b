// The panel base: the mouse hooks' hit test, consumption, button flags and
// camera filter, one listener at a time, and the clean-up that keeps HTTP
// answers, picture jobs and notifications away from a panel that has left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cocos2d.h"
#include "../nsui_messaging/messaging_test_support.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSLayout.h"
#include "ui/UIImageView.h"
#include "../viewkit/test_util.h"
#include "widget_scene.h"

USING_NS_CC;

namespace layouttest {

constexpr int kW = 800, kH = 600;

// A panel that logs its hooks with what it saw at the time.
class Panel : public NSUI::NSLayout {
public:
    static Panel* create()
    {
        auto* p = new Panel();
        p->init();
        p->autorelease();
        return p;
    }
    struct Call {
        std::string hook;
        float x, y, amount;
        bool left, right, middle;
        Vec2 last;
    };
    bool onMouseScrollAt(float x, float y, float s) override { return log("scroll", x, y, s); }
    bool onMouseDownAt(float x, float y) override { return log("down", x, y, 0); }
    bool onMouseUpAt(float x, float y) override { return log("up", x, y, 0); }
    bool onMouseMoveAt(float x, float y) override { return log("move", x, y, 0); }
    void onHttpResponse(NSUI::UIHttpResponse* r) override { answers.push_back(r->tag); }

    bool log(const char* hook, float x, float y, float amount)
    {
        calls.push_back({hook, x, y, amount, leftButtonDown, rightButtonDown, middleButtonDown, lastMousePosition});
        return consume;
    }
    std::vector<Call> calls;
    std::vector<std::string> answers;
    bool consume = true;
};

// The picture loader does not start again once stopped: stop it once, when
// every test of the program has run.
class StopLoaderAtEnd : public ::testing::Environment {
public:
    void TearDown() override { NSUI::stopImageLoader(); }
};
const auto* const stopLoader = ::testing::AddGlobalTestEnvironment(new StopLoaderAtEnd);

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        scene = widgettest::openScene("layout", kW, kH);
        ASSERT_NE(scene, nullptr) << "no offscreen view (run under xvfb-run)";
        panel = Panel::create();
        panel->setPosition(Vec2(100, 100));
        panel->setContentSize(Size(200, 100));
        scene->addChild(panel);
        panel->setMouseEnabled(true, 0);
    }
    void TearDown() override
    {
        TextureCache::getInstance()->setAsyncCompletionsHeld(false);
        // The centre first: gone after the director, it would make a new
        // one to unschedule itself from, left over for the next case.
        NSUI::NSNotificationCenter::destroyInstance();
        director->purgeDirector();
        NSUI::NSHttpClient::destroyInstance();
        widgettest::resetEngineCaches();
    }
    // A mouse event at a design point (y up), dispatched as the view does.
    void mouse(EventMouse::MouseEventType type, Vec2 at, int button = -1, float scroll = 0, Vec2 previous = {})
    {
        EventMouse event(type);
        event.setCursorPosition(at.x, at.y);
        event.setPreviousLocation(previous);
        event.setMouseButton(button);
        event.setScrollData(0, scroll);
        director->getEventDispatcher()->dispatchEvent(&event);
    }
    Director* director = nullptr;
    Scene* scene = nullptr;
    Panel* panel = nullptr;
};

TEST_F(LayoutTest, WheelReachesTheHookOnlyStrictlyInside)
{
    using T = EventMouse::MouseEventType;
    struct Case {
        Vec2 at;
        bool reaches;
    };
    // The panel spans x 100..300, y 100..200 in the scene.
    for (const Case& c : std::vector<Case>{{{100, 150}, false},
                                          {{150, 100}, false},
                                          {{300, 150}, false},
                                          {{150, 200}, false},
                                          {{99, 150}, false},
                                          {{100.5f, 100.5f}, true},
                                          {{250, 175}, true}}) {
        panel->calls.clear();
        mouse(T::MOUSE_SCROLL, c.at, -1, 2.5f);
        ASSERT_EQ(panel->calls.size(), c.reaches ? 1u : 0u) << c.at.x << "," << c.at.y;
        if (c.reaches) {
            EXPECT_FLOAT_EQ(panel->calls[0].x, c.at.x - 100);
            EXPECT_FLOAT_EQ(panel->calls[0].y, c.at.y - 100);
            EXPECT_FLOAT_EQ(panel->calls[0].amount, 2.5f);
        }
    }
}

TEST_F(LayoutTest, AConsumingHookHidesTheEventFromListenersBehind)
{
    int behind = 0;
    auto* listener = EventListenerMouse::create();
    listener->onMouseScroll = [&](EventMouse*) { ++behind; };
    listener->onMouseDown = [&](EventMouse*) { ++behind; };
    director->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);  // after scene-graph ones
    for (bool consume : {true, false}) {
        behind = 0;
        panel->consume = consume;
        mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
        mouse(EventMouse::MouseEventType::MOUSE_DOWN, {150, 150}, 0);
        EXPECT_EQ(behind, consume ? 0 : 2) << consume;
    }
    director->getEventDispatcher()->removeEventListener(listener);
}

TEST_F(LayoutTest, ButtonFlagsAndThePreviousPosition)
{
    using T = EventMouse::MouseEventType;
    for (int button : {0, 1, 2}) {
        panel->calls.clear();
        mouse(T::MOUSE_DOWN, {150, 150}, button, 0, {140, 130});
        mouse(T::MOUSE_MOVE, {160, 150}, button, 0, {150, 150});
        mouse(T::MOUSE_UP, {170, 150}, button, 0, {160, 150});
        ASSERT_EQ(panel->calls.size(), 3u);
        for (const auto& call : panel->calls) {
            EXPECT_EQ(call.left, button == 0) << call.hook << button;
            EXPECT_EQ(call.right, button == 1) << call.hook << button;
            EXPECT_EQ(call.middle, button == 2) << call.hook << button;
        }
        EXPECT_EQ(panel->calls[0].last, Vec2(40, 30));
        EXPECT_EQ(panel->calls[2].last, Vec2(60, 50));
        EXPECT_FALSE(panel->isLeftButtonDown() || panel->isRightButtonDown() || panel->isMiddleButtonDown());
    }
    // A fourth button sets no flag; a release outside keeps the flags.
    mouse(T::MOUSE_DOWN, {150, 150}, 1);
    mouse(T::MOUSE_DOWN, {150, 150}, 3);
    EXPECT_FALSE(panel->isRightButtonDown());
    mouse(T::MOUSE_DOWN, {150, 150}, 0);
    mouse(T::MOUSE_UP, {500, 500}, 0);
    EXPECT_TRUE(panel->isLeftButtonDown());

    // A hidden ancestor: no hook, flags untouched.
    auto* holder = Node::create();
    scene->addChild(holder);
    panel->retain();
    panel->removeFromParentAndCleanup(false);
    holder->addChild(panel);
    panel->release();
    panel->setMouseEnabled(true, 0);
    holder->setVisible(false);
    panel->calls.clear();
    mouse(T::MOUSE_DOWN, {150, 150}, 1);
    mouse(T::MOUSE_UP, {150, 150}, 1);
    EXPECT_TRUE(panel->calls.empty());
    EXPECT_TRUE(panel->isLeftButtonDown());
    EXPECT_FALSE(panel->isRightButtonDown());
}

TEST_F(LayoutTest, DuringACameraPassOnlyPanelsOfThatCameraHear)
{
    auto* camera = Camera::create();
    camera->setCameraFlag(2);
    Camera* saved = Camera::_visitingCamera;
    Camera::_visitingCamera = camera;
    mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
    EXPECT_TRUE(panel->calls.empty());
    panel->setCameraMask(2);
    mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
    EXPECT_EQ(panel->calls.size(), 1u);
    Camera::_visitingCamera = saved;
    panel->calls.clear();
    mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
    EXPECT_EQ(panel->calls.size(), 1u) << "outside a pass the flags do not matter";
}

TEST_F(LayoutTest, OneListenerAtATimeAndBothPriorityKinds)
{
    panel->setMouseEnabled(true, 0);
    mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
    EXPECT_EQ(panel->calls.size(), 1u) << "enabling twice installs one listener";
    panel->setMouseEnabled(false, 0);
    panel->setMouseEnabled(false, 0);
    panel->calls.clear();
    mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
    EXPECT_TRUE(panel->calls.empty());

    // Scene-graph order: of two overlapping panels the upper one hears first
    // and consumes. A fixed priority below 0 goes before the scene graph.
    panel->setMouseEnabled(true, 0);
    Panel* upper = Panel::create();
    upper->setPosition(Vec2(100, 100));
    upper->setContentSize(Size(200, 100));
    scene->addChild(upper, 5);
    upper->setMouseEnabled(true, 0);
    mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
    EXPECT_EQ(upper->calls.size(), 1u);
    EXPECT_TRUE(panel->calls.empty());
    panel->setMouseEnabled(false, 0);
    panel->setMouseEnabled(true, -5);
    upper->calls.clear();
    mouse(EventMouse::MouseEventType::MOUSE_SCROLL, {150, 150}, -1, 1);
    EXPECT_EQ(panel->calls.size(), 1u);
    EXPECT_TRUE(upper->calls.empty());
}

TEST_F(LayoutTest, APanelThatLeftHearsNothingMore)
{
    testsupport::ScratchDir served("layout-http");
    testsupport::RecordingServer server(served.path());
    ASSERT_TRUE(server.ok());
    const std::string flag = served.path() + "/go";

    // An answer that arrives after the panel left the scene is dropped.
    panel->httpGet(server.url("/wait?flag=" + flag), "", "late", "", "");
    Panel* stays = Panel::create();
    scene->addChild(stays);
    stays->httpGet(server.url("/wait?flag=" + flag), "", "kept", "", "");
    ASSERT_TRUE(widgettest::stepUntil([&] {
        int waiting = 0;
        for (const auto& e : server.log()) waiting += e.path.rfind("/wait", 0) == 0;
        return waiting >= 1;
    }));
    panel->retain();
    panel->removeFromParent();  // with clean-up
    vktest::writeFile(flag, "go");
    ASSERT_TRUE(widgettest::stepUntil([&] { return !stays->answers.empty(); }));
    director->stepFrames(5);
    EXPECT_TRUE(panel->answers.empty());
    EXPECT_EQ(stays->answers, std::vector<std::string>{"kept"});

    // Observers with the panel as target are gone after its clean-up.
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->addObserver(stays, nullptr, [](Ref*, unsigned int, NSUI::NSNotificationData*) {}, 4242);
    EXPECT_TRUE(centre->hasObserver(4242, nullptr, stays));
    stays->removeFromParent();
    EXPECT_FALSE(centre->hasObserver(4242, nullptr, stays));
    panel->release();
}

TEST_F(LayoutTest, NoPictureJobReachesADestroyedPanel)
{
    const std::string dir = vktest::makeTempDir("layout-pictures");
    for (const char* name : {"one", "two", "three"})
        vktest::run(std::string("convert -size 12x12 xc:blue PNG24:'") + dir + name + ".png'");
    TextureCache* cache = TextureCache::getInstance();
    cache->setAsyncCompletionsHeld(true);
    Panel* other = Panel::create();
    other->retain();
    std::vector<ui::ImageView*> views;
    for (const char* name : {"one", "two", "three"}) {
        views.push_back(ui::ImageView::create());
        views.back()->retain();
        other->loadImage(views.back(), dir + name + ".png");
    }
    ASSERT_TRUE(widgettest::stepUntil([&] { return cache->getPendingAsyncCount() == 1; }));
    other->release();  // destroyed: its queued jobs go, their targets released
    EXPECT_EQ(views[1]->getReferenceCount(), 1u);
    EXPECT_EQ(views[2]->getReferenceCount(), 1u);
    cache->setAsyncCompletionsHeld(false);
    ASSERT_TRUE(widgettest::stepUntil([&] { return !NSUI::imageLoaderBusy() && NSUI::imageLoaderQueued() == 0; }));
    director->stepFrames(3);
    EXPECT_EQ(views[1]->getVirtualRendererSize().width, 0);
    EXPECT_EQ(views[2]->getVirtualRendererSize().width, 0);
    for (auto* v : views) v->release();
}

}  // namespace layouttest

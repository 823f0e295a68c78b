// The scroll view under scripted drags, flicks, wheel turns and timed
// scrolls, with a fixed frame time, in an offscreen window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "ui/UIButton.h"
#include "widget_scene.h"

USING_NS_CC;

namespace scrolltest {

constexpr int kW = 960, kH = 640;

class ProbeView : public NSUI::UIScrollViewBase {
public:
    static ProbeView* create()
    {
        auto* view = new ProbeView();
        view->init();
        view->autorelease();
        return view;
    }
    bool onMouseDownAt(float x, float y) override
    {
        seen.push_back("down " + std::to_string(int(x)) + "," + std::to_string(int(y)) + (rightButtonDown ? " right" : ""));
        return true;
    }
    bool onMouseUpAt(float x, float y) override
    {
        seen.push_back("up " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        return true;
    }
    bool onMouseMoveAt(float x, float y) override
    {
        seen.push_back("move " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        return false;
    }
    float speed() const { return autoScrollSpeed; }
    std::vector<std::string> seen;
};

class ScrollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("scroll", Rect(0, 0, kW, kH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        scene = Scene::create();
        director->runWithScene(scene);
        director->stepFrames(1);
    }
    void TearDown() override
    {
        NSUI::useWidgetSpriteSheet = false;
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }
    // A vertical view of 400 x 400 at (100, 100) with content of the height.
    ProbeView* makeView(float contentHeight)
    {
        auto* view = ProbeView::create();
        view->setContentSize(Size(400, 400));
        view->setPosition(Vec2(100, 100));
        view->setInnerContainerSize(Size(400, contentHeight));
        scene->addChild(view);
        director->stepFrames(1);
        return view;
    }
    float innerY(ProbeView* view) { return view->getInnerContainer()->getPositionY(); }
    void touch(GLView::TouchPhase phase, float x, float y)
    {
        director->getOpenGLView()->injectTouch(phase, 0, x, kH - y);
    }
    // Moves a pressed finger from a to b in n equal steps, one frame each.
    void drag(Vec2 a, Vec2 b, int n)
    {
        for (int i = 1; i <= n; ++i) {
            director->stepFrames(1);
            const Vec2 p = a + (b - a) * (float(i) / n);
            touch(GLView::TouchPhase::MOVED, p.x, p.y);
        }
    }
    Director* director = nullptr;
    Scene* scene = nullptr;
};

TEST_F(ScrollTest, ASidewaysStartLocksAVerticalViewAgainstScrolling)
{
    // From the middle of the content, so that a drag either way could scroll.
    for (float dy : {-40.0f, 40.0f}) {
        ProbeView* view = makeView(1600);
        view->getInnerContainer()->setPositionY(-600);
        const float start = innerY(view);
        touch(GLView::TouchPhase::BEGAN, 300, 300);
        touch(GLView::TouchPhase::MOVED, 302, 300.4f);        // 2.04 points, mostly sideways
        drag(Vec2(302, 300.4f), Vec2(302, 300.4f + dy), 8);  // then 40 points down or up
        touch(GLView::TouchPhase::ENDED, 302, 300.4f + dy);
        EXPECT_LE(std::fabs(innerY(view) - start), 1.5f) << dy;
        view->removeFromParent();
    }
}

TEST_F(ScrollTest, FlicksStartInertiaThatDeceleratesExactly)
{
    struct Case {
        float frame;
        float distance;
        int frames;
        float speed;  // 0: no inertia
    };
    for (const Case& c : std::vector<Case>{{1 / 60.f, 100, 3, 2000}, {1 / 60.f, 400, 3, 4000}, {1 / 120.f, 100, 1, 0}}) {
        director->setFixedDeltaTime(c.frame);
        ProbeView* view = makeView(100000);
        touch(GLView::TouchPhase::BEGAN, 300, 150);
        drag(Vec2(300, 150), Vec2(300, 150 + c.distance), c.frames);
        director->stepFrames(0);
        touch(GLView::TouchPhase::ENDED, 300, 150 + c.distance);
        EXPECT_NEAR(view->speed(), c.speed, 1.0f) << c.distance;
        EXPECT_EQ(view->isAutoScrolling(), c.speed > 0);
        if (c.speed == 2000) {
            const float released = innerY(view);
            for (int i = 0; i < 400 && view->isAutoScrolling(); ++i) director->stepFrames(1);
            EXPECT_FALSE(view->isAutoScrolling());
            EXPECT_NEAR(innerY(view) - released, 2000.0f, 0.5f);
        }
        view->removeFromParent();
    }
}

TEST_F(ScrollTest, EndsStopTheContentExactlyAndFireTheirEventsOnEveryStep)
{
    ProbeView* view = makeView(1600);
    std::vector<int> events;
    view->addEventListener([&](Ref* sender, int type) {
        EXPECT_EQ(sender, view);
        events.push_back(type);
    });
    // Dragging down at the top: the top end (event 0) on every step.
    touch(GLView::TouchPhase::BEGAN, 300, 300);
    drag(Vec2(300, 300), Vec2(300, 200), 5);
    touch(GLView::TouchPhase::ENDED, 300, 200);
    EXPECT_FLOAT_EQ(innerY(view), 400 - 1600);
    ASSERT_EQ(events.size(), 10u);
    for (size_t i = 0; i < events.size(); i += 2) {
        EXPECT_EQ(events[i], 4) << i;
        EXPECT_EQ(events[i + 1], 0) << i;
    }
    // Far up: the bottom end, content exactly at it.
    events.clear();
    view->scrollChildren(0, 5000);
    EXPECT_FLOAT_EQ(innerY(view), 0);
    EXPECT_EQ(events, std::vector<int>({4, 1}));
}

TEST_F(ScrollTest, TheWheelScrollsTwentyPointsAUnitOnlyWhenThereIsMore)
{
    ProbeView* view = makeView(1600);
    const float start = innerY(view);
    director->getOpenGLView()->injectMouse(-1, GLView::TouchPhase::MOVED, 300, kH - 300);
    director->getOpenGLView()->injectScroll(-3);  // towards the user: further down
    EXPECT_FLOAT_EQ(innerY(view) - start, 60);

    // Content no larger than the view: nothing moves, the event goes on to
    // a listener behind the view.
    view->removeFromParent();
    int behind = 0;
    auto* listener = EventListenerMouse::create();
    listener->onMouseScroll = [&](EventMouse*) { ++behind; };
    director->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
    ProbeView* small = makeView(300);
    const float before = innerY(small);
    director->getOpenGLView()->injectScroll(-3);
    EXPECT_FLOAT_EQ(innerY(small), before);
    EXPECT_EQ(behind, 1);
    director->getEventDispatcher()->removeEventListener(listener);
}

TEST_F(ScrollTest, TimedScrollsEndOnTheirDestination)
{
    ProbeView* view = makeView(1600);
    view->scrollChildren(0, 5000);  // to the bottom
    ASSERT_FLOAT_EQ(innerY(view), 0);
    view->scrollToTop(0.3f);
    std::vector<float> steps;
    float last = innerY(view);
    for (int i = 0; i < 18; ++i) {
        director->stepFrames(1);
        steps.push_back(std::fabs(innerY(view) - last));
        last = innerY(view);
    }
    EXPECT_NEAR(innerY(view), 400 - 1600, 0.5f);
    EXPECT_FALSE(view->isAutoScrolling());
    for (size_t i = 1; i + 1 < steps.size(); ++i) EXPECT_LT(steps[i], steps[i - 1]) << "decelerating, step " << i;

    view->startAutoScrollToDestination(Vec2(0, -700), 0.25f, false);
    for (int i = 0; i < 30; ++i) director->stepFrames(1);
    EXPECT_FLOAT_EQ(innerY(view), -700);
    EXPECT_FALSE(view->isAutoScrolling());
}

TEST_F(ScrollTest, TheScrollBarShowsTheVisiblePartAndFades)
{
    for (bool sheet : {false, true}) {
        for (bool blue : {false, true}) {
            NSUI::useWidgetSpriteSheet = sheet;
            auto* view = ProbeView::create();
            view->setBlueScrollBar(blue);
            view->setContentSize(Size(400, 400));
            view->setInnerContainerSize(Size(400, 1600));
            scene->addChild(view);
            Sprite* bar = view->getScrollBar();
            ASSERT_NE(bar, nullptr) << sheet << blue;
            // The blue or the white picture, from the sheet or from its file.
            const std::string image = blue ? "blue22.png" : "white.png";
            if (sheet) {
                SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/" + image);
                ASSERT_NE(frame, nullptr) << image;
                EXPECT_EQ(bar->getTexture(), frame->getTexture()) << image;
                EXPECT_EQ(bar->getTextureRect(), frame->getRect()) << image;
            } else {
                const std::string file = FileUtils::getInstance()->fullPathForFilename("UIRes/" + image);
                ASSERT_FALSE(file.empty()) << image;
                EXPECT_EQ(bar->getTexture(), TextureCache::getInstance()->getTextureForKey(file)) << image;
            }
            EXPECT_NEAR(bar->getContentSize().width * bar->getScaleX(), 5, 1e-3);
            EXPECT_NEAR(bar->getContentSize().height * bar->getScaleY(), 100, 1e-3);
            EXPECT_EQ(bar->getPosition(), Vec2(400, 300));
            EXPECT_TRUE(bar->isVisible());
            EXPECT_EQ(bar->getOpacity(), 255);
            view->scrollChildren(0, 5000);
            EXPECT_EQ(bar->getPosition(), Vec2(400, 0));
            director->stepFrames(121);
            EXPECT_EQ(bar->getOpacity(), 0);
            view->removeFromParent();
        }
    }
    ProbeView* small = makeView(300);
    ASSERT_NE(small->getScrollBar(), nullptr);
    EXPECT_FALSE(small->getScrollBar()->isVisible());
}

TEST_F(ScrollTest, AButtonInsideKeepsItsHighlightUntilTheFingerLeavesFivePoints)
{
    for (float distance : {4.0f, 6.0f}) {
        ProbeView* view = makeView(1600);
        auto* button = ui::Button::create();
        button->ignoreContentAdaptWithSize(false);
        button->setContentSize(Size(200, 100));
        button->setPosition(Vec2(200, 1600 - 200));
        view->addChild(button);
        director->stepFrames(1);
        const float start = innerY(view);
        const Vec2 at = button->convertToWorldSpace(Vec2(100, 50));
        touch(GLView::TouchPhase::BEGAN, at.x, at.y);
        EXPECT_TRUE(button->isHighlighted());
        drag(at, at + Vec2(0, distance), 2);
        if (distance < 5) {
            EXPECT_TRUE(button->isHighlighted());
            EXPECT_FLOAT_EQ(innerY(view), start);
        } else {
            EXPECT_FALSE(button->isHighlighted());
            EXPECT_NE(innerY(view), start);
        }
        touch(GLView::TouchPhase::ENDED, at.x, at.y + distance);
        view->removeFromParent();
    }
}

TEST_F(ScrollTest, AClonedViewCopiesItsSettings)
{
    auto* view = NSUI::UIScrollViewBase::create();
    view->setContentSize(Size(300, 200));
    view->setDirection(2);
    view->setInnerContainerSize(Size(900, 200));
    view->bounceEnabled = true;
    view->inertiaScrollEnabled = false;
    int calls = 0;
    view->addEventListener([&](Ref*, int) { ++calls; });
    auto* copy = dynamic_cast<NSUI::UIScrollViewBase*>(view->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getDirection(), 2);
    EXPECT_EQ(copy->getInnerContainerSize(), Size(900, 200));
    EXPECT_TRUE(copy->bounceEnabled);
    EXPECT_FALSE(copy->inertiaScrollEnabled);
    copy->scrollChildren(-10, 0);
    EXPECT_GT(calls, 0);
}

TEST_F(ScrollTest, MouseHooksGetViewCoordinatesStrictlyInside)
{
    ProbeView* view = makeView(1600);
    GLView* glview = director->getOpenGLView();
    glview->injectMouse(1, GLView::TouchPhase::BEGAN, 150, kH - 130);
    glview->injectMouse(1, GLView::TouchPhase::ENDED, 150, kH - 130);
    glview->injectMouse(-1, GLView::TouchPhase::MOVED, 160, kH - 140);
    glview->injectMouse(0, GLView::TouchPhase::BEGAN, 100, kH - 300);  // on the left border
    glview->injectMouse(0, GLView::TouchPhase::ENDED, 100, kH - 300);
    // Each button injection moves the cursor there first.
    EXPECT_EQ(view->seen, std::vector<std::string>(
                              {"move 50,30", "down 50,30 right", "move 50,30", "up 50,30", "move 60,40"}));
}

}  // namespace scrolltest

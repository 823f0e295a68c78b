// A change of the frame size reaches the scenes as one custom event, sent
// after the design resolution has been worked out again for the new frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cocos2d.h"

USING_NS_CC;

namespace {

struct Seen {
    Size frame;
    Size design;
};

class WindowResizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Director* d = Director::getInstance();
        view = GLViewImpl::createWithMode("resize", Rect(0, 0, 960, 640), RenderMode::None);
        ASSERT_NE(view, nullptr);
        d->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        d->runWithScene(Scene::create());
        d->stepFrames(1);
        listener = d->getEventDispatcher()->addCustomEventListener(GLView::EVENT_WINDOW_RESIZED, [this](EventCustom*) {
            GLView* v = Director::getInstance()->getOpenGLView();
            seen.push_back({v->getFrameSize(), Director::getInstance()->getWinSize()});
        });
    }
    void TearDown() override { Director::getInstance()->purgeDirector(); }

    GLView* view = nullptr;
    EventListenerCustom* listener = nullptr;
    std::vector<Seen> seen;
};

TEST_F(WindowResizeTest, EachChangedFrameSizeIsAnnouncedOnceWithTheNewDesignSize)
{
    struct Case {
        const char* what;
        int width, height;
        bool announced;
        Size design;  // the window size in points once it has been announced
    } const cases[] = {
        {"smaller", 1000, 700, true, Size(1000 * 640 / 700.0f, 640)},
        {"the same size again", 1000, 700, false, Size(1000 * 640 / 700.0f, 640)},
        {"only wider", 1598, 700, true, Size(1598 * 640 / 700.0f, 640)},
        {"only taller", 1598, 960, true, Size(1598 * 640 / 960.0f, 640)},
        {"no width", 0, 500, false, Size(1598 * 640 / 960.0f, 640)},
        {"negative height", 800, -1, false, Size(1598 * 640 / 960.0f, 640)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        view->setWindowSize(c.width, c.height);
        ASSERT_EQ(seen.size(), c.announced ? 1u : 0u);
        if (c.announced) {
            EXPECT_EQ(seen[0].frame, Size(float(c.width), float(c.height)));
            EXPECT_FLOAT_EQ(seen[0].design.width, c.design.width);
            EXPECT_FLOAT_EQ(seen[0].design.height, c.design.height);
        }
        EXPECT_FLOAT_EQ(Director::getInstance()->getWinSize().width, c.design.width);
    }
}

// A press after a resize, the pointer not moved since before it, lands on
// the point now under the pointer: the frame's new size and the design size
// the application sets in answer both count.
TEST_F(WindowResizeTest, APressWithoutMovingAfterAResizeLandsUnderThePointer)
{
    std::vector<Vec2> pressed;
    auto* touches = EventListenerTouchOneByOne::create();
    touches->onTouchBegan = [&pressed](Touch* t, Event*) {
        pressed.push_back(t->getLocation());
        return true;
    };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(touches, 1);
    auto press = [this] {
        view->handleMouseButton(0, true);
        view->handleMouseButton(0, false);
    };
    // The pointer at (480, 100) in the window's pixels: (480, 540) in points.
    view->handleCursorPos(480, 100);
    press();
    // The frame grows to 1200 x 800; the design height stays 640.
    view->setWindowSize(1200, 800);
    press();
    // The application makes the design size the frame's.
    view->setDesignResolutionSize(1200, 800, ResolutionPolicy::FIXED_HEIGHT);
    press();
    ASSERT_EQ(pressed.size(), 3u);
    EXPECT_EQ(pressed[0], Vec2(480, 540));
    EXPECT_EQ(pressed[1], Vec2(384, 560));
    EXPECT_EQ(pressed[2], Vec2(480, 700));
}

TEST_F(WindowResizeTest, AViewThatIsNotTheDirectorsSendsNothing)
{
    GLView* other = GLViewImpl::createWithMode("other", Rect(0, 0, 300, 200), RenderMode::None);
    ASSERT_NE(other, nullptr);
    other->retain();
    other->setWindowSize(400, 300);
    EXPECT_EQ(other->getFrameSize(), Size(400, 300));
    EXPECT_TRUE(seen.empty());
    other->release();
    // A listener taken away hears nothing more.
    Director::getInstance()->getEventDispatcher()->removeEventListener(listener);
    view->setWindowSize(500, 400);
    EXPECT_TRUE(seen.empty());
}

}  // namespace

// The picture view: a table of injected gestures (touches, wheel, mouse
// drags) and what they do to the image; the mouse hooks switched off with
// the view's touch flag; one gesture at a time across views, also when a
// view goes in the middle of one; the pictures it shows, with the image-set
// flag off and on; and how it looks (offscreen, under xvfb-run).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSInteractorImage.h"
#include "nsui/widgets/NSSpriteView.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "touch_input.h"
#include "ui/UIImageView.h"
#include "../viewkit/test_util.h"
#include "widget_scene.h"

USING_NS_CC;

namespace pictureviewtest {

constexpr int kW = 960, kH = 640;
using Phase = GLView::TouchPhase;

// A picture view that says when it is destroyed.
struct ProbeView : NSUI::NSSpriteView {
    static ProbeView* create(bool* destroyed)
    {
        auto* v = new ProbeView();
        v->destroyed = destroyed;
        v->init();
        v->autorelease();
        return v;
    }
    ~ProbeView() override { *destroyed = true; }
    bool* destroyed = nullptr;
};

class PictureViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = vktest::makeTempDir("picture_view");
        vktest::run("convert -size 50x25 xc:red PNG24:'" + dir + "wide.png'");
        vktest::run("convert -size 300x200 xc:blue PNG24:'" + dir + "blue.png'");
    }
    void SetUp() override
    {
        director = Director::getInstance();
        view = GLViewImpl::createWithMode("picture", Rect(0, 0, kW, kH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(20, 60, 20, 255)));
        director->runWithScene(scene);
        director->stepFrames(1);
    }
    // The loader thread is the process's own and its stop is for good: a
    // case leaves it idle for the next one.
    void TearDown() override
    {
        EXPECT_TRUE(testsupport::stepUntil([] { return !NSUI::imageLoaderBusy() && NSUI::imageLoaderQueued() == 0; }))
            << "the loader is still busy after the case";
        NSUI::useWidgetSpriteSheet = false;
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }

    NSUI::NSSpriteView* place(float x, float y, float w, float h, NSUI::NSSpriteView* v = nullptr)
    {
        if (!v) v = NSUI::NSSpriteView::create();
        v->setAnchorPoint(Vec2::ZERO);
        v->setContentSize(Size(w, h));
        v->setPosition(Vec2(x, y));
        scene->addChild(v);
        return v;
    }
    // Design points, y up.
    void touch(Phase phase, int id, float x, float y) { view->injectTouch(phase, id, x, kH - y); }
    void mouse(int button, Phase phase, float x, float y) { view->injectMouse(button, phase, x, kH - y); }
    void moveTwo(Vec2 p1, Vec2 p2) { widgettest::moveTouches({{1, p1}, {2, p2}}); }
    // Fingers 1 and 2 go down at a and b, move together through the steps
    // and lift.
    void twoFingers(Vec2 a, Vec2 b, const std::vector<std::pair<Vec2, Vec2>>& steps)
    {
        touch(Phase::BEGAN, 1, a.x, a.y);
        touch(Phase::BEGAN, 2, b.x, b.y);
        for (const auto& [p, q] : steps) {
            moveTwo(p, q);
            a = p;
            b = q;
        }
        touch(Phase::ENDED, 2, b.x, b.y);
        touch(Phase::ENDED, 1, a.x, a.y);
    }
    // A mouse event straight to the listeners, without the touch the
    // window makes of a left button.
    void rawMouse(EventMouse::MouseEventType type, int button, Vec2 at, Vec2 previous)
    {
        EventMouse event(type);
        event.setCursorPosition(at.x, at.y);
        event.setPreviousLocation(previous);
        event.setMouseButton(button);
        director->getEventDispatcher()->dispatchEvent(&event);
    }
    std::vector<int> pixel(const Image& frame, int x, int y)
    {
        const unsigned char* p = frame.getData() + (size_t(kH - 1 - y) * kW + x) * 4;
        return {p[0], p[1], p[2]};
    }

    static std::string dir;
    Director* director = nullptr;
    GLView* view = nullptr;
    Scene* scene = nullptr;
};
std::string PictureViewTest::dir;

TEST_F(PictureViewTest, InjectedGesturesMoveAndZoomTheImage)
{
    // The view spans (100, 100) to (500, 400); its centre is (300, 250).
    const Vec2 c(300, 250);
    struct Row {
        std::string name;
        float startScale;
        std::function<void()> inject;
        Vec2 moved;
        float scale;
    };
    const std::vector<Row> rows = {
        {"one finger, 7 + 11 + 12 to the right", 1,
         [&] {
             touch(Phase::BEGAN, 1, c.x, c.y);
             for (float dx : {7.f, 18.f, 30.f}) touch(Phase::MOVED, 1, c.x + dx, c.y);
             touch(Phase::ENDED, 1, c.x + 30, c.y);
         },
         Vec2(30, 0), 1},
        {"pinch from 100 to 200 apart", 1,
         [&] {
             twoFingers(c - Vec2(50, 0), c + Vec2(50, 0),
                        {{c - Vec2(75, 0), c + Vec2(75, 0)}, {c - Vec2(100, 0), c + Vec2(100, 0)}});
         },
         Vec2(0, 0), 2},
        {"spreading at a scale of 12", 12,
         [&] { twoFingers(c - Vec2(50, 0), c + Vec2(50, 0), {{c - Vec2(100, 0), c + Vec2(100, 0)}}); },
         Vec2(0, 0), 12},
        {"pinching in at a scale of 12", 12,
         [&] { twoFingers(c - Vec2(100, 0), c + Vec2(100, 0), {{c - Vec2(50, 0), c + Vec2(50, 0)}}); },
         Vec2(0, 0), 6},
        {"two fingers up by 20", 1,
         [&] {
             twoFingers(c - Vec2(50, 0), c + Vec2(50, 0),
                        {{c + Vec2(-50, 8), c + Vec2(50, 8)}, {c + Vec2(-50, 20), c + Vec2(50, 20)}});
         },
         Vec2(0, 20), 1},
        {"a touch that begins outside", 1,
         [&] {
             touch(Phase::BEGAN, 1, 600, 250);
             touch(Phase::MOVED, 1, 400, 250);
             touch(Phase::MOVED, 1, 300, 250);
             touch(Phase::ENDED, 1, 300, 250);
         },
         Vec2(0, 0), 1},
        {"left-button drag by 25 and 5", 1,
         [&] {
             mouse(0, Phase::BEGAN, c.x, c.y);
             mouse(0, Phase::MOVED, c.x + 10, c.y);
             mouse(0, Phase::MOVED, c.x + 25, c.y + 5);
             mouse(0, Phase::ENDED, c.x + 25, c.y + 5);
         },
         Vec2(25, 5), 1},
        {"right-button drag mostly up, twice", 1,
         [&] {
             mouse(1, Phase::BEGAN, c.x, c.y);
             mouse(1, Phase::MOVED, c.x + 2, c.y + 10);
             mouse(1, Phase::MOVED, c.x + 5, c.y + 14);
             mouse(1, Phase::ENDED, c.x + 5, c.y + 14);
         },
         Vec2(0, 0), 1.05f * 1.05f},
        {"right-button drag mostly down", 1,
         [&] {
             mouse(1, Phase::BEGAN, c.x, c.y);
             mouse(1, Phase::MOVED, c.x - 3, c.y - 10);
             mouse(1, Phase::ENDED, c.x - 3, c.y - 10);
         },
         Vec2(0, 0), 0.95f},
        {"right-button drag sideways", 1,
         [&] {
             mouse(1, Phase::BEGAN, c.x, c.y);
             mouse(1, Phase::MOVED, c.x + 10, c.y + 10);
             mouse(1, Phase::MOVED, c.x + 30, c.y + 5);
             mouse(1, Phase::ENDED, c.x + 30, c.y + 5);
         },
         Vec2(0, 0), 1},
        {"three wheel steps out", 1,
         [&] {
             mouse(0, Phase::MOVED, c.x, c.y);
             for (int i = 0; i < 3; ++i) view->injectScroll(-1);  // scrollY +1
         },
         Vec2(0, 0), 0.9f * 0.9f * 0.9f},
        {"one wheel step in", 1,
         [&] {
             mouse(0, Phase::MOVED, c.x, c.y);
             view->injectScroll(1);
         },
         Vec2(0, 0), 1.1f},
        {"the wheel below 0.1", 0.1f,
         [&] {
             mouse(0, Phase::MOVED, c.x, c.y);
             view->injectScroll(-1);
         },
         Vec2(0, 0), 0.09f},
        {"the wheel outside the view", 1,
         [&] {
             mouse(0, Phase::MOVED, 700, 500);
             view->injectScroll(-1);
         },
         Vec2(0, 0), 1},
    };
    for (const Row& row : rows) {
        NSUI::NSSpriteView* v = place(100, 100, 400, 300);
        v->setPicture(dir + "missing.png", 0);
        ui::ImageView* image = v->getImageView();
        ASSERT_EQ(image->getPosition(), Vec2(200, 150)) << row.name;
        image->setScale(row.startScale);
        row.inject();
        EXPECT_EQ(image->getPosition() - Vec2(200, 150), row.moved) << row.name;
        EXPECT_NEAR(image->getScaleX(), row.scale, 1e-5f) << row.name;
        EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive()) << row.name;
        v->removeFromParent();
    }
}

TEST_F(PictureViewTest, TheMouseHooksNeedTheTouchFlag)
{
    NSUI::NSSpriteView* v = place(100, 100, 400, 300);
    v->setPicture(dir + "missing.png", 0);
    ui::ImageView* image = v->getImageView();
    int movesBehind = 0, wheelsBehind = 0;
    auto* listener = EventListenerMouse::create();
    listener->onMouseScroll = [&](EventMouse*) { ++wheelsBehind; };
    listener->onMouseMove = [&](EventMouse*) { ++movesBehind; };
    director->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 200);

    const Vec2 c(300, 250);
    // A left-button drag of the mouse alone (no touch) moves the image, and
    // the wheel zooms; both are consumed.
    rawMouse(EventMouse::MouseEventType::MOUSE_DOWN, 0, c, c);
    rawMouse(EventMouse::MouseEventType::MOUSE_MOVE, 0, c + Vec2(10, 4), c);
    rawMouse(EventMouse::MouseEventType::MOUSE_UP, 0, c + Vec2(10, 4), c + Vec2(10, 4));
    EXPECT_EQ(image->getPosition(), Vec2(210, 154));
    mouse(0, Phase::MOVED, c.x, c.y);
    movesBehind = 0;  // a move without a button is not the view's
    view->injectScroll(-1);
    EXPECT_FLOAT_EQ(image->getScaleX(), 0.9f);
    EXPECT_EQ(movesBehind, 0);
    EXPECT_EQ(wheelsBehind, 0);
    image->setScale(1);

    v->setTouchEnabled(false);
    EXPECT_FALSE(v->isTouchEnabled());
    rawMouse(EventMouse::MouseEventType::MOUSE_DOWN, 0, c, c);
    rawMouse(EventMouse::MouseEventType::MOUSE_MOVE, 0, c + Vec2(10, 4), c);
    rawMouse(EventMouse::MouseEventType::MOUSE_UP, 0, c + Vec2(10, 4), c + Vec2(10, 4));
    EXPECT_EQ(movesBehind, 1) << "not consumed";
    mouse(1, Phase::BEGAN, c.x, c.y);
    mouse(1, Phase::MOVED, c.x, c.y + 10);
    mouse(1, Phase::ENDED, c.x, c.y + 10);
    view->injectScroll(-1);
    EXPECT_EQ(wheelsBehind, 1) << "not consumed";
    EXPECT_EQ(image->getPosition(), Vec2(210, 154));
    EXPECT_FLOAT_EQ(image->getScaleX(), 1.0f);

    // The flag alone: touches still reach the gestures.
    touch(Phase::BEGAN, 1, c.x, c.y);
    touch(Phase::MOVED, 1, c.x + 5, c.y);
    touch(Phase::ENDED, 1, c.x + 5, c.y);
    EXPECT_EQ(image->getPosition(), Vec2(215, 154));
    director->getEventDispatcher()->removeEventListener(listener);
}

TEST_F(PictureViewTest, OneGestureAtATimeAndAViewRemovedMidGestureIsFreed)
{
    NSUI::NSSpriteView* first = place(50, 100, 300, 300);
    NSUI::NSSpriteView* second = place(500, 100, 300, 300);
    bool destroyed = false;
    NSUI::NSSpriteView* third = place(50, 450, 300, 150, ProbeView::create(&destroyed));
    for (auto* v : {first, second, third}) v->setPicture(dir + "missing.png", 0);
    const Vec2 home(150, 150);

    // A finger on the second view during a drag on the first joins the
    // first's gesture; the second's image stays.
    touch(Phase::BEGAN, 1, 200, 250);
    touch(Phase::MOVED, 1, 210, 250);
    touch(Phase::BEGAN, 2, 650, 250);
    touch(Phase::MOVED, 2, 700, 250);
    EXPECT_EQ(second->getImageView()->getPosition(), home);
    EXPECT_FALSE(second->getInteractor()->isCaptured());
    EXPECT_FALSE(first->getInteractor()->isSingleTouchMode());
    touch(Phase::ENDED, 2, 700, 250);
    touch(Phase::ENDED, 1, 210, 250);
    EXPECT_EQ(first->getImageView()->getPosition(), home + Vec2(10, 0));

    // The third view goes in the middle of its gesture: it is freed, and
    // the others answer touches at once.
    touch(Phase::BEGAN, 3, 200, 500);
    touch(Phase::MOVED, 3, 220, 500);
    ASSERT_TRUE(third->getInteractor()->isCaptured());
    third->removeFromParent();
    director->stepFrames(1);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
    touch(Phase::BEGAN, 4, 650, 250);
    touch(Phase::MOVED, 4, 670, 250);
    EXPECT_EQ(second->getImageView()->getPosition(), home + Vec2(20, 0));
    touch(Phase::ENDED, 3, 220, 500);  // the lost finger lifts later
    touch(Phase::MOVED, 4, 690, 250);
    EXPECT_EQ(second->getImageView()->getPosition(), home + Vec2(40, 0));
    touch(Phase::ENDED, 4, 690, 250);
    EXPECT_FALSE(NSUI::NSInteractorBase::isGestureActive());
}

TEST_F(PictureViewTest, PicturesWithTheImageSetFlagOffAndOn)
{
    for (bool sheet : {false, true}) {
        NSUI::useWidgetSpriteSheet = sheet;
        const std::string label = sheet ? "frames" : "files";
        NSUI::NSSpriteView* v = place(100, 100, 100, 100);
        ui::ImageView* image = v->getImageView();

        // A missing file: the fallback at scale 1, centred, also after the
        // image was moved and zoomed.
        v->moveBy(30, -20);
        image->setScale(3);
        v->setPicture(dir + "missing.png", 0);
        EXPECT_EQ(image->getTextureFile(), sheet ? "uitoolres/noPicture.png" : "UIRes/noPicture.png") << label;
        EXPECT_EQ(image->getTextureResType(),
                  sheet ? ui::Widget::TextureResType::PLIST : ui::Widget::TextureResType::LOCAL);
        EXPECT_TRUE(image->hasTexture()) << label;
        EXPECT_FLOAT_EQ(image->getScaleX(), 1.0f) << label;
        EXPECT_EQ(image->getPosition(), Vec2(50, 50)) << label;
        EXPECT_EQ(v->getPicturePath(), dir + "missing.png");

        // Mode 1: a sprite frame, fitted at once.
        v->setPicture("uitoolres/rotation.png", 1);
        auto* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/rotation.png");
        ASSERT_NE(frame, nullptr);
        const Size r = frame->getRect().size;
        EXPECT_EQ(image->getTextureFile(), "uitoolres/rotation.png");
        EXPECT_FLOAT_EQ(image->getScaleX(), std::min(100 / r.width, 100 / r.height)) << label;
        EXPECT_EQ(v->getPictureMode(), 1);

        // An existing file comes through the loader, fitted (50 x 25 in
        // 100 x 100: twice as large).
        TextureCache::getInstance()->removeTextureForKey(dir + "wide.png");
        v->setPicture(dir + "wide.png", 0);
        ASSERT_TRUE(testsupport::stepUntil([&] { return image->getTextureFile() == dir + "wide.png"; })) << label;
        EXPECT_FLOAT_EQ(image->getScaleX(), 2.0f) << label;
        EXPECT_EQ(image->getPosition(), Vec2(50, 50));
        v->removeFromParent();
    }
}

TEST_F(PictureViewTest, AFittedPictureAndTheFallbackOnScreen)
{
    NSUI::NSSpriteView* fitted = place(100, 200, 200, 200);
    NSUI::NSSpriteView* fallback = place(500, 200, 200, 200);
    fitted->setPicture(dir + "blue.png", 0);
    fallback->setPicture(dir + "missing.png", 0);
    ASSERT_TRUE(testsupport::stepUntil([&] { return fitted->getImageView()->hasTexture(); }));
    EXPECT_NEAR(fitted->getImageView()->getScaleX(), 2.0f / 3.0f, 1e-6f);
    director->stepFrames(1);
    std::unique_ptr<Image> frame(director->readFramePixels());
    ASSERT_NE(frame, nullptr);
    const std::vector<int> blue = {0, 0, 255}, backdrop = {20, 60, 20};
    // 300 x 200 fitted into 200 x 200: 200 x 133, centred.
    EXPECT_EQ(pixel(*frame, 200, 300), blue);
    EXPECT_EQ(pixel(*frame, 102, 240), blue);
    EXPECT_EQ(pixel(*frame, 200, 225), backdrop) << "above the fitted picture's bottom edge";
    EXPECT_EQ(pixel(*frame, 200, 375), backdrop) << "below its top edge";
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) frame->saveToFile(std::string(shots) + "/picture_view.png", true);

    // Zoomed in, the picture stays inside the view.
    fitted->getImageView()->setScale(3);
    director->stepFrames(1);
    std::unique_ptr<Image> zoomed(director->readFramePixels());
    ASSERT_NE(zoomed, nullptr);
    EXPECT_EQ(pixel(*zoomed, 200, 300), blue);
    EXPECT_EQ(pixel(*zoomed, 102, 300), blue);
    EXPECT_EQ(pixel(*zoomed, 97, 300), backdrop) << "clipped at the view's left edge";
    EXPECT_EQ(pixel(*zoomed, 200, 403), backdrop) << "clipped at its top edge";
}

// A texture loaded elsewhere (such as a picture shrunk to the view's size):
// shown fitted and centred, its path the picture path; a pending path leaves
// the image shown; no texture gives the picture of an unreadable file.
TEST_F(PictureViewTest, ATextureLoadedElsewhereAndAPendingPicture)
{
    NSUI::NSSpriteView* v = place(100, 100, 100, 100);
    ui::ImageView* image = v->getImageView();
    Texture2D* wide = TextureCache::getInstance()->addImage(dir + "wide.png");
    ASSERT_NE(wide, nullptr);
    v->moveBy(30, -20);
    v->setPictureTexture(dir + "wide.png", wide);
    EXPECT_EQ(image->getTextureFile(), wide->getPath());
    EXPECT_FLOAT_EQ(image->getScaleX(), 2.0f) << "50 x 25 fitted into 100 x 100";
    EXPECT_EQ(image->getPosition(), Vec2(50, 50));
    EXPECT_EQ(v->getPicturePath(), dir + "wide.png");
    EXPECT_EQ(v->getPictureMode(), 0);

    v->setPicturePending(dir + "blue.png");
    EXPECT_EQ(v->getPicturePath(), dir + "blue.png");
    EXPECT_EQ(image->getTextureFile(), wide->getPath()) << "the shown picture stays until its texture comes";

    v->setPictureTexture(dir + "broken.png", nullptr);
    EXPECT_EQ(image->getTextureFile(), "uitoolres/notexist.png");
    EXPECT_EQ(image->getTextureResType(), ui::Widget::TextureResType::PLIST);
    EXPECT_LE(image->getScaleX(), 1.0f) << "the fallback is never enlarged";
    EXPECT_EQ(v->getPicturePath(), dir + "broken.png");
    v->removeFromParent();
}

// A picture asked for while an earlier one still loads, or waits behind
// another view's, is the one that stays: the earlier one, once loaded, is
// not put over it.
TEST_F(PictureViewTest, ThePictureAskedForLastStaysWhenAnEarlierOneArrives)
{
    Texture2D* wide = TextureCache::getInstance()->addImage(dir + "wide.png");
    ASSERT_NE(wide, nullptr);
    struct Case {
        const char* name;
        std::function<void(NSUI::NSSpriteView*)> askAgain;
    };
    const std::vector<Case> cases = {
        {"a cached file", [&](NSUI::NSSpriteView* v) { v->setPicture(dir + "wide.png", 0); }},
        {"a sprite frame", [&](NSUI::NSSpriteView* v) { v->setPicture("uitoolres/rotation.png", 1); }},
        {"a missing file", [&](NSUI::NSSpriteView* v) { v->setPicture(dir + "missing.png", 0); }},
        {"a texture loaded elsewhere", [&](NSUI::NSSpriteView* v) { v->setPictureTexture(dir + "wide.png", wide); }},
    };
    auto loaderIdle = [] {
        return !NSUI::imageLoaderBusy() && NSUI::imageLoaderQueued() == 0 &&
               TextureCache::getInstance()->getPendingAsyncCount() == 0;
    };
    for (bool behindAnother : {false, true}) {
        for (const Case& c : cases) {
            const std::string label = std::string(c.name) + (behindAnother ? ", queued" : ", loading");
            ASSERT_TRUE(testsupport::stepUntil(loaderIdle)) << label;
            TextureCache::getInstance()->removeTextureForKey(dir + "blue.png");
            NSUI::NSSpriteView* other = place(300, 100, 100, 100);
            NSUI::NSSpriteView* v = place(100, 100, 100, 100);
            if (behindAnother) {
                TextureCache::getInstance()->removeTextureForKey(dir + "other.png");
                vktest::run("convert -size 40x40 xc:green PNG24:'" + dir + "other.png'");
                other->setPicture(dir + "other.png", 0);
            }
            v->setPicture(dir + "blue.png", 0);
            if (behindAnother) EXPECT_GE(NSUI::imageLoaderQueued(), 1u) << label;
            c.askAgain(v);
            const std::string shown = v->getImageView()->getTextureFile();
            const float scale = v->getImageView()->getScaleX();
            ASSERT_NE(shown, dir + "blue.png") << label;
            ASSERT_TRUE(testsupport::stepUntil(loaderIdle)) << label;
            director->stepFrames(2);
            EXPECT_EQ(v->getImageView()->getTextureFile(), shown) << label;
            EXPECT_FLOAT_EQ(v->getImageView()->getScaleX(), scale) << label;
            if (behindAnother) EXPECT_EQ(other->getImageView()->getTextureFile(), dir + "other.png") << label;
            v->removeFromParent();
            other->removeFromParent();
        }
    }
}

}  // namespace pictureviewtest

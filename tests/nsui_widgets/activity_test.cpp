// The busy overlay, the progress bar and the edit box that follows the
// window, in an offscreen window with the notification centre running.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSProgress.h"
#include "ui/UIButton.h"
#include "widget_scene.h"

USING_NS_CC;

namespace activitytest {

constexpr int kW = 960, kH = 640;

struct Probe : Ref {};

class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("activity", Rect(0, 0, kW, kH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(40, 80, 160, 255)));
        director->runWithScene(scene);
        centre = NSUI::NSNotificationCenter::getInstance();
        director->stepFrames(40);  // the centre dispatches from 0.5 s on
    }
    void TearDown() override
    {
        NSUI::NSActivity::hide();
        NSUI::useWidgetSpriteSheet = false;
        // The centre first: gone after the director, it would make a new
        // one to unschedule itself from, left over for the next case.
        NSUI::NSNotificationCenter::destroyInstance();
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }
    std::string labelText(int tag)
    {
        auto* label = dynamic_cast<Label*>(NSUI::NSActivity::current()->getChildByTag(tag));
        return label ? label->getString() : "<none>";
    }
    Director* director = nullptr;
    Scene* scene = nullptr;
    NSUI::NSNotificationCenter* centre = nullptr;
};

TEST_F(ActivityTest, OneOverlayFollowsTextAndProgressUntilHidden)
{
    NSUI::NSActivity* first = NSUI::NSActivity::show(scene);
    NSUI::NSActivity* second = NSUI::NSActivity::show(nullptr);
    ASSERT_EQ(first, second);
    EXPECT_EQ(first->getName(), "activity");
    EXPECT_EQ(first->getLocalZOrder(), 110500);
    first->setText("Loading");
    second->setText("Loading series");
    int texts = 0;
    for (Node* child : first->getChildren())
        if (child->getTag() == NSUI::NSActivity::kTextTag) ++texts;
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(labelText(NSUI::NSActivity::kTextTag), "Loading series");
    EXPECT_EQ(first->getChildByTag(NSUI::NSActivity::kTextTag)->getPosition(), Vec2(kW / 2.0f, kH / 2.0f + 100));

    centre->postInt(nullptr, NOTIFY_PROGRESS_PERCENT, 57, nullptr, true);
    director->stepFrames(1);
    EXPECT_EQ(labelText(NSUI::NSActivity::kPercentTag), "57");
    centre->postInt(nullptr, NOTIFY_PROGRESS_PERCENT, 58, nullptr, true);
    centre->postString(nullptr, NOTIFY_ACTIVITY_TEXT, "Unpacking", nullptr, true);
    director->stepFrames(1);
    EXPECT_EQ(labelText(NSUI::NSActivity::kPercentTag), "58");
    EXPECT_EQ(labelText(NSUI::NSActivity::kTextTag), "Unpacking");
    EXPECT_EQ(first->getChildByTag(NSUI::NSActivity::kPercentTag)->getPosition(), Vec2(kW / 2.0f, kH / 2.0f));

    NSUI::NSActivity::hide();
    NSUI::NSActivity::hide();
    NSUI::NSActivity::dismiss();
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    EXPECT_EQ(scene->getChildByName("activity"), nullptr);
    centre->postInt(nullptr, NOTIFY_PROGRESS_PERCENT, 59, nullptr, true);
    centre->postString(nullptr, NOTIFY_ACTIVITY_TEXT, "gone", nullptr, true);
    director->stepFrames(2);  // reaches nothing (AddressSanitizer watches)
}

TEST_F(ActivityTest, TheButtonPostsCancelAndTheOverlayBlocksWhatIsBehind)
{
    int behind = 0;
    auto* button = ui::Button::create();
    button->ignoreContentAdaptWithSize(false);
    button->setContentSize(Size(200, 100));
    button->setPosition(Vec2(200, 500));
    button->addClickEventListener([&](Ref*) { ++behind; });
    scene->addChild(button);
    NSUI::NSActivity* overlay = NSUI::NSActivity::show(scene);
    overlay->addButton("Cancel", Color3B::WHITE);

    Probe plain, filtered, addressee;
    std::vector<std::pair<Ref*, bool>> heard;
    centre->addObserver(&plain, nullptr, [&](Ref* poster, unsigned int, NSUI::NSNotificationData* data) {
        heard.push_back({poster, data != nullptr});
    }, NOTIFY_ACTIVITY_CANCELLED);
    int filteredHeard = 0;
    centre->addObserver(&filtered, &addressee, [&](Ref*, unsigned int, NSUI::NSNotificationData*) { ++filteredHeard; },
                        NOTIFY_ACTIVITY_CANCELLED);

    GLView* view = director->getOpenGLView();
    view->injectTouch(GLView::TouchPhase::BEGAN, 0, kW / 2.0f, kH - (kH / 2.0f - 150));
    view->injectTouch(GLView::TouchPhase::ENDED, 0, kW / 2.0f, kH - (kH / 2.0f - 150));
    EXPECT_TRUE(heard.empty()) << "delivered at the next dispatch, not before";
    director->stepFrames(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, overlay);
    EXPECT_FALSE(heard[0].second) << "no payload";
    EXPECT_EQ(filteredHeard, 0);

    view->injectTouch(GLView::TouchPhase::BEGAN, 0, 200, kH - 500);
    view->injectTouch(GLView::TouchPhase::ENDED, 0, 200, kH - 500);
    EXPECT_EQ(behind, 0) << "the overlay swallows touches";
    centre->removeObserver(&plain);
    centre->removeObserver(&filtered);
}

TEST_F(ActivityTest, AResizedWindowIsCoveredWholeWithTheContentsCentred)
{
    NSUI::NSActivity* overlay = NSUI::NSActivity::show(scene);
    overlay->setText("Loading series");
    overlay->addButton("Cancel", Color3B::WHITE);
    centre->postInt(nullptr, NOTIFY_PROGRESS_PERCENT, 10, nullptr, true);
    director->stepFrames(1);
    ASSERT_NE(overlay->getChildByTag(NSUI::NSActivity::kPercentTag), nullptr);

    // The window grows (the application sets the new design size, then the
    // event goes out); a button lies where the old overlay did not reach.
    constexpr float W = 1600, H = 1000;
    int behind = 0;
    auto* button = ui::Button::create();
    button->ignoreContentAdaptWithSize(false);
    button->setContentSize(Size(200, 100));
    button->setPosition(Vec2(1400, 500));
    button->addClickEventListener([&](Ref*) { ++behind; });
    scene->addChild(button);
    GLView* view = director->getOpenGLView();
    view->setDesignResolutionSize(W, H, ResolutionPolicy::EXACT_FIT);
    director->getEventDispatcher()->dispatchCustomEvent(GLView::EVENT_WINDOW_RESIZED);
    director->stepFrames(1);

    EXPECT_EQ(overlay->getContentSize(), Size(W, H));
    const Vec2 middle(W / 2, H / 2);
    EXPECT_EQ(overlay->getChildByTag(NSUI::NSActivity::kSpinnerTag)->getPosition(), middle);
    EXPECT_EQ(overlay->getChildByTag(NSUI::NSActivity::kPercentTag)->getPosition(), middle);
    EXPECT_EQ(overlay->getChildByTag(NSUI::NSActivity::kTextTag)->getPosition(), middle + Vec2(0, 100));
    int buttons = 0;
    for (Node* child : overlay->getChildren())
        if (dynamic_cast<ui::Button*>(child)) {
            ++buttons;
            EXPECT_EQ(child->getPosition(), middle - Vec2(0, 150));
        }
    EXPECT_EQ(buttons, 1);
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) {
        std::unique_ptr<Image> shot(director->readFramePixels());
        shot->saveToFile(std::string(shots) + "/activity-resized.png", true);
    }

    // Touches are given in the window's pixels (960 x 640 shown as 1600 x 1000).
    const float x = 1400 * kW / W, y = kH - 500 * kH / H;
    view->injectTouch(GLView::TouchPhase::BEGAN, 0, x, y);
    view->injectTouch(GLView::TouchPhase::ENDED, 0, x, y);
    director->stepFrames(1);
    EXPECT_EQ(behind, 0) << "a touch in the grown part reached the scene behind";
    NSUI::NSActivity::hide();
    view->injectTouch(GLView::TouchPhase::BEGAN, 0, x, y);
    view->injectTouch(GLView::TouchPhase::ENDED, 0, x, y);
    EXPECT_EQ(behind, 1) << "the touch does not reach the button at all";
}

TEST_F(ActivityTest, TheBackgroundIsWhiteAtSevenTenthsOverTheScene)
{
    NSUI::NSActivity::show(scene);
    director->stepFrames(1);
    std::unique_ptr<Image> frame(director->readFramePixels());
    ASSERT_TRUE(frame);
    const unsigned char* p = frame->getData() + (size_t(50) * kW + 50) * 4;
    const int scene[3] = {40, 80, 160};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], std::lround(255 * 0.7 + scene[c] * 0.3), 1) << c;
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) {
        NSUI::NSActivity::current()->setText("Loading series");
        NSUI::NSActivity::current()->addButton("Cancel", Color3B(0, 122, 255));
        director->stepFrames(1);
        std::unique_ptr<Image> shot(director->readFramePixels());
        shot->saveToFile(std::string(shots) + "/activity.png", true);
    }
}

TEST_F(ActivityTest, TheProgressBarAndTheEditBox)
{
    for (bool sheet : {false, true}) {
        NSUI::useWidgetSpriteSheet = sheet;
        NSUI::NSProgress* bar = NSUI::NSProgress::create();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->getContentSize(), Size(22, 22)) << sheet;
        EXPECT_FLOAT_EQ(bar->getScaleX(), 1);
        EXPECT_FLOAT_EQ(bar->unitLength, 1);
        // The picture: the sheet's frame with the sheet, the loose file without.
        if (sheet) {
            SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/red22.png");
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(bar->getTexture(), frame->getTexture());
            EXPECT_EQ(bar->getTextureRect(), frame->getRect());
        } else {
            const std::string file = FileUtils::getInstance()->fullPathForFilename("UIRes/red22.png");
            ASSERT_FALSE(file.empty());
            EXPECT_EQ(bar->getTexture(), TextureCache::getInstance()->getTextureForKey(file));
        }
        // A cell scales the bar by unitLength x value / 22: value 50 gives a
        // bar of 50 points, and a longer unit a proportionally longer bar.
        for (float unit : {1.0f, 2.5f}) {
            bar->unitLength = unit;
            bar->setScaleX(bar->unitLength * 50 / 22);
            EXPECT_NEAR(bar->getBoundingBox().size.width, unit * 50, 1e-3) << sheet << " " << unit;
        }
    }

    // The edit box re-places its parts over its current size when the window
    // frame changes: a size set behind the widget's back is taken up on 1007.
    auto* background = ui::Scale9Sprite::createWithSpriteFrameName("uitoolres/editnormal.png");
    ASSERT_NE(background, nullptr);
    NSUI::NSEditBox* box = NSUI::NSEditBox::create(Size(200, 40), background);
    ASSERT_NE(box, nullptr);
    box->retain();
    scene->addChild(box);
    EXPECT_EQ(background->getContentSize(), Size(200, 40));
    box->Node::setContentSize(Size(300, 60));
    director->stepFrames(1);
    EXPECT_EQ(background->getContentSize(), Size(200, 40));  // nothing re-placed it yet
    centre->postString(nullptr, NOTIFY_WINDOW_FRAME_CHANGED, "{}", nullptr, true);
    director->stepFrames(1);
    EXPECT_EQ(background->getContentSize(), Size(300, 60));
    EXPECT_EQ(background->getPosition(), Vec2(150, 30));
    box->removeFromParent();
    box->release();  // destroyed: its observer goes with it
    centre->postString(nullptr, NOTIFY_WINDOW_FRAME_CHANGED, "{}", nullptr, true);
    director->stepFrames(1);
}

}  // namespace activitytest

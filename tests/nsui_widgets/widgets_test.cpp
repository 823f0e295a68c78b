// The message box and the dim layer in a real (offscreen) window: places,
// timing, z-orders, touches and the pixels a person sees.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "fresh_process.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/UIControlBase.h"
#include "ui/UIButton.h"
#include "ui/UIText.h"
#include "widget_scene.h"

USING_NS_CC;

namespace widgetstest {

constexpr int kW = 960, kH = 640;

class WidgetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("widgets", Rect(0, 0, kW, kH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
    }
    void TearDown() override
    {
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }

    Scene* runScene(const Color4B& colour)
    {
        auto* scene = Scene::create();
        scene->addChild(LayerColor::create(colour));
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        director->stepFrames(1);
        return scene;
    }
    // The frame's pixel at (x, y), y from the bottom.
    std::vector<int> pixel(int x, int y)
    {
        director->stepFrames(1);
        std::unique_ptr<Image> frame(director->readFramePixels());
        if (!frame) return {};
        const unsigned char* p = frame->getData() + (size_t(kH - 1 - y) * kW + x) * 4;
        return {p[0], p[1], p[2]};
    }
    static std::vector<int> over(const std::vector<int>& top, int alpha, const std::vector<int>& below)
    {
        std::vector<int> out;
        for (int c = 0; c < 3; ++c)
            out.push_back(int(std::lround((top[c] * alpha + below[c] * (255 - alpha)) / 255.0)));
        return out;
    }
    static void expectNear(const std::vector<int>& got, const std::vector<int>& want, const std::string& what)
    {
        ASSERT_EQ(got.size(), 3u) << what;
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(got[c] - want[c]), 1) << what << " channel " << c;
    }
    void touch(GLView::TouchPhase phase, float x, float y)
    {
        director->getOpenGLView()->injectTouch(phase, 0, x, kH - y);
    }

    void oneBarPerScene();

    Director* director = nullptr;
};

class NullBox : public Node, public NSUI::UIControlBase {
public:
    cocos2d::ui::Layout* createMessageBoxLayout() override { return nullptr; }
};

// The bar's z-order follows the dim layers' counter, which only rises over
// a process's life: the fixed order holds from a process's start.
TEST_F(WidgetsTest, MessageBoxIsOneBarPerSceneShowingTheLastTextForItsSeconds)
{
    testsupport::inFreshProcess([this] { oneBarPerScene(); });
}

void WidgetsTest::oneBarPerScene()
{
    Scene* scene = runScene(Color4B(30, 90, 60, 255));
    NSUI::messageView* holder = NSUI::messageView::create();
    scene->addChild(holder);
    holder->owner = scene;
    holder->showMessage("one", 2);
    holder->showMessage("two", 5);
    int boxes = 0;
    for (Node* child : scene->getChildren())
        if (child->getName() == "messageBox") ++boxes;
    ASSERT_EQ(boxes, 1);
    Node* box = scene->getChildByName("messageBox");
    EXPECT_EQ(box->getPosition(), Vec2(0.5f * kW, 0.15f * kH));
    EXPECT_EQ(box->getContentSize(), Size(0.8f * kW, 80));
    EXPECT_EQ(box->getAnchorPoint(), Vec2(0.5f, 0.5f));
    EXPECT_EQ(box->getLocalZOrder(), 300000);
    auto* text = dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "two");
    EXPECT_EQ(text->getLocalZOrder(), 300010);

    director->stepFrames(294);  // 4.9 s
    EXPECT_TRUE(box->isVisible());
    director->stepFrames(12);  // 5.1 s
    EXPECT_FALSE(box->isVisible());

    // The next scene gets its own box; the old one stays as it was.
    box->retain();
    Scene* next = runScene(Color4B(30, 90, 60, 255));
    NSUI::showMessageBox("three", 2);
    NSUI::showMessageBox("four", 2);
    int holders = 0;
    for (Node* child : next->getChildren())
        if (child->getName() == "ns_fun_messageBox") ++holders;
    EXPECT_EQ(holders, 1);
    Node* nextBox = next->getChildByName("messageBox");
    ASSERT_NE(nextBox, nullptr);
    EXPECT_NE(nextBox, box);
    EXPECT_EQ(dynamic_cast<ui::Text*>(nextBox->getChildByNameDeep("messageBox.text"))->getString(), "four");
    EXPECT_EQ(text->getString(), "two");
    box->release();

    // A layout override that gives none adds nothing.
    NullBox quiet;
    Scene* third = runScene(Color4B(30, 90, 60, 255));
    const size_t before = third->getChildrenCount();
    quiet.showMessage("nothing", 2);
    EXPECT_EQ(third->getChildrenCount(), before);
}

// A text longer than the bar wraps inside it and the bar grows to hold its
// lines; a short text after it gets the bar's own height back.
TEST_F(WidgetsTest, ALongMessageWrapsInsideItsBar)
{
    Scene* scene = runScene(Color4B(30, 90, 60, 255));
    NSUI::messageView* holder = NSUI::messageView::create();
    scene->addChild(holder);
    holder->owner = scene;
    std::string words;
    for (int i = 0; i < 40; ++i) words += "reason" + std::to_string(i) + " ";
    holder->showMessage(words, 2);
    Node* box = scene->getChildByName("messageBox");
    ASSERT_NE(box, nullptr);
    auto* text = dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(text, nullptr);
    const Size bar = box->getContentSize();
    EXPECT_EQ(bar.width, 0.8f * kW);
    const Rect lines = text->getBoundingBox();
    EXPECT_GT(lines.size.height, 40.0f) << "more than one line";
    EXPECT_GE(lines.getMinX(), 0.0f);
    EXPECT_LE(lines.getMaxX(), bar.width);
    EXPECT_GE(lines.getMinY(), 0.0f);
    EXPECT_LE(lines.getMaxY(), bar.height);
    EXPECT_GT(bar.height, 80.0f);

    holder->showMessage("short", 2);
    EXPECT_EQ(box->getContentSize(), Size(0.8f * kW, 80));
    const Rect line = text->getBoundingBox();
    EXPECT_NEAR(line.getMidY(), 40.0f, 1.0f);
}

TEST_F(WidgetsTest, WithoutARunningSceneMessagesDoNothing)
{
    ASSERT_EQ(director->getRunningScene(), nullptr);
    NSUI::showMessageBox("nobody sees this", 2);
    NSUI::messageView* holder = NSUI::messageView::create();
    holder->showMessage("nor this", 2);
    holder->retain();
    holder->release();
    SUCCEED();
}

TEST_F(WidgetsTest, RelativeLayoutOnlyForWidgetsAndAlignsOneToNine)
{
    struct Case {
        unsigned align;
        bool widget;
        bool set;
    };
    for (const Case& c : std::vector<Case>{{0, true, false}, {10, true, false}, {1, true, true},
                                            {9, true, true}, {5, false, false}}) {
        NSUI::messageView* holder = NSUI::messageView::create();
        holder->retain();
        Node* owner = c.widget ? static_cast<Node*>(ui::Widget::create()) : Node::create();
        holder->owner = owner;
        holder->setRelativeLayout(c.align, "anchorName", ui::Margin(1, 2, 3, 4));
        auto* widget = dynamic_cast<ui::Widget*>(owner);
        auto* parameter = widget ? dynamic_cast<ui::RelativeLayoutParameter*>(widget->getLayoutParameter()) : nullptr;
        EXPECT_EQ(parameter != nullptr, c.set) << "align " << c.align;
        if (parameter) {
            EXPECT_EQ(unsigned(parameter->getAlign()), c.align);
            EXPECT_EQ(parameter->getRelativeName(), "anchorName");
            EXPECT_TRUE(parameter->getMargin().equals(ui::Margin(1, 2, 3, 4)));
        }
        holder->release();
    }
}

TEST_F(WidgetsTest, TheBarIsItsGreyOverTheSceneAndNothingOutside)
{
    const std::vector<int> scene = {30, 90, 160};
    runScene(Color4B(30, 90, 160, 255));
    NSUI::showMessageBox("Orvexa", 5);
    // Left end of the bar, far from the centred text; just below the bar.
    expectNear(pixel(int(0.1f * kW) + 20, int(0.15f * kH)), over({88, 88, 88}, 233, scene), "bar");
    expectNear(pixel(int(0.1f * kW) + 20, int(0.15f * kH) - 41), scene, "below the bar");
    expectNear(pixel(int(0.1f * kW) - 2, int(0.15f * kH)), scene, "left of the bar");
}

TEST_F(WidgetsTest, DimLayerCounterTouchesAndPixels)
{
    Scene* scene = runScene(Color4B(200, 180, 40, 255));
    const int start = NSUI::NSResponseWindow::zOrderCounter();
    auto* first = NSUI::NSResponseWindow::create();
    auto* second = NSUI::NSResponseWindow::create();
    EXPECT_EQ(first->getLocalZOrder(), start + 20000);
    EXPECT_EQ(second->getLocalZOrder(), start + 40000);
    scene->addChild(first);
    scene->addChild(second);
    first->removeFromParent();
    auto* third = NSUI::NSResponseWindow::create();
    EXPECT_EQ(third->getLocalZOrder(), start + 59900);
    // Released without ever being added (the autorelease pool's release at
    // the end of the frame): gives back 100 once.
    director->stepFrames(1);
    EXPECT_EQ(NSUI::NSResponseWindow::zOrderCounter(), start + 59800);
    // Cleaned up, then destroyed: once.
    second->retain();
    second->removeFromParent();
    EXPECT_EQ(NSUI::NSResponseWindow::zOrderCounter(), start + 59700);
    second->release();
    EXPECT_EQ(NSUI::NSResponseWindow::zOrderCounter(), start + 59700);

    // Touches: the edge is not claimed, inside is, and the button behind
    // gets nothing.
    auto* button = ui::Button::create();
    button->setContentSize(Size(200, 200));
    button->ignoreContentAdaptWithSize(false);
    button->setPosition(Vec2(480, 320));
    int clicks = 0;
    button->addClickEventListener([&](Ref*) { ++clicks; });
    scene->addChild(button);
    auto* dim = NSUI::NSResponseWindow::create();
    scene->addChild(dim);
    EXPECT_EQ(dim->getContentSize(), Size(kW, kH));
    touch(GLView::TouchPhase::BEGAN, 480, 320);
    touch(GLView::TouchPhase::ENDED, 480, 320);
    EXPECT_EQ(clicks, 0) << "the layer swallows touches inside it";
    Touch edge;
    edge.setTouchInfo(1, 0, 300);
    EXPECT_FALSE(dim->onTouchBegan(&edge, nullptr));
    edge.setTouchInfo(1, kW, 300);
    EXPECT_FALSE(dim->onTouchBegan(&edge, nullptr));
    edge.setTouchInfo(1, 1, 300);
    EXPECT_TRUE(dim->onTouchBegan(&edge, nullptr));

    // Pixels: (22, 22, 22) at 100/255 over the scene's colour.
    expectNear(pixel(100, 100), over({22, 22, 22}, 100, {200, 180, 40}), "dimmed");

    dim->closeOnTouch = true;
    dim->retain();
    touch(GLView::TouchPhase::BEGAN, 480, 320);
    touch(GLView::TouchPhase::ENDED, 480, 320);
    EXPECT_EQ(dim->getParent(), nullptr) << "closed by the touch";
    EXPECT_EQ(clicks, 0);
    dim->release();
}

TEST_F(WidgetsTest, AMessageStaysAboveElevenDimLayers)
{
    Scene* scene = runScene(Color4B(200, 180, 40, 255));
    std::vector<int> backdrop = {200, 180, 40};
    int highest = 0;
    for (int i = 0; i < 11; ++i) {
        auto* dim = NSUI::NSResponseWindow::create();
        scene->addChild(dim);
        highest = std::max(highest, dim->getLocalZOrder());
        backdrop = over({22, 22, 22}, 100, backdrop);
    }
    EXPECT_GT(highest, 300000);
    NSUI::showMessageBox("above the dialogs", 5);
    Node* box = scene->getChildByName("messageBox");
    ASSERT_NE(box, nullptr);
    EXPECT_GT(box->getLocalZOrder(), highest);
    expectNear(pixel(int(0.1f * kW) + 20, int(0.15f * kH)), over({88, 88, 88}, 233, backdrop), "bar over the dialogs");
    // For a look: ORVEXA_TEST_SHOTS=folder keeps the frame as a picture.
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) {
        std::unique_ptr<Image> frame(director->readFramePixels());
        if (frame) frame->saveToFile(std::string(shots) + "/message_over_dialogs.png", true);
    }
}

}  // namespace widgetstest

// Actors drawn by real GL (Mesa under Xvfb): an axial view's two reference
// lines through the cursor point, in blue and orange, with the gap around
// the point, gone half a second later; an overlay with corner texts, edge
// letters and cine buttons inside its window. With ORVEXA_SCREENSHOT_DIR
// set, the frames are saved there for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "screen_support.h"
#include "viewing_support.h"

using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

constexpr int kFrameW = 640, kFrameH = 480;

using viewing::Frame;

using viewing::readFrame;

enum Ink { kBlack, kBlue, kOrange, kMagenta, kOther };
Ink ink(const unsigned char* p)
{
    auto is = [p](int r, int g, int b) {
        return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
    };
    if (is(0, 0, 0))
        return kBlack;
    if (is(0, 0, 255))
        return kBlue;
    if (is(255, 127, 0))
        return kOrange;
    if (is(255, 0, 255))
        return kMagenta;
    return kOther;
}

TEST(CrossLineScreen, AxialViewDrawsBlueAndOrangeLinesWithAGapAroundThePoint)
{
    auto* d = cocos2d::Director::getInstance();
    auto* scene = cocos2d::Scene::create();
    d->runWithScene(scene);
    d->stepFrames(40);  // past the notification centre's first dispatch
    // 400 x 400 at (100, 40): the focal point (world origin) at (300, 240).
    auto* win = TestWindow::create();
    win->setPosition(Vec2(100, 40));
    win->setContentSize(cocos2d::Size(400, 400));
    scene->addChild(win);
    win->setCameraPosition(Vec3(0, 0, -2550));
    win->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    win->setZoom(1);
    auto* actor = isActorCrossLine::create();
    actor->retain();
    actor->setInput(win);
    actor->setColourIndex(0);
    actor->setLineVisible(true);
    // The cursor at world (40, -20): 40 pixels right of and 20 above the
    // focal point (the view-up is -y).
    std::string plane = "{\"nx1\":\"1.000000\",\"ny2\":\"1.000000\",\"nz3\":\"1.000000\","
                        "\"x\":\"40.000000\",\"y\":\"-20.000000\",\"z\":\"0.000000\"}";
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CROSSLINE_MOUSE_POS, plane, win, true);
    d->stepFrames(4);
    const Frame f = readFrame("crossline.png");
    ASSERT_EQ(f.width, kFrameW);
    const int cx = 340, cy = 260;
    // The horizontal line (first direction) in blue, the vertical one in
    // orange, each up to the window's edge and no further.
    for (int x : {cx + 40, cx + 150, 495, cx - 40, cx - 200, 105})
        EXPECT_EQ(ink(f.at(x, cy)), kBlue) << "x " << x;
    for (int y : {cy + 40, cy + 170, 435, cy - 40, cy - 200, 45})
        EXPECT_EQ(ink(f.at(cx, y)), kOrange) << "y " << y;
    EXPECT_NE(ink(f.at(90, cy)), kBlue);  // outside the window
    // The gap: nothing within 28 pixels of the point, the lines from 32 on.
    for (int step : {0, 5, 15, 28}) {
        EXPECT_EQ(ink(f.at(cx + step, cy)), kBlack) << step;
        EXPECT_EQ(ink(f.at(cx - step, cy)), kBlack) << step;
        EXPECT_EQ(ink(f.at(cx, cy + step)), kBlack) << step;
        EXPECT_EQ(ink(f.at(cx, cy - step)), kBlack) << step;
    }
    EXPECT_EQ(ink(f.at(cx + 32, cy)), kBlue);
    EXPECT_EQ(ink(f.at(cx, cy - 32)), kOrange);
    // Four pixels wide.
    EXPECT_EQ(ink(f.at(cx + 100, cy + 1)), kBlue);
    EXPECT_EQ(ink(f.at(cx + 100, cy + 4)), kBlack);

    // Half a second of frames later they are gone.
    d->stepFrames(40);
    const Frame later = readFrame("crossline_gone.png");
    EXPECT_EQ(ink(later.at(cx + 100, cy)), kBlack);
    EXPECT_EQ(ink(later.at(cx, cy + 100)), kBlack);

    actor->cleanup();
    actor->release();
    d->replaceScene(cocos2d::Scene::create());
    d->stepFrames(2);
}

// The world rectangle a node covers.
cocos2d::Rect worldBox(cocos2d::Node* node)
{
    const cocos2d::Size size = node->getContentSize();
    const Vec2 a = node->convertToWorldSpace(Vec2(0, 0));
    const Vec2 b = node->convertToWorldSpace(Vec2(size.width, size.height));
    return cocos2d::Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

int lightPixels(const Frame& f, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += f.at(x, y)[0] > 200 && f.at(x, y)[1] > 200 && f.at(x, y)[2] > 200;
    return n;
}

TEST(OverlayScreen, CornerTextsEdgeLettersAndCineButtonsLieInsideTheWindow)
{
    auto* d = cocos2d::Director::getInstance();
    auto* scene = cocos2d::Scene::create();
    d->replaceScene(scene);
    d->stepFrames(4);
    auto* win = TestWindow::create();
    win->setPosition(Vec2(100, 60));
    win->setContentSize(cocos2d::Size(440, 360));
    // The corner and edge texts are placed by their relative layout
    // parameters.
    win->setLayoutType(cocos2d::ui::Layout::Type::RELATIVE);
    scene->addChild(win);
    auto* overlay = isActorOverlay::create();
    overlay->retain();
    overlay->setInput(win);
    overlay->addTopLeftText("DOE^JOHN");
    overlay->addRow(isActorOverlay::kTopLeft);
    overlay->addTopLeftText("Study 42");
    overlay->addBottomLeftText("W 400 L 40");
    overlay->addTopRightText("CT");
    overlay->addRow(isActorOverlay::kTopRight);
    isNodeOverlaySprite* play = overlay->addPlayButton();
    play->setButton("imageSDK/play.png", "imageSDK/play.png", NOTIFY_CINE_STATE, "");
    overlay->setEdgeTexts("A", "P", "R", "L");
    overlay->updateLayout();
    EXPECT_EQ(overlay->getFontSize(), 15);
    d->stepFrames(4);
    const Frame f = readFrame("overlay.png");
    ASSERT_EQ(f.width, kFrameW);
    const cocos2d::Rect inside(100, 60, 440, 360);
    std::vector<cocos2d::Node*> shown;
    for (isNodeOverlay* item : overlay->getItems())
        shown.push_back(dynamic_cast<cocos2d::Node*>(item));
    for (int e = 0; e < 4; ++e)
        shown.push_back(overlay->getEdgeText(e));
    for (cocos2d::Node* node : shown) {
        const cocos2d::Rect box = worldBox(node);
        SCOPED_TRACE(testing::Message() << box.origin.x << "," << box.origin.y << " " << box.size.width << "x"
                                        << box.size.height);
        EXPECT_GT(box.size.width, 0);
        EXPECT_GE(box.getMinX(), inside.getMinX() - 0.5f);
        EXPECT_LE(box.getMaxX(), inside.getMaxX() + 0.5f);
        EXPECT_GE(box.getMinY(), inside.getMinY() - 0.5f);
        EXPECT_LE(box.getMaxY(), inside.getMaxY() + 0.5f);
    }
    // Ink where the corners and edges are, none outside the window.
    EXPECT_GT(lightPixels(f, 100, 380, 270, 420), 20);  // top left
    EXPECT_GT(lightPixels(f, 100, 60, 270, 100), 20);   // bottom left
    EXPECT_GT(lightPixels(f, 400, 360, 540, 420), 20);  // top right and the button
    EXPECT_GT(lightPixels(f, 300, 395, 340, 420), 5);   // A
    EXPECT_GT(lightPixels(f, 300, 60, 340, 85), 5);     // P
    EXPECT_GT(lightPixels(f, 100, 220, 125, 260), 5);   // R
    EXPECT_GT(lightPixels(f, 515, 220, 540, 260), 5);   // L
    EXPECT_EQ(lightPixels(f, 0, 0, 100, kFrameH), 0);

    overlay->clear();
    overlay->cleanup();
    overlay->release();
    d->replaceScene(cocos2d::Scene::create());
    d->stepFrames(2);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("cross lines", kFrameW, kFrameH));
    return RUN_ALL_TESTS();
}

// The volume viewer drawn by real GL (Mesa under Xvfb) with the real
// renderer: the orientation phantom in maximum-intensity mode from each
// standard direction. Its three marker cubes must land on the sides a
// radiologist expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isActorVR.h"
#include "imaging/volume/isVRPresetData.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "recording_renderer.h"
#include "screen_support.h"
#include "viewing_support.h"

using cocos2d::Vec2;
using isImageSDK::isViewerVR;
using NSUI::NSNotificationData;

namespace {

constexpr int kFrameW = 960, kFrameH = 640;
constexpr int kCell = 256;

// Maximum intensity through the window of the preset's two points: values
// 50..550, so the markers show at grey 229.5 (the cube of 500 at +x),
// 127.5 (300 at +y) and 76.5 (200 at +z); the sphere (100) at 25.5.
isImageSDK::isVRPresetData mipPreset()
{
    isImageSDK::isVRPresetData preset;
    preset.vrtype = 2;
    preset.num = 2;
    const float values[2] = {50, 550};
    for (int k = 0; k < 2; ++k) {
        preset.points[k][0] = preset.points[k][1] = preset.points[k][2] = float(k);
        preset.points[k][3] = float(k);
        preset.points[k][4] = values[k];
    }
    std::snprintf(preset.name, sizeof(preset.name), "%s", "MIP");
    return preset;
}

struct Centroid {
    int count = 0;
    double x = 0, y = 0;  // window convention: from the left and from the bottom
};

// Centroid of the pixels of the cell (width x height at the frame's
// bottom-left) whose grey lies within 4 of level (the blended edges between
// a cube and its surroundings stay out).
Centroid centroidOf(const viewing::Frame& f, int level, int width = kCell, int height = kCell)
{
    Centroid c;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = f.at(x, y);
            if (std::abs(int(p[0]) - level) <= 4 && std::abs(int(p[1]) - level) <= 4) {
                ++c.count;
                c.x += x;
                c.y += y;
            }
        }
    if (c.count > 0) {
        c.x /= c.count;
        c.y /= c.count;
    }
    return c;
}

class VolumeScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        renderer.install();
        scene = cocos2d::Scene::create();
        auto* d = cocos2d::Director::getInstance();
        if (d->getRunningScene())
            d->replaceScene(scene);
        else
            d->runWithScene(scene);
        viewer = isViewerVR::create();
        viewer->retain();
        viewer->setPosition(Vec2(0, 0));
        viewer->setContentSize(cocos2d::Size(kCell, kCell));
        scene->addChild(viewer);
        d->stepFrames(40);  // past the centre's first dispatch
        phantom = viewing::makeOrientationPhantom(false);
        viewer->setImageData(phantom);
        ASSERT_NE(viewer->getActor(), nullptr);
        const isImageSDK::isVRPresetData preset = mipPreset();
        auto* data = NSNotificationData::create();
        data->setBuffer(const_cast<isImageSDK::isVRPresetData*>(&preset));
        viewer->onCommand(NOTIFY_VR_PRESET_SELECTED, data, nullptr);
        settle();
    }
    void TearDown() override
    {
        viewer->removeFromParent();
        viewer->release();
        phantom->release();
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        cocos2d::Director::getInstance()->stepFrames(2);
        renderer.uninstall();
    }
    // Steps frames until the condition holds; false after 30,000 frames
    // (a minute at least).
    static bool stepUntil(const std::function<bool()>& condition)
    {
        return testsupport::stepUntil(condition, 30000, 2);
    }
    // Until the engine has shown a picture of the renderer's newest state
    // (every command applied first).
    void settle()
    {
        isImageSDK::MedicalViewNode* bridge = viewer->getActor()->getVRView()->getBridge();
        ASSERT_NE(bridge, nullptr);
        ASSERT_TRUE(stepUntil([&] { return bridge->pendingCommandCount() == 0 && bridge->pendingJobCount() == 0; }));
        const uint32_t newest = renderer.GetRenderGeneration(bridge->getViewId());
        ASSERT_TRUE(stepUntil([&] { return bridge->getDeliveredGeneration() >= newest; }))
            << "no picture of generation " << newest;
        cocos2d::Director::getInstance()->stepFrames(2);
    }
    viewing::Frame show(int direction)
    {
        auto* data = NSNotificationData::create();
        data->intValue = direction;
        viewer->onCommand(NOTIFY_VR_ORIENTATION, data, nullptr);
        settle();
        return viewing::readFrame("vr_direction_" + std::to_string(direction) + ".png");
    }

    vrtest::RecordingRenderer renderer;
    cocos2d::Scene* scene = nullptr;
    isViewerVR* viewer = nullptr;
    isImageSDK::isImageData* phantom = nullptr;
};

}  // namespace

// Where each marker's centroid lies, relative to the centre of the cell:
// +1 right (or top), -1 left (or bottom), 0 on the centre (the marker lies
// on the line of sight through the centre). The viewer's world has x
// towards the patient's left, y towards the head and z anterior, so the
// phantom's cubes at +x, +y and +z mark the patient's left, head and front.
TEST_F(VolumeScreen, MarkersLieOnTheExpectedSides)
{
    struct Side {
        int x, y;
    };
    struct Case {
        int direction;
        Side left, superior, anterior;
    };
    const Case cases[] = {
        // above the head: anterior up, patient's left on the left
        {1, {-1, 0}, {0, 0}, {0, 1}},
        // below the feet: anterior up, patient's right on the left
        {2, {1, 0}, {0, 0}, {0, 1}},
        // the front: superior up, patient's right on the left
        {3, {1, 0}, {0, 1}, {0, 0}},
        // the back: superior up, patient's left on the left
        {4, {-1, 0}, {0, 1}, {0, 0}},
        // the patient's right: superior up, posterior on the left
        {5, {0, 0}, {0, 1}, {1, 0}},
        // the patient's left: superior up, anterior on the left
        {6, {0, 0}, {0, 1}, {-1, 0}},
    };
    const double mid = (kCell - 1) / 2.0;
    // The markers' centres lie 24 mm from the centre: 24 / 63 of the
    // cell's height from its middle once the volume fills the cell.
    const double offset = 24.0 / 63.0 * kCell;
    for (const Case& c : cases) {
        SCOPED_TRACE("direction " + std::to_string(c.direction));
        const viewing::Frame f = show(c.direction);
        ASSERT_EQ(f.width, kFrameW);
        ASSERT_EQ(f.height, kFrameH);
        const struct {
            const char* name;
            int level;
            Side side;
        } markers[] = {{"left", 229, c.left}, {"superior", 127, c.superior}, {"anterior", 76, c.anterior}};
        for (const auto& m : markers) {
            const Centroid at = centroidOf(f, m.level);
            ASSERT_GT(at.count, 50) << m.name << " marker not seen";
            EXPECT_NEAR(at.x, mid + m.side.x * offset, 4.0) << m.name << " marker, x";
            EXPECT_NEAR(at.y, mid + m.side.y * offset, 4.0) << m.name << " marker, y";
        }
    }
}

// From the back the picture is the mirror image of the front one: the same
// framing, turned half a turn.
TEST_F(VolumeScreen, BackIsTheMirrorOfTheFront)
{
    const viewing::Frame front = show(3);
    const viewing::Frame back = show(4);
    int worst = 0;
    for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x)
            for (int ch = 0; ch < 3; ++ch)
                worst = std::max(worst, std::abs(int(back.at(x, y)[ch]) - int(front.at(kCell - 1 - x, y)[ch])));
    EXPECT_LE(worst, 1);
}

// A wide, low view (the cell of a new layout): the picture is drawn over
// the whole view at the scale of the window's camera. First straight after
// the resize, which keeps the camera's zoom (63 mm in 256 pixels), so the
// superior marker lies above the view; then with the front view fitted to
// the new height (63 mm in 160 pixels).
TEST_F(VolumeScreen, AWideViewShowsThePictureAtTheCamerasScale)
{
    constexpr int kWide = 512, kLow = 160;
    viewer->setContentSize(cocos2d::Size(kWide, kLow));
    settle();
    const struct {
        const char* what;
        double pixelsPerMm;
        bool superiorShown;
    } cases[] = {{"resized", kCell / 63.0, false}, {"front view refitted", kLow / 63.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const viewing::Frame f = c.superiorShown ? show(3) : viewing::readFrame("vr_wide_resized.png");
        ASSERT_EQ(f.width, kFrameW);
        const double midX = (kWide - 1) / 2.0, midY = (kLow - 1) / 2.0;
        const double offset = 24.0 * c.pixelsPerMm;
        const Centroid left = centroidOf(f, 229, kWide, kLow);
        ASSERT_GT(left.count, 50) << "left marker not seen";
        EXPECT_NEAR(left.x, midX + offset, 4.0) << "left marker, x";
        EXPECT_NEAR(left.y, midY, 4.0) << "left marker, y";
        const Centroid anterior = centroidOf(f, 76, kWide, kLow);
        ASSERT_GT(anterior.count, 50) << "anterior marker not seen";
        EXPECT_NEAR(anterior.x, midX, 4.0) << "anterior marker, x";
        EXPECT_NEAR(anterior.y, midY, 4.0) << "anterior marker, y";
        const Centroid superior = centroidOf(f, 127, kWide, kLow);
        if (c.superiorShown) {
            ASSERT_GT(superior.count, 50) << "superior marker not seen";
            EXPECT_NEAR(superior.x, midX, 4.0) << "superior marker, x";
            EXPECT_NEAR(superior.y, midY + offset, 4.0) << "superior marker, y";
        } else {
            EXPECT_LT(superior.count, 10) << "superior marker above the view";
        }
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("volume viewer", kFrameW, kFrameH));
    return RUN_ALL_TESTS();
}

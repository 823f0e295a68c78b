// Render windows drawn by real GL (Mesa under Xvfb): windows side by side,
// backgrounds, and slices of the processor image node against numpy
// references (tests/viewing_support/reference.py) at one texel per pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isClut.h"
#include "imaging/render/isRenderWindow.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "screen_support.h"
#include "viewing_support.h"

using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

constexpr int kFrameW = 960, kFrameH = 640;

using viewing::Frame;

Frame readFrame()
{
    return viewing::readFrame("render_window.png");
}

bool near(const unsigned char* p, int r, int g, int b, int tol = 2)
{
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = cocos2d::Scene::create();
        auto* d = cocos2d::Director::getInstance();
        if (d->getRunningScene())
            d->replaceScene(scene);
        else
            d->runWithScene(scene);
        d->stepFrames(2);
    }
    void TearDown() override
    {
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        cocos2d::Director::getInstance()->stepFrames(2);
        for (isSliceInfo* s : slices)
            isSliceInfo::freeWithPixels(s);
        slices.clear();
    }
    TestWindow* window(float x, float y, float w, float h)
    {
        auto* win = TestWindow::create();
        win->setPosition(Vec2(x, y));
        win->setContentSize(cocos2d::Size(w, h));
        scene->addChild(win);
        return win;
    }
    // A window of w x h at the bottom-left corner showing the slice at one
    // texel per screen pixel, the focal point on the slice centre.
    isNodeImage* showSlice(isSliceInfo* slice, int w, int h, TestWindow** out = nullptr)
    {
        slices.push_back(slice);
        TestWindow* win = window(0, 0, float(w), float(h));
        auto* node = isNodeImage::create();
        clut = isClut::create();
        node->setClut(clut);
        node->setNotificationTarget(win);
        win->addSceneNode(node);
        node->setSliceInfo(slice);
        cocos2d::Mat4 centre;
        slice->getCenterMatrix(centre);
        const Vec3 focal(centre.m[12], centre.m[13], centre.m[14]);
        win->setCameraPosition(focal - Vec3(0, 0, 2550));
        win->setCameraLookAt(focal, Vec3(0, -1, 0));
        if (out)
            *out = win;
        return node;
    }
    static void draw() { cocos2d::Director::getInstance()->stepFrames(2); }
    cocos2d::Scene* scene = nullptr;
    isClut* clut = nullptr;
    std::vector<isSliceInfo*> slices;
};

// Red of the window's pixels (x, row from the top of a window of height h
// at the frame's bottom-left corner).
int redAt(const Frame& f, int x, int rowFromTop, int h)
{
    return f.at(x, h - 1 - rowFromTop)[0];
}

TEST_F(ScreenTest, WindowsSideBySideDrawOnlyTheirOwnSceneAndLaterNodesCoverThem)
{
    // Grey behind everything, so that a black background shows its edges.
    scene->addChild(cocos2d::LayerColor::create(cocos2d::Color4B(128, 128, 128, 255)));
    TestWindow* a = window(20, 20, 440, 600);
    TestWindow* b = window(500, 20, 440, 600);
    b->setWhiteBackground(true);
    ASSERT_EQ(a->getMainCamera()->getCameraFlag(), 2);
    ASSERT_EQ(b->getMainCamera()->getCameraFlag(), 4);
    for (TestWindow* w : {a, b}) {
        w->setCameraPosition(Vec3(0, 0, -2550));
        w->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    }
    // One quad at the world origin in each, 40 x 40 mm around it, drawn
    // with the depth test as the image nodes are.
    auto quad = [](const cocos2d::Color3B& colour) {
        auto* q = isNodeSprite::create();
        q->setTexture("imageSDK/white22.png");
        cocos2d::Mat4 m;
        cocos2d::Mat4::createTranslation(-20, -20, 0, &m);
        q->setMatrix(m);
        q->setScale(40.0f / 22, 40.0f / 22);
        q->setColor(colour);
        return q;
    };
    a->addSceneNode(quad(cocos2d::Color3B(255, 0, 0)));
    b->addSceneNode(quad(cocos2d::Color3B(0, 255, 0)));
    // Added after both windows, as a popup would be: a layer and a label.
    auto* band = cocos2d::LayerColor::create(cocos2d::Color4B(0, 0, 255, 255), 700, 6);
    band->setPosition(Vec2(100, 317));
    scene->addChild(band);
    auto* label = cocos2d::Label::createWithSystemFont("MENU", "", 40);
    label->setColor(cocos2d::Color3B(255, 255, 0));
    label->setPosition(Vec2(720, 300));
    scene->addChild(label);
    draw();
    Frame f = readFrame();
    ASSERT_EQ(f.width, kFrameW);
    // Centres: (240, 320) and (720, 320).
    EXPECT_TRUE(near(f.at(240, 330), 255, 0, 0)) << "window 1 lost its quad";
    EXPECT_TRUE(near(f.at(250, 300), 255, 0, 0));
    EXPECT_TRUE(near(f.at(720, 335), 0, 255, 0)) << "window 2 lost its quad";
    EXPECT_TRUE(near(f.at(240, 319), 0, 0, 255)) << "the later layer is under window 1's scene";
    EXPECT_TRUE(near(f.at(600, 319), 0, 0, 255)) << "the later layer is under window 2's background";
    // The label's yellow glyphs lie over window 2's quad and background.
    int yellow = 0;
    for (int y = 285; y < 315; ++y)
        for (int x = 680; x < 760; ++x)
            yellow += near(f.at(x, y), 255, 255, 0, 60) ? 1 : 0;
    EXPECT_GT(yellow, 30);
    // Each background covers exactly its rectangle: the inner corners are
    // its colour, the pixels just outside are the scene's grey.
    for (auto corner : {std::make_pair(20, 20), std::make_pair(459, 20), std::make_pair(20, 619),
                        std::make_pair(459, 619)})
        EXPECT_TRUE(near(f.at(corner.first, corner.second), 0, 0, 0)) << corner.first << "," << corner.second;
    for (auto corner : {std::make_pair(500, 20), std::make_pair(939, 20), std::make_pair(500, 619),
                        std::make_pair(939, 619)})
        EXPECT_TRUE(near(f.at(corner.first, corner.second), 255, 255, 255)) << corner.first << "," << corner.second;
    for (auto outside : {std::make_pair(19, 20), std::make_pair(460, 20), std::make_pair(20, 19),
                         std::make_pair(459, 620), std::make_pair(499, 20), std::make_pair(940, 20),
                         std::make_pair(500, 19), std::make_pair(939, 620)})
        EXPECT_TRUE(near(f.at(outside.first, outside.second), 128, 128, 128)) << outside.first << ","
                                                                                 << outside.second;
    // Nothing green in window 1, nothing red in window 2.
    int foreign = 0;
    for (int y = 20; y < 620; y += 2) {
        for (int x = 20; x < 460; x += 2)
            foreign += near(f.at(x, y), 0, 255, 0, 40) ? 1 : 0;
        for (int x = 500; x < 940; x += 2)
            foreign += near(f.at(x, y), 255, 0, 0, 40) ? 1 : 0;
    }
    EXPECT_EQ(foreign, 0);

    // A hidden scene: the background in front, the quad gone, the node kept.
    b->setVisible(false);
    draw();
    f = readFrame();
    EXPECT_TRUE(near(f.at(720, 335), 255, 255, 255));
    EXPECT_TRUE(near(f.at(240, 330), 255, 0, 0));
    b->setVisible(true);
    draw();
    f = readFrame();
    EXPECT_TRUE(near(f.at(720, 335), 0, 255, 0));
}

// Runs reference.py for the cases; the pictures by case name.
std::vector<std::vector<unsigned char>> references(const std::string& dir, const std::vector<std::string>& cases)
{
    std::vector<std::string> argv = {testsupport::dataPython(), viewing::referenceScript(), "ramp", dir};
    argv.insert(argv.end(), cases.begin(), cases.end());
    auto r = testsupport::runProcess(argv, {});
    EXPECT_TRUE(r.ok()) << r.output;
    std::vector<std::vector<unsigned char>> out;
    for (std::string c : cases) {
        std::replace(c.begin(), c.end(), ':', '_');
        std::ifstream in(dir + "/" + c + ".rgb", std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST_F(ScreenTest, RampSlicesMatchTheNumpyWindowAtOneTexelPerPixel)
{
    constexpr int W = 512, H = 512;
    struct Case {
        int type;
        const char* name;
    };
    const Case types[] = {{viewing::kInt16, "int16"}, {viewing::kUint16, "uint16"}, {viewing::kUint8, "uint8"},
                          {viewing::kFloat, "float"}, {viewing::kRgb, "rgb"}};
    std::vector<std::string> cases;
    for (const Case& t : types)
        for (int curve = 0; curve < (t.type == viewing::kRgb ? 1 : 3); ++curve)
            cases.push_back(std::string(t.name) + ":512:512:400:40:" + std::to_string(curve));
    testsupport::ScratchDir dir("ramp_ref");
    auto expected = references(dir.path(), cases);

    size_t k = 0;
    for (const Case& t : types) {
        isNodeImage* node = showSlice(viewing::makeRampSlice(t.type, W, H), W, H);
        for (int curve = 0; curve < (t.type == viewing::kRgb ? 1 : 3); ++curve, ++k) {
            SCOPED_TRACE(cases[k]);
            clut->setDataType(t.type);
            clut->setWindow(400, 40);
            clut->setWindowFunction(curve);
            node->windowChanged();
            draw();
            Frame f = readFrame();
            const auto& ref = expected[k];
            ASSERT_EQ(ref.size(), size_t(W * H * 3));
            int wrong = 0, shown = 0;
            for (int row = 1; row < H - 1; ++row) {
                for (int x = 1; x < W - 1; ++x) {
                    const unsigned char* p = f.at(x, H - 1 - row);
                    const unsigned char* e = &ref[(size_t(row) * W + size_t(x)) * 3];
                    if (std::abs(p[0] - e[0]) > 1 || std::abs(p[1] - e[1]) > 1 || std::abs(p[2] - e[2]) > 1) {
                        if (wrong < 5)
                            ADD_FAILURE() << "pixel " << x << "," << row << " is " << int(p[0]) << "," << int(p[1])
                                          << "," << int(p[2]) << " not " << int(e[0]) << "," << int(e[1]) << ","
                                          << int(e[2]);
                        ++wrong;
                    }
                    shown += p[0] > 0 && p[0] < 255 ? 1 : 0;
                }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(shown, 1000) << "hardly any grey: the window shows no ramp";
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ScreenTest, CheckerboardStaysExactAndFlipsMirrorThePicture)
{
    showSlice(viewing::makeCheckerboardSlice(64, 64), 64, 64);
    draw();
    Frame f = readFrame();
    int wrong = 0;
    for (int row = 0; row < 64; ++row)
        for (int x = 0; x < 64; ++x)
            wrong += std::abs(redAt(f, x, row, 64) - (((x + row) % 2) ? 255 : 0)) > 1 ? 1 : 0;
    EXPECT_EQ(wrong, 0) << "texels are not centred on their pixels";

    TearDown();
    SetUp();
    constexpr int W = 256, H = 200;
    TestWindow* win = nullptr;
    showSlice(viewing::makeRampSlice(viewing::kUint8, W, H), W, H, &win);
    draw();
    const Frame before = readFrame();
    win->flipHorizontal();
    draw();
    const Frame mirrored = readFrame();
    win->flipHorizontal();
    win->flipVertical();
    draw();
    const Frame upsideDown = readFrame();
    // The window's red channel, row 0 first, for numpy.
    testsupport::ScratchDir dir("flips");
    auto dump = [&](const Frame& f, const std::string& name) {
        std::vector<unsigned char> grey(size_t(W) * H);
        for (int row = 0; row < H; ++row)
            for (int x = 0; x < W; ++x)
                grey[size_t(row) * W + size_t(x)] = static_cast<unsigned char>(redAt(f, x, row, H));
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(grey.data()),
                                                          std::streamsize(grey.size()));
        return dir / name;
    };
    auto r = testsupport::runProcess({testsupport::dataPython(), viewing::referenceScript(), "flips", std::to_string(W),
                                      std::to_string(H), dump(before, "before"), dump(mirrored, "mirrored"),
                                      dump(upsideDown, "upside_down")},
                                     {});
    ASSERT_TRUE(r.ok()) << r.output;
    int lr = -1, ud = -1;
    std::sscanf(r.output.c_str(), "fliplr %d flipud %d", &lr, &ud);
    EXPECT_LE(lr, 1) << "flipHorizontal is not fliplr";
    EXPECT_LE(ud, 1) << "flipVertical is not flipud";
    EXPECT_GE(lr, 0);
    EXPECT_GE(ud, 0);
    int grey = 0;
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x)
            grey += redAt(before, x, row, H) == (x + row) / 4 % 256 ? 1 : 0;
    EXPECT_EQ(grey, W * H) << "row 0 is not at the top";
}

TEST_F(ScreenTest, DownsampledSliceKeepsItsCornersWithinOnePixel)
{
    auto bounds = [](const Frame& f, int w, int h) {
        int x0 = w, x1 = -1, y0 = h, y1 = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (f.at(x, y)[0] > 128) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        return std::vector<int>{x0, x1, y0, y1};
    };
    std::vector<int> boxes[2];
    for (int pass = 0; pass < 2; ++pass) {
        cocos2d::Configuration::getInstance()->setMaxTextureSizeOverride(pass == 0 ? 0 : 4096);
        auto* slice = viewing::makeRampSlice(viewing::kUint8, 4096, 4096);
        std::fill_n(static_cast<unsigned char*>(slice->pixels), size_t(4096) * 4096, 200);
        TestWindow* win = nullptr;
        isNodeImage* node = showSlice(slice, 512, 512, &win);
        win->setZoom(10);  // 5120 mm across the window
        draw();
        EXPECT_EQ(node->getTexture()->getPixelsWide(), pass == 0 ? 4096 : 2048);
        boxes[pass] = bounds(readFrame(), 512, 512);
        TearDown();
        SetUp();
    }
    cocos2d::Configuration::getInstance()->setMaxTextureSizeOverride(0);
    ASSERT_GT(boxes[0][1], boxes[0][0]);
    EXPECT_NEAR(boxes[0][1] - boxes[0][0], 410, 2);  // 4096 mm at 10 mm per pixel
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(boxes[0][i] - boxes[1][i]), 1) << "edge " << i;
}

// The interactive window arranges nothing by its layout type, yet places
// the overlay's corner columns and edge letters by their alignment; the
// letters come from its own camera.
class OverlayWindow : public isRenderWindow {
public:
    static OverlayWindow* create()
    {
        auto* w = new OverlayWindow();
        if (w->init()) {
            w->autorelease();
            return w;
        }
        delete w;
        return nullptr;
    }
};

int lightPixels(const Frame& f, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += f.at(x, y)[0] > 200 && f.at(x, y)[1] > 200 && f.at(x, y)[2] > 200;
    return n;
}

TEST_F(ScreenTest, InteractiveWindowShowsCornerTextsAndEdgeLettersInPlace)
{
    auto* win = OverlayWindow::create();
    win->setPosition(Vec2(100, 60));
    win->setContentSize(cocos2d::Size(600, 480));
    scene->addChild(win);
    auto* overlay = isActorOverlay::create();
    overlay->retain();
    overlay->setInput(win);
    overlay->addTopLeftText("DOE^JOHN");
    overlay->addRow(isActorOverlay::kTopLeft);
    overlay->addTopLeftText("Study 42");
    overlay->addBottomLeftText("W 400 L 40");
    overlay->addTopRightText("CT");
    overlay->updateLayout();

    // Head first: world x = patient left, y = head, -z = back. Seen from
    // the front, head up: S at the top, L on the right.
    auto* data = isImageData::create();
    const int32_t dims[3] = {4, 4, 4};
    const float spacing[3] = {1, 1, 1};
    ASSERT_TRUE(data->initVolume(dims, spacing, 1, 0, 2, cocos2d::Mat4::IDENTITY));
    win->setImageData(data);
    win->setCameraPosition(Vec3(0, 0, 500));
    win->setCameraLookAt(Vec3::ZERO, Vec3(0, 1, 0));
    cocos2d::Director::getInstance()->stepFrames(40);  // past the centre's first dispatch
    const Frame f = readFrame();
    EXPECT_EQ(f.width, kFrameW);
    EXPECT_NE(overlay->getEdgeText(0), nullptr);

    // Window: x 100..700, y 60..540.
    EXPECT_GT(lightPixels(f, 100, 490, 300, 540), 20);  // top left, two rows
    EXPECT_GT(lightPixels(f, 100, 60, 300, 100), 20);   // bottom left
    EXPECT_GT(lightPixels(f, 600, 510, 700, 540), 5);   // top right
    EXPECT_GT(lightPixels(f, 380, 515, 420, 540), 5);   // S, top centre
    EXPECT_GT(lightPixels(f, 380, 60, 420, 85), 5);     // I, bottom centre
    EXPECT_GT(lightPixels(f, 100, 280, 125, 320), 5);   // R, left middle
    EXPECT_GT(lightPixels(f, 675, 280, 700, 320), 5);   // L, right middle
    // Nothing piles up at the window's origin beyond the bottom-left text,
    // and nothing outside the window.
    EXPECT_EQ(lightPixels(f, 300, 100, 600, 280), 0);
    EXPECT_EQ(lightPixels(f, 0, 0, 100, kFrameH), 0);

    overlay->clear();
    overlay->cleanup();
    overlay->release();
    win->setImageData(nullptr);
    data->release();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("render windows", kFrameW, kFrameH));
    return RUN_ALL_TESTS();
}

// The shader image node drawn by real GL (Mesa under Xvfb): the same ramp
// slices as the processor node at one texel per pixel, the precision of
// magnified 16-bit values, the slow-frame rule, the texture-size limit and
// a program that does not build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "cocos2d.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "screen_support.h"
#include "viewing_support.h"
#include "volume_fixtures.h"
#include "child_process.h"

using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

constexpr int kFrameW = 960, kFrameH = 640;

using viewing::Frame;

using viewing::readFrame;

// Writes the frame as a PNG (to look at), "" on failure.
std::string savePng(const Frame& f, const std::string& name)
{
    const std::string path = std::string("/tmp/") + name + ".png";
    auto* img = new cocos2d::Image();
    std::vector<unsigned char> copy = f.rgba;
    bool ok = img->initWithRawData(copy.data(), ssize_t(copy.size()), f.width, f.height, 8) &&
              img->saveToFile(path, false);
    delete img;
    return ok ? path : std::string();
}

class ShaderScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        isNodeImageByShader::setShaderEnabled(true);
        cocos2d::Configuration::getInstance()->setMaxTextureSizeOverride(0);
        scene = cocos2d::Scene::create();
        auto* d = cocos2d::Director::getInstance();
        d->setFixedDeltaTime(1.0f / 60);
        if (d->getRunningScene())
            d->replaceScene(scene);
        else
            d->runWithScene(scene);
        d->stepFrames(2);
    }
    void TearDown() override
    {
        auto* d = cocos2d::Director::getInstance();
        d->setFixedDeltaTime(1.0f / 60);
        d->replaceScene(cocos2d::Scene::create());
        d->stepFrames(2);
        for (isSliceInfo* s : slices)
            isSliceInfo::freeWithPixels(s);
        slices.clear();
        isNodeImageByShader::setShaderEnabled(true);
        cocos2d::Configuration::getInstance()->setMaxTextureSizeOverride(0);
    }
    // A window of w x h at (x, 0) showing the node's slice at one screen
    // pixel per millimetre, the focal point on the slice centre.
    TestWindow* show(isNodeImage* node, isSliceInfo* slice, isClut* table, float x, int w, int h)
    {
        auto* win = TestWindow::create();
        win->setPosition(Vec2(x, 0));
        win->setContentSize(cocos2d::Size(float(w), float(h)));
        scene->addChild(win);
        node->setClut(table);
        node->setNotificationTarget(win);
        win->addSceneNode(node);
        node->setSliceInfo(slice);
        aim(win, slice);
        return win;
    }
    // The window's camera at one screen pixel per millimetre, the focal
    // point on the slice centre.
    static void aim(TestWindow* win, isSliceInfo* slice)
    {
        cocos2d::Mat4 centre;
        slice->getCenterMatrix(centre);
        const Vec3 focal(centre.m[12], centre.m[13], centre.m[14]);
        win->setCameraPosition(focal - Vec3(0, 0, 2550));
        win->setCameraLookAt(focal, Vec3(0, -1, 0));
    }
    isSliceInfo* keep(isSliceInfo* s)
    {
        slices.push_back(s);
        return s;
    }
    static void draw(int frames = 2) { cocos2d::Director::getInstance()->stepFrames(frames); }
    cocos2d::Scene* scene = nullptr;
    std::vector<isSliceInfo*> slices;
};

// Grey levels the program's picture at (x, y) may differ from the processor's
// drawn at (x + offset, y). Both round the same curve to 8 bits, which
// leaves one level. A log curve is steep near the window edge it starts
// from: there a value step of the ramp moves the processor's picture by
// more than 8 levels between neighbours, and the two paths may round a
// sampled value apart by one more. Everywhere else a log curve gets no more
// than a linear one.
int allowedDifference(const Frame& f, int x, int y, int curve, bool rgb)
{
    if (curve == 0 || rgb)
        return 1;
    const int here = f.at(x, y)[0];
    const int steepest = std::max(std::abs(int(f.at(x - 1, y)[0]) - here), std::abs(int(f.at(x + 1, y)[0]) - here));
    return steepest > 8 ? 2 : 1;
}

isSliceInfo* uint16Row(const std::vector<uint16_t>& values, float spacing)
{
    auto* s = new isSliceInfo();
    s->width = int(values.size());
    s->height = 1;
    s->pixelType = 3;
    s->spacingX = s->spacingY = spacing;
    s->pixelBytes = values.size() * 2;
    s->pixels = std::malloc(values.size() * 2);
    std::memcpy(s->pixels, values.data(), values.size() * 2);
    return s;
}

TEST_F(ShaderScreenTest, BothPathsDrawTheSameRamp)
{
    constexpr int w = 200, h = 120;
    const struct {
        const char* name;
        int type;
        int width, centre;
    } types[] = {{"uint8", viewing::kUint8, 60, 30},
                 {"int16", viewing::kInt16, 900, -100},
                 {"uint16", viewing::kUint16, 900, 1500},
                 {"float", viewing::kFloat, 900, -100}};
    for (const auto& t : types) {
        for (int curve : {0, 1, 2}) {
            SCOPED_TRACE(std::string(t.name) + " curve " + std::to_string(curve));
            scene->removeAllChildren();
            isSliceInfo* slice = keep(viewing::makeRampSlice(t.type, w, h));
            auto* cpu = isNodeImage::create();
            auto* gpu = isNodeImageByShader::create();
            ASSERT_NE(gpu, nullptr);
            ASSERT_FALSE(gpu->isFallback());
            for (isNodeImage* node : {static_cast<isNodeImage*>(cpu), static_cast<isNodeImage*>(gpu)}) {
                isClut* table = isClut::create();
                table->setDataType(t.type);
                table->setWindow(float(t.width), float(t.centre));
                table->setWindowFunction(curve);
                show(node, slice, table, node == cpu ? 0.0f : 400.0f, w, h);
            }
            draw();
            const Frame f = readFrame();
            ASSERT_EQ(f.width, kFrameW);
            if (t.type == viewing::kInt16 && curve == 0)
                savePng(f, "orvexa_shader_vs_cpu_int16");
            int worst = 0, differing = 0, lit = 0, steep = 0;
            for (int y = 1; y < h - 1; ++y) {
                for (int x = 1; x < w - 1; ++x) {
                    const unsigned char* a = f.at(x, y);
                    const unsigned char* b = f.at(400 + x, y);
                    const int d = std::abs(int(a[0]) - int(b[0]));
                    const int allowed = allowedDifference(f, x, y, curve, false);
                    worst = std::max(worst, d);
                    differing += d > allowed;
                    steep += allowed > 1;
                    lit += a[0] > 0 && a[0] < 255;
                }
            }
            EXPECT_LE(worst, curve == 0 ? 1 : 2);
            EXPECT_EQ(differing, 0);
            EXPECT_LT(steep, (w - 2) * (h - 2) / 4) << "the two-level allowance must stay at the edges";
            EXPECT_GT(lit, w * h / 4) << "the ramp does not cross the window";
            // The program drew with the window as uniforms.
            cocos2d::GLProgramState* state = gpu->getGLProgramState();
            const isShaderWindow u = isNodeImageByShader::windowUniforms(
                t.type, gpu->getClut()->level, gpu->getClut()->width, curve, gpu->getValueOffset(),
                gpu->getValueScale(), float(w), float(h));
            EXPECT_FLOAT_EQ(state->getUniformFloat("u_wwMin"), u.wwMin);
            EXPECT_FLOAT_EQ(state->getUniformFloat("u_wwMax"), u.wwMax);
            EXPECT_FLOAT_EQ(state->getUniformFloat("u_opacity"), float(curve));
            EXPECT_FLOAT_EQ(state->getUniformFloat("u_pt"), 1);
            EXPECT_FLOAT_EQ(state->getUniformFloat("u_fs"), 0);
            EXPECT_FLOAT_EQ(state->getUniformFloat("u_vw"), float(w));
            EXPECT_FLOAT_EQ(state->getUniformFloat("u_vh"), float(h));
            if (t.type == viewing::kInt16 && curve == 0) {
                EXPECT_FLOAT_EQ(state->getUniformFloat("u_wwMin"), -100 + 32768 - 450);
                EXPECT_FLOAT_EQ(state->getUniformFloat("u_wwLinear"), 255.0f / 900);
            }
        }
    }
}

// A cine stepped to its third frame and then its slice taken again (as a
// window change on the processor or a new plane does) draws the first frame
// again: the picture and the frame the node reports agree.
TEST_F(ShaderScreenTest, ASliceTakenAgainDrawsTheFrameTheNodeReports)
{
    constexpr int w = 40, h = 40;
    isSliceInfo* slice = keep(viewing::makeFramesSlice(w, h, 3));  // frame f holds f * 20 + 10
    auto* cpu = isNodeImage::create();
    auto* gpu = isNodeImageByShader::create();
    ASSERT_NE(gpu, nullptr);
    ASSERT_FALSE(gpu->isFallback());
    TestWindow* windows[2];
    isNodeImage* nodes[2] = {cpu, gpu};
    for (int i = 0; i < 2; ++i) {
        isClut* table = isClut::create();
        table->setDataType(viewing::kUint8);
        table->setWindow(60, 30);
        windows[i] = show(nodes[i], slice, table, i * 200.0f, w, h);
    }
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto grey = [&](int i) {
        draw();
        return int(readFrame().at(i * 200 + w / 2, h / 2)[0]);
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "processor" : "program");
        const int first = grey(i);
        for (int step = 0; step < 2; ++step) {
            centre->postNotificationTo(nullptr, NOTIFY_CINE_NEXT, nullptr, windows[i], false);
            for (int k = 0; k < 4; ++k)
                centre->dispatchNotifications(0);
        }
        ASSERT_EQ(nodes[i]->getFrame(), 2);
        const int third = grey(i);
        ASSERT_GT(std::abs(third - first), 40) << "the frames must look apart";
        nodes[i]->setSliceInfo(slice);
        EXPECT_EQ(nodes[i]->getFrame(), 0);
        EXPECT_LE(std::abs(grey(i) - first), 1) << "the picture is still the third frame's";
    }
}

TEST_F(ShaderScreenTest, OneNodeFollowsItsCurveAndSliceKindFromDrawToDraw)
{
    // The program differs by slice kind and window curve; a node that
    // changes either between draws must draw as a processor node set up
    // that way from the start.
    constexpr int w = 200, h = 120;
    isSliceInfo* grey = keep(viewing::makeRampSlice(viewing::kInt16, w, h));
    isSliceInfo* rgb = keep(viewing::makeRampSlice(viewing::kRgb, w, h));
    auto* gpu = isNodeImageByShader::create();
    ASSERT_NE(gpu, nullptr);
    isClut* gpuTable = isClut::create();
    gpuTable->setDataType(viewing::kInt16);
    gpuTable->setWindow(900, -100);
    show(gpu, grey, gpuTable, 400, w, h);
    const struct {
        const char* name;
        isSliceInfo* slice;
        int curve;
    } steps[] = {{"linear", grey, 0}, {"log", grey, 1}, {"inverse log", grey, 2}, {"rgb", rgb, 1},
                 {"linear again", grey, 0}, {"inverse log again", grey, 2}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A fresh processor node beside it for each step.
        scene->removeChildByTag(7);
        auto* cpu = isNodeImage::create();
        isClut* cpuTable = isClut::create();
        cpuTable->setDataType(viewing::kInt16);
        cpuTable->setWindow(900, -100);
        cpuTable->setWindowFunction(step.curve);
        show(cpu, step.slice, cpuTable, 0, w, h)->setTag(7);
        if (gpu->getSliceInfo() != step.slice)
            gpu->setSliceInfo(step.slice);
        gpuTable->setWindowFunction(step.curve);
        gpu->clutChanged();
        draw();
        const Frame f = readFrame();
        int differing = 0, lit = 0;
        for (int y = 1; y < h - 1; ++y) {
            for (int x = 1; x < w - 1; ++x) {
                const unsigned char* a = f.at(x, y);
                const unsigned char* b = f.at(400 + x, y);
                const int allowed = allowedDifference(f, x, y, step.curve, step.slice == rgb);
                for (int c = 0; c < 3; ++c)
                    differing += std::abs(int(a[c]) - int(b[c])) > allowed;
                lit += a[0] > 0 && a[0] < 255;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(lit, w * h / 4);
        EXPECT_FALSE(gpu->isFallback());
    }
}

// The slice with its columns in reverse order: the same size and kind,
// other values in nearly every pixel.
void mirrorColumns(isSliceInfo* s)
{
    const int type = s->pixelType;
    const int bytes = type == viewing::kRgb ? 3 : type == viewing::kFloat ? 4 : type == viewing::kUint8 ? 1 : 2;
    auto* p = static_cast<unsigned char*>(s->pixels);
    for (int r = 0; r < s->height; ++r)
        for (int c = 0; c < s->width / 2; ++c)
            for (int b = 0; b < bytes; ++b)
                std::swap(p[(size_t(r) * s->width + c) * bytes + b],
                          p[(size_t(r) * s->width + (s->width - 1 - c)) * bytes + b]);
}

TEST_F(ShaderScreenTest, SliceStepsOfOneSizeRefillTheValueTextureInPlace)
{
    // Scrolling a series gives the node slice after slice of one size: the
    // values go into the texture it already has, and the picture is that
    // of the new slice. Another size or kind of texel needs a new texture.
    constexpr int winW = 200, winH = 120;
    const auto ramp = [this](int type, int w, int h, bool mirrored) {
        isSliceInfo* s = keep(viewing::makeRampSlice(type, w, h));
        if (mirrored)
            mirrorColumns(s);
        return s;
    };
    const struct {
        const char* name;
        isSliceInfo* slice;
        int tableType, width, centre;
        bool sameTexture;
    } steps[] = {
        {"int16", ramp(viewing::kInt16, winW, winH, false), viewing::kInt16, 900, -100, false},
        {"int16 mirrored", ramp(viewing::kInt16, winW, winH, true), viewing::kInt16, 900, -100, true},
        {"uint16", ramp(viewing::kUint16, winW, winH, false), viewing::kUint16, 900, 1500, true},
        {"float", ramp(viewing::kFloat, winW, winH, true), viewing::kFloat, 900, -100, true},
        {"int16 smaller", ramp(viewing::kInt16, 160, 100, false), viewing::kInt16, 900, -100, false},
        {"int16 smaller mirrored", ramp(viewing::kInt16, 160, 100, true), viewing::kInt16, 900, -100, true},
        {"rgb", ramp(viewing::kRgb, 160, 100, false), viewing::kInt16, 900, -100, false},
        {"rgb mirrored", ramp(viewing::kRgb, 160, 100, true), viewing::kInt16, 900, -100, true},
    };
    auto* gpu = isNodeImageByShader::create();
    ASSERT_NE(gpu, nullptr);
    isClut* gpuTable = isClut::create();
    TestWindow* gpuWin = nullptr;
    cocos2d::Texture2D* previous = nullptr;
    GLuint previousName = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        gpuTable->setDataType(step.tableType);
        gpuTable->setWindow(float(step.width), float(step.centre));
        if (!gpuWin) {
            gpuWin = show(gpu, step.slice, gpuTable, 400, winW, winH);
        } else {
            gpu->setSliceInfo(step.slice);
            gpu->clutChanged();
            aim(gpuWin, step.slice);
        }
        // A fresh processor node beside it for each step.
        scene->removeChildByTag(7);
        auto* cpu = isNodeImage::create();
        isClut* cpuTable = isClut::create();
        cpuTable->setDataType(step.tableType);
        cpuTable->setWindow(float(step.width), float(step.centre));
        show(cpu, step.slice, cpuTable, 0, winW, winH)->setTag(7);
        draw();

        cocos2d::Texture2D* texture = gpu->getTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->getPixelsWide(), step.slice->width);
        EXPECT_EQ(texture->getPixelsHigh(), step.slice->height);
        if (previous) {
            EXPECT_EQ(texture == previous, step.sameTexture);
            EXPECT_EQ(texture->getName() == previousName, step.sameTexture);
        }
        previous = texture;
        previousName = texture->getName();

        const Frame f = readFrame();
        if (step.slice == steps[1].slice)
            savePng(f, "orvexa_shader_refilled_int16");
        // The slice lies centred in both windows; its border pixels are left
        // out as in the other comparisons.
        const int x0 = (winW - step.slice->width) / 2 + 2, x1 = (winW + step.slice->width) / 2 - 2;
        const int y0 = (winH - step.slice->height) / 2 + 2, y1 = (winH + step.slice->height) / 2 - 2;
        int differing = 0, lit = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const unsigned char* a = f.at(x, y);
                const unsigned char* b = f.at(400 + x, y);
                for (int c = 0; c < 3; ++c)
                    differing += std::abs(int(a[c]) - int(b[c])) > 1;
                lit += a[0] > 0 && a[0] < 255;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(lit, (x1 - x0) * (y1 - y0) / 4) << "the slice does not cross the window";
        EXPECT_FALSE(gpu->isFallback());
    }
}

TEST_F(ShaderScreenTest, RgbSlicesAreShownAsTheyAre)
{
    constexpr int w = 200, h = 120;
    isSliceInfo* slice = keep(viewing::makeRampSlice(viewing::kRgb, w, h));
    auto* cpu = isNodeImage::create();
    auto* gpu = isNodeImageByShader::create();
    ASSERT_NE(gpu, nullptr);
    show(cpu, slice, isClut::create(), 0, w, h);
    show(gpu, slice, isClut::create(), 400, w, h);
    draw();
    const Frame f = readFrame();
    EXPECT_FLOAT_EQ(gpu->getGLProgramState()->getUniformFloat("u_pt"), 2);
    int wrong = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const unsigned char* a = f.at(x, y);
            const unsigned char* b = f.at(400 + x, y);
            const int row = h - 1 - y;
            wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || b[0] != x % 256 || b[1] != row % 256;
        }
    EXPECT_EQ(wrong, 0);
}

// Grey levels of a magnified row, read across the middle of the window.
std::vector<int> rowGreys(const Frame& f, int x0, int count, int y)
{
    std::vector<int> out;
    for (int x = x0; x < x0 + count; ++x)
        out.push_back(f.at(x, y)[0]);
    return out;
}

TEST_F(ShaderScreenTest, MagnifiedValuesAcrossAHighByteChangeStayBetweenTheirTexels)
{
    // 255 and 256 differ in both bytes; at 8 pixels per texel through a
    // window of 4 around them the levels must rise from one to the other.
    isSliceInfo* pair = keep(uint16Row({255, 256}, 8.0f));
    auto* node = isNodeImageByShader::create();
    ASSERT_NE(node, nullptr);
    isClut* table = isClut::create();
    table->setDataType(3);
    table->setWindow(4, 255.5f);
    show(node, pair, table, 0, 16, 8);
    draw();
    Frame f = readFrame();
    // Grey levels of the texels, (v - lower) * 255 / width truncated, with
    // the window as the table holds it (integers under its 8-bit kind).
    const double lower = double(table->level) - double(table->width) / 2;
    const int low = int((255 - lower) * 255 / table->width), high = int((256 - lower) * 255 / table->width);
    ASSERT_LT(low, high);
    std::vector<int> greys = rowGreys(f, 0, 16, 4);
    for (size_t i = 0; i < greys.size(); ++i) {
        EXPECT_GE(greys[i], low) << i;
        EXPECT_LE(greys[i], high) << i;
        if (i > 0) {
            EXPECT_GE(greys[i], greys[i - 1]) << i;
        }
    }
    EXPECT_EQ(greys.front(), low);
    EXPECT_EQ(greys.back(), high);

    // A ramp crossing several multiples of 256: every pixel lies between the
    // levels of its two neighbouring texels.
    scene->removeAllChildren();
    std::vector<uint16_t> values;
    for (int i = 0; i < 12; ++i)
        values.push_back(uint16_t(100 + 90 * i));
    isSliceInfo* ramp = keep(uint16Row(values, 8.0f));
    auto* second = isNodeImageByShader::create();
    isClut* wide = isClut::create();
    wide->setDataType(3);
    wide->setWindow(1000, 595);
    show(second, ramp, wide, 0, 96, 8);
    draw();
    f = readFrame();
    auto level = [](int v) { return std::min(255, std::max(0, int((v - 95.0) * 255 / 1000))); };
    int outside = 0;
    for (int x = 4; x < 96 - 4; ++x) {
        const int left = (x - 4) / 8;  // texel centres at 8 i + 4
        const int g = f.at(x, 4)[0];
        const int a = level(values[size_t(left)]), b = level(values[size_t(left + 1)]);
        outside += g < std::min(a, b) - 1 || g > std::max(a, b) + 1;
    }
    EXPECT_EQ(outside, 0);
}

TEST_F(ShaderScreenTest, ThreeSlowFramesInARowMoveOnlyTheDrawingNode)
{
    auto* d = cocos2d::Director::getInstance();
    isSliceInfo* slice = keep(viewing::makeRampSlice(viewing::kInt16, 64, 32));
    auto* shown = isNodeImageByShader::create();
    auto* hidden = isNodeImageByShader::create();
    ASSERT_TRUE(shown && hidden);
    isClut* table = isClut::create();
    table->setWindow(2000, 0);
    show(shown, slice, table, 0, 64, 32);
    show(hidden, slice, isClut::create(), 100, 64, 32);
    hidden->setVisible(false);
    draw();

    // The fall is logged once, whatever the slow frames after it.
    testing::internal::CaptureStderr();
    // One slow frame, then normal ones: nothing.
    d->setFixedDeltaTime(0.5f);
    draw(1);
    d->setFixedDeltaTime(1.0f / 60);
    draw(3);
    EXPECT_FALSE(shown->isFallback());
    // Slow frames while the node is hidden: nothing.
    shown->setVisible(false);
    d->setFixedDeltaTime(0.5f);
    draw(4);
    EXPECT_FALSE(shown->isFallback());
    EXPECT_TRUE(isNodeImageByShader::isShaderEnabled());
    // Two slow frames drawn, a normal one, two slow ones: still nothing.
    shown->setVisible(true);
    d->setFixedDeltaTime(1.0f / 60);
    draw(1);
    for (float dt : {0.5f, 0.5f, 0.01f, 0.5f, 0.5f}) {
        d->setFixedDeltaTime(dt);
        draw(1);
    }
    EXPECT_FALSE(shown->isFallback());
    // A third slow frame in a row: the drawing node moves, for good.
    draw(1);
    EXPECT_TRUE(shown->isFallback());
    EXPECT_FALSE(isNodeImageByShader::isShaderEnabled());
    d->setFixedDeltaTime(0.5f);
    hidden->setVisible(true);
    draw(4);
    d->setFixedDeltaTime(1.0f / 60);
    draw(3);
    const std::string logged = testing::internal::GetCapturedStderr();
    size_t times = 0;
    for (size_t at = logged.find(isNodeImageByShader::kSlowMessage); at != std::string::npos;
         at = logged.find(isNodeImageByShader::kSlowMessage, at + 1))
        ++times;
    EXPECT_EQ(times, 1u) << logged;
    EXPECT_FALSE(hidden->isFallback());
    EXPECT_TRUE(shown->isFallback());
    // New nodes and new actors start on the processor path.
    auto* later = isNodeImageByShader::create();
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->isFallback());
    isActorImage* actor = isActorImage::create();
    ASSERT_NE(actor, nullptr);
    auto* actorNode = dynamic_cast<isNodeImageByShader*>(actor->getNode());
    EXPECT_TRUE(actorNode == nullptr || actorNode->isFallback());
    // The fallen node still shows the slice (processor texture, RGB).
    const Frame f = readFrame();
    EXPECT_GT(int(f.at(32, 16)[0]) + int(f.at(40, 20)[0]), 0);
}

TEST_F(ShaderScreenTest, SliceAtTheTextureLimitIsShownDownsampledByTheProcessor)
{
    cocos2d::Configuration::getInstance()->setMaxTextureSizeOverride(512);
    auto* node = isNodeImageByShader::create();
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->isFallback());
    isSliceInfo* big = keep(viewing::makeRampSlice(viewing::kInt16, 512, 512));
    isClut* table = isClut::create();
    table->setDataType(1);
    table->setWindow(4000, 0);
    show(node, big, table, 0, 512, 512);
    EXPECT_TRUE(node->isFallback());
    draw();
    ASSERT_NE(node->getTexture(), nullptr);
    EXPECT_EQ(node->getTexture()->getPixelsWide(), 256);
    EXPECT_TRUE(isNodeImageByShader::isShaderEnabled());
}

// Shader resources with the given fragment text (and the real vertex
// text), found before the project's own while the object lives.
class ShaderResourcesOverride {
public:
    explicit ShaderResourcesOverride(const std::string& fragment)
    {
        auto* files = cocos2d::FileUtils::getInstance();
        saved = files->getSearchPaths();
        char dir[] = "/tmp/orvexa_shaderXXXXXX";
        if (!mkdtemp(dir))
            return;
        root = std::string(dir) + "/";
        if (std::system(("mkdir -p " + root + "imageSDK").c_str()) != 0)
            return;
        const std::string vertexText = files->getStringFromFile(files->fullPathForFilename("imageSDK/i.v"));
        const std::string encoded = cocos2d::safeBase64EncodeString(
            reinterpret_cast<const unsigned char*>(fragment.data()), unsigned(fragment.size()));
        written = write(root + "imageSDK/id.f", encoded) && write(root + "imageSDK/i.v", vertexText);
        files->addSearchPath(root, true);
    }
    ~ShaderResourcesOverride()
    {
        cocos2d::FileUtils::getInstance()->setSearchPaths(saved);
        if (!root.empty())
            std::system(("rm -rf " + root).c_str());
    }
    bool written = false;

private:
    static bool write(const std::string& path, const std::string& text)
    {
        FILE* out = std::fopen(path.c_str(), "w");
        if (!out)
            return false;
        const bool ok = std::fputs(text.c_str(), out) >= 0;
        return std::fclose(out) == 0 && ok;
    }
    std::vector<std::string> saved;
    std::string root;
};

TEST_F(ShaderScreenTest, ProgramThatDoesNotBuildLeavesTheActorOnTheProcessor)
{
    EXPECT_TRUE(probeShader());
    auto* good = isActorImage::create();
    ASSERT_NE(good, nullptr);
    EXPECT_NE(dynamic_cast<isNodeImageByShader*>(good->getNode()), nullptr);

    // Resources of a broken program, found first.
    ShaderResourcesOverride broken("#version 120\nvoid main() { gl_FragColor = undefined_thing; }\n");
    ASSERT_TRUE(broken.written);
    EXPECT_FALSE(probeShader());
    EXPECT_EQ(isNodeImageByShader::create(), nullptr);
    auto* actor = isActorImage::create();
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(dynamic_cast<isNodeImageByShader*>(actor->getNode()), nullptr);
}

TEST_F(ShaderScreenTest, VariantThatDoesNotBuildMovesOnlyItsNodeToTheProcessor)
{
    // The linear variant builds (so the node starts on the program); the
    // log variant, built when a log curve is first drawn, does not.
    const std::string source =
        cocos2d::FileUtils::getInstance()->getStringFromFile(
            cocos2d::FileUtils::getInstance()->fullPathForFilename("imageSDK/id.f"));
    const std::string text =
        cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(source.data()), unsigned(source.size()));
    const size_t line = text.find('\n');
    ASSERT_NE(line, std::string::npos);
    const std::string brokenLog =
        text.substr(0, line + 1) + "#if IMAGE_PROGRAM == 1\nnot glsl at all;\n#endif\n" + text.substr(line + 1);
    ShaderResourcesOverride override(brokenLog);
    ASSERT_TRUE(override.written);
    EXPECT_TRUE(probeShader());

    constexpr int w = 64, h = 32;
    isSliceInfo* slice = keep(viewing::makeRampSlice(viewing::kInt16, w, h));
    auto* node = isNodeImageByShader::create();
    auto* other = isNodeImageByShader::create();
    ASSERT_TRUE(node && other);
    isClut* table = isClut::create();
    table->setDataType(viewing::kInt16);
    table->setWindow(900, -100);
    show(node, slice, table, 0, w, h);
    show(other, slice, isClut::create(), 100, w, h);
    draw();
    EXPECT_FALSE(node->isFallback());
    table->setWindowFunction(1);
    node->clutChanged();
    draw();
    EXPECT_TRUE(node->isFallback());
    EXPECT_FALSE(other->isFallback());
    EXPECT_TRUE(isNodeImageByShader::isShaderEnabled());
    // The processor path shows the slice through the log curve.
    const Frame f = readFrame();
    int lit = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            lit += f.at(x, y)[0] > 0 && f.at(x, y)[0] < 255;
    EXPECT_GT(lit, w * h / 4);
}

// The plane's values by numpy slicing (plane_reference.py), row by row.
std::vector<int16_t> numpyPlane(const char* kind, int index, size_t count)
{
    const std::string out = "/tmp/orvexa_plane_" + std::to_string(::getpid()) + ".raw";
    const std::string script = std::string(ORVEXA_SOURCE_DIR) + "/tests/imaging_actors/plane_reference.py";
    const std::string command =
        testsupport::dataPython() + " '" + script + "' '" + out + "' " + kind + " " + std::to_string(index);
    std::vector<int16_t> values;
    if (std::system(command.c_str()) != 0)
        return values;
    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    if (bytes.size() != count * 2)
        return values;
    values.resize(count);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

TEST_F(ShaderScreenTest, ActorPlanesPutTheMarkersWhereNumpySlicingDoes)
{
    isImageData* data = viewing::makeOrientationPhantom(false);
    ASSERT_NE(data, nullptr);
    auto* win = TestWindow::create();
    win->setContentSize(cocos2d::Size(64, 64));
    scene->addChild(win);
    auto* actor = isActorImage::create();
    ASSERT_NE(actor, nullptr);
    actor->retain();
    actor->setInput(win);
    actor->setImageData(data);
    actor->setWindowLevel(1600, -200);
    // Grey of a value: (v + 1000) * 255 / 1600, truncated.
    auto grey = [](int v) { return std::min(255, std::max(0, int((v + 1000) * 255.0 / 1600))); };
    for (const char* kind : {"sagittal", "coronal"}) {
        SCOPED_TRACE(kind);
        if (std::string(kind) == "sagittal")
            actor->setSagittal();
        else
            actor->setCoronal();
        ASSERT_EQ(actor->getSliceIndex(), 32);
        isSliceInfo* slice = actor->getSliceInfo();
        ASSERT_NE(slice, nullptr);
        ASSERT_EQ(slice->width, 64);
        ASSERT_EQ(slice->height, 64);
        // A fixed camera on the plane: looking along its normal, rows to the
        // right and image row 0 at the top.
        cocos2d::Mat4 centre;
        slice->getCenterMatrix(centre);
        const Vec3 focal(centre.m[12], centre.m[13], centre.m[14]);
        const Vec3 normal(centre.m[8], centre.m[9], centre.m[10]);
        const Vec3 column(centre.m[4], centre.m[5], centre.m[6]);
        win->setCameraPosition(focal - normal * 2550);
        win->setCameraLookAt(focal, -column);
        draw(3);
        const Frame f = readFrame();
        savePng(f, std::string("orvexa_phantom_") + kind);
        const std::vector<int16_t> expected = numpyPlane(kind, 32, 64 * 64);
        ASSERT_EQ(expected.size(), size_t(64 * 64));
        int wrong = 0, markers = 0;
        for (int row = 1; row < 63; ++row) {
            for (int x = 1; x < 63; ++x) {
                const int want = grey(expected[size_t(row) * 64 + size_t(x)]);
                const int got = f.at(x, 63 - row)[0];
                if (std::abs(got - want) > 1 && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << row << " is " << got << " not " << want;
                markers += want > 180;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(markers, 60) << "no marker in the plane";
    }
    actor->cleanup();
    actor->release();
    data->release();
}

// The fused picture of the fusion case (fusion_reference.py): bottom row
// first, RGB and a flag for pixels well inside one value of both layers.
std::vector<unsigned char> fusionReference(int width, int height)
{
    const std::string out = "/tmp/orvexa_fusion_" + std::to_string(::getpid()) + ".raw";
    const std::string script = std::string(ORVEXA_SOURCE_DIR) + "/tests/imaging_actors/fusion_reference.py";
    const std::string command = testsupport::dataPython() + " '" + script + "' '" + out + "' " + std::to_string(width) + " " +
                                std::to_string(height);
    std::vector<unsigned char> pixels;
    if (std::system(command.c_str()) != 0)
        return pixels;
    std::ifstream in(out, std::ios::binary);
    pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    return pixels;
}

// Axial frame of the viewer's world: rows along x, columns towards -z,
// slices towards y.
cocos2d::Mat4 axialFrame()
{
    cocos2d::Mat4 m = cocos2d::Mat4::IDENTITY;
    m.m[5] = 0;
    m.m[6] = -1;
    m.m[9] = 1;
    m.m[10] = 0;
    return m;
}

TEST_F(ShaderScreenTest, FusedPetLayerIsBlendedRedOverTheCtOnTheSamePlane)
{
    // CT at 0.7 mm, background 0 and a marker cube of 300 around voxel
    // (40, 40, 20), at (28, 14, -28) mm; PET at 4 mm with a sphere of 500
    // (radius 10 mm) centred on the marker.
    const float ctSpacing[3] = {0.7f, 0.7f, 0.7f};
    isImageData* ct = filtertest::makeVolume(80, 80, 40, 1, ctSpacing, axialFrame());
    filtertest::fill(ct, [](int x, int y, int z) {
        return std::abs(x - 40) <= 2 && std::abs(y - 40) <= 2 && std::abs(z - 20) <= 2 ? 300 : 0;
    });
    const float petSpacing[3] = {4, 4, 4};
    isImageData* pet = filtertest::makeVolume(14, 14, 8, 2, petSpacing, axialFrame());
    filtertest::fill(pet, [](int x, int y, int z) {
        const double dx = x * 4 - 28, dy = y * 4 - 28, dz = z * 4 - 14;
        return dx * dx + dy * dy + dz * dz <= 100 ? 500 : 0;
    });
    for (isSliceInfo* s : ct->slices) {
        s->windowWidth = 1000;
        s->windowCenter = 300;
    }
    for (isSliceInfo* s : pet->slices) {
        s->windowWidth = 1000;
        s->windowCenter = 500;
        s->modality = 1;
    }
    constexpr int W = 240, H = 240;
    auto* win = TestWindow::create();
    win->setContentSize(cocos2d::Size(W, H));
    scene->addChild(win);
    auto* fusion = isActorFusionImage::create();
    ASSERT_NE(fusion, nullptr);
    fusion->retain();
    fusion->setInput(win);
    fusion->setImageData(ct);
    fusion->setSliceIndex(20);
    fusion->setSecondImageData(pet);
    ASSERT_NE(fusion->getSecondLayer(), nullptr);
    EXPECT_EQ(dynamic_cast<isNodeImageByShader*>(fusion->getNode()), nullptr);
    EXPECT_EQ(dynamic_cast<isNodeImageByShader*>(fusion->getSecondLayer()->getNode()), nullptr);

    // Looking along the slice normal at the marker, two pixels per mm.
    const cocos2d::Mat4 m = fusion->getSliceMatrix();
    const Vec3 focal(28, 14, -28);
    win->setCameraPosition(focal - Vec3(m.m[8], m.m[9], m.m[10]) * 2550);
    win->setCameraLookAt(focal, -Vec3(m.m[4], m.m[5], m.m[6]));
    win->zoomBy(2);
    draw(3);
    const Frame f = readFrame();
    savePng(f, "orvexa_fusion");

    // Centroids of the marker (CT grey raised: green) and of the hot sphere
    // (red above green).
    double mx = 0, my = 0, mn = 0, hx = 0, hy = 0, hn = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const unsigned char* p = f.at(x, y);
            if (p[1] > 57) {  // between 51 (CT background) and 64 (marker under the plateau)
                mx += x;
                my += y;
                ++mn;
            }
            if (p[0] > p[1] + 30) {
                hx += x;
                hy += y;
                ++hn;
            }
        }
    }
    ASSERT_GT(mn, 10);
    ASSERT_GT(hn, 100);
    EXPECT_NEAR(mx / mn, hx / hn, 1.0);
    EXPECT_NEAR(my / mn, hy / hn, 1.0);

    // Straight alpha: entry (i, 0, 0) with alpha i over the CT grey g, as
    // fusion_reference.py computes it from the two phantoms' formulas.
    const std::vector<unsigned char> expected = fusionReference(W, H);
    ASSERT_EQ(expected.size(), size_t(W) * H * 4);
    int wrong = 0, background = 0, sphere = 0, marker = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const unsigned char* want = &expected[(size_t(y) * W + size_t(x)) * 4];
            if (!want[3])
                continue;  // an edge of a voxel or outside a volume
            const unsigned char* p = f.at(x, y);
            bool off = false;
            for (int c = 0; c < 3; ++c)
                off = off || std::abs(int(p[c]) - int(want[c])) > 2;
            if (off && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << ","
                              << int(p[2]) << " not " << int(want[0]) << "," << int(want[1]) << ","
                              << int(want[2]);
            if (want[0] == want[1])
                ++background;
            else if (want[1] > 51 * (255 - 127) / 255 + 2)
                ++marker;  // marker grey under the sphere's plateau
            else
                ++sphere;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(background, 1000);
    EXPECT_GT(sphere, 100);
    EXPECT_GE(marker, 4);
    fusion->cleanup();
    fusion->release();
    ct->release();
    pet->release();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("shader node", kFrameW, kFrameH));
    return RUN_ALL_TESTS();
}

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
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

constexpr int kFrameW = 960, kFrameH = 640;

class Offscreen : public ::testing::Environment {
public:
    void SetUp() override
    {
        using namespace cocos2d;
        Device::setDPIOverride(96);
        Director* d = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("shader node", Rect(0, 0, kFrameW, kFrameH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen GL view (is there an X display?)";
        d->setOpenGLView(view);
        view->setDesignResolutionSize(kFrameW, kFrameH, ResolutionPolicy::FIXED_HEIGHT);
        d->setFixedDeltaTime(1.0f / 60);
        viewing::addResourcePaths();
        NSUI::NSNotificationCenter::getInstance();
    }
    void TearDown() override
    {
        if (cocos2d::Director::hasInstance())
            cocos2d::Director::getInstance()->purgeDirector();
    }
};

struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // x from the left, y from the bottom.
    const unsigned char* at(int x, int y) const { return &rgba[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4]; }
};

Frame readFrame()
{
    Frame f;
    cocos2d::Image* img = cocos2d::Director::getInstance()->readFramePixels();
    if (!img)
        return f;
    f.width = img->getWidth();
    f.height = img->getHeight();
    f.rgba.assign(img->getData(), img->getData() + img->getDataLen());
    delete img;
    return f;
}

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
        cocos2d::Mat4 centre;
        slice->getCenterMatrix(centre);
        const Vec3 focal(centre.m[12], centre.m[13], centre.m[14]);
        win->setCameraPosition(focal - Vec3(0, 0, 2550));
        win->setCameraLookAt(focal, Vec3(0, -1, 0));
        return win;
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
            const int allowed = curve == 0 ? 1 : 2;
            int worst = 0, differing = 0, lit = 0;
            for (int y = 1; y < h - 1; ++y) {
                for (int x = 1; x < w - 1; ++x) {
                    const unsigned char* a = f.at(x, y);
                    const unsigned char* b = f.at(400 + x, y);
                    const int d = std::abs(int(a[0]) - int(b[0]));
                    worst = std::max(worst, d);
                    differing += d > allowed;
                    lit += a[0] > 0 && a[0] < 255;
                }
            }
            EXPECT_LE(worst, allowed);
            EXPECT_EQ(differing, 0);
            EXPECT_GT(lit, w * h / 4) << "the ramp does not cross the window";
        }
    }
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
        if (i > 0)
            EXPECT_GE(greys[i], greys[i - 1]) << i;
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
    d->setFixedDeltaTime(1.0f / 60);
    hidden->setVisible(true);
    draw(3);
    EXPECT_FALSE(hidden->isFallback());
    EXPECT_TRUE(shown->isFallback());
    // New nodes and new actors start on the processor path.
    auto* later = isNodeImageByShader::create();
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->isFallback());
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

TEST_F(ShaderScreenTest, ProgramThatDoesNotBuildLeavesTheActorOnTheProcessor)
{
    EXPECT_TRUE(probeShader());
    auto* good = isActorImage::create();
    ASSERT_NE(good, nullptr);
    EXPECT_NE(dynamic_cast<isNodeImageByShader*>(good->getNode()), nullptr);

    // Resources of a broken program, found first.
    char dir[] = "/tmp/orvexa_shaderXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = std::string(dir) + "/";
    ASSERT_EQ(std::system(("mkdir -p " + root + "imageSDK").c_str()), 0);
    const std::string broken = "#version 120\nvoid main() { gl_FragColor = undefined_thing; }\n";
    const std::string vertexText = cocos2d::FileUtils::getInstance()->getStringFromFile(
        cocos2d::FileUtils::getInstance()->fullPathForFilename("imageSDK/i.v"));
    const std::string encoded = cocos2d::safeBase64EncodeString(
        reinterpret_cast<const unsigned char*>(broken.data()), unsigned(broken.size()));
    FILE* out = std::fopen((root + "imageSDK/id.f").c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(encoded.c_str(), out);
    std::fclose(out);
    out = std::fopen((root + "imageSDK/i.v").c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(vertexText.c_str(), out);
    std::fclose(out);
    auto* files = cocos2d::FileUtils::getInstance();
    const std::vector<std::string> saved = files->getSearchPaths();
    files->addSearchPath(root, true);
    EXPECT_FALSE(probeShader());
    EXPECT_EQ(isNodeImageByShader::create(), nullptr);
    auto* actor = isActorImage::create();
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(dynamic_cast<isNodeImageByShader*>(actor->getNode()), nullptr);
    files->setSearchPaths(saved);
    std::system(("rm -rf " + root).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Offscreen());
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "../viewkit/test_util.h"

USING_NS_CC;

namespace {

using vktest::run;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One picture pixel as ImageMagick reads it.
std::vector<int> pixelAt(const std::string& file, int x, int y)
{
    std::string out = run("convert '" + file + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                          " -depth 8 txt:- | tail -1");
    std::smatch m;
    std::regex re("\\((\\d+),(\\d+),(\\d+)");
    if (!std::regex_search(out, m, re))
        return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

bool close(const std::vector<int>& px, int r, int g, int b, int tol)
{
    return px.size() == 3 && std::abs(px[0] - r) <= tol && std::abs(px[1] - g) <= tol && std::abs(px[2] - b) <= tol;
}

class CaptureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = vktest::makeTempDir("nsui-capture");
        // Overlay 300 x 300 RGBA: red = row, green = column (scaled), blue 50.
        std::string raw;
        for (int r = 0; r < 300; ++r)
            for (int c = 0; c < 300; ++c)
                raw += {char(r * 255 / 299), char(c * 255 / 299), char(50), char(200)};
        std::ofstream(dir + "overlay.rgba", std::ios::binary) << raw;
        run("convert -size 300x300 -depth 8 rgba:'" + dir + "overlay.rgba' '" + dir + "overlay.png'");
        std::string small;
        for (int r = 0; r < 150; ++r)
            for (int c = 0; c < 150; ++c)
                small += {char(r), char(c), char(50), char(255)};
        std::ofstream(dir + "small.rgba", std::ios::binary) << small;
        run("convert -size 150x150 -depth 8 rgba:'" + dir + "small.rgba' '" + dir + "small.png'");
    }
    // A grey JPEG picture.
    std::string picture(const std::string& name, int w, int h)
    {
        std::string path = dir + name;
        run("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
            " xc:'rgb(128,128,128)' -quality 95 '" + path + "'");
        return path;
    }
    static std::string dir;
};
std::string CaptureTest::dir;

TEST_F(CaptureTest, SaveRgbToPngWritesOnePixelRgbPng)
{
    const unsigned char px[3] = {10, 20, 30};
    std::string path = dir + "one.png";
    ASSERT_TRUE(NSUI::saveRgbToPng(1, 1, px, path));
    std::string kind = run("file -b '" + path + "'");
    EXPECT_NE(kind.find("PNG image data, 1 x 1, 8-bit/color RGB, non-interlaced"), std::string::npos) << kind;
    EXPECT_TRUE(close(pixelAt(path, 0, 0), 10, 20, 30, 0));

    // Rows from the top: a 2 x 2 picture keeps its order.
    const unsigned char four[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    ASSERT_TRUE(NSUI::saveRgbToPng(2, 2, four, dir + "four.png"));
    EXPECT_TRUE(close(pixelAt(dir + "four.png", 1, 0), 0, 255, 0, 0));
    EXPECT_TRUE(close(pixelAt(dir + "four.png", 0, 1), 0, 0, 255, 0));

    EXPECT_FALSE(NSUI::saveRgbToPng(1, 1, px, dir + "no/such/folder/x.png"));
    EXPECT_FALSE(NSUI::saveRgbToPng(0, 1, px, dir + "zero.png"));
    EXPECT_FALSE(NSUI::saveRgbToPng(1, 1, nullptr, dir + "null.png"));
}

TEST_F(CaptureTest, SizedStampFollowsThePictureSize)
{
    struct Case {
        int w, h;
        int stamp;  // 0: unchanged
        int step;
    } cases[] = {{1000, 600, 100, 3}, {400, 400, 0, 0}, {2000, 1500, 300, 1}, {800, 700, 150, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::string path = picture("sized" + std::to_string(c.w) + ".jpg", c.w, c.h);
        std::string before = slurp(path);
        NSUI::stampCornerImage(path, true, dir + "overlay.png");
        if (c.stamp == 0) {
            EXPECT_EQ(slurp(path), before);
            continue;
        }
        EXPECT_EQ(run("identify -format '%w %h' '" + path + "'"), std::to_string(c.w) + " " + std::to_string(c.h));
        // Stamp pixel (r, col) = overlay (r * step, col * step); JPEG keeps
        // smooth gradients within a few levels.
        for (int r : {10, c.stamp / 2, c.stamp - 10}) {
            for (int col : {10, c.stamp / 2, c.stamp - 10}) {
                int orow = r * c.step, ocol = col * c.step;
                auto px = pixelAt(path, c.w - c.stamp + col, c.h - c.stamp + r);
                EXPECT_TRUE(close(px, orow * 255 / 299, ocol * 255 / 299, 50, 10))
                    << r << "," << col << ": " << (px.empty() ? -1 : px[0]) << " " << (px.empty() ? -1 : px[1]);
            }
        }
        // Outside the stamp the picture stays grey.
        EXPECT_TRUE(close(pixelAt(path, c.w - c.stamp - 20, c.h - 20), 128, 128, 128, 6));
        EXPECT_TRUE(close(pixelAt(path, 10, 10), 128, 128, 128, 6));
    }
}

TEST_F(CaptureTest, StampLeavesUnsuitablePicturesAloneAndStaysInsideSmallOverlays)
{
    // Full size: narrower than 350 is left alone.
    std::string narrow = picture("narrow.jpg", 340, 500);
    std::string before = slurp(narrow);
    NSUI::stampCornerImage(narrow, false, dir + "overlay.png");
    EXPECT_EQ(slurp(narrow), before);

    // Full size on a large picture: the overlay one to one in the corner.
    std::string wide = picture("wide.jpg", 800, 400);
    NSUI::stampCornerImage(wide, false, dir + "overlay.png");
    EXPECT_TRUE(close(pixelAt(wide, 800 - 300 + 150, 400 - 300 + 30), 30 * 255 / 299, 150 * 255 / 299, 50, 10));

    // A picture with an alpha channel is not a capture: unchanged.
    std::string rgba = dir + "rgba.png";
    run("convert -size 2000x1500 xc:'rgba(128,128,128,0.5)' '" + rgba + "'");
    before = slurp(rgba);
    NSUI::stampCornerImage(rgba, true, dir + "overlay.png");
    EXPECT_EQ(slurp(rgba), before);

    // An RGB overlay (no alpha) is refused too.
    std::string rgbOverlay = dir + "rgb_overlay.jpg";
    run("convert -size 300x300 xc:red '" + rgbOverlay + "'");
    std::string big = picture("big_rgb.jpg", 2000, 1500);
    before = slurp(big);
    NSUI::stampCornerImage(big, true, rgbOverlay);
    EXPECT_EQ(slurp(big), before);

    // A 150 x 150 overlay where 300 x 300 is sampled: only its own pixels
    // are copied (the address sanitizer checks the reads).
    std::string sampled = picture("small_overlay.jpg", 2000, 1500);
    NSUI::stampCornerImage(sampled, true, dir + "small.png");
    EXPECT_TRUE(close(pixelAt(sampled, 2000 - 300 + 100, 1500 - 300 + 20), 20, 100, 50, 10));
    EXPECT_TRUE(close(pixelAt(sampled, 2000 - 300 + 250, 1500 - 300 + 250), 128, 128, 128, 6));

    // Missing files change nothing and do not crash.
    NSUI::stampCornerImage(dir + "missing.jpg", true, dir + "overlay.png");
    NSUI::stampCornerImage(sampled, true, dir + "missing.png");
}

class Observer : public Ref
{
};

TEST_F(CaptureTest, CaptureToFilePostsOnceAndFailedCapturePostsNothing)
{
    Director* d = Director::getInstance();
    auto* view = GLViewImpl::createWithMode("capture", Rect(0, 0, 960, 640), RenderMode::Offscreen);
    ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
    d->setOpenGLView(view);
    view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
    d->setFixedDeltaTime(1.0f / 60);
    FileUtils::getInstance()->setWritablePath(dir + "home/");
    auto* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B(0, 128, 255, 255)));
    d->runWithScene(scene);
    d->stepFrames(2);

    auto* observer = new Observer();
    std::vector<std::string> posts;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        observer, nullptr,
        [&](Ref*, unsigned int id, NSUI::NSNotificationData* data) { posts.push_back(data ? data->text : ""); },
        NOTIFY_CAPTURE_SAVED);

    NSUI::captureScreenToFile(0, 0, 0, 0, "");
    NSUI::captureScreenToFile(0, 0, 0, 0, dir + "no/such/folder/x.jpg");
    for (int i = 0; i < 300 && posts.empty(); ++i) {
        d->stepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    d->stepFrames(120);  // a second post would have arrived by now
    ASSERT_EQ(posts.size(), 1u);
    const std::string prefix = dir + "home/vo/tmp/capture/";
    ASSERT_EQ(posts[0].compare(0, prefix.size(), prefix), 0) << posts[0];
    EXPECT_TRUE(std::regex_match(posts[0].substr(prefix.size()), std::regex("[0-9]+\\.jpg"))) << posts[0];
    EXPECT_EQ(run("identify -format '%m %w %h' '" + posts[0] + "'"), "JPEG 960 640");
    EXPECT_TRUE(close(pixelAt(posts[0], 480, 320), 0, 128, 255, 6));

    NSUI::NSNotificationCenter::getInstance()->removeObserver(observer);
    observer->release();
    NSUI::NSNotificationCenter::destroyInstance();
    d->purgeDirector();
}

}  // namespace

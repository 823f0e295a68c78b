// PNG writing: the fast setting changes only the encoding, never the pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CCImage.h"
#include "test_util.h"

USING_NS_CC;

TEST(PngWrite, FastAndDefaultEncodingsDecodeToTheSamePixels)
{
    const std::string dir = vktest::makeTempDir("pngwrite");
    const int w = 301, h = 157;  // odd sizes: no row is a multiple of anything
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(x * 7 + y);
            p[1] = static_cast<unsigned char>(x < w / 2 ? 30 : 220);
            p[2] = static_cast<unsigned char>((x * y) >> 3);
        }
    for (bool fast : {false, true}) {
        const std::string path = dir + (fast ? "fast.png" : "default.png");
        ASSERT_TRUE(Image::writePng(path, rgb.data(), w, h, false, fast));
        Image back;
        ASSERT_TRUE(back.initWithImageFile(path)) << path;
        ASSERT_EQ(back.getWidth(), w);
        ASSERT_EQ(back.getHeight(), h);
        const int channels = back.hasAlpha() ? 4 : 3;
        int wrong = 0;
        for (size_t i = 0; i < size_t(w) * h; ++i)
            for (int c = 0; c < 3; ++c)
                if (back.getData()[i * channels + c] != rgb[i * 3 + c]) ++wrong;
        EXPECT_EQ(wrong, 0) << path;
    }
    vktest::run("rm -rf '" + dir + "'");
}

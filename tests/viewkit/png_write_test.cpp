// Picture writing: the fast setting changes only the encoding, never the
// pixels; a picture appears under its name only whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>

#include "CCImage.h"
#include "file_size_limit.h"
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
    testsupport::removeTree(dir);
}

namespace {

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A capture rewritten with a mark, or a thumbnail written again, on a disk
// that fills up part-way: the picture under the name stays the old whole one.
TEST(PngWrite, AWriteThatFailsPartWayKeepsThePictureThatWasThere)
{
    const std::string dir = vktest::makeTempDir("pngwhole");
    const int w = 400, h = 300;
    std::vector<unsigned char> small(size_t(w) * h * 4, 90), noisy(size_t(w) * h * 4);
    unsigned state = 12345;
    for (auto& v : noisy) {
        state = state * 1103515245u + 12345u;
        v = static_cast<unsigned char>(state >> 16);
    }
    for (const char* ext : {".png", ".jpg"}) {
        const bool png = std::strcmp(ext, ".png") == 0;
        const std::string path = dir + "picture" + ext;
        auto write = [&](const std::vector<unsigned char>& pixels) {
            return png ? Image::writePng(path, pixels.data(), w, h, true)
                       : Image::writeJpeg(path, pixels.data(), w, h, true, 90);
        };
        ASSERT_TRUE(write(small)) << ext;
        const std::string before = readWhole(path);
        ASSERT_LT(before.size(), 16384u) << ext;
        bool written = true;
        {
            testsupport::FileSizeLimit limit(16384);  // the noisy picture needs far more
            written = write(noisy);
        }
        EXPECT_FALSE(written) << ext;
        const std::string after = readWhole(path);
        EXPECT_TRUE(after == before) << ext << ": " << after.size() << " bytes under the name, " << before.size()
                                     << " before";
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{std::string("picture") + ext}) << ext;
        ASSERT_TRUE(write(noisy)) << ext;  // with room it is replaced whole
        Image back;
        ASSERT_TRUE(back.initWithImageFile(path)) << ext;
        EXPECT_EQ(back.getWidth(), w);
        std::remove(path.c_str());
    }
    testsupport::removeTree(dir);
}

// Pictures read already shrunk (Image::initWithImageFileFitted, the texture
// cache's thumbnails): the same pixels as the whole decode shrunk by
// scaleToFit, for every kind of PNG an encoder writes; broken files fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "CCImage.h"
#include "test_util.h"

USING_NS_CC;

namespace {

std::string readBytes(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    return bytes;
}

// A picture with every level of every channel somewhere: ramps across and
// down, a checker of fine detail and a varying alpha.
std::vector<unsigned char> patternRgba(int w, int h)
{
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(size_t(y) * w + x) * 4];
            p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
            p[1] = static_cast<unsigned char>(y * 255 / (h - 1));
            p[2] = static_cast<unsigned char>(((x / 3 + y / 2) & 1) ? 230 : (x * y) & 255);
            p[3] = static_cast<unsigned char>(x < w / 4 ? 255 : (x + 2 * y) % 256);
        }
    return px;
}

// Every channel of two decoded pictures within 1 of each other; returns the
// count of channels that differ at all (at most 1) or -1 when the shapes
// differ, with the failures reported under what.
int compareWithin1(const Image& want, const Image& got, const std::string& what)
{
    EXPECT_EQ(got.getWidth(), want.getWidth()) << what;
    EXPECT_EQ(got.getHeight(), want.getHeight()) << what;
    EXPECT_EQ(got.hasAlpha(), want.hasAlpha()) << what;
    EXPECT_EQ(got.getDataLen(), want.getDataLen()) << what;
    if (got.getWidth() != want.getWidth() || got.getHeight() != want.getHeight() ||
        got.hasAlpha() != want.hasAlpha() || got.getDataLen() != want.getDataLen() || !got.getData())
        return -1;
    int off = 0, far = 0;
    for (ssize_t i = 0; i < want.getDataLen(); ++i) {
        const int d = std::abs(int(got.getData()[i]) - int(want.getData()[i]));
        off += d > 0;
        far += d > 1;
    }
    EXPECT_EQ(far, 0) << what << ": channels more than 1 apart";
    return off;
}

// libpng's own simplified reader, as 8-bit RGB or RGBA: the reference for
// the engine's whole decode.
bool readWithLibpng(const std::string& path, Image* out)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr))
        return false;
    const int w = int(img.width), h = int(img.height);
    return alpha ? out->initWithRawData(px.data(), ssize_t(px.size()), w, h, 8)
                 : out->initWithRGBData(px.data(), ssize_t(px.size()), w, h);
}

}  // namespace

TEST(ImageFit, RowWiseThumbnailEqualsWholeDecodeShrunkForEveryKindOfPng)
{
    const std::string dir = vktest::makeTempDir("imagefit");
    const int w = 517, h = 389;  // odd sizes: the shrink's boxes differ in size
    const std::vector<unsigned char> rgba = patternRgba(w, h);
    const std::string src = dir + "source.png";
    ASSERT_TRUE(Image::writePng(src, rgba.data(), w, h, true));

    // Each file as ImageMagick writes it, with the colour type, bit depth and
    // interlace its header must carry (so that every reader path is taken).
    struct Kind
    {
        const char* name;
        const char* options; // convert's options and output prefix
        int bitDepth, colorType, interlace;
        const char* twin; // an interlaced file's twin: the same pixels, not interlaced
    };
    const Kind kinds[] = {
        {"rgb8", "-alpha off PNG24:", 8, 2, 0, nullptr},
        {"rgba8", "PNG32:", 8, 6, 0, nullptr},
        {"grey8", "-alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 PNG:", 8, 0, 0, nullptr},
        {"grey2", "-alpha off -colorspace Gray -depth 2 -define png:color-type=0 -define png:bit-depth=2 PNG:", 2, 0,
         0, nullptr},
        {"greyalpha8", "-colorspace Gray -define png:color-type=4 -define png:bit-depth=8 PNG:", 8, 4, 0, nullptr},
        {"palette", "-alpha off -colors 200 PNG8:", 8, 3, 0, nullptr},
        {"palette-trns", "-channel A -threshold 50% +channel -colors 60 PNG8:", 8, 3, 0, nullptr},
        {"rgb16", "-alpha off -depth 16 PNG48:", 16, 2, 0, nullptr},
        {"rgba16", "-depth 16 PNG64:", 16, 6, 0, nullptr},
        {"grey16", "-alpha off -colorspace Gray -depth 16 -define png:color-type=0 -define png:bit-depth=16 PNG:", 16,
         0, 0, nullptr},
        // Without gAMA the 16-bit samples read as linear light.
        {"rgb16-nogamma", "-alpha off -depth 16 -define png:exclude-chunk=gAMA,cHRM,sRGB PNG48:", 16, 2, 0, nullptr},
        {"rgba8-interlaced", "-interlace PNG PNG32:", 8, 6, 1, "rgba8"},
        {"rgb16-interlaced", "-alpha off -depth 16 -interlace PNG PNG48:", 16, 2, 1, "rgb16"},
        {"rgba16-interlaced", "-depth 16 -interlace PNG PNG64:", 16, 6, 1, "rgba16"},
        {"palette-interlaced", "-alpha off -colors 200 -interlace PNG PNG8:", 8, 3, 1, "palette"},
    };
    // Boxes: a list thumbnail, a square, a thin strip each way, one pixel,
    // and one the picture already fits (left whole).
    const int boxes[][2] = {{107, 80}, {64, 64}, {500, 7}, {3, 300}, {1, 1}, {600, 400}};

    for (const Kind& kind : kinds) {
        const std::string path = dir + kind.name + ".png";
        int status = 0;
        vktest::run(std::string("/usr/bin/convert '") + src + "' " + kind.options + "'" + path + "'", &status);
        ASSERT_EQ(status, 0) << kind.name;
        const std::string bytes = readBytes(path);
        ASSERT_GT(bytes.size(), 33u) << kind.name;
        EXPECT_EQ(int((unsigned char)bytes[24]), kind.bitDepth) << kind.name;
        EXPECT_EQ(int((unsigned char)bytes[25]), kind.colorType) << kind.name;
        EXPECT_EQ(int((unsigned char)bytes[28]), kind.interlace) << kind.name;
        if (std::string(kind.name) == "rgb16-nogamma") {
            EXPECT_EQ(bytes.find("gAMA"), std::string::npos);
        }
        // The whole decode is libpng's, but for 16-bit interlaced files,
        // which its simplified reader (1.6.39) gets wrong in some rows.
        Image mine, reference;
        ASSERT_TRUE(mine.initWithImageFile(path)) << kind.name;
        ASSERT_TRUE(readWithLibpng(path, &reference)) << kind.name;
        if (!(kind.bitDepth == 16 && kind.interlace)) {
            EXPECT_EQ(compareWithin1(reference, mine, std::string(kind.name) + " against libpng"), 0);
        }
        if (kind.twin) {
            // De-interlacing loses nothing: the whole decode is the twin's.
            Image mine, twin;
            ASSERT_TRUE(mine.initWithImageFile(path)) << kind.name;
            ASSERT_TRUE(twin.initWithImageFile(dir + kind.twin + ".png")) << kind.twin;
            EXPECT_EQ(compareWithin1(twin, mine, std::string(kind.name) + " whole"), 0);
        }
        for (const auto& box : boxes) {
            const std::string what = std::string(kind.name) + " into " + std::to_string(box[0]) + "x" +
                std::to_string(box[1]);
            Image whole;
            ASSERT_TRUE(whole.initWithImageFile(path)) << what;
            ASSERT_TRUE(whole.scaleToFit(box[0], box[1])) << what;
            Image fitted;
            ASSERT_TRUE(fitted.initWithImageFileFitted(path, box[0], box[1])) << what;
            EXPECT_EQ(fitted.getFileType(), Image::Format::PNG) << what;
            EXPECT_LE(fitted.getWidth(), box[0]) << what;
            EXPECT_LE(fitted.getHeight(), box[1]) << what;
            EXPECT_GE(compareWithin1(whole, fitted, what), 0) << what;
        }
    }

    // A JPEG is read whole and shrunk the same way.
    ASSERT_TRUE(Image::writeJpeg(dir + "photo.jpg", rgba.data(), w, h, true, 90));
    Image whole;
    ASSERT_TRUE(whole.initWithImageFile(dir + "photo.jpg"));
    ASSERT_TRUE(whole.scaleToFit(107, 80));
    Image fitted;
    ASSERT_TRUE(fitted.initWithImageFileFitted(dir + "photo.jpg", 107, 80));
    EXPECT_EQ(fitted.getFileType(), Image::Format::JPG);
    EXPECT_EQ(compareWithin1(whole, fitted, "jpeg"), 0);
    testsupport::removeTree(dir);
}

// A file that does not decode fails as the whole decode fails: no picture,
// nothing half made, and the same image object reads a good file after.
TEST(ImageFit, BrokenAndTruncatedFilesFailCleanly)
{
    const std::string dir = vktest::makeTempDir("imagefit-broken");
    const int w = 300, h = 200;
    const std::vector<unsigned char> rgba = patternRgba(w, h);
    ASSERT_TRUE(Image::writePng(dir + "good.png", rgba.data(), w, h, true));
    int status = 0;
    vktest::run("/usr/bin/convert '" + dir + "good.png' -interlace PNG PNG32:'" + dir + "interlaced.png'", &status);
    ASSERT_EQ(status, 0);
    const std::string good = readBytes(dir + "good.png");
    const std::string interlaced = readBytes(dir + "interlaced.png");
    ASSERT_GT(good.size(), 1000u);
    ASSERT_GT(interlaced.size(), 1000u);

    // Image data changed inside the first IDAT, its checksum kept.
    std::string badCrc = good;
    const size_t idat = badCrc.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    badCrc[idat + 40] = char(badCrc[idat + 40] ^ 0x5a);
    // Rows cut off: IEND missing and the image data too short.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated.png", good.substr(0, good.size() / 2)},
        {"truncated-interlaced.png", interlaced.substr(0, interlaced.size() * 3 / 4)},
        {"header-only.png", good.substr(0, 40)},
        {"signature-only.png", good.substr(0, 8)},
        {"bad-crc.png", badCrc},
        {"not-a-picture.png", std::string("just some text, not a picture at all\n")},
        {"truncated.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10)},
    };
    for (const auto& c : cases) {
        vktest::writeFile(dir + c.name, c.bytes);
        Image whole;
        EXPECT_FALSE(whole.initWithImageFile(dir + c.name)) << c.name;
        Image fitted;
        EXPECT_FALSE(fitted.initWithImageFileFitted(dir + c.name, 107, 80)) << c.name;
        EXPECT_EQ(fitted.getData(), nullptr) << c.name;
        EXPECT_EQ(fitted.getWidth(), 0) << c.name;
        EXPECT_EQ(fitted.getDataLen(), 0) << c.name;
        // The same object then reads a good file.
        EXPECT_TRUE(fitted.initWithImageFileFitted(dir + "good.png", 107, 80)) << c.name;
        EXPECT_EQ(fitted.getWidth(), 107) << c.name;
    }
    Image missing;
    EXPECT_FALSE(missing.initWithImageFileFitted(dir + "missing.png", 107, 80));
    Image zeroBox;
    EXPECT_FALSE(zeroBox.initWithImageFileFitted(dir + "good.png", 0, 80));
    EXPECT_EQ(zeroBox.getData(), nullptr);
    testsupport::removeTree(dir);
}

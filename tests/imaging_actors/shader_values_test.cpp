// The shader image node's arithmetic, without a GL context: the texel bytes
// it uploads and the window uniforms, checked against values worked out by
// hand; and that an actor without a context draws on the processor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;

namespace {

TEST(ShaderValues, WindowUniformsTable)
{
    const struct {
        const char* name;
        int type;
        float centre, width;
        int curve;
        float offset, scale;
        float wwMin, wwMax, wwLinear, wwLogRatio;
        int opacity, pt;
    } cases[] = {
        {"int16 CT", 1, 40, 400, 0, 0, 1, 32608, 33008, 0.6375f, 0.0225f, 0, 1},
        // Constant 7: range 1, offset -7 * 65535, scale 65535.
        {"float", 2, 7.5f, 1, 1, -7 * 65535.0f, 65535, 0, 65535, 255.0f / 65535, 9.0f / 65535, 1, 1},
        {"uint8", 0, 100, 50, 2, 0, 1, 75, 125, 255.0f / 50, 9.0f / 50, 2, 1},
        {"uint16", 3, 1000, 300, 7, 0, 1, 850, 1150, 0.85f, 0.03f, 0, 1},
        {"RGB", 4, 127.5f, 255, 0, 0, 1, 0, 255, 1, 9.0f / 255, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const isShaderWindow u =
            isNodeImageByShader::windowUniforms(c.type, c.centre, c.width, c.curve, c.offset, c.scale, 37, 11);
        EXPECT_FLOAT_EQ(u.wwMin, c.wwMin);
        EXPECT_FLOAT_EQ(u.wwMax, c.wwMax);
        EXPECT_FLOAT_EQ(u.wwLinear, c.wwLinear);
        EXPECT_FLOAT_EQ(u.wwLogRatio, c.wwLogRatio);
        EXPECT_EQ(u.opacity, c.opacity);
        EXPECT_EQ(u.pt, c.pt);
        EXPECT_EQ(u.fs, 0);
        EXPECT_FLOAT_EQ(u.vw, 37);
        EXPECT_FLOAT_EQ(u.vh, 11);
    }
}

// A one-frame slice of w x h with its own buffer.
isSliceInfo* slice(int type, int w, int h, const void* values)
{
    auto* s = new isSliceInfo();
    s->width = w;
    s->height = h;
    s->pixelType = type;
    s->pixelBytes = uint64_t(w) * uint64_t(h) * uint64_t(bytesPerPixel(type));
    s->pixels = std::malloc(size_t(s->pixelBytes));
    std::memcpy(s->pixels, values, size_t(s->pixelBytes));
    return s;
}

std::vector<unsigned> texels(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(unsigned(bytes[i]) | unsigned(bytes[i + 1]) << 8);
    return out;
}

TEST(ShaderValues, TexelsOfEveryPixelType)
{
    std::vector<unsigned char> out;
    float offset = 3, scale = 3;
    {
        const float sevens[6] = {7, 7, 7, 7, 7, 7};
        isSliceInfo* s = slice(2, 3, 2, sevens);
        ASSERT_TRUE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        EXPECT_EQ(texels(out), std::vector<unsigned>(6, 0u));
        EXPECT_FLOAT_EQ(scale, 65535);
        EXPECT_FLOAT_EQ(offset, -7 * 65535.0f);
        isSliceInfo::freeWithPixels(s);
    }
    {
        const float ramp[4] = {-10, 0, 30, std::nanf("")};
        isSliceInfo* s = slice(2, 4, 1, ramp);
        ASSERT_TRUE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        // (v + 10) * 65535 / 40, truncated; NaN as the lowest.
        EXPECT_EQ(texels(out), (std::vector<unsigned>{0, 16383, 65535, 0}));
        isSliceInfo::freeWithPixels(s);
    }
    {
        const int16_t values[4] = {-32768, -1, 0, 32767};
        isSliceInfo* s = slice(1, 2, 2, values);
        offset = 5;
        scale = 6;
        ASSERT_TRUE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        EXPECT_EQ(texels(out), (std::vector<unsigned>{0, 32767, 32768, 65535}));
        EXPECT_FLOAT_EQ(offset, 5);  // kept for integer data other than 8-bit
        isSliceInfo::freeWithPixels(s);
    }
    {
        const uint8_t values[3] = {0, 128, 255};
        isSliceInfo* s = slice(0, 3, 1, values);
        ASSERT_TRUE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        EXPECT_EQ(texels(out), (std::vector<unsigned>{0, 128, 255}));
        EXPECT_FLOAT_EQ(offset, 0);
        EXPECT_FLOAT_EQ(scale, 1);
        isSliceInfo::freeWithPixels(s);
    }
    {
        const uint16_t values[2] = {255, 256};
        isSliceInfo* s = slice(3, 2, 1, values);
        ASSERT_TRUE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        EXPECT_EQ(out, (std::vector<unsigned char>{0xFF, 0x00, 0x00, 0x01}));
        isSliceInfo::freeWithPixels(s);
    }
    {
        const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
        isSliceInfo* s = slice(4, 2, 1, rgb);
        ASSERT_TRUE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        EXPECT_EQ(out, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
        s->pixelType = 9;
        EXPECT_FALSE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        s->pixelType = 4;
        s->loaded = false;
        EXPECT_FALSE(isNodeImageByShader::rawValues(s, 0, out, offset, scale));
        isSliceInfo::freeWithPixels(s);
    }
}

TEST(ShaderValues, GreyTexelsPairEachValueWithItsRightHandNeighbour)
{
    // Values 0x0100 * row + column + 1 in rawValues' bytes (low byte first);
    // each texel holds the bytes of its value and of its right-hand one.
    const struct {
        int width, height;
        std::vector<uint16_t> pairs;
    } cases[] = {
        {1, 2, {0x0001, 0x0001, 0x0101, 0x0101}},
        {2, 1, {0x0001, 0x0002, 0x0002, 0x0002}},
        {3, 2, {0x0001, 0x0002, 0x0002, 0x0003, 0x0003, 0x0003, 0x0101, 0x0102, 0x0102, 0x0103, 0x0103, 0x0103}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<unsigned char> bytes;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                bytes.push_back(static_cast<unsigned char>(x + 1));
                bytes.push_back(static_cast<unsigned char>(y));
            }
        std::vector<unsigned char> want;
        for (uint16_t v : c.pairs) {
            want.push_back(static_cast<unsigned char>(v & 0xFF));
            want.push_back(static_cast<unsigned char>(v >> 8));
        }
        std::vector<unsigned char> texels{7, 7};
        isNodeImageByShader::valuePairs(bytes, c.width, c.height, texels);
        EXPECT_EQ(texels, want);
    }
}

TEST(ShaderValues, WithoutAContextTheActorDrawsOnTheProcessor)
{
    testsupport::headlessDirectorWithView(320, 240, 1.0f / 60);
    viewing::addResourcePaths();
    NSUI::NSNotificationCenter::getInstance();
    EXPECT_EQ(isNodeImageByShader::create(), nullptr);
    EXPECT_FALSE(probeShader());
    auto* actor = isActorImage::create();
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(dynamic_cast<isNodeImageByShader*>(actor->getNode()), nullptr);
    EXPECT_NE(actor->getNode(), nullptr);
    testsupport::stepFrames(2);
}

}  // namespace

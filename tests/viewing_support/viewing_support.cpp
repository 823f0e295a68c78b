#include "viewing_support.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "cocos2d.h"

namespace viewing {

TestWindow* TestWindow::create()
{
    auto* window = new (std::nothrow) TestWindow();
    if (window && window->init()) {
        window->autorelease();
        return window;
    }
    delete window;
    return nullptr;
}

double rampValue(int type, int c, int r)
{
    switch (type) {
    case kInt16: return 4.0 * c - 2.0 * r - 500;
    case kUint16: return 4.0 * c - 2.0 * r + 1100;
    case kUint8: return double((c + r) / 4 % 256);
    case kFloat: return 4.0 * c - 2.0 * r - 500 + 0.25;
    default: return 0;
    }
}

namespace {

isImageSDK::isSliceInfo* newSlice(int type, int width, int height, int frames, float sx, float sy)
{
    auto* slice = new isImageSDK::isSliceInfo();
    slice->pixelType = type;
    slice->width = width;
    slice->height = height;
    slice->frames = int16_t(frames);
    slice->spacingX = sx;
    slice->spacingY = sy;
    slice->modality = 0;
    slice->loaded = true;
    slice->pixelBytes = slice->bufferBytes();
    slice->pixels = std::calloc(size_t(slice->pixelBytes), 1);
    return slice;
}

}  // namespace

isImageSDK::isSliceInfo* makeRampSlice(int type, int width, int height, int frames, float sx, float sy)
{
    auto* slice = newSlice(type, width, height, frames, sx, sy);
    auto* bytes = static_cast<unsigned char*>(slice->pixels);
    const size_t frameValues = size_t(width) * size_t(height);
    for (int f = 0; f < frames; ++f) {
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const size_t i = size_t(f) * frameValues + size_t(r) * size_t(width) + size_t(c);
                const double v = rampValue(type, c, r);
                switch (type) {
                case kUint8: bytes[i] = static_cast<unsigned char>(v); break;
                case kInt16: {
                    const int16_t x = static_cast<int16_t>(v);
                    std::memcpy(bytes + i * 2, &x, 2);
                    break;
                }
                case kUint16: {
                    const uint16_t x = static_cast<uint16_t>(v);
                    std::memcpy(bytes + i * 2, &x, 2);
                    break;
                }
                case kFloat: {
                    const float x = static_cast<float>(v);
                    std::memcpy(bytes + i * 4, &x, 4);
                    break;
                }
                case kRgb:
                    bytes[i * 3] = static_cast<unsigned char>(c % 256);
                    bytes[i * 3 + 1] = static_cast<unsigned char>(r % 256);
                    bytes[i * 3 + 2] = static_cast<unsigned char>((c + r) % 256);
                    break;
                default: break;
                }
            }
        }
    }
    return slice;
}

isImageSDK::isSliceInfo* makeCheckerboardSlice(int width, int height)
{
    auto* slice = newSlice(kUint8, width, height, 1, 1, 1);
    auto* bytes = static_cast<unsigned char*>(slice->pixels);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            bytes[size_t(r) * size_t(width) + size_t(c)] = ((c + r) % 2) ? 255 : 0;
    return slice;
}

isImageSDK::isSliceInfo* makeFramesSlice(int width, int height, int frames)
{
    auto* slice = newSlice(kUint8, width, height, frames, 1, 1);
    auto* bytes = static_cast<unsigned char*>(slice->pixels);
    const size_t n = size_t(width) * size_t(height);
    for (int f = 0; f < frames; ++f)
        std::memset(bytes + size_t(f) * n, f * 20 + 10, n);
    return slice;
}

void addResourcePaths()
{
    auto* files = cocos2d::FileUtils::getInstance();
    const std::string root = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    for (const std::string& p : files->getSearchPaths())
        if (p == root)
            return;
    files->addSearchPath(root);
}

std::string referenceScript()
{
    return std::string(ORVEXA_SOURCE_DIR) + "/tests/viewing_support/reference.py";
}

}  // namespace viewing

#include "viewing_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cocos2d.h"
#include "headless_director.h"
#include "nsui/messaging/NSNotificationCenter.h"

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

double orientationValue(double dx, double dy, double dz)
{
    auto cube = [&](double cx, double cy, double cz) {
        return std::fabs(dx - cx) <= 4 && std::fabs(dy - cy) <= 4 && std::fabs(dz - cz) <= 4;
    };
    if (cube(24, 0, 0))
        return 500;
    if (cube(0, 24, 0))
        return 300;
    if (cube(0, 0, 24))
        return 200;
    if (dx * dx + dy * dy + dz * dz <= 16.0 * 16.0)
        return 100;
    return -1000;
}

isImageSDK::isImageData* makeOrientationPhantom(bool anisotropic)
{
    const int32_t dims[3] = {anisotropic ? 92 : 64, anisotropic ? 92 : 64, anisotropic ? 26 : 64};
    const float spacing[3] = {anisotropic ? 0.7f : 1.0f, anisotropic ? 0.7f : 1.0f, anisotropic ? 2.5f : 1.0f};
    isImageSDK::isImageData* v = isImageSDK::isImageData::create();
    v->initVolume(dims, spacing, kInt16, 0, 0, cocos2d::Mat4::IDENTITY);
    double centre[3];
    for (int a = 0; a < 3; ++a)
        centre[a] = (dims[a] - 1) * double(spacing[a]) / 2;
    for (int k = 0; k < dims[2]; ++k) {
        auto* px = static_cast<int16_t*>(v->slices[size_t(k)]->pixels);
        for (int j = 0; j < dims[1]; ++j)
            for (int i = 0; i < dims[0]; ++i)
                px[size_t(j) * size_t(dims[0]) + size_t(i)] = int16_t(orientationValue(
                    i * double(spacing[0]) - centre[0], j * double(spacing[1]) - centre[1],
                    k * double(spacing[2]) - centre[2]));
    }
    return v;
}

double measurementValue(int c, int r)
{
    if (c >= 20 && c <= 39 && r >= 20 && r <= 39)
        return 100;
    if ((c - 140) * (c - 140) + (r - 50) * (r - 50) <= 100)
        return 50;
    if (r == 150 && (c == 100 || c == 101))
        return c == 100 ? 10 : 20;
    if (r == 180 && (c == 10 || c == 11))
        return c == 10 ? -1000 : 40;
    return 0;
}

isImageSDK::isSliceInfo* makeMeasurementSlice(bool petFloat)
{
    auto* slice = newSlice(petFloat ? kFloat : kInt16, 200, 200, 1, 0.5f, 0.5f);
    slice->modality = petFloat ? 1 : 0;
    for (int r = 0; r < 200; ++r) {
        for (int c = 0; c < 200; ++c) {
            const size_t i = size_t(r) * 200 + size_t(c);
            const double v = measurementValue(c, r);
            if (petFloat)
                static_cast<float*>(slice->pixels)[i] = float(150000 + 10 * v);
            else
                static_cast<int16_t*>(slice->pixels)[i] = int16_t(v);
        }
    }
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

void windowlessEngine()
{
    testsupport::headlessDirectorWithView(1000, 600, 1.0f / 60);
    addResourcePaths();
    NSUI::NSNotificationCenter::getInstance();
}

cocos2d::Scene* runNewScene(int frames)
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    auto* director = cocos2d::Director::getInstance();
    if (director->getRunningScene())
        director->replaceScene(scene);
    else
        director->runWithScene(scene);
    testsupport::stepFrames(frames);
    return scene;
}

std::string referenceScript()
{
    return std::string(ORVEXA_SOURCE_DIR) + "/tests/viewing_support/reference.py";
}

}  // namespace viewing

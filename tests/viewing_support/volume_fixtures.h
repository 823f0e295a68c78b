// Small volumes for the filter and viewing tests: made through
// isImageData::initVolume, filled with a known function or with random
// values, read back voxel by voxel independently of the filters.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"

namespace filtertest {

using isImageSDK::isImageData;
using isImageSDK::isSliceInfo;

// Owns one reference.
template <typename T>
struct Ref {
    T* object = nullptr;
    explicit Ref(T* o) : object(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (object != nullptr) {
            object->release();
        }
    }
    T* operator->() const { return object; }
    T* get() const { return object; }
};

inline int bytesOf(int pixelType)
{
    switch (pixelType) {
    case 0:
        return 1;
    case 2:
        return 4;
    case 4:
        return 3;
    default:
        return 2;
    }
}

// Value of voxel (x, y, z) as a double, by the volume's pixel type.
inline double voxel(isImageData* v, int x, int y, int z)
{
    const isSliceInfo* s = v->slices[size_t(z)];
    const int64_t i = int64_t(y) * s->width + x;
    switch (v->pixelType) {
    case 0:
        return static_cast<const uint8_t*>(s->pixels)[i];
    case 1:
        return static_cast<const int16_t*>(s->pixels)[i];
    case 2:
        return static_cast<const float*>(s->pixels)[i];
    default:
        return static_cast<const uint16_t*>(s->pixels)[i];
    }
}

inline void setVoxel(isImageData* v, int x, int y, int z, double value)
{
    isSliceInfo* s = v->slices[size_t(z)];
    const int64_t i = int64_t(y) * s->width + x;
    switch (v->pixelType) {
    case 0:
        static_cast<uint8_t*>(s->pixels)[i] = uint8_t(value);
        break;
    case 1:
        static_cast<int16_t*>(s->pixels)[i] = int16_t(value);
        break;
    case 2:
        static_cast<float*>(s->pixels)[i] = float(value);
        break;
    default:
        static_cast<uint16_t*>(s->pixels)[i] = uint16_t(value);
        break;
    }
}

// Output pixel (i, j) of a one-slice image as a double.
inline double pixel(const isSliceInfo* s, int i, int j)
{
    const int64_t e = int64_t(j) * s->width + i;
    switch (s->pixelType) {
    case 0:
        return static_cast<const uint8_t*>(s->pixels)[e];
    case 1:
        return static_cast<const int16_t*>(s->pixels)[e];
    case 2:
        return static_cast<const float*>(s->pixels)[e];
    default:
        return static_cast<const uint16_t*>(s->pixels)[e];
    }
}

inline isImageData* makeVolume(int w, int h, int d, int pixelType, const float spacing[3],
                               const cocos2d::Mat4& frame = cocos2d::Mat4::IDENTITY)
{
    isImageData* v = isImageData::create();
    const int32_t dims[3] = {w, h, d};
    v->initVolume(dims, spacing, pixelType, 0, 0, frame);
    return v;
}

inline void fill(isImageData* v, const std::function<double(int, int, int)>& f)
{
    for (int z = 0; z < v->dimensions[2]; ++z) {
        for (int y = 0; y < v->dimensions[1]; ++y) {
            for (int x = 0; x < v->dimensions[0]; ++x) {
                setVoxel(v, x, y, z, f(x, y, z));
            }
        }
    }
}

// Random values over the type's whole range (float: -1000..1000).
inline void fillRandom(isImageData* v, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u8(0, 255), s16(-32768, 32767), u16(0, 65535);
    std::uniform_real_distribution<float> f32(-1000.0f, 1000.0f);
    fill(v, [&](int, int, int) -> double {
        switch (v->pixelType) {
        case 0:
            return u8(rng);
        case 1:
            return s16(rng);
        case 2:
            return f32(rng);
        default:
            return u16(rng);
        }
    });
}

// Moves a one-block volume's pixels into one malloc'd buffer per slice, as
// the image data keeps volumes above its one-block limit.
inline void splitIntoSliceBuffers(isImageData* v)
{
    const size_t bytes = size_t(v->dimensions[0]) * v->dimensions[1] * bytesOf(v->pixelType);
    for (isSliceInfo* s : v->slices) {
        void* own = std::malloc(bytes);
        std::memcpy(own, s->pixels, bytes);
        s->pixels = own;
    }
    std::free(v->voxels);
    v->voxels = nullptr;
    v->oneBlock = false;
}

// A rigid frame: rotation by the Euler angles (degrees) and a translation.
inline cocos2d::Mat4 rigidFrame(float ax, float ay, float az, const cocos2d::Vec3& t)
{
    cocos2d::Mat4 rx, ry, rz;
    const float k = 3.14159265358979f / 180.0f;
    cocos2d::Mat4::createRotationX(ax * k, &rx);
    cocos2d::Mat4::createRotationY(ay * k, &ry);
    cocos2d::Mat4::createRotationZ(az * k, &rz);
    cocos2d::Mat4 m = rz * ry * rx;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

}  // namespace filtertest

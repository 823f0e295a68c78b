// The volume of the image actor benchmarks: 512 x 512 x 400 signed 16-bit
// voxels at 0.7 x 0.7 x 1 mm, a repeating ramp over -1024..3071, every
// slice with the window 400 / 40.
#pragma once

#include <cstdint>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"

namespace benchvolume {

constexpr int kSide = 512, kSlices = 400;
constexpr float kSpacing = 0.7f;

// Slices and spacing (in-plane, slice distance) default to the above.
inline isImageSDK::isImageData* make(int slices = kSlices, float spacingXY = kSpacing, float sliceDistance = 1.0f)
{
    isImageSDK::isImageData* volume = isImageSDK::isImageData::create();
    const int32_t dims[3] = {kSide, kSide, slices};
    const float spacing[3] = {spacingXY, spacingXY, sliceDistance};
    volume->initVolume(dims, spacing, 1, 0, 0, cocos2d::Mat4::IDENTITY);
    for (int z = 0; z < slices; ++z) {
        auto* px = static_cast<int16_t*>(volume->slices[size_t(z)]->pixels);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                px[size_t(y) * kSide + size_t(x)] = int16_t((73 * x + 151 * y + 283 * z) % 4096 - 1024);
        volume->slices[size_t(z)]->windowWidth = 400;
        volume->slices[size_t(z)]->windowCenter = 40;
    }
    return volume;
}

}  // namespace benchvolume

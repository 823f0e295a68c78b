// Image data made in code for the tests of the viewer areas.
#pragma once

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "viewing_support.h"

namespace areatest {

// A volume of n slices of w x h int16 voxels, 1 mm apart, identity
// orientation, voxel value = column + row + slice, the modality code on
// every slice.
inline isImageSDK::isImageData* volume(int n, int w = 32, int h = 32, int modality = 7)
{
    const int32_t dims[3] = {w, h, n};
    const float spacing[3] = {1, 1, 1};
    isImageSDK::isImageData* v = isImageSDK::isImageData::create();
    v->initVolume(dims, spacing, viewing::kInt16, 0, 0, cocos2d::Mat4::IDENTITY);
    for (int k = 0; k < n; ++k) {
        isImageSDK::isSliceInfo* s = v->slices[size_t(k)];
        s->modality = modality;
        auto* px = static_cast<int16_t*>(s->pixels);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                px[size_t(j) * size_t(w) + size_t(i)] = int16_t(i + j + k);
    }
    return v;
}

// Single images that form no volume (each slice on its own tilted plane).
inline isImageSDK::isImageData* loose(int n)
{
    isImageSDK::isImageData* d = isImageSDK::isImageData::create();
    for (int i = 0; i < n; ++i) {
        isImageSDK::isSliceInfo* s = viewing::makeRampSlice(viewing::kInt16, 32, 32);
        cocos2d::Mat4::createRotationX(0.3f * float(i), &s->imageMatrix);
        d->addSliceCopy(s);
        isImageSDK::isSliceInfo::freeWithPixels(s);
    }
    return d;
}

}  // namespace areatest

// The series and presets of the volume benchmarks: voxelry_bench's
// 512 x 512 x 400 int16 CT phantom (0.7 x 0.7 x 1 mm) read from its raw
// dump, and the bone, soft-tissue and maximum-intensity transfer functions
// of the renderer benchmark (bench/voxelry/compare_vtk.py).
#pragma once

#include <cstdio>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/volume/isVRPresetData.h"

namespace vrbench {

constexpr int NX = 512, NY = 512, NZ = 400;
constexpr float SX = 0.7f, SY = 0.7f, SZ = 1.0f;

struct Point {
    float value, opacity, r, g, b;
};
inline const std::vector<Point> kBone = {{-1000, 0, 0, 0, 0}, {150, 0, 230, 210, 180}, {300, 1, 240, 225, 200},
                                  {3000, 1, 255, 255, 255}};
inline const std::vector<Point> kSoft = {{-1000, 0, 0, 0, 0},         {-300, 0, 0, 0, 0},          {-100, 0.02f, 200, 120, 100},
                                  {100, 0.05f, 230, 150, 120}, {300, 0.3f, 255, 230, 200}, {1500, 0.6f, 255, 255, 255}};
inline const std::vector<Point> kMip = {{-200, 1, 0, 0, 0}, {1200, 1, 255, 255, 255}};

// Preset k: bone, soft tissue or maximum intensity in turn, every value
// shifted by 10 x (k / 3).
inline isImageSDK::isVRPresetData preset(int k)
{
    const std::vector<Point>& base = k % 3 == 0 ? kBone : k % 3 == 1 ? kSoft : kMip;
    isImageSDK::isVRPresetData p;
    p.num = int(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        p.points[i][isImageSDK::isVRPresetData::kValue] = base[i].value + 10.0f * float(k / 3);
        p.points[i][isImageSDK::isVRPresetData::kOpacity] = base[i].opacity;
        p.points[i][isImageSDK::isVRPresetData::kRed] = base[i].r / 255.0f;
        p.points[i][isImageSDK::isVRPresetData::kGreen] = base[i].g / 255.0f;
        p.points[i][isImageSDK::isVRPresetData::kBlue] = base[i].b / 255.0f;
    }
    p.vrtype = k % 3 == 2 ? 2 : 1;
    p.type = 2;
    p.shading = false;
    p.diffuse = 0.9f;
    p.ambient = 0.15f;
    p.specular = 0.3f;
    p.specularPower = 15.0f;
    std::snprintf(p.name, sizeof(p.name), "preset %d", k);
    return p;
}

inline bool loadPhantom(const char* path, isImageSDK::isImageData* image)
{
    const int32_t dims[3] = {NX, NY, NZ};
    const float spacing[3] = {SX, SY, SZ};
    if (!image->initVolume(dims, spacing, 1, 0, 0, cocos2d::Mat4::IDENTITY) || image->voxels == nullptr) {
        return false;
    }
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    const size_t count = size_t(NX) * NY * NZ;
    const bool ok = std::fread(image->voxels, sizeof(int16_t), count, f) == count;
    std::fclose(f);
    for (int i = 0; i < NZ; ++i) {
        isImageSDK::isSliceInfo* slice = image->getSlice(i);
        slice->modality = 0;
        slice->windowWidth = 400;
        slice->windowCenter = 40;
    }
    return ok;
}

}  // namespace vrbench

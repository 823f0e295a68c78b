// The volume-rendering preset: two transfer-function tables, render type,
// preset kind, background colour, lighting, name and the thumbnail job it
// may belong to.
//
// A plain record: it is copied whole (memcpy, raw notification buffers)
// wherever a preset is handed on, so it must stay trivially copyable.
#pragma once

#include <cstdint>
#include <type_traits>

namespace isImageSDK {

struct isVRPresetData {
    // Points a table holds at most.
    static constexpr int kMaxPoints = 256;
    // The five components of one point, in storage order.
    enum PointComponent { kRed = 0, kGreen = 1, kBlue = 2, kOpacity = 3, kValue = 4 };

    // Zeroes the whole record, then sets render type 1, preset type 1,
    // opacity function 1, diffuse 0.9, ambient 0.15, specular 0.3 and
    // specular power 15.
    isVRPresetData();

    // First transfer function: point k is red, green, blue (0-1), opacity
    // (0-1, of a 1-mm path) and the voxel value the point sits at.
    float points[kMaxPoints][5];
    // Points used in the first table.
    int32_t num;
    // Second transfer function, same layout.
    float points2[kMaxPoints][5];
    // Points used in the second table; 0: none.
    int32_t num2;
    // Render type: 2 maximum intensity, any other value composite.
    int32_t vrtype;
    // Preset kind: 1 general, 2 CT, 3 MR, 4 PET.
    int32_t type;
    // Background red, green, blue.
    uint8_t bkcolor[3];
    // Kept with the preset, read by nothing.
    int32_t opacityFun;
    bool shading;
    float diffuse;
    float ambient;
    float specular;
    float specularPower;
    // Zero-terminated.
    char name[256];
    // Zero-terminated path of the thumbnail PNG.
    char thumbnailPath[1024];
    // Reference id of the object that asked for the thumbnail; 0 when the
    // preset is not a thumbnail job.
    uint32_t requesterId;
};

static_assert(std::is_trivially_copyable<isVRPresetData>::value, "presets are copied as raw bytes");
static_assert(std::is_standard_layout<isVRPresetData>::value, "presets are copied as raw bytes");

}  // namespace isImageSDK

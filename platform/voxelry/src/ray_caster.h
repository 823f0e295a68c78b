// The ray caster: orthographic rays through a prepared volume, composite
// (front to back, early termination) or maximum intensity.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry.h"
#include "transfer_function.h"
#include "voxelry/records.h"

namespace voxelry {

class VolumeData;

// An orthographic camera resolved into its frame.
struct CameraFrame {
    Vec3 focal, x, y, z; // z points from the focal point to the eye
    double parallelScale = 1;
};

// Resolves a camera record; false when it is degenerate.
bool cameraFromRecord(const DUZEVORAROVUZUZ::KIS_Status_CameraProperty& rec, CameraFrame* out);
// The default view of a series: from the side opposite the column direction,
// the volume's normal up, 0.55 x the largest extent as parallel scale.
CameraFrame defaultCamera(const SeriesGeometry& g);

// Everything one frame needs, fixed when the frame starts.
struct RaySetup {
    int width = 0, height = 0; // internal picture size
    float step = 1;            // mm
    bool mip = false;
    bool shading = false;
    float ambient = 0, diffuse = 0, specular = 0;
    std::vector<float> specularTable; // n.l in [0, 1] over 256 bins, raised to the power
    Vec3 firstPixel;           // index-space position of pixel (0, 0)'s ray at t = 0
    Vec3 du, dv;               // index-space offset per pixel along x and y
    Vec3 dir;                  // index-space offset per millimetre along the ray
    float light[3] = {0, 0, 1}; // headlight in the row/column/slice basis
    SampleTable table;          // composite
    std::vector<uint8_t> brickVisible; // composite: brick can contribute
    // Blocks of 4 x 4 x 4 bricks: any brick visible (composite) or the
    // largest brick maximum (maximum intensity).
    int mx = 0, my = 0, mz = 0;
    std::vector<uint8_t> blockVisible;
    std::vector<float> blockMax;
    Clut mipColours{};          // maximum intensity: window index -> colour
    double mipWidth = 255, mipLevel = 127.5;
};

RaySetup makeRaySetup(const SeriesGeometry& g, const VolumeData& vol, const CameraFrame& cam,
                      int pictureWidth, int pictureHeight, int internalWidth, int internalHeight,
                      double step);

// Fills the block level from the brick level (call after brickVisible).
void buildBlocks(RaySetup& s, const VolumeData& vol);

// Casts the rays of rows [row0, row1) into `rgba` (premultiplied floats, 4
// per pixel, rows bottom first). Returns false when `stop` was seen.
bool castRows(const RaySetup& s, const VolumeData& vol, int row0, int row1, float* rgba,
              const std::atomic<uint32_t>& generation, uint32_t frameGeneration);

} // namespace voxelry

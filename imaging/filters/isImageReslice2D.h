// An oblique plane of a volume, sampled with trilinear interpolation into
// one-slice image data, optionally merged over a slab of parallel samples
// (minimum, maximum, average or sum). The output covers the whole
// projection of the volume onto the plane.
//
// The plane is given as a matrix in the volume's own millimetre frame
// (origin at the centre of voxel (0, 0, 0), axes along the voxel grid):
// column 0 the plane's x direction, column 1 its y direction, column 2 its
// normal. Callers premultiply the plane's world frame by the inverse of the
// volume's effectiveMatrix. setResliceMatrix moves the origin to the lower
// corner of the volume's projection and derives the output size and
// spacings (one step advances one voxel along the dominant volume axis).
//
// execute (data changed) builds the output slice with zeroed pixels;
// requestData (information changed) samples it. A slice of the volume that
// is not loaded yet may be being written by its loading thread: it is
// sampled as zeros, and readSlicesLoading tells that the picture is to be
// made again once the slices are in.
#pragma once

#include <cstdint>

#include "cocos2d.h"
#include "imaging/data/isImageFilter.h"

namespace isImageSDK {

class isImageReslice2D : public isImageFilter {
public:
    // A new filter, init run; null when init fails. Not autoreleased: the
    // caller holds the only reference.
    static isImageReslice2D* create();

    isImageReslice2D() = default;
    ~isImageReslice2D() override;

    void cleanup() override;
    bool init() override;
    void execute() override;
    // Also chooses the outside value by pixel type (-1024 for signed
    // 16-bit, 0 for the other grey types) and resets the plane to the
    // identity.
    void setInputImage(isImageData* image) override;
    void requestData(isImageData* input, isImageData* output) override;

    // Stores the plane, derives the sampling grid and sets both flags.
    void setResliceMatrix(const cocos2d::Mat4& matrix);
    // 2 * trunc(thickness / (2 * normalSpacing)) + 1 samples across the
    // slab, thickness / (count - 1) apart; sets informationModified.
    // Returns the new count.
    int32_t setSlabThickness(float thickness);

    int32_t outputWidth = 1;
    int32_t outputHeight = 1;
    float outputSpacingX = 1.0f;
    float outputSpacingY = 1.0f;
    // mm between slab samples along the normal.
    float slabStep = 1.0f;
    // 1, trilinear, is the only mode.
    int32_t interpolation = 1;
    cocos2d::Mat4 resliceMatrix = cocos2d::Mat4::IDENTITY;
    float outsideValue = 0.0f;
    // 0 minimum, 1 maximum, 2 average, 3 sum.
    int32_t projectionMode = 1;
    int32_t slabCount = 1;
    // Sample spacing along the normal without a slab.
    float normalSpacing = 1.0f;
    // mm.
    float slabThickness = 0.01f;
    // Whether the last picture read slices still loading (as zeros).
    bool readSlicesLoading = false;

private:
    void updateSamplingGrid();
    template <typename T>
    void resliceVolume(void* outPixels);
};

}  // namespace isImageSDK

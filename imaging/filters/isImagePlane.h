// Orthogonal planes of a series: one axial slice, one sagittal voxel column
// of every slice or one coronal voxel row of every slice, optionally
// combined with its neighbours into a slab (minimum, maximum, average or
// sum of an odd number of planes). The output is one-slice image data with
// its own size, spacing, matrix and slice record. A series that is not a
// regular volume passes its axial slice through unchanged.
//
// execute (data changed) rebuilds the output's geometry with zeroed pixels;
// requestData (information changed) fills the pixels. A new orientation or
// plane index therefore needs both flags set; a new slab thickness or
// projection mode needs only informationModified. A slice of a volume that
// is not loaded yet may be being written by its loading thread: it is read
// as zeros, and readSlicesLoading tells that the plane is to be made again
// once the slices are in.
#pragma once

#include <cstdint>

#include "imaging/data/isImageFilter.h"

namespace isImageSDK {

class isImagePlane : public isImageFilter {
public:
    // A new filter, init run; null when init fails. Not autoreleased: the
    // caller holds the only reference.
    static isImagePlane* create();

    isImagePlane() = default;
    ~isImagePlane() override;

    void cleanup() override;
    bool init() override;
    void execute() override;
    // Also resets sliceIndex to 0.
    void setInputImage(isImageData* image) override;
    void requestData(isImageData* input, isImageData* output) override;

    // Planes along the orientation (axial: slices, sagittal: width,
    // coronal: height); -1 without input.
    int32_t getSliceCount();
    // The index of the plane nearest the world point (rounded half up), not
    // clamped: negative before the first plane; -1 without input. Sagittal
    // planes count from the last column.
    int32_t getSliceIndexAt(double x, double y, double z);
    // An odd plane count 2 * trunc(thickness / (2 * spacing)) + 1 across
    // the plane (1 when negative); sets informationModified on a change.
    void setSlabThickness(double thickness);
    // The planes the current one combines with its neighbours, clamped to
    // the series (first == last without a slab; an RGB series has none).
    // False without a volume input or for a plane out of range.
    bool getSlabRange(int32_t& first, int32_t& last) const;

    // Planes combined, odd.
    int32_t slabCount = 1;
    // 0 minimum, 1 maximum, 2 average, 3 sum.
    int32_t projectionMode = 2;
    // 0 axial, 1 sagittal, 2 coronal.
    int32_t orientation = 0;
    // The plane along the orientation.
    int32_t sliceIndex = -1;
    // Whether the last plane of a volume read slices still loading (as
    // zeros).
    bool readSlicesLoading = false;
};

}  // namespace isImageSDK

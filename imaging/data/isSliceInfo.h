// One slice of a series (isSliceInfo) and the date-time record it carries
// (isDateTime).
//
// Code tables carried by the slices:
// - pixelType: 0 unsigned 8-bit, 1 signed 16-bit, 2 32-bit float,
//   3 unsigned 16-bit, 4 RGB of 3 bytes;
// - modality: CT 0, PT 1, US 2, MR 3, DR/DX 4, NM 5, XA 6, other 7;
// - positionVariant: 0 supine, 1 prone, 2 decubitus right, 3 decubitus left;
// - headFeet: 0 head first, 1 feet first, 2 unknown;
// - decayCorrection: ADMIN 1, START 2, NONE 3, other 4;
// - units: BQML 1, CNTS 2, other 3;
// - sex: M 1, F 2, other 3;
// - representation: Pixel Representation (0 unsigned, 1 signed), plus 2
//   for MONOCHROME1 (inverted grey).
//
// Pixel ownership: `pixels` is either a buffer of its own, from malloc, or a
// place inside the owning isImageData's voxel block. The record cannot tell
// which, so its destructor never frees `pixels`: the image data frees the
// buffers it made (releaseVoxels, releaseAll). Whoever receives a record on
// its own (for example in a notification payload) owns its own buffer and
// frees both with freeWithPixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cocos2d.h"
#include "nsui/NSUtils.h"

namespace isImageSDK {

// Bytes per pixel of a pixel type: 0 -> 1, 1 and 3 -> 2, 2 -> 4, 4 -> 3;
// 0 for an unknown type.
int bytesPerPixel(int32_t pixelType);

// Six fields year, month, day, hour, minute, second; the empty value is
// 1900-1-1 00:00:00. The toolkit's time-text helpers read and write it.
using isDateTime = NSUI::DateTimeFields;

// Whether a slice's pixels are in. A loading thread writes the pixels and
// then sets the flag; another thread that finds it set also finds the pixels
// written (the store releases, the load acquires). A slice not loaded yet may
// be being written: its pixels are not read.
class isLoadedFlag {
public:
    isLoadedFlag(bool initial = true) : value(initial) {}
    isLoadedFlag(const isLoadedFlag& other) : value(bool(other)) {}
    isLoadedFlag& operator=(const isLoadedFlag& other)
    {
        *this = bool(other);
        return *this;
    }
    isLoadedFlag& operator=(bool next)
    {
        value.store(next, std::memory_order_release);
        return *this;
    }
    operator bool() const { return value.load(std::memory_order_acquire); }

private:
    std::atomic<bool> value;
};

class isSliceInfo {
public:
    isSliceInfo() = default;
    isSliceInfo(const isSliceInfo& other) = default;
    isSliceInfo& operator=(const isSliceInfo& other) = default;
    // Does not free pixels (see the file comment).
    ~isSliceInfo() = default;

    // Frees the record's own pixel buffer (malloc'd), then the record. Only
    // for records that are not part of an isImageData.
    static void freeWithPixels(isSliceInfo* slice);

    // Copies every field except pixels into target and marks it loaded.
    void copyInfoTo(isSliceInfo& target) const;
    // Copies from source every field except pixels, width, height,
    // spacingX, spacingY, hasPixelSpacing, frames, pixelType, imageMatrix,
    // hasGeometry and loaded.
    void copyInformation(const isSliceInfo& source);

    // The slice's position: the fourth column of imageMatrix.
    cocos2d::Vec3 getPosition() const;
    // imageMatrix translated, in the slice's own frame, to the centre of the
    // slice: ((width - 1) * spacingX / 2, (height - 1) * spacingY / 2, 0).
    void getCenterMatrix(cocos2d::Mat4& out) const;
    // Turns a world vector into patient coordinates for this slice's
    // patient position (see applyPatientPosition in PatientOrientation.h).
    void applyPatientPosition(cocos2d::Vec3& vector) const;

    // Bytes of one frame: width * height * bytes per pixel.
    uint64_t frameBytes() const;
    // Bytes of the whole buffer: frames * frameBytes().
    uint64_t bufferBytes() const;

    void* pixels = nullptr;
    // Bytes the pixel buffer holds, 0 when whoever set `pixels` did not
    // record it. It goes with `pixels`: the copies below keep the target's.
    uint64_t pixelBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    float spacingX = 1.0f;
    float spacingY = 1.0f;
    bool hasPixelSpacing = true;
    int16_t frames = 1;
    int32_t pixelType = 0;
    int32_t positionVariant = 0;
    int32_t headFeet = 0;
    // Image to world: columns row direction, column direction, normal and
    // the position of the first pixel's centre.
    cocos2d::Mat4 imageMatrix = cocos2d::Mat4::IDENTITY;
    bool hasGeometry = true;
    int16_t instanceNumber = 0;
    std::string filePath;
    int32_t modality = 7;
    float intercept = 0.0f;
    float slope = 1.0f;
    float windowWidth = 255.0f;
    float windowCenter = 128.0f;
    int32_t representation = 1;
    // Carried through copies and the series cache, never interpreted.
    int32_t reserved = 0;
    isLoadedFlag loaded = true;
    isDateTime acquisitionDateTime;
    isDateTime injectionDateTime;
    bool datesValid = false;
    float halfLife = 0.0f;
    int32_t decayCorrection = 0;
    float decayFactor = 0.0f;
    int16_t sex = 3;
    int32_t units = 3;
    float totalDose = -1.0f;
    float weight = -1.0f;
    float size = -1.0f;
    float suvFactor = 0.0f;
    std::string scanOptions;
    int16_t triggerTime = 0;
    int16_t rrIntervals = 0;
    int16_t timeSlots = 0;
    int16_t sliceCount4D = 0;
    int16_t timeSlices = 0;
};

}  // namespace isImageSDK

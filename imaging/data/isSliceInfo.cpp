#include "imaging/data/isSliceInfo.h"

#include <cstdlib>

#include "imaging/data/PatientOrientation.h"

namespace isImageSDK {

int bytesPerPixel(int32_t pixelType)
{
    switch (pixelType) {
    case 0:
        return 1;
    case 1:
    case 3:
        return 2;
    case 2:
        return 4;
    case 4:
        return 3;
    default:
        return 0;
    }
}

void isSliceInfo::freeWithPixels(isSliceInfo* slice)
{
    if (slice == nullptr) {
        return;
    }
    std::free(slice->pixels);
    slice->pixels = nullptr;
    delete slice;
}

void isSliceInfo::copyInfoTo(isSliceInfo& target) const
{
    if (&target == this) {
        target.loaded = true;
        return;
    }
    void* const keptPixels = target.pixels;
    const uint64_t keptBytes = target.pixelBytes;
    target = *this;
    target.pixels = keptPixels;
    target.pixelBytes = keptBytes;
    target.loaded = true;
}

void isSliceInfo::copyInformation(const isSliceInfo& source)
{
    if (&source == this) {
        return;
    }
    isSliceInfo kept = *this;
    *this = source;
    pixels = kept.pixels;
    pixelBytes = kept.pixelBytes;
    width = kept.width;
    height = kept.height;
    spacingX = kept.spacingX;
    spacingY = kept.spacingY;
    hasPixelSpacing = kept.hasPixelSpacing;
    frames = kept.frames;
    pixelType = kept.pixelType;
    imageMatrix = kept.imageMatrix;
    hasGeometry = kept.hasGeometry;
    loaded = kept.loaded;
}

cocos2d::Vec3 isSliceInfo::getPosition() const
{
    return cocos2d::Vec3(imageMatrix.m[12], imageMatrix.m[13], imageMatrix.m[14]);
}

void isSliceInfo::getCenterMatrix(cocos2d::Mat4& out) const
{
    const float tx = (width - 1) * spacingX * 0.5f;
    const float ty = (height - 1) * spacingY * 0.5f;
    cocos2d::Mat4 translation = cocos2d::Mat4::IDENTITY;
    translation.m[12] = tx;
    translation.m[13] = ty;
    out = imageMatrix * translation;
}

void isSliceInfo::applyPatientPosition(cocos2d::Vec3& vector) const
{
    isImageSDK::applyPatientPosition(this, vector);
}

uint64_t isSliceInfo::frameBytes() const
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return uint64_t(width) * uint64_t(height) * uint64_t(bytesPerPixel(pixelType));
}

uint64_t isSliceInfo::bufferBytes() const
{
    return frames > 0 ? frameBytes() * uint64_t(frames) : 0;
}

}  // namespace isImageSDK

// Trilinear sampling of a volume at arbitrary points.
//
// Points are given in the volume's own millimetre frame: the origin at the
// centre of voxel (0, 0, 0), the axes along the voxel columns, rows and
// slices. A point is inside when every coordinate lies between 0 and
// (n - 1) * spacing of its axis, both ends included; any other point (and a
// NaN coordinate) yields the outside value. The eight neighbours are blended
// with linear weights; a neighbour index past the last voxel is clamped to
// it instead of reading a border.
//
// The voxels are read either from one block (element (x, y, z) at
// (z * height + y) * width + x) or through one pixel pointer per slice, for
// volumes kept in separate slice buffers. Both give the same values.
//
// Instantiated for the scalar pixel types: unsigned char, short,
// unsigned short and float. Integer results are the single-precision sum
// truncated toward zero; the float one is the sum itself. The interpolator
// is a plain value built per request; it never writes the voxels.
#pragma once

#include <cstdint>

namespace isImageSDK {

template <typename T>
class CTriLinear {
public:
    // Over one voxel block.
    CTriLinear(const T* voxelBlock, int32_t volumeWidth, int32_t volumeHeight, int32_t volumeDepth,
               float spacingX, float spacingY, float spacingZ, T outside)
        : width(volumeWidth), height(volumeHeight), depth(volumeDepth),
          voxelCount(int32_t(int64_t(volumeWidth) * volumeHeight * volumeDepth)), voxels(voxelBlock), outsideValue(outside)
    {
        setAxes(spacingX, spacingY, spacingZ);
    }

    // Over separate slice buffers: slicePixels[z] is slice z's first pixel.
    // The array must hold volumeDepth pointers and outlive the interpolator.
    CTriLinear(const T* const* slicePixels, int32_t volumeWidth, int32_t volumeHeight, int32_t volumeDepth,
               float spacingX, float spacingY, float spacingZ, T outside)
        : width(volumeWidth), height(volumeHeight), depth(volumeDepth),
          voxelCount(int32_t(int64_t(volumeWidth) * volumeHeight * volumeDepth)), outsideValue(outside), slices(slicePixels)
    {
        setAxes(spacingX, spacingY, spacingZ);
    }

    virtual ~CTriLinear() = default;

    T interpolate(float x, float y, float z) const
    {
        // Written so that a NaN coordinate counts as outside.
        if (!(x >= xOrigin && x <= xMaximum && y >= yOrigin && y <= yMaximum && z >= zOrigin &&
              z <= zMaximum)) {
            return outsideValue;
        }
        const float fx = (x - xOrigin) * xInverseSpacing;
        const float fy = (y - yOrigin) * yInverseSpacing;
        const float fz = (z - zOrigin) * zInverseSpacing;
        int32_t ix = static_cast<int32_t>(fx);
        int32_t iy = static_cast<int32_t>(fy);
        int32_t iz = static_cast<int32_t>(fz);
        ix = ix < 0 ? 0 : (ix > width - 1 ? width - 1 : ix);
        iy = iy < 0 ? 0 : (iy > height - 1 ? height - 1 : iy);
        iz = iz < 0 ? 0 : (iz > depth - 1 ? depth - 1 : iz);
        const float tx = fx - static_cast<float>(ix);
        const float ty = fy - static_cast<float>(iy);
        const float tz = fz - static_cast<float>(iz);

        // Row j of the basis {1, -1; 0, 1} times (1, t).
        const float wx0 = kernel[1] * tx + kernel[0];
        const float wx1 = kernel[3] * tx + kernel[2];
        const float wy0 = kernel[1] * ty + kernel[0];
        const float wy1 = kernel[3] * ty + kernel[2];
        const float wz0 = kernel[1] * tz + kernel[0];
        const float wz1 = kernel[3] * tz + kernel[2];

        const int32_t ix1 = ix + 1 < width ? ix + 1 : width - 1;
        const int32_t iy1 = iy + 1 < height ? iy + 1 : height - 1;
        const int32_t iz1 = iz + 1 < depth ? iz + 1 : depth - 1;
        const int64_t row0 = int64_t(iy) * width;
        const int64_t row1 = int64_t(iy1) * width;

        float sum = 0.0f;
        const T* s = slice(iz);
        sum += float(s[row0 + ix]) * (wy0 * wx0 * wz0);
        sum += float(s[row0 + ix1]) * (wx1 * wy0 * wz0);
        sum += float(s[row1 + ix]) * (wy1 * wx0 * wz0);
        sum += float(s[row1 + ix1]) * (wy1 * wx1 * wz0);
        s = slice(iz1);
        sum += float(s[row0 + ix]) * (wy0 * wx0 * wz1);
        sum += float(s[row0 + ix1]) * (wx1 * wy0 * wz1);
        sum += float(s[row1 + ix]) * (wy1 * wx0 * wz1);
        sum += float(s[row1 + ix1]) * (wy1 * wx1 * wz1);
        return static_cast<T>(sum);
    }

    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t voxelCount;
    float xOrigin = 0.0f;
    float xMaximum = 0.0f;
    float xSpacing = 1.0f;
    float xInverseSpacing = 1.0f;
    float yOrigin = 0.0f;
    float yMaximum = 0.0f;
    float ySpacing = 1.0f;
    float yInverseSpacing = 1.0f;
    float zOrigin = 0.0f;
    float zMaximum = 0.0f;
    float zSpacing = 1.0f;
    float zInverseSpacing = 1.0f;
    // Not owned; null when the volume is read through slice pointers.
    const T* voxels = nullptr;
    T outsideValue;
    // The 2 x 2 linear basis, row by row: the weights at fraction t are
    // (1 - t, t).
    float kernel[4] = {1.0f, -1.0f, 0.0f, 1.0f};
    // Not owned; null when the volume is one block.
    const T* const* slices = nullptr;

private:
    void setAxes(float sx, float sy, float sz)
    {
        xSpacing = sx;
        ySpacing = sy;
        zSpacing = sz;
        xInverseSpacing = 1.0f / sx;
        yInverseSpacing = 1.0f / sy;
        zInverseSpacing = 1.0f / sz;
        xMaximum = xOrigin + float(width - 1) * sx;
        yMaximum = yOrigin + float(height - 1) * sy;
        zMaximum = zOrigin + float(depth - 1) * sz;
    }

    const T* slice(int32_t z) const
    {
        return voxels != nullptr ? voxels + int64_t(z) * width * height : slices[z];
    }
};

}  // namespace isImageSDK

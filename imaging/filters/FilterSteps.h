// Steps shared by the plane, slice and reslice filters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "imaging/data/isImageData.h"
#include "imaging/data/isImageFilter.h"

namespace isImageSDK {
namespace filtersteps {

// Allocates a filter and runs init; null when init fails. Not
// autoreleased: the caller holds the only reference.
template <typename Filter>
Filter* create()
{
    auto* filter = new (std::nothrow) Filter();
    if (filter != nullptr && !filter->init()) {
        delete filter;
        return nullptr;
    }
    return filter;
}

// The data stage's common start: false when nothing here or upstream is
// modified. Otherwise runs the base steps (input first, clear the flag,
// flag the consumers), then empties the output and returns true when there
// is an output to rebuild.
inline bool beginExecute(isImageFilter& filter)
{
    if (!filter.isModified()) {
        return false;
    }
    filter.isFilterObject::execute();
    filter.getOutput();
    if (filter.outputImage == nullptr) {
        return false;
    }
    filter.outputImage->releaseAll();
    filter.outputImage->reset();
    return true;
}

// 2 * trunc(thickness / (2 * spacing)) + 1 samples across a slab, kept
// representable; no spacing and no thickness (a NaN) count as 1.
inline int32_t slabSampleCount(double thickness, double spacing)
{
    double n = std::trunc(thickness / (spacing * 2.0));
    if (!(n == n)) {
        n = 0.0;
    }
    n = std::max(-1.0e9, std::min(1.0e9, n));
    return int32_t(2.0 * n + 1.0);
}

// A sum or average stored as a pixel: truncated toward zero and kept inside
// the integer types (a float is converted).
template <typename T>
T toPixel(double value)
{
    if constexpr (std::is_same_v<T, float>) {
        return float(value);
    } else {
        if (!(value < double(std::numeric_limits<T>::max()))) {
            return std::numeric_limits<T>::max();
        }
        if (value < double(std::numeric_limits<T>::lowest())) {
            return std::numeric_limits<T>::lowest();
        }
        return static_cast<T>(value);
    }
}

}  // namespace filtersteps
}  // namespace isImageSDK

#include "imaging/dicom/isPixelRescale.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace isImageSDK {

namespace {

template <typename T>
T saturate(double value)
{
    if (!(value == value)) return 0;
    if (value <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// value * slope + intercept in single precision, truncated toward zero and
// saturated to Out. The loops below give the same results as
// saturate<Out>(trunc(value * slope + intercept)) and are written so that
// the compiler can vectorise them.
template <typename Out, typename Source>
void rescaleToInteger(const Source* in, Out* out, size_t count, float slope, float intercept)
{
    constexpr float low = float(std::numeric_limits<Out>::min());
    constexpr float high = float(std::numeric_limits<Out>::max());
    if (!std::isfinite(slope) || !std::isfinite(intercept)) {
        for (size_t i = 0; i < count; ++i) out[i] = saturate<Out>(std::trunc(float(in[i]) * slope + intercept));
        return;
    }
    // An integer intercept with slope 1: the float sum of two integers below
    // 2^24 is exact, so integer arithmetic gives the same values.
    if (slope == 1.0f && intercept == std::trunc(intercept) && std::fabs(intercept) <= 8388608.0f) {
        const int32_t offset = int32_t(intercept);
        constexpr int32_t lowInt = std::numeric_limits<Out>::min();
        constexpr int32_t highInt = std::numeric_limits<Out>::max();
        for (size_t i = 0; i < count; ++i) {
            int32_t v = int32_t(in[i]) + offset;
            v = v < lowInt ? lowInt : v;
            v = v > highInt ? highInt : v;
            out[i] = static_cast<Out>(v);
        }
        return;
    }
    // Finite slope and intercept never make NaN from a 16-bit value; an
    // overflow to infinity saturates like any large value.
    for (size_t i = 0; i < count; ++i) {
        float v = float(in[i]) * slope + intercept;
        v = v < low ? low : v;
        v = v > high ? high : v;
        out[i] = static_cast<Out>(static_cast<int32_t>(v));
    }
}

template <typename Source>
void rescaleToFloat(const Source* in, float* out, size_t count, float slope, float intercept)
{
    for (size_t i = 0; i < count; ++i) out[i] = float(in[i]) * slope + intercept;
}

}  // namespace

void rescalePixelsInto(isSliceInfo* slice, const void* source, int32_t sourceType, size_t count)
{
    void* target = slice->pixels;
    if (!source || !target || count == 0) return;
    const bool isSigned = slice->representation == 1 || slice->representation == 3;
    const float slope = slice->slope;
    const float intercept = slice->intercept;
    const auto* words = static_cast<const int16_t*>(source);
    const auto* unsignedWords = static_cast<const uint16_t*>(source);
    switch (slice->pixelType) {
    case 0:
        if (sourceType == 0) std::memcpy(target, source, count);
        break;
    case 1:
    case 3: {
        if (sourceType != 1) break;
        // Only the identity rescale keeps the stored values as they are.
        if (slope == 1.0f && intercept == 0.0f) {
            std::memcpy(target, source, count * 2);
            break;
        }
        if (slice->pixelType == 1) {
            auto* out = static_cast<int16_t*>(target);
            if (isSigned)
                rescaleToInteger(words, out, count, slope, intercept);
            else
                rescaleToInteger(unsignedWords, out, count, slope, intercept);
        } else {
            auto* out = static_cast<uint16_t*>(target);
            if (isSigned)
                rescaleToInteger(words, out, count, slope, intercept);
            else
                rescaleToInteger(unsignedWords, out, count, slope, intercept);
        }
        break;
    }
    case 2: {
        if (sourceType != 1) break;
        auto* out = static_cast<float*>(target);
        if (isSigned)
            rescaleToFloat(words, out, count, slope, intercept);
        else
            rescaleToFloat(unsignedWords, out, count, slope, intercept);
        break;
    }
    case 4:
        if (sourceType == 2) std::memcpy(target, source, count * 3);
        break;
    default: break;
    }
}

}  // namespace isImageSDK

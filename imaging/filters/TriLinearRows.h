// Trilinear sampling of whole rows of points, four points at a time with
// SSE2 (the x86-64 baseline), giving bit for bit what CTriLinear::interpolate
// gives point by point: the same single-precision operations in the same
// order, the same truncation of integer results, the same outside value.
//
// Two row kinds:
// - sampleRow (points from arrays) and sampleWalk (points P, P + d, ...,
//   each coordinate added in single precision): indices and weights are
//   worked out four at a time, the eight neighbours are read point by point
//   (two side by side in one load), the blend is done four at a time.
//   Optionally prefetches the voxels a given number of elements past each
//   point's own (the rows to be sampled soon).
// - sampleXRow: points that share y and z and differ in x only, as on a
//   plane whose rows run along the volume's x axis. The x indices and
//   weights come from a column table (built once for a run of rows that
//   start at the same x); runs of four consecutive columns read their
//   neighbours with vector loads. For integer pixels, neighbours whose
//   weight is exactly zero are skipped: their term is a signed zero, which
//   leaves the running sum as it is (the sum is never -0).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/filters/CTriLinear.h"

namespace isImageSDK {
namespace trirows {

// The x indices and weights of the points x0, x0 + dx, ... (each one added
// in single precision to the previous), as interpolate computes them.
struct XColumns {
    float x0 = 0.0f;
    float dx = 0.0f;
    int32_t count = -1;
    std::vector<int32_t> ix;
    std::vector<int32_t> ix1;
    std::vector<float> wx0;
    std::vector<float> wx1;
    // All ones where the column's point is inside (along x), else zero.
    std::vector<int32_t> inside;
    // Per block of four columns: bit 0 all inside, bit 1 the neighbours are
    // columns ix[i] + j and ix[i] + j + 1, bit 2 every wx0 is zero, bit 3
    // every wx1 is zero.
    std::vector<uint8_t> blockFlags;

    template <typename T>
    void build(const CTriLinear<T>& s, float start, float step, int32_t n)
    {
        if (count == n && std::memcmp(&x0, &start, sizeof start) == 0 && std::memcmp(&dx, &step, sizeof step) == 0) {
            return;  // same columns as the previous row
        }
        x0 = start;
        dx = step;
        count = n;
        ix.assign(size_t(n), 0);
        ix1.assign(size_t(n), 0);
        wx0.assign(size_t(n), 0.0f);
        wx1.assign(size_t(n), 0.0f);
        inside.assign(size_t(n), 0);
        blockFlags.assign(size_t(n / 4), 0);
        float x = start;
        for (int32_t i = 0; i < n; ++i) {
            inside[size_t(i)] = (x >= s.xOrigin && x <= s.xMaximum) ? -1 : 0;
            if (inside[size_t(i)] != 0) {
                const float fx = (x - s.xOrigin) * s.xInverseSpacing;
                int32_t c = static_cast<int32_t>(fx);
                c = c < 0 ? 0 : (c > s.width - 1 ? s.width - 1 : c);
                const float tx = fx - static_cast<float>(c);
                wx0[size_t(i)] = s.kernel[1] * tx + s.kernel[0];
                wx1[size_t(i)] = s.kernel[3] * tx + s.kernel[2];
                ix[size_t(i)] = c;
                ix1[size_t(i)] = c + 1 < s.width ? c + 1 : s.width - 1;
            }
            x += step;
        }
        for (int32_t b = 0; b + 1 <= n / 4; ++b) {
            uint8_t all = 1, run = 2, zero0 = 4, zero1 = 8;
            for (int32_t j = 0; j < 4; ++j) {
                const size_t i = size_t(4 * b + j);
                if (inside[i] == 0) {
                    all = 0;
                }
                if (ix[i] != ix[size_t(4 * b)] + j || ix1[i] != ix[i] + 1) {
                    run = 0;
                }
                if (!(wx0[i] == 0.0f)) {
                    zero0 = 0;
                }
                if (!(wx1[i] == 0.0f)) {
                    zero1 = 0;
                }
            }
            blockFlags[size_t(b)] = uint8_t(all | run | zero0 | zero1);
        }
        onCentres = true;
        for (uint8_t f : blockFlags) {
            if ((f & 11) != 11) {
                onCentres = false;
            }
        }
    }

    // Every block of four is inside, side by side, and on voxel centres
    // along x (every wx1 zero, so every wx0 one).
    bool onCentres = false;
};

template <typename T>
inline const T* slicePointer(const CTriLinear<T>& s, int32_t z)
{
    return s.voxels != nullptr ? s.voxels + int64_t(z) * s.width * s.height : s.slices[z];
}

#if defined(__SSE2__)

// Four pixels from p[0..3] as floats.
template <typename T>
inline __m128 load4(const T* p)
{
    if constexpr (std::is_same_v<T, float>) {
        return _mm_loadu_ps(p);
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        int32_t bits;
        std::memcpy(&bits, p, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
        return _mm_cvtepi32_ps(v);
    } else if constexpr (std::is_same_v<T, short>) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    } else {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
    }
}

// Stores the four results: the truncated sum where inside[j] is all ones,
// the outside value where it is zero.
template <typename T>
inline void store4(T* out, __m128 sum, const int32_t* inside, T outside)
{
    if constexpr (std::is_same_v<T, float>) {
        alignas(16) float v[4];
        _mm_store_ps(v, sum);
        for (int j = 0; j < 4; ++j) {
            out[j] = inside[j] != 0 ? v[j] : outside;
        }
    } else {
        const __m128i whole = _mm_cvttps_epi32(sum);
        if constexpr (std::is_same_v<T, short>) {
            // Every value inside the 16-bit range (as interpolated values
            // are): packed with the outside value where a point is outside.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srai_epi32(_mm_slli_epi32(whole, 16), 16), whole)) == 0xffff) {
                const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inside));
                const __m128i keep = _mm_packs_epi32(mask, mask);
                const __m128i packed = _mm_packs_epi32(whole, whole);
                const __m128i blended = _mm_or_si128(_mm_and_si128(keep, packed),
                                                     _mm_andnot_si128(keep, _mm_set1_epi16(outside)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), blended);
                return;
            }
        }
        alignas(16) int32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), whole);
        for (int j = 0; j < 4; ++j) {
            out[j] = inside[j] != 0 ? static_cast<T>(v[j]) : outside;
        }
    }
}

// v clamped to [0, high].
inline __m128i clampIndex(__m128i v, __m128i high)
{
    v = _mm_andnot_si128(_mm_cmplt_epi32(v, _mm_setzero_si128()), v);
    const __m128i above = _mm_cmpgt_epi32(v, high);
    return _mm_or_si128(_mm_and_si128(above, high), _mm_andnot_si128(above, v));
}

// min(v + 1, high) for v in [0, high].
inline __m128i nextIndex(__m128i v, __m128i high)
{
    const __m128i up = _mm_add_epi32(v, _mm_set1_epi32(1));
    return _mm_add_epi32(up, _mm_cmpgt_epi32(up, high));
}

// a * b in every lane, for products below 2^31 (b the same in every lane).
inline __m128i multiply32(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The integer pixels p[0] and p[1] in one load, the first in the low bits.
template <typename T>
inline int32_t loadPair(const T* p)
{
    if constexpr (sizeof(T) == 2) {
        uint32_t b;
        std::memcpy(&b, p, 4);
        return int32_t(b);
    } else {
        uint16_t b;
        std::memcpy(&b, p, 2);
        return int32_t(b);
    }
}

#endif

// Point sources for sampleRowOf: called with the index of the next point
// (or of the next four), in order.
struct PointsFromArrays {
    const float* x;
    const float* y;
    const float* z;
#if defined(__SSE2__)
    void operator()(int32_t i, __m128& px, __m128& py, __m128& pz) const
    {
        px = _mm_loadu_ps(x + i);
        py = _mm_loadu_ps(y + i);
        pz = _mm_loadu_ps(z + i);
    }
#endif
    void operator()(int32_t i, float& px, float& py, float& pz) const
    {
        px = x[i];
        py = y[i];
        pz = z[i];
    }
};

struct PointsOfWalk {
#if defined(__SSE2__)
    // (x, y, z, 0) and the step; four points are four additions, then
    // transposed into their x, y and z.
    __m128 p;
    __m128 d;

    PointsOfWalk(float x, float y, float z, float dx, float dy, float dz)
        : p(_mm_setr_ps(x, y, z, 0.0f)), d(_mm_setr_ps(dx, dy, dz, 0.0f))
    {
    }

    void operator()(int32_t, __m128& px, __m128& py, __m128& pz)
    {
        __m128 a = p;
        __m128 b = _mm_add_ps(a, d);
        __m128 c = _mm_add_ps(b, d);
        __m128 e = _mm_add_ps(c, d);
        p = _mm_add_ps(e, d);
        _MM_TRANSPOSE4_PS(a, b, c, e);
        px = a;
        py = b;
        pz = c;
    }

    void operator()(int32_t, float& px, float& py, float& pz)
    {
        alignas(16) float v[4];
        _mm_store_ps(v, p);
        px = v[0];
        py = v[1];
        pz = v[2];
        p = _mm_add_ps(p, d);
    }
#else
    float x, y, z;
    float dx, dy, dz;

    PointsOfWalk(float x0, float y0, float z0, float sx, float sy, float sz)
        : x(x0), y(y0), z(z0), dx(sx), dy(sy), dz(sz)
    {
    }

    void operator()(int32_t, float& px, float& py, float& pz)
    {
        px = x;
        py = y;
        pz = z;
        x = x + dx;
        y = y + dy;
        z = z + dz;
    }
#endif
};


// out[i] = s.interpolate(x_i, y_i, z_i) for i in [0, n), the points
// coming from points(i, x, y, z) four at a time and in order. When ahead is
// not zero (one-block volumes only), also prefetches the voxels ahead
// elements past each point's own (the rows to be sampled soon).
template <typename T, typename Points>
void sampleRowOf(const CTriLinear<T>& s, int32_t n, T* out, int64_t ahead, Points&& points)
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 xo = _mm_set1_ps(s.xOrigin), xm = _mm_set1_ps(s.xMaximum), xi = _mm_set1_ps(s.xInverseSpacing);
    const __m128 yo = _mm_set1_ps(s.yOrigin), ym = _mm_set1_ps(s.yMaximum), yi = _mm_set1_ps(s.yInverseSpacing);
    const __m128 zo = _mm_set1_ps(s.zOrigin), zm = _mm_set1_ps(s.zMaximum), zi = _mm_set1_ps(s.zInverseSpacing);
    const __m128 k0 = _mm_set1_ps(s.kernel[0]), k1 = _mm_set1_ps(s.kernel[1]);
    const __m128 k2 = _mm_set1_ps(s.kernel[2]), k3 = _mm_set1_ps(s.kernel[3]);
    const __m128i wHigh = _mm_set1_epi32(s.width - 1);
    const __m128i hHigh = _mm_set1_epi32(s.height - 1);
    const __m128i dHigh = _mm_set1_epi32(s.depth - 1);
    // Whether the indices of points inside need no clamp: a point inside
    // is at most the maximum, so its index is at most the maximum's.
    const auto axisFits = [](float top, float origin, float inverse, int32_t count) {
        return inverse > 0.0f && (top - origin) * inverse < float(count);
    };
    const bool indicesInRange = axisFits(s.xMaximum, s.xOrigin, s.xInverseSpacing, s.width) &&
                                axisFits(s.yMaximum, s.yOrigin, s.yInverseSpacing, s.height) &&
                                axisFits(s.zMaximum, s.zOrigin, s.zInverseSpacing, s.depth);
    const int64_t w = s.width;
    const int64_t plane = w * s.height;
    // Offsets inside one block fit in 32 bits.
    const bool blockOffsets = s.voxels != nullptr && plane * s.depth < (int64_t(1) << 31);
    const __m128i rowStep = _mm_set1_epi32(int32_t(blockOffsets ? w : 0));
    const __m128i sliceStep = _mm_set1_epi32(int32_t(blockOffsets ? plane : 0));
    for (; i + 4 <= n; i += 4) {
        __m128 px, py, pz;
        points(i, px, py, pz);
        // Ordered comparisons: a NaN coordinate is outside.
        const __m128 in = _mm_and_ps(
            _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(px, xo), _mm_cmple_ps(px, xm)),
                       _mm_and_ps(_mm_cmpge_ps(py, yo), _mm_cmple_ps(py, ym))),
            _mm_and_ps(_mm_cmpge_ps(pz, zo), _mm_cmple_ps(pz, zm)));
        alignas(16) int32_t inside[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(inside), _mm_castps_si128(in));
        if (_mm_movemask_ps(in) == 0) {
            for (int j = 0; j < 4; ++j) {
                out[i + j] = s.outsideValue;
            }
            continue;
        }
        const __m128 fx = _mm_mul_ps(_mm_sub_ps(px, xo), xi);
        const __m128 fy = _mm_mul_ps(_mm_sub_ps(py, yo), yi);
        const __m128 fz = _mm_mul_ps(_mm_sub_ps(pz, zo), zi);
        __m128i cx = _mm_cvttps_epi32(fx);
        __m128i cy = _mm_cvttps_epi32(fy);
        __m128i cz = _mm_cvttps_epi32(fz);
        if (!indicesInRange || _mm_movemask_ps(in) != 0xf) {
            cx = clampIndex(cx, wHigh);
            cy = clampIndex(cy, hHigh);
            cz = clampIndex(cz, dHigh);
        }
        const __m128 tx = _mm_sub_ps(fx, _mm_cvtepi32_ps(cx));
        const __m128 ty = _mm_sub_ps(fy, _mm_cvtepi32_ps(cy));
        const __m128 tz = _mm_sub_ps(fz, _mm_cvtepi32_ps(cz));
        const __m128 wx0 = _mm_add_ps(_mm_mul_ps(k1, tx), k0);
        const __m128 wx1 = _mm_add_ps(_mm_mul_ps(k3, tx), k2);
        const __m128 wy0 = _mm_add_ps(_mm_mul_ps(k1, ty), k0);
        const __m128 wy1 = _mm_add_ps(_mm_mul_ps(k3, ty), k2);
        const __m128 wz0 = _mm_add_ps(_mm_mul_ps(k1, tz), k0);
        const __m128 wz1 = _mm_add_ps(_mm_mul_ps(k3, tz), k2);

        __m128 v[8];
        int32_t pair[4][4];
        bool paired = false;
        if constexpr (!std::is_same_v<T, float>) {
            // All eight neighbours one step on along every axis (no clamp
            // at the far ends): offsets in the block from the indices, and
            // fixed steps to the other neighbours.
            const __m128i interior = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi32(cx, wHigh), _mm_cmplt_epi32(cy, hHigh)),
                                                   _mm_cmplt_epi32(cz, dHigh));
            if (blockOffsets && _mm_movemask_epi8(interior) == 0xffff) {
                alignas(16) int32_t offset[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(offset),
                                _mm_add_epi32(_mm_add_epi32(multiply32(cz, sliceStep), multiply32(cy, rowStep)), cx));
                for (int j = 0; j < 4; ++j) {
                    const T* at = s.voxels + offset[j];
                    if (ahead != 0) {
                        const char* below = reinterpret_cast<const char*>(at + w);
                        __builtin_prefetch(below + ahead * int64_t(sizeof(T)));
                        __builtin_prefetch(below + (ahead + plane) * int64_t(sizeof(T)));
                    }
                    pair[0][j] = loadPair(at);
                    pair[1][j] = loadPair(at + w);
                    pair[2][j] = loadPair(at + plane);
                    pair[3][j] = loadPair(at + plane + w);
                }
                paired = true;
            }
        }
        const __m128i cx1 = nextIndex(cx, wHigh);
        if (!paired) {
            alignas(16) int32_t ix[4], ix1[4], iy[4], iy1[4], iz[4], iz1[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(ix), cx);
            _mm_store_si128(reinterpret_cast<__m128i*>(iy), cy);
            _mm_store_si128(reinterpret_cast<__m128i*>(iz), cz);
            _mm_store_si128(reinterpret_cast<__m128i*>(ix1), cx1);
            _mm_store_si128(reinterpret_cast<__m128i*>(iy1), nextIndex(cy, hHigh));
            _mm_store_si128(reinterpret_cast<__m128i*>(iz1), nextIndex(cz, dHigh));
            if (!std::is_same_v<T, float> && _mm_movemask_epi8(_mm_cmpeq_epi32(cx1, cx)) == 0) {
                // Every point has its x neighbours side by side: one load
                // of two pixels per row.
                for (int j = 0; j < 4; ++j) {
                    const int64_t row0 = int64_t(iy[j]) * w + ix[j];
                    const int64_t row1 = int64_t(iy1[j]) * w + ix[j];
                    const T* s0 = slicePointer(s, iz[j]);
                    const T* s1 = slicePointer(s, iz1[j]);
                    pair[0][j] = loadPair(s0 + row0);
                    pair[1][j] = loadPair(s0 + row1);
                    pair[2][j] = loadPair(s1 + row0);
                    pair[3][j] = loadPair(s1 + row1);
                }
                paired = true;
            } else {
                float e[8][4];
                for (int j = 0; j < 4; ++j) {
                    const int64_t row0 = int64_t(iy[j]) * w;
                    const int64_t row1 = int64_t(iy1[j]) * w;
                    const T* s0 = slicePointer(s, iz[j]);
                    const T* s1 = slicePointer(s, iz1[j]);
                    e[0][j] = float(s0[row0 + ix[j]]);
                    e[1][j] = float(s0[row0 + ix1[j]]);
                    e[2][j] = float(s0[row1 + ix[j]]);
                    e[3][j] = float(s0[row1 + ix1[j]]);
                    e[4][j] = float(s1[row0 + ix[j]]);
                    e[5][j] = float(s1[row0 + ix1[j]]);
                    e[6][j] = float(s1[row1 + ix[j]]);
                    e[7][j] = float(s1[row1 + ix1[j]]);
                }
                for (int k = 0; k < 8; ++k) {
                    v[k] = _mm_setr_ps(e[k][0], e[k][1], e[k][2], e[k][3]);
                }
            }
        }
        if (paired) {
            // Unpacked four points at a time: the first pixel of each pair
            // in the low bits.
            for (int q = 0; q < 4; ++q) {
                const __m128i bits = _mm_setr_epi32(pair[q][0], pair[q][1], pair[q][2], pair[q][3]);
                __m128i lo, hi;
                if constexpr (std::is_same_v<T, short>) {
                    lo = _mm_srai_epi32(_mm_slli_epi32(bits, 16), 16);
                    hi = _mm_srai_epi32(bits, 16);
                } else if constexpr (std::is_same_v<T, unsigned short>) {
                    lo = _mm_and_si128(bits, _mm_set1_epi32(0xffff));
                    hi = _mm_srli_epi32(bits, 16);
                } else {
                    lo = _mm_and_si128(bits, _mm_set1_epi32(0xff));
                    hi = _mm_srli_epi32(bits, 8);
                }
                v[2 * q] = _mm_cvtepi32_ps(lo);
                v[2 * q + 1] = _mm_cvtepi32_ps(hi);
            }
        }
        const __m128 a = _mm_mul_ps(wy0, wx0);
        const __m128 b = _mm_mul_ps(wx1, wy0);
        const __m128 c = _mm_mul_ps(wy1, wx0);
        const __m128 d = _mm_mul_ps(wy1, wx1);
        __m128 sum = _mm_setzero_ps();
        sum = _mm_add_ps(sum, _mm_mul_ps(v[0], _mm_mul_ps(a, wz0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v[1], _mm_mul_ps(b, wz0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v[2], _mm_mul_ps(c, wz0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v[3], _mm_mul_ps(d, wz0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v[4], _mm_mul_ps(a, wz1)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v[5], _mm_mul_ps(b, wz1)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v[6], _mm_mul_ps(c, wz1)));
        sum = _mm_add_ps(sum, _mm_mul_ps(v[7], _mm_mul_ps(d, wz1)));
        store4(out + i, sum, inside, s.outsideValue);
    }
#endif
    for (; i < n; ++i) {
        float x, y, z;
        points(i, x, y, z);
        out[i] = s.interpolate(x, y, z);
    }
}

// out[i] = s.interpolate(x[i], y[i], z[i]) for i in [0, n).
template <typename T>
void sampleRow(const CTriLinear<T>& s, const float* x, const float* y, const float* z, int32_t n, T* out,
               int64_t ahead = 0)
{
    sampleRowOf(s, n, out, ahead, PointsFromArrays{x, y, z});
}

// out[i] = s.interpolate at P_i for i in [0, n), where P_0 = start and
// P_(i+1) = P_i + step, each coordinate added in single precision.
template <typename T>
void sampleWalk(const CTriLinear<T>& s, const float start[3], const float step[3], int32_t n, T* out,
                int64_t ahead = 0)
{
    sampleRowOf(s, n, out, ahead, PointsOfWalk(start[0], start[1], start[2], step[0], step[1], step[2]));
}

// out[i] = s.interpolate(x_i, y, z) for i in [0, n), where x_i are the
// columns' points (built for this n).
template <typename T>
void sampleXRow(const CTriLinear<T>& s, const XColumns& columns, float y, float z, int32_t n, T* out)
{
    if (!(y >= s.yOrigin && y <= s.yMaximum && z >= s.zOrigin && z <= s.zMaximum)) {
        for (int32_t i = 0; i < n; ++i) {
            out[i] = s.outsideValue;
        }
        return;
    }
    const float fy = (y - s.yOrigin) * s.yInverseSpacing;
    const float fz = (z - s.zOrigin) * s.zInverseSpacing;
    int32_t iy = static_cast<int32_t>(fy);
    int32_t iz = static_cast<int32_t>(fz);
    iy = iy < 0 ? 0 : (iy > s.height - 1 ? s.height - 1 : iy);
    iz = iz < 0 ? 0 : (iz > s.depth - 1 ? s.depth - 1 : iz);
    const float ty = fy - static_cast<float>(iy);
    const float tz = fz - static_cast<float>(iz);
    const float wy0 = s.kernel[1] * ty + s.kernel[0];
    const float wy1 = s.kernel[3] * ty + s.kernel[2];
    const float wz0 = s.kernel[1] * tz + s.kernel[0];
    const float wz1 = s.kernel[3] * tz + s.kernel[2];
    const int32_t iy1 = iy + 1 < s.height ? iy + 1 : s.height - 1;
    const int32_t iz1 = iz + 1 < s.depth ? iz + 1 : s.depth - 1;
    const T* s0 = slicePointer(s, iz);
    const T* s1 = slicePointer(s, iz1);
    // Neighbour k: column ix (k & 1 clear) or ix1, row iy or iy1 (k & 2),
    // slice iz or iz1 (k & 4).
    const T* rows[8];
    for (int k = 0; k < 8; ++k) {
        const T* base = (k & 4) != 0 ? s1 : s0;
        rows[k] = base + int64_t((k & 2) != 0 ? iy1 : iy) * s.width;
    }

    int32_t i = 0;
#if defined(__SSE2__)
    // Terms whose weight is zero for the whole row (integer pixels only).
    bool rowSkip[8];
    for (int k = 0; k < 8; ++k) {
        const float wy = (k & 2) != 0 ? wy1 : wy0;
        const float wz = (k & 4) != 0 ? wz1 : wz0;
        rowSkip[k] = !std::is_same_v<T, float> && (wy == 0.0f || wz == 0.0f);
    }
    const __m128 vy0 = _mm_set1_ps(wy0), vy1 = _mm_set1_ps(wy1);
    const __m128 vz0 = _mm_set1_ps(wz0), vz1 = _mm_set1_ps(wz1);
    if (!std::is_same_v<T, float> && columns.onCentres && wy1 == 0.0f) {
        // On voxel centres along x and y (a plane along the volume's axes,
        // at most z between slices): only the neighbours of ix and iy
        // weigh, (wy0 * 1) * wz0 and (wy0 * 1) * wz1 at every column.
        const __m128 w0 = _mm_mul_ps(_mm_mul_ps(vy0, _mm_set1_ps(1.0f)), vz0);
        const __m128 w4 = _mm_mul_ps(_mm_mul_ps(vy0, _mm_set1_ps(1.0f)), vz1);
        const bool second = wz1 != 0.0f && !rowSkip[4];
        const T* r0 = rows[0] + columns.ix[0];
        const T* r4 = rows[4] + columns.ix[0];
        if constexpr (std::is_same_v<T, short>) {
            // Eight columns at a time: one load per slice, the same
            // operations lane by lane as four at a time, one store.
            const T outside = s.outsideValue;
            const int32_t* insideAt = columns.inside.data();
            const uint8_t* flagsAt = columns.blockFlags.data();
            const __m128i outsideWide = _mm_set1_epi16(outside);
            for (; i + 8 <= n; i += 8) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
                __m128 lo = _mm_add_ps(_mm_setzero_ps(),
                                       _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16)), w0));
                __m128 hi = _mm_add_ps(_mm_setzero_ps(),
                                       _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16)), w0));
                if (second) {
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r4 + i));
                    lo = _mm_add_ps(lo, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16)), w4));
                    hi = _mm_add_ps(hi, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16)), w4));
                }
                const __m128i wholeLo = _mm_cvttps_epi32(lo);
                const __m128i wholeHi = _mm_cvttps_epi32(hi);
                const int fitsLo =
                    _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srai_epi32(_mm_slli_epi32(wholeLo, 16), 16), wholeLo));
                const int fitsHi =
                    _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srai_epi32(_mm_slli_epi32(wholeHi, 16), 16), wholeHi));
                if ((fitsLo & fitsHi) != 0xffff) {
                    store4(out + i, lo, insideAt + i, outside);
                    store4(out + i + 4, hi, insideAt + i + 4, outside);
                    continue;
                }
                __m128i packed = _mm_packs_epi32(wholeLo, wholeHi);
                if ((flagsAt[i / 4] & flagsAt[i / 4 + 1] & 1) == 0) {
                    const __m128i keep =
                        _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(insideAt + i)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(insideAt + i + 4)));
                    packed = _mm_or_si128(_mm_and_si128(keep, packed), _mm_andnot_si128(keep, outsideWide));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
            }
        }
        for (; i + 4 <= n; i += 4) {
            __m128 sum = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(load4(r0 + i), w0));
            if (second) {
                sum = _mm_add_ps(sum, _mm_mul_ps(load4(r4 + i), w4));
            }
            store4(out + i, sum, columns.inside.data() + i, s.outsideValue);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const uint8_t flags = columns.blockFlags[size_t(i / 4)];
        const int32_t* inside = columns.inside.data() + i;
        if ((flags & 1) == 0 &&
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inside))) == 0) {
            for (int j = 0; j < 4; ++j) {
                out[i + j] = s.outsideValue;
            }
            continue;
        }
        const __m128 wx0 = _mm_loadu_ps(columns.wx0.data() + i);
        const __m128 wx1 = _mm_loadu_ps(columns.wx1.data() + i);
        const __m128 p[4] = {_mm_mul_ps(vy0, wx0), _mm_mul_ps(wx1, vy0), _mm_mul_ps(vy1, wx0), _mm_mul_ps(vy1, wx1)};
        const bool integer = !std::is_same_v<T, float>;
        const bool zeroX0 = integer && (flags & 4) != 0;
        const bool zeroX1 = integer && (flags & 8) != 0;
        __m128 sum = _mm_setzero_ps();
        if ((flags & 2) != 0) {
            const int32_t c = columns.ix[size_t(i)];
            for (int k = 0; k < 8; ++k) {
                if (rowSkip[k] || ((k & 1) != 0 ? zeroX1 : zeroX0)) {
                    continue;
                }
                const __m128 weight = _mm_mul_ps(p[k & 3], (k & 4) != 0 ? vz1 : vz0);
                sum = _mm_add_ps(sum, _mm_mul_ps(load4(rows[k] + c + (k & 1)), weight));
            }
        } else {
            const int32_t* cols0 = columns.ix.data() + i;
            const int32_t* cols1 = columns.ix1.data() + i;
            for (int k = 0; k < 8; ++k) {
                if (rowSkip[k] || ((k & 1) != 0 ? zeroX1 : zeroX0)) {
                    continue;
                }
                const int32_t* cols = (k & 1) != 0 ? cols1 : cols0;
                const T* r = rows[k];
                const __m128 v = _mm_setr_ps(float(r[cols[0]]), float(r[cols[1]]), float(r[cols[2]]), float(r[cols[3]]));
                const __m128 weight = _mm_mul_ps(p[k & 3], (k & 4) != 0 ? vz1 : vz0);
                sum = _mm_add_ps(sum, _mm_mul_ps(v, weight));
            }
        }
        store4(out + i, sum, inside, s.outsideValue);
    }
#endif
    for (; i < n; ++i) {
        if (columns.inside[size_t(i)] == 0) {
            out[i] = s.outsideValue;
            continue;
        }
        const int32_t c0 = columns.ix[size_t(i)];
        const int32_t c1 = columns.ix1[size_t(i)];
        const float wx0 = columns.wx0[size_t(i)];
        const float wx1 = columns.wx1[size_t(i)];
        float sum = 0.0f;
        sum += float(rows[0][c0]) * (wy0 * wx0 * wz0);
        sum += float(rows[1][c1]) * (wx1 * wy0 * wz0);
        sum += float(rows[2][c0]) * (wy1 * wx0 * wz0);
        sum += float(rows[3][c1]) * (wy1 * wx1 * wz0);
        sum += float(rows[4][c0]) * (wy0 * wx0 * wz1);
        sum += float(rows[5][c1]) * (wx1 * wy0 * wz1);
        sum += float(rows[6][c0]) * (wy1 * wx0 * wz1);
        sum += float(rows[7][c1]) * (wy1 * wx1 * wz1);
        out[i] = static_cast<T>(sum);
    }
}

}  // namespace trirows
}  // namespace isImageSDK

#include "imaging/filters/isImagePlane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/FilterSteps.h"

namespace isImageSDK {

namespace {

constexpr int kModeMinimum = 0;
constexpr int kModeAverage = 2;
constexpr int kModeSum = 3;

// Sums of integer planes are kept in double, float planes in float.
template <typename T>
struct PlaneTraits {
    using Sum = double;
};
template <>
struct PlaneTraits<float> {
    using Sum = float;
};

// Combines the planes first..last of a slab, element by element, always in
// plane order, so that every route through the volume gives the same value.
template <typename T>
struct SlabCombiner {
    using Sum = typename PlaneTraits<T>::Sum;

    int mode;
    // 1 / plane count, computed in double and kept as float.
    float reciprocal;

    bool sums() const { return mode == kModeAverage || mode == kModeSum; }

    // Keeps the smaller or larger value; a float NaN neither replaces nor
    // is replaced.
    void keep(T& out, T value) const
    {
        if (mode == kModeMinimum) {
            if (out > value) {
                out = value;
            }
        } else if (out < value) {
            out = value;
        }
    }

    T finish(Sum sum) const
    {
        if constexpr (std::is_same_v<T, float>) {
            return mode == kModeAverage ? sum * reciprocal : sum;
        } else {
            // Average: the sum times the reciprocal; sum: clamped at the
            // type's limit. Both truncated toward zero.
            return filtersteps::toPixel<T>(mode == kModeAverage ? sum * double(reciprocal) : sum);
        }
    }

    // n values at p, p + stride, ... in that order.
    T reduce(const T* p, std::ptrdiff_t stride, int n) const
    {
        if (sums()) {
            Sum sum = Sum(p[0]);
            for (int k = 1; k < n; ++k) {
                sum += Sum(p[k * stride]);
            }
            return finish(sum);
        }
        T out = p[0];
        for (int k = 1; k < n; ++k) {
            keep(out, p[k * stride]);
        }
        return out;
    }

    // n values at p, p - 1, ... p - (n - 1), in that order. Sums of
    // integers are exact in an integer accumulator as in double, and the
    // smallest or largest integer does not depend on the order, so those
    // loops may run in any order (the compiler vectorises them); float sums
    // and comparisons keep the plane order.
    T reduceLeft(const T* p, int n) const
    {
        if constexpr (std::is_same_v<T, float>) {
            return reduce(p, -1, n);
        } else {
            const T* lo = p - (n - 1);
            if (sums()) {
                if (n <= 32768) {
                    // At most 32768 values of 16 bits: no overflow.
                    int32_t sum = 0;
                    for (int k = 0; k < n; ++k) {
                        sum += int32_t(lo[k]);
                    }
                    return finish(Sum(sum));
                }
                int64_t sum = 0;
                for (int k = 0; k < n; ++k) {
                    sum += int64_t(lo[k]);
                }
                return finish(Sum(sum));
            }
            T out = lo[n - 1];
            if (mode == kModeMinimum) {
                for (int k = 0; k < n; ++k) {
                    out = out > lo[k] ? lo[k] : out;
                }
            } else {
                for (int k = 0; k < n; ++k) {
                    out = out < lo[k] ? lo[k] : out;
                }
            }
            return out;
        }
    }

    // Row-wise forms: a run of count elements of plane first, then of each
    // further plane, then stored.
    void startRun(const T* src, T* keepRow, Sum* sumRow, int32_t count) const
    {
        if (sums()) {
            for (int32_t e = 0; e < count; ++e) {
                sumRow[e] = Sum(src[e]);
            }
        } else {
            std::memcpy(keepRow, src, size_t(count) * sizeof(T));
        }
    }

    void addRun(const T* src, T* keepRow, Sum* sumRow, int32_t count) const
    {
        if (sums()) {
            for (int32_t e = 0; e < count; ++e) {
                sumRow[e] += Sum(src[e]);
            }
        } else if (mode == kModeMinimum) {
            // The same comparison as keep(), as a select the compiler vectorises.
            for (int32_t e = 0; e < count; ++e) {
                keepRow[e] = keepRow[e] > src[e] ? src[e] : keepRow[e];
            }
        } else {
            for (int32_t e = 0; e < count; ++e) {
                keepRow[e] = keepRow[e] < src[e] ? src[e] : keepRow[e];
            }
        }
    }

    T stored(const T* keepRow, const Sum* sumRow, int32_t e) const
    {
        return sums() ? finish(sumRow[e]) : keepRow[e];
    }
};

struct PlaneJob {
    int orientation;
    int32_t index;
    int32_t first;
    int32_t last;
    int32_t width;   // input volume
    int32_t height;
    int32_t depth;
    std::vector<const void*> slices;  // pixels of every input slice
    void* out;
};

// Slices taken together by the single-plane walks: one cache line of output
// elements per output row.
template <typename T>
constexpr int32_t kTile = int32_t(64 / sizeof(T));

// out(i, j) = row i [j] for the slices i0 .. i0 + n - 1 and j in [j0, j1):
// a transpose of n rows (one per slice, each contiguous) into n contiguous
// elements of every output row j. 16-bit rows go eight by eight through
// SSE2 unpacks.
template <typename T>
void transposeRows(const T* const* rows, int32_t n, int64_t j0, int64_t j1, T* out, int64_t outStride)
{
    int64_t j = j0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 2) {
        if (n % 8 == 0) {
            for (; j + 8 <= j1; j += 8) {
                for (int32_t b = 0; b < n; b += 8) {
                    __m128i r[8];
                    for (int k = 0; k < 8; ++k) {
                        r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[b + k] + j));
                    }
                    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
                    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
                    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
                    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
                    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
                    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
                    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
                    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
                    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
                    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
                    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
                    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
                    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
                    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
                    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
                    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
                    const __m128i c[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                                          _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                                          _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                                          _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
                    for (int k = 0; k < 8; ++k) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (j + k) * outStride + b), c[k]);
                    }
                }
            }
        }
    }
#endif
    for (; j < j1; ++j) {
        T* dst = out + j * outStride;
        for (int32_t b = 0; b < n; ++b) {
            dst[b] = rows[b][j];
        }
    }
}

template <typename T>
void extractPlane(const PlaneJob& job, int mode)
{
    using Sum = typename PlaneTraits<T>::Sum;
    const int32_t w = job.width;
    const int32_t h = job.height;
    const int32_t d = job.depth;
    const int32_t planes = job.last - job.first + 1;
    SlabCombiner<T> combiner{mode, float(1.0 / double(planes))};
    T* out = static_cast<T*>(job.out);
    auto slice = [&](int32_t i) { return static_cast<const T*>(job.slices[size_t(i)]); };

    if (job.orientation == 0) {
        const int64_t count = int64_t(w) * h;
        if (planes == 1) {
            std::memcpy(out, slice(job.first), size_t(count) * sizeof(T));
            return;
        }
        // One pass per plane over whole slices.
        std::vector<Sum> sums;
        if (combiner.sums()) {
            sums.resize(size_t(count));
        }
        const auto run = int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        for (int64_t start = 0; start < count; start += run) {
            const auto n = int32_t(std::min<int64_t>(run, count - start));
            Sum* sumRow = sums.empty() ? nullptr : sums.data() + start;
            combiner.startRun(slice(job.first) + start, out + start, sumRow, n);
            for (int32_t p = job.first + 1; p <= job.last; ++p) {
                combiner.addRun(slice(p) + start, out + start, sumRow, n);
            }
            if (combiner.sums()) {
                for (int32_t e = 0; e < n; ++e) {
                    out[start + e] = combiner.finish(sumRow[e]);
                }
            }
        }
        return;
    }

    if (job.orientation == 2) {
        // Coronal: output (i, j) = slice i, pixel (j, p). Each slice's rows
        // first..last are combined as contiguous runs, then written down
        // output column i.
        std::vector<T> keepRow(static_cast<size_t>(w));
        std::vector<Sum> sumRow(combiner.sums() ? size_t(w) : 0);
        if (planes == 1) {
            // A tiled transpose: a tile of slices' rows (contiguous, in
            // cache together) into whole lines of output rows.
            filtersteps::splitRange(w, int64_t(d) * w, [&](int64_t j0, int64_t j1) {
                const T* rows[kTile<T>];
                for (int32_t i0 = 0; i0 < d; i0 += kTile<T>) {
                    const int32_t n = std::min(kTile<T>, d - i0);
                    for (int32_t b = 0; b < n; ++b) {
                        rows[b] = slice(i0 + b) + int64_t(job.first) * w;
                    }
                    transposeRows(rows, n, j0, j1, out + i0, d);
                }
            });
            return;
        }
        for (int32_t i = 0; i < d; ++i) {
            const T* src = slice(i);
            combiner.startRun(src + int64_t(job.first) * w, keepRow.data(), sumRow.data(), w);
            for (int32_t p = job.first + 1; p <= job.last; ++p) {
                combiner.addRun(src + int64_t(p) * w, keepRow.data(), sumRow.data(), w);
            }
            for (int32_t j = 0; j < w; ++j) {
                out[int64_t(j) * d + i] = combiner.stored(keepRow.data(), sumRow.data(), j);
            }
        }
        return;
    }

    // Sagittal: output (i, j) = slice i, pixel (w - 1 - p, j). The slab's
    // planes of one row are neighbours in memory (plane p + 1 one element
    // to the left), so each row is read once for the whole slab. Each
    // worker takes a band of output rows and walks it slice by slice, so
    // that the reads go down one slice at a time while the band being
    // written stays in the cache.
    const int32_t column = w - 1 - job.first;
    if (planes == 1) {
        // Each element of the plane sits on a cache line of its own. Two
        // slices at a time, each walked down its rows (a row apart), the
        // lines some rows ahead asked for (at the end of a band, the first
        // rows of the next two slices): two streams of reads the caches
        // keep apart (more slices at once, a whole slice apart, fall on the
        // same cache sets and push each other's lines out), written into
        // pairs of elements of the output rows, which stay in the cache.
        filtersteps::splitRange(h, int64_t(d) * h, [&](int64_t j0, int64_t j1) {
            constexpr int64_t kAhead = 16;
            const int64_t rows = j1 - j0;
            int32_t i = 0;
            for (; i + 1 < d; i += 2) {
                const T* s0 = slice(i) + column;
                const T* s1 = slice(i + 1) + column;
                const T* n0 = i + 3 < d ? slice(i + 2) + column : nullptr;
                const T* n1 = i + 3 < d ? slice(i + 3) + column : nullptr;
                T* dst = out + i;
                for (int64_t j = j0; j < j1; ++j) {
                    const int64_t a = j + kAhead;
                    if (a < j1) {
                        __builtin_prefetch(s0 + a * w);
                        __builtin_prefetch(s1 + a * w);
                    } else if (n0 != nullptr && a - rows < j1) {
                        __builtin_prefetch(n0 + (a - rows) * w);
                        __builtin_prefetch(n1 + (a - rows) * w);
                    }
                    T* row = dst + j * d;
                    row[0] = s0[j * w];
                    row[1] = s1[j * w];
                }
            }
            for (; i < d; ++i) {
                const T* s0 = slice(i) + column;
                for (int64_t j = j0; j < j1; ++j) {
                    out[j * d + i] = s0[j * w];
                }
            }
        });
        return;
    }
    filtersteps::splitRange(h, int64_t(d) * h * planes, [&](int64_t j0, int64_t j1) {
        for (int32_t i = 0; i < d; ++i) {
            const T* src = slice(i) + column;
            T* dst = out + i;
            // Every read is on a line of its own, a row apart: ask for the
            // lines some rows ahead.
            constexpr int64_t kAhead = 8;
            for (int64_t j = j0; j < j1; ++j) {
                if (j + kAhead < j1) {
                    __builtin_prefetch(src + (j + kAhead) * w - (planes - 1));
                    __builtin_prefetch(src + (j + kAhead) * w);
                }
                dst[j * d] = combiner.reduceLeft(src + j * w, planes);
            }
        }
    });
}

void extractRGB(const PlaneJob& job)
{
    const int32_t w = job.width;
    const int32_t h = job.height;
    const int32_t d = job.depth;
    auto* out = static_cast<unsigned char*>(job.out);
    auto slice = [&](int32_t i) { return static_cast<const unsigned char*>(job.slices[size_t(i)]); };
    const int32_t k = job.index;
    if (job.orientation == 0) {
        std::memcpy(out, slice(k), size_t(3) * size_t(w) * size_t(h));
    } else if (job.orientation == 1) {
        for (int32_t i = 0; i < d; ++i) {
            for (int32_t j = 0; j < h; ++j) {
                std::memcpy(out + 3 * (int64_t(j) * d + i), slice(i) + 3 * (int64_t(j) * w + (w - 1 - k)), 3);
            }
        }
    } else {
        for (int32_t i = 0; i < d; ++i) {
            for (int32_t j = 0; j < w; ++j) {
                std::memcpy(out + 3 * (int64_t(j) * d + i), slice(i) + 3 * (int64_t(k) * w + j), 3);
            }
        }
    }
}

// Plane count of an orientation for a w x h x d volume; 0 for an unknown
// orientation.
int32_t planeCount(int orientation, const int32_t dims[3])
{
    switch (orientation) {
    case 0:
        return dims[2];
    case 1:
        return dims[0];
    case 2:
        return dims[1];
    default:
        return 0;
    }
}

}  // namespace

isImagePlane* isImagePlane::create()
{
    return filtersteps::create<isImagePlane>();
}

isImagePlane::~isImagePlane()
{
    isImagePlane::cleanup();
}

void isImagePlane::cleanup()
{
    isImageFilter::cleanup();
}

bool isImagePlane::init()
{
    if (!isImageFilter::init()) {
        return false;
    }
    slabCount = 1;
    projectionMode = 2;
    orientation = 0;
    sliceIndex = -1;
    return true;
}

void isImagePlane::setInputImage(isImageData* image)
{
    isFilterObject::setInput(image);
    inputImage = image;
    sliceIndex = 0;
}

int32_t isImagePlane::getSliceCount()
{
    if (inputImage == nullptr) {
        return -1;
    }
    inputImage->update();
    const int32_t* dims = inputImage->dimensions;
    switch (orientation) {
    case 0:
        return dims[2];
    case 1:
        return dims[0];
    default:
        return dims[1];
    }
}

int32_t isImagePlane::getSliceIndexAt(double x, double y, double z)
{
    if (inputImage == nullptr) {
        return -1;
    }
    int32_t dims[3];
    float spacing[3];
    inputImage->getDimensions(dims);
    inputImage->getSpacing(spacing);
    const cocos2d::Mat4 inverse = inputImage->effectiveMatrix.getInversed();
    cocos2d::Vec3 p(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    inverse.transformPoint(&p);
    const float v[3] = {float(dims[0] - 1) * spacing[0] - p.x, p.y, p.z};
    const int axis = orientation == 0 ? 2 : (orientation == 1 ? 0 : 1);
    const double index = double(v[axis] / spacing[axis]) + 0.5;
    // Far outside points give the nearest representable index.
    if (!(index > -2.0e9)) {
        return index == index ? -2000000000 : -1;
    }
    if (index > 2.0e9) {
        return 2000000000;
    }
    // Rounded down, also before the first plane: a point more than half a
    // spacing before it is outside the series (-1 and below), as one more
    // than half a spacing after the last plane is.
    return int32_t(std::floor(index));
}

void isImagePlane::setSlabThickness(double thickness)
{
    if (inputImage == nullptr) {
        return;
    }
    float spacing[3];
    inputImage->getSpacing(spacing);
    const double across = orientation == 0 ? spacing[2] : (orientation == 1 ? spacing[0] : spacing[1]);
    const int32_t count = filtersteps::slabSampleCount(thickness, across);
    if (count != slabCount) {
        slabCount = count < 0 ? 1 : count;
        informationModified = true;
    }
}

bool isImagePlane::getSlabRange(int32_t& first, int32_t& last) const
{
    if (inputImage == nullptr || !inputImage->volume) {
        return false;
    }
    const int32_t count = planeCount(orientation, inputImage->dimensions);
    const int32_t k = sliceIndex;
    if (k < 0 || k >= count) {
        return false;
    }
    const int32_t planes = inputImage->pixelType == 4 ? 1 : slabCount;
    const int32_t half = planes > 1 ? planes / 2 : 0;
    const int64_t a = int64_t(k) - half;
    const int64_t b = a + planes - 1;
    first = int32_t(std::min<int64_t>(std::max<int64_t>(a, 0), count - 1));
    last = int32_t(std::max<int64_t>(std::min<int64_t>(b, count - 1), first));
    return true;
}

void isImagePlane::execute()
{
    if (!filtersteps::beginExecute(*this)) {
        return;
    }
    if (inputImage == nullptr) {
        return;
    }
    inputImage->update();
    const int32_t k = sliceIndex;

    if (!inputImage->volume) {
        if (orientation != 0) {
            return;
        }
        slabCount = 1;
        projectionMode = 1;
        if (k >= 0 && k < inputImage->getSliceCount()) {
            outputImage->addSliceCopy(inputImage->getSlice(k));
        }
        return;
    }

    const int32_t* dims = inputImage->dimensions;
    const float* spacing = inputImage->spacing;
    const int32_t w = dims[0];
    const int32_t h = dims[1];
    const int32_t d = dims[2];
    if (inputImage->pixelType == 4) {
        slabCount = 1;
    }
    const int32_t count = planeCount(orientation, dims);
    if (k < 0 || k >= count) {
        return;
    }
    const cocos2d::Mat4& m = inputImage->effectiveMatrix;

    if (orientation == 0) {
        const isSliceInfo* source = inputImage->getSlice(k);
        if (source == nullptr) {
            return;
        }
        const int32_t size[3] = {source->width, source->height, 1};
        const float step[3] = {source->spacingX, source->spacingY, 1.0f};
        outputImage->initVolume(size, step, source->pixelType, inputImage->positionVariant,
                                inputImage->headFeet, source->imageMatrix);
        // The slice just made, taken without getSlice: that would bring the
        // output up to date and fill its pixels here, only for the pipeline
        // to fill them again.
        isSliceInfo* target = outputImage->slices.empty() ? nullptr : outputImage->slices.front();
        if (target != nullptr) {
            target->copyInformation(*source);
            target->hasPixelSpacing = source->hasPixelSpacing;
            target->loaded = source->loaded;
        }
        return;
    }

    int32_t size[3];
    float step[3];
    cocos2d::Mat4 shift = cocos2d::Mat4::IDENTITY;
    cocos2d::Mat4 frame;
    const float* mx = &m.m[0];
    const float* my = &m.m[4];
    const float* mz = &m.m[8];
    if (orientation == 1) {
        size[0] = d;
        size[1] = h;
        step[0] = spacing[2];
        step[1] = spacing[1];
        step[2] = spacing[0];
        shift.m[12] = float(w - 1 - k) * spacing[0];
        for (int r = 0; r < 3; ++r) {
            frame.m[0 + r] = mz[r];
            frame.m[4 + r] = my[r];
            frame.m[8 + r] = -mx[r];
        }
    } else {
        size[0] = d;
        size[1] = w;
        step[0] = spacing[2];
        step[1] = spacing[0];
        step[2] = spacing[1];
        shift.m[13] = float(k) * spacing[1];
        for (int r = 0; r < 3; ++r) {
            frame.m[0 + r] = mz[r];
            frame.m[4 + r] = mx[r];
            frame.m[8 + r] = my[r];
        }
    }
    size[2] = 1;
    const cocos2d::Mat4 moved = m * shift;
    for (int r = 0; r < 3; ++r) {
        frame.m[12 + r] = moved.m[12 + r];
    }
    frame.m[3] = frame.m[7] = frame.m[11] = 0.0f;
    frame.m[15] = 1.0f;
    outputImage->initVolume(size, step, inputImage->pixelType, inputImage->positionVariant, inputImage->headFeet,
                            frame);
    isSliceInfo* target = outputImage->slices.empty() ? nullptr : outputImage->slices.front();
    const isSliceInfo* first = inputImage->getSlice(0);
    if (target != nullptr && first != nullptr) {
        target->copyInformation(*first);
        // One of the plane's spacings is the slices' own, so an assumed one
        // leaves the plane uncalibrated too.
        target->hasPixelSpacing = first->hasPixelSpacing;
    }
}

void isImagePlane::requestData(isImageData* /*input*/, isImageData* /*output*/)
{
    readSlicesLoading = false;
    if (outputImage == nullptr) {
        return;
    }
    outputImage->update();
    if (outputImage->slices.empty() || inputImage == nullptr) {
        return;
    }
    isSliceInfo* target = outputImage->slices.front();
    const int32_t k = sliceIndex;

    if (!inputImage->volume) {
        const isSliceInfo* source = inputImage->getSlice(k);
        if (source == nullptr || source->pixels == nullptr || target->pixels == nullptr) {
            return;
        }
        // A slice still loading may be being written by its loading thread:
        // the output stays blank and not loaded until it is in.
        if (!source->loaded) {
            std::memset(target->pixels, 0, size_t(target->frameBytes()));
            target->loaded = false;
            return;
        }
        // The output was rebuilt from this slice; should they ever differ,
        // only what both hold is copied.
        const uint64_t bytes = std::min(target->frameBytes(), source->frameBytes());
        std::memcpy(target->pixels, source->pixels, size_t(bytes));
        return;
    }

    const int32_t* dims = inputImage->dimensions;
    const int32_t count = planeCount(orientation, dims);
    if (k < 0 || k >= count || target->pixels == nullptr) {
        return;
    }
    // The output must have been built for this orientation and plane
    // (both flags set on a change); otherwise nothing is read.
    int32_t expectWidth = dims[2];
    int32_t expectHeight = orientation == 1 ? dims[1] : dims[0];
    if (orientation == 0) {
        expectWidth = dims[0];
        expectHeight = dims[1];
    }
    if (target->width != expectWidth || target->height != expectHeight ||
        target->pixelType != inputImage->pixelType || int32_t(inputImage->slices.size()) != dims[2]) {
        return;
    }

    PlaneJob job;
    job.orientation = orientation;
    job.index = k;
    job.width = dims[0];
    job.height = dims[1];
    job.depth = dims[2];
    job.out = target->pixels;
    if (!getSlabRange(job.first, job.last)) {
        return;
    }

    // Axial planes read only the slab's slices; the others every slice.
    const int32_t from = orientation == 0 ? job.first : 0;
    const int32_t to = orientation == 0 ? job.last : dims[2] - 1;
    job.slices.assign(size_t(dims[2]), nullptr);
    // A slice still loading may be being written by its loading thread: it
    // reads as zeros, as its pixels are before they arrive, until it is in.
    std::vector<unsigned char> notLoaded;
    for (int32_t i = from; i <= to; ++i) {
        const isSliceInfo* s = inputImage->slices[size_t(i)];
        if (s->pixels == nullptr || s->width != dims[0] || s->height != dims[1]) {
            // Pixels released (or a foreign slice): show nothing rather
            // than read past them.
            std::memset(target->pixels, 0, size_t(target->frameBytes()));
            return;
        }
        if (!s->loaded) {
            if (notLoaded.empty()) notLoaded.assign(size_t(s->frameBytes()), 0);
            job.slices[size_t(i)] = notLoaded.data();
            continue;
        }
        job.slices[size_t(i)] = s->pixels;
    }
    readSlicesLoading = !notLoaded.empty();

    switch (inputImage->pixelType) {
    case 0:
        extractPlane<unsigned char>(job, projectionMode);
        break;
    case 1:
        extractPlane<int16_t>(job, projectionMode);
        break;
    case 2:
        extractPlane<float>(job, projectionMode);
        break;
    case 3:
        extractPlane<uint16_t>(job, projectionMode);
        break;
    case 4:
        extractRGB(job);
        break;
    default:
        break;
    }
}

}  // namespace isImageSDK

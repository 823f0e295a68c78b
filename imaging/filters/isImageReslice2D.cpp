#include "imaging/filters/isImageReslice2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/FilterSteps.h"
#include "imaging/filters/FloatWalk.h"
#include "imaging/filters/CTriLinear.h"
#include "imaging/filters/TriLinearRows.h"

namespace isImageSDK {

namespace {

using cocos2d::Mat4;
using cocos2d::Vec3;

constexpr int kSlabMinimum = 0;
constexpr int kSlabMaximum = 1;
constexpr int kSlabAverage = 2;
constexpr int kSlabSum = 3;

// Largest sum a slab may store, by output type.
template <typename T>
double sumCeiling()
{
    if constexpr (std::is_same_v<T, float>) {
        return 3.35e38;
    } else {
        return double(std::numeric_limits<T>::max());
    }
}

Vec3 column(const Mat4& m, int c)
{
    return Vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]);
}

// One step along a plane axis advances exactly one voxel along its
// dominant volume axis.
float axisSpacing(const Vec3& c, const float spacing[3])
{
    const Vec3 a(c.x / spacing[0], c.y / spacing[1], c.z / spacing[2]);
    float dominant = a.x;
    if (std::fabs(a.y) > std::fabs(a.x)) {
        dominant = a.y;
    }
    if (std::fabs(a.z) > std::fabs(dominant)) {
        dominant = a.z;
    }
    const Vec3 step(a.x * spacing[0] / dominant, a.y * spacing[1] / dominant, a.z * spacing[2] / dominant);
    return step.length();
}

int32_t stepCount(float extent, float spacing)
{
    const double steps = double(extent / spacing) + 0.5;
    if (!(steps >= 0.0)) {
        return 0;
    }
    return steps > 1.0e9 ? 1000000000 : int32_t(steps);
}

// The grid is walked as one sequence: P starts at the matrix's origin, moves
// by dx after every sample and, at the end of a row, back by the row's length
// and on by dy; a slab's further passes start back by the pass's height and
// on by dn. All in single precision. The start of every row of every pass is
// found first (without sampling), so that rows can then be sampled in any
// order, on any thread, at exactly the positions of that sequence.
struct Walk {
    int32_t width;
    int32_t height;
    int32_t passes;
    Vec3 dx;
    // Pass k, row r at k * height + r; one array per axis.
    std::vector<float> starts[3];

    Vec3 start(int32_t pass, int32_t row) const
    {
        const size_t i = size_t(pass) * size_t(height) + size_t(row);
        return Vec3(starts[0][i], starts[1][i], starts[2][i]);
    }
};

// The axes are walked independently (each coordinate only ever adds its
// own parts of the steps), two threads sharing the three axes when the
// grid is large.
bool planWalk(Walk& walk, Vec3 p, const Vec3& dx, const Vec3& dy, const Vec3& dn)
{
    const int64_t rows = int64_t(walk.height) * walk.passes;
    try {
        for (std::vector<float>& axis : walk.starts) {
            axis.resize(size_t(rows));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    walk.dx = dx;
    const Vec3 rowBack = dx * float(walk.width);
    const Vec3 passBack = dy * float(walk.height);
    const float origin[3] = {p.x, p.y, p.z};
    const float stepX[3] = {dx.x, dx.y, dx.z};
    const float stepY[3] = {dy.x, dy.y, dy.z};
    const float stepN[3] = {dn.x, dn.y, dn.z};
    const float backX[3] = {rowBack.x, rowBack.y, rowBack.z};
    const float backY[3] = {passBack.x, passBack.y, passBack.z};
    const auto planAxis = [&](int a) {
        float v = origin[a];
        float* out = walk.starts[a].data();
        const floatwalk::Walker walker(stepX[a]);
        for (int32_t k = 0; k < walk.passes; ++k) {
            if (k > 0) {
                v = v - backY[a];
                v = v + stepN[a];
            }
            for (int32_t r = 0; r < walk.height; ++r) {
                out[size_t(k) * size_t(walk.height) + size_t(r)] = v;
                v = walker.advance(v, walk.width);
                v = v - backX[a] + stepY[a];
            }
        }
    };
    // About a hundred element visits per row of an oblique walk.
    filtersteps::splitRange(3, rows * 128, [&](int64_t first, int64_t end) {
        for (int64_t a = first; a < end; ++a) {
            planAxis(int(a));
        }
    });
    return true;
}

struct SamplingRequest {
    void* pixels;
    int32_t width;
    int32_t height;
    float spacingX;
    float spacingY;
    Mat4 matrix;
    int32_t mode;
    int32_t slabCount;
    float slabStep;
};

// Samples of one row of one pass into out. When the grid's rows run along
// the volume's x axis (dx has no y or z part), y and z stay as they start
// (adding a zero changes at most the sign of a zero coordinate, which gives
// the same weights) and the x columns are shared by rows that start at the
// same x. Otherwise the row is sampled point by point, walking from its
// start, and the voxels of a row sampled soon after are prefetched.
template <typename T>
struct RowSampler {
    const CTriLinear<T>& sampler;
    const Walk& walk;
    bool alongX;
    trirows::XColumns columns;

    RowSampler(const CTriLinear<T>& s, const Walk& w)
        : sampler(s), walk(w), alongX(w.dx.y == 0.0f && w.dx.z == 0.0f)
    {
    }

    // Voxels between row `row` of pass `pass` and row `nextRow` of pass
    // `nextPass` at the same column, roughly, in elements of a one-block
    // volume; 0 (no prefetch) when there is no such row or no block.
    int64_t aheadOf(const Vec3& p, int32_t nextPass, int64_t nextRow) const
    {
        if (sampler.voxels == nullptr || nextRow < 0 || nextRow >= walk.height || nextPass < 0 ||
            nextPass >= walk.passes) {
            return 0;
        }
        const Vec3 d = walk.start(nextPass, int32_t(nextRow)) - p;
        const float v[3] = {d.x * sampler.xInverseSpacing, d.y * sampler.yInverseSpacing,
                            d.z * sampler.zInverseSpacing};
        for (float c : v) {
            if (!(std::fabs(c) < 1.0e6f)) {
                return 0;
            }
        }
        return (int64_t(std::lround(v[2])) * sampler.height + int64_t(std::lround(v[1]))) * sampler.width +
               int64_t(std::lround(v[0]));
    }

    // Samples row `row` of pass `pass` into out; prefetches for row
    // `nextRow` of pass `nextPass` when that row exists.
    void sample(int32_t pass, int32_t row, T* out, int32_t nextPass, int64_t nextRow)
    {
        const Vec3 p = walk.start(pass, row);
        const int32_t n = walk.width;
        if (alongX) {
            columns.build(sampler, p.x, walk.dx.x, n);
            trirows::sampleXRow(sampler, columns, p.y, p.z, n, out);
            return;
        }
        const float start[3] = {p.x, p.y, p.z};
        const float step[3] = {walk.dx.x, walk.dx.y, walk.dx.z};
        trirows::sampleWalk(sampler, start, step, n, out, aheadOf(p, nextPass, nextRow));
    }
};

template <typename T>
void sampleRows(const CTriLinear<T>& sampler, const Walk& walk, T* out, int64_t firstRow, int64_t endRow)
{
    RowSampler<T> rows(sampler, walk);
    for (int64_t r = firstRow; r < endRow; ++r) {
        rows.sample(0, int32_t(r), out + r * walk.width, 0, r + 2);
    }
}

// Rows of a slab taken together: each pass is sampled over the band's rows
// before the next pass, so that neighbouring rows of one pass, which read
// mostly the same voxels, follow each other.
constexpr int64_t kSlabBandRows = 16;

// A slab, band by band: the band's passes are sampled in order and each
// element combines its samples in that order, as if each pass had been
// walked over the whole grid in turn.
template <typename T>
void sampleSlabRows(const CTriLinear<T>& sampler, const Walk& walk, int mode, T* out, int64_t firstRow,
                    int64_t endRow)
{
    const int32_t count = walk.passes;
    const int32_t width = walk.width;
    const double ceiling = sumCeiling<T>();
    const double reciprocal = 1.0 / double(count);
    const bool adding = mode == kSlabAverage || mode == kSlabSum;
    RowSampler<T> rows(sampler, walk);
    std::vector<T> values(static_cast<size_t>(width));
    std::vector<double> sums(adding ? static_cast<size_t>(width) * size_t(kSlabBandRows) : 0);
    T* v = values.data();
    for (int64_t band = firstRow; band < endRow; band += kSlabBandRows) {
        const int64_t bandEnd = std::min(endRow, band + kSlabBandRows);
        for (int32_t k = 0; k < count; ++k) {
            for (int64_t r = band; r < bandEnd; ++r) {
                T* row = out + r * width;
                double* sum = adding ? sums.data() + (r - band) * width : nullptr;
                // The row sampled two steps later: two rows on in this pass,
                // or the first rows of the next pass.
                const int64_t ahead = r + 2 < bandEnd ? r + 2 : band + (r + 2 - bandEnd);
                const int32_t aheadPass = r + 2 < bandEnd ? k : k + 1;
                if (k == 0 && !adding) {
                    rows.sample(0, int32_t(r), row, aheadPass, ahead);
                    continue;
                }
                rows.sample(k, int32_t(r), v, aheadPass, ahead);
                if (k == 0) {
                    for (int32_t i = 0; i < width; ++i) {
                        sum[i] = double(v[i]);
                    }
                } else if (adding) {
                    for (int32_t i = 0; i < width; ++i) {
                        sum[i] += double(v[i]);
                    }
                } else if (mode == kSlabMaximum) {
                    for (int32_t i = 0; i < width; ++i) {
                        row[i] = row[i] < v[i] ? v[i] : row[i];
                    }
                } else {
                    for (int32_t i = 0; i < width; ++i) {
                        row[i] = row[i] > v[i] ? v[i] : row[i];
                    }
                }
            }
        }
        if (adding) {
            for (int64_t r = band; r < bandEnd; ++r) {
                T* row = out + r * width;
                const double* sum = sums.data() + (r - band) * width;
                for (int32_t i = 0; i < width; ++i) {
                    row[i] = mode == kSlabSum ? filtersteps::toPixel<T>(std::min(sum[i], ceiling))
                                              : filtersteps::toPixel<T>(sum[i] * reciprocal);
                }
            }
        }
    }
}

template <typename T>
void sampleVolume(const CTriLinear<T>& sampler, const SamplingRequest& request)
{
    T* out = static_cast<T*>(request.pixels);
    const int32_t width = request.width;
    const int32_t height = request.height;
    if (width <= 0 || height <= 0) {
        return;
    }
    const Vec3 dx = column(request.matrix, 0) * request.spacingX;
    const Vec3 dy = column(request.matrix, 1) * request.spacingY;
    const Vec3 dn = column(request.matrix, 2) * request.slabStep;
    Vec3 p = column(request.matrix, 3);

    const int32_t count = request.slabCount;
    const int mode = request.mode;
    Walk walk{width, height, 1, dx, {}};
    if (count > 1) {
        const double half = double(count - 1) / 2.0;
        p = Vec3(float(double(p.x) - double(dn.x) * half), float(double(p.y) - double(dn.y) * half),
                 float(double(p.z) - double(dn.z) * half));
        // Other modes keep the plane's own samples (the first pass).
        if (mode == kSlabMinimum || mode == kSlabMaximum || mode == kSlabAverage || mode == kSlabSum) {
            walk.passes = count;
        }
    }
    if (!planWalk(walk, p, dx, dy, dn)) {
        if (walk.passes == 1) {
            return;
        }
        // No room for every pass's row starts: the plane's own samples.
        walk.passes = 1;
        if (!planWalk(walk, p, dx, dy, dn)) {
            return;
        }
    }
    const int64_t work = int64_t(width) * height * walk.passes;
    if (walk.passes == 1) {
        filtersteps::splitRange(height, work, [&](int64_t a, int64_t b) { sampleRows(sampler, walk, out, a, b); });
    } else {
        filtersteps::splitRange(height, work,
                                [&](int64_t a, int64_t b) { sampleSlabRows(sampler, walk, mode, out, a, b); });
    }
}

}  // namespace

isImageReslice2D* isImageReslice2D::create()
{
    return filtersteps::create<isImageReslice2D>();
}

isImageReslice2D::~isImageReslice2D()
{
    isImageReslice2D::cleanup();
}

void isImageReslice2D::cleanup()
{
    isImageFilter::cleanup();
}

bool isImageReslice2D::init()
{
    if (!isImageFilter::init()) {
        return false;
    }
    outputWidth = 1;
    outputHeight = 1;
    outputSpacingX = 1.0f;
    outputSpacingY = 1.0f;
    slabStep = 1.0f;
    interpolation = 1;
    resliceMatrix = Mat4::IDENTITY;
    outsideValue = 0.0f;
    projectionMode = 1;
    slabCount = 1;
    normalSpacing = 1.0f;
    slabThickness = 0.01f;
    return true;
}

void isImageReslice2D::setInputImage(isImageData* image)
{
    isFilterObject::setInput(image);
    inputImage = image;
    if (image == nullptr) {
        return;
    }
    image->update();
    switch (image->pixelType) {
    case 1:
        outsideValue = -1024.0f;
        break;
    case 0:
    case 2:
    case 3:
        outsideValue = 0.0f;
        break;
    default:
        break;
    }
    setResliceMatrix(Mat4::IDENTITY);
}

void isImageReslice2D::setResliceMatrix(const Mat4& matrix)
{
    resliceMatrix = matrix;
    updateSamplingGrid();
    modified = true;
    informationModified = true;
}

int32_t isImageReslice2D::setSlabThickness(float thickness)
{
    slabThickness = thickness;
    slabCount = filtersteps::slabSampleCount(thickness, normalSpacing);
    if (slabCount > 1) {
        slabStep = float(double(thickness) / (double(slabCount) - 1.0));
    }
    informationModified = true;
    return slabCount;
}

void isImageReslice2D::updateSamplingGrid()
{
    if (inputImage == nullptr || !inputImage->volume) {
        return;
    }
    const int32_t* dims = inputImage->dimensions;
    const float* spacing = inputImage->spacing;
    const float ex = float(dims[0]) * spacing[0] - spacing[0];
    const float ey = float(dims[1]) * spacing[1] - spacing[1];
    const float ez = float(dims[2]) * spacing[2] - spacing[2];
    const Vec3 corners[8] = {Vec3(0, 0, 0),  Vec3(ex, 0, 0),  Vec3(ex, ey, 0),  Vec3(0, ey, 0),
                             Vec3(0, 0, ez), Vec3(ex, 0, ez), Vec3(ex, ey, ez), Vec3(0, ey, ez)};
    const Mat4 inverse = resliceMatrix.getInversed();
    float minX = 1e10f;
    float minY = 1e10f;
    float maxX = -1e10f;
    float maxY = -1e10f;
    for (const Vec3& corner : corners) {
        Vec3 q;
        inverse.transformPoint(corner, &q);
        minX = std::min(minX, q.x);
        minY = std::min(minY, q.y);
        maxX = std::max(maxX, q.x);
        maxY = std::max(maxY, q.y);
    }
    Mat4 shift = Mat4::IDENTITY;
    shift.m[12] = minX;
    shift.m[13] = minY;
    resliceMatrix = resliceMatrix * shift;

    outputSpacingX = axisSpacing(column(resliceMatrix, 0), spacing);
    outputSpacingY = axisSpacing(column(resliceMatrix, 1), spacing);
    slabStep = axisSpacing(column(resliceMatrix, 2), spacing);
    outputWidth = stepCount(maxX - minX, outputSpacingX);
    outputHeight = stepCount(maxY - minY, outputSpacingY);

    normalSpacing = slabStep;
    slabCount = filtersteps::slabSampleCount(slabThickness, normalSpacing);
    if (slabCount > 1) {
        slabStep = float(double(slabThickness) / (double(slabCount) - 1.0));
    }
    modified = true;
    informationModified = true;
}

void isImageReslice2D::execute()
{
    if (!filtersteps::beginExecute(*this)) {
        return;
    }
    if (inputImage == nullptr || inputImage->getSliceCount() <= 0 || !inputImage->isVolume()) {
        return;
    }
    const isSliceInfo* first = inputImage->getSlice(0);
    if (first == nullptr || first->pixelType == 4) {
        return;
    }
    isSliceInfo slice;
    slice.width = std::max(1, outputWidth);
    slice.height = std::max(1, outputHeight);
    slice.spacingX = outputSpacingX;
    slice.spacingY = outputSpacingY;
    slice.pixelType = first->pixelType;
    slice.positionVariant = first->positionVariant;
    slice.headFeet = first->headFeet;
    slice.imageMatrix = inputImage->effectiveMatrix * resliceMatrix;
    slice.modality = first->modality;
    slice.intercept = first->intercept;
    slice.slope = first->slope;
    slice.windowWidth = first->windowWidth;
    slice.windowCenter = first->windowCenter;
    slice.representation = first->representation;
    // Every pixel of the new slice is zero already (the buffer is made
    // zeroed): no second clearing.
    isSliceInfo* made = outputImage->addSlice(slice.width, slice.height, slice.frames, slice.spacingX,
                                              slice.spacingY, slice.pixelType, slice.positionVariant,
                                              slice.headFeet, slice.imageMatrix);
    if (made != nullptr) {
        made->copyInformation(slice);
        // The cut's spacings come from the volume's: an assumed pixel
        // spacing leaves the cut uncalibrated too.
        made->hasPixelSpacing = first->hasPixelSpacing;
    }
}

void isImageReslice2D::requestData(isImageData* /*input*/, isImageData* /*output*/)
{
    readSlicesLoading = false;
    if (outputImage == nullptr) {
        return;
    }
    outputImage->update();
    const isSliceInfo* target = outputImage->getSlice(0);
    if (target == nullptr || target->pixels == nullptr || inputImage == nullptr) {
        return;
    }
    inputImage->update();
    // The output slice must hold the grid in the input's type (execute
    // built it so); otherwise nothing is written.
    if (target->pixelType != inputImage->pixelType || outputWidth < 0 || outputHeight < 0 ||
        int64_t(target->width) * target->height < int64_t(outputWidth) * outputHeight) {
        return;
    }
    switch (inputImage->pixelType) {
    case 0:
        resliceVolume<unsigned char>(target->pixels);
        break;
    case 1:
        resliceVolume<short>(target->pixels);
        break;
    case 2:
        resliceVolume<float>(target->pixels);
        break;
    case 3:
        resliceVolume<unsigned short>(target->pixels);
        break;
    default:
        break;  // RGB is not sampled
    }
}

template <typename T>
void isImageReslice2D::resliceVolume(void* outPixels)
{
    if (!inputImage->volume) {
        return;
    }
    const int32_t* dims = inputImage->dimensions;
    const float* spacing = inputImage->spacing;
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0 || int32_t(inputImage->slices.size()) != dims[2]) {
        return;
    }
    SamplingRequest request{outPixels,      outputWidth,    outputHeight, outputSpacingX, outputSpacingY,
                            resliceMatrix, projectionMode, slabCount,    slabStep};
    const T outside = filtersteps::toPixel<T>(double(outsideValue));

    // A slice still loading may be being written by its loading thread: it
    // reads as zeros, as its pixels are before they arrive, until it is in.
    bool allLoaded = true;
    for (const isSliceInfo* s : inputImage->slices) {
        if (!s->loaded) {
            allLoaded = false;
            break;
        }
    }

    if (allLoaded && inputImage->voxels != nullptr && inputImage->oneBlock) {
        const CTriLinear<T> sampler(static_cast<const T*>(inputImage->voxels), dims[0], dims[1], dims[2],
                                    spacing[0], spacing[1], spacing[2], outside);
        sampleVolume(sampler, request);
        return;
    }
    // Volumes above the one-block limit keep one buffer per slice, and a
    // volume still loading stands zeros in for its slices not yet in: sample
    // through the slice pointers.
    std::vector<const T*> slicePixels(size_t(dims[2]), nullptr);
    std::vector<T> notLoaded;
    for (int32_t z = 0; z < dims[2]; ++z) {
        const isSliceInfo* s = inputImage->slices[size_t(z)];
        if (s->pixels == nullptr || s->width != dims[0] || s->height != dims[1]) {
            return;  // pixels released: nothing to sample
        }
        if (!s->loaded) {
            if (notLoaded.empty()) notLoaded.assign(size_t(dims[0]) * size_t(dims[1]), T(0));
            slicePixels[size_t(z)] = notLoaded.data();
            continue;
        }
        slicePixels[size_t(z)] = static_cast<const T*>(s->pixels);
    }
    readSlicesLoading = !notLoaded.empty();
    const CTriLinear<T> sampler(slicePixels.data(), dims[0], dims[1], dims[2], spacing[0], spacing[1], spacing[2],
                                outside);
    sampleVolume(sampler, request);
}

}  // namespace isImageSDK

// The row samplers (four points at a time, rows along x with shared
// columns) give, byte for byte, what the point-by-point interpolator gives,
// and the reslice filter built on them gives, byte for byte, the picture of
// one serial walk through the grid with the point-by-point interpolator:
// random volumes of every pixel type (float ones with infinities), random
// and axis-aligned planes, every slab mode, one block and slice buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "volume_fixtures.h"
#include "imaging/filters/CTriLinear.h"
#include "imaging/filters/TriLinearRows.h"
#include "imaging/filters/isImageReslice2D.h"
#include "reslice_reference.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using isImageSDK::CTriLinear;
using isImageSDK::isImageReslice2D;
using namespace filtertest;
namespace trirows = isImageSDK::trirows;

namespace {

// Byte for byte equal; empty rows are equal.
template <typename T>
bool sameBytes(const std::vector<T>& want, const std::vector<T>& got)
{
    return want.empty() || std::memcmp(want.data(), got.data(), want.size() * sizeof(T)) == 0;
}

template <typename T>
std::vector<T> randomVoxels(size_t n, std::mt19937& rng)
{
    std::vector<T> v(n);
    for (T& x : v) {
        if constexpr (std::is_same_v<T, float>) {
            x = std::uniform_real_distribution<float>(-3000.0f, 3000.0f)(rng);
        } else {
            x = T(std::uniform_int_distribution<int>(int(std::numeric_limits<T>::lowest()),
                                                     int(std::numeric_limits<T>::max()))(rng));
        }
    }
    if constexpr (std::is_same_v<T, float>) {
        // A few infinities: a zero weight on one gives NaN, not zero.
        for (size_t i = 0; i < n; i += 97) {
            v[i] = (i / 97) % 2 != 0 ? std::numeric_limits<float>::infinity()
                                     : -std::numeric_limits<float>::infinity();
        }
    }
    return v;
}

// A coordinate for an axis of n voxels of spacing s: interior, on a voxel
// centre, on the last one, just outside, NaN, infinite or a signed zero.
float randomCoordinate(std::mt19937& rng, int n, float s)
{
    const float top = float(n - 1) * s;
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
    case 0:
        return float(std::uniform_int_distribution<int>(0, n - 1)(rng)) * s;
    case 1:
        return top;
    case 2:
        return std::nextafter(top, 1e30f);
    case 3:
        return -0.0f;
    case 4:
        return std::nextafter(0.0f, -1.0f);
    case 5:
        return std::numeric_limits<float>::quiet_NaN();
    case 6:
        return std::uniform_int_distribution<int>(0, 1)(rng) != 0 ? std::numeric_limits<float>::infinity() : -1e9f;
    case 7:
        return std::nextafter(top, -1e30f);
    default:
        return std::uniform_real_distribution<float>(-0.2f * top - 1.0f, 1.2f * top + 1.0f)(rng);
    }
}

template <typename T>
void checkRowsOfType(unsigned seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        const int w = std::uniform_int_distribution<int>(1, 23)(rng);
        const int h = std::uniform_int_distribution<int>(1, 11)(rng);
        const int d = std::uniform_int_distribution<int>(1, 9)(rng);
        const float s[3] = {std::uniform_real_distribution<float>(0.3f, 2.5f)(rng),
                            std::uniform_real_distribution<float>(0.3f, 2.5f)(rng), round % 3 == 0 ? 1.0f : 0.7f};
        const std::vector<T> voxels = randomVoxels<T>(size_t(w) * h * d, rng);
        std::vector<const T*> slices(static_cast<size_t>(d));
        for (int z = 0; z < d; ++z) {
            slices[size_t(z)] = voxels.data() + size_t(z) * w * h;
        }
        const T outside = T(round % 2 != 0 ? 0 : 7);
        const CTriLinear<T> block(voxels.data(), w, h, d, s[0], s[1], s[2], outside);
        const CTriLinear<T> split(slices.data(), w, h, d, s[0], s[1], s[2], outside);

        // Any points.
        const int n = std::uniform_int_distribution<int>(0, 70)(rng);
        std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), z(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            x[size_t(i)] = randomCoordinate(rng, w, s[0]);
            y[size_t(i)] = randomCoordinate(rng, h, s[1]);
            z[size_t(i)] = randomCoordinate(rng, d, s[2]);
        }
        std::vector<T> want(static_cast<size_t>(n)), got(static_cast<size_t>(n) + 1), gotSplit(static_cast<size_t>(n) + 1);
        for (int i = 0; i < n; ++i) {
            want[size_t(i)] = block.interpolate(x[size_t(i)], y[size_t(i)], z[size_t(i)]);
        }
        const int64_t ahead = round % 2 != 0 ? int64_t(w) * h * 2 + w : 0;  // prefetch only
        trirows::sampleRow(block, x.data(), y.data(), z.data(), n, got.data(), ahead);
        trirows::sampleRow(split, x.data(), y.data(), z.data(), n, gotSplit.data());
        EXPECT_TRUE(sameBytes(want, got)) << "round " << round;
        EXPECT_TRUE(sameBytes(want, gotSplit)) << "round " << round;

        // Walks: a start and a step, each point one single-precision
        // addition past the previous.
        for (int walk = 0; walk < 4; ++walk) {
            const float start[3] = {randomCoordinate(rng, w, s[0]), randomCoordinate(rng, h, s[1]),
                                    randomCoordinate(rng, d, s[2])};
            std::uniform_real_distribution<float> turn(-1.2f, 1.2f);
            const float step[3] = {turn(rng), walk == 1 ? 0.0f : turn(rng), walk == 2 ? -0.0f : turn(rng)};
            const int m = std::uniform_int_distribution<int>(0, 50)(rng);
            std::vector<T> expect(static_cast<size_t>(m)), viaBlock(static_cast<size_t>(m) + 1),
                viaSlices(static_cast<size_t>(m) + 1);
            float at[3] = {start[0], start[1], start[2]};
            for (int i = 0; i < m; ++i) {
                expect[size_t(i)] = block.interpolate(at[0], at[1], at[2]);
                for (int a = 0; a < 3; ++a) {
                    at[a] += step[a];
                }
            }
            trirows::sampleWalk(block, start, step, m, viaBlock.data(), walk % 2 != 0 ? int64_t(w) * h : 0);
            trirows::sampleWalk(split, start, step, m, viaSlices.data());
            EXPECT_TRUE(sameBytes(expect, viaBlock)) << "round " << round << " walk " << walk;
            EXPECT_TRUE(sameBytes(expect, viaSlices)) << "round " << round << " walk " << walk;
        }

        // Rows along x: a start and a step (whole voxels, fractions,
        // backwards), y and z fixed; the columns kept for a second row.
        trirows::XColumns columns;
        for (int row = 0; row < 6; ++row) {
            const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
            const float step = kind == 0   ? s[0]
                               : kind == 1 ? -s[0]
                               : kind == 2 ? 0.5f * s[0]
                                           : std::uniform_real_distribution<float>(-1.3f, 1.3f)(rng);
            const float x0 = row % 2 != 0 ? columns.x0 : randomCoordinate(rng, w, s[0]);
            const float yr = randomCoordinate(rng, h, s[1]);
            const float zr = randomCoordinate(rng, d, s[2]);
            const int m = std::uniform_int_distribution<int>(0, 60)(rng);
            std::vector<T> expect(static_cast<size_t>(m)), rowOut(static_cast<size_t>(m) + 1), rowSplit(static_cast<size_t>(m) + 1);
            float xi = x0;
            for (int i = 0; i < m; ++i) {
                expect[size_t(i)] = block.interpolate(xi, yr, zr);
                xi += step;
            }
            columns.build(block, x0, step, m);
            trirows::sampleXRow(block, columns, yr, zr, m, rowOut.data());
            trirows::sampleXRow(split, columns, yr, zr, m, rowSplit.data());
            EXPECT_TRUE(sameBytes(expect, rowOut))
                << "round " << round << " row " << row;
            EXPECT_TRUE(sameBytes(expect, rowSplit))
                << "round " << round << " row " << row;
        }
    }
}

// The reslice as one serial walk with the point-by-point interpolator:
// every pass's whole picture first (the position moving by one
// single-precision addition per sample, back by the row at the end of a
// row and back by the pass at the end of a pass), then the pictures merged
// element by element in pass order.
template <typename T>
std::vector<T> serialReslice(isImageData* v, const isImageReslice2D* r)
{
    const int32_t w = r->outputWidth, h = r->outputHeight, mode = r->projectionMode;
    const CTriLinear<T> sampler(static_cast<const T*>(v->voxels), v->dimensions[0], v->dimensions[1],
                                v->dimensions[2], v->spacing[0], v->spacing[1], v->spacing[2],
                                stored<T>(double(r->outsideValue)));
    const Vec3 stepX = column(r->resliceMatrix, 0) * r->outputSpacingX;
    const Vec3 stepY = column(r->resliceMatrix, 1) * r->outputSpacingY;
    const Vec3 stepN = column(r->resliceMatrix, 2) * r->slabStep;
    const bool slab = r->slabCount > 1;
    const int passCount = slab && mode >= 0 && mode <= 3 ? r->slabCount : 1;
    Vec3 at = column(r->resliceMatrix, 3);
    if (slab) {
        const double back = double(r->slabCount - 1) / 2.0;
        at = Vec3(float(double(at.x) - double(stepN.x) * back), float(double(at.y) - double(stepN.y) * back),
                  float(double(at.z) - double(stepN.z) * back));
    }
    std::vector<std::vector<T>> pictures;
    for (int k = 0; k < passCount; ++k) {
        if (k > 0) {
            at = at - stepY * float(h);
            at += stepN;
        }
        std::vector<T> picture;
        picture.reserve(size_t(w) * h);
        for (int32_t j = 0; j < h; ++j) {
            for (int32_t i = 0; i < w; ++i) {
                picture.push_back(sampler.interpolate(at.x, at.y, at.z));
                at += stepX;
            }
            at = at - stepX * float(w) + stepY;
        }
        pictures.push_back(std::move(picture));
    }
    std::vector<T> merged = pictures.front();
    if (passCount == 1) {
        return merged;
    }
    const double top = std::is_same_v<T, float> ? 3.35e38 : double(std::numeric_limits<T>::max());
    for (size_t e = 0; e < merged.size(); ++e) {
        double total = double(pictures[0][e]);
        for (int k = 1; k < passCount; ++k) {
            const T sample = pictures[size_t(k)][e];
            total += double(sample);
            if (mode == 1 && merged[e] < sample) {
                merged[e] = sample;
            }
            if (mode == 0 && merged[e] > sample) {
                merged[e] = sample;
            }
        }
        if (mode == 2) {
            merged[e] = stored<T>(total * (1.0 / double(passCount)));
        } else if (mode == 3) {
            merged[e] = stored<T>(std::min(total, top));
        }
    }
    return merged;
}

template <typename T>
void fillVolume(isImageData* v, unsigned seed)
{
    std::mt19937 rng(seed);
    const size_t n = size_t(v->dimensions[0]) * v->dimensions[1] * v->dimensions[2];
    const std::vector<T> values = randomVoxels<T>(n, rng);
    std::memcpy(v->voxels, values.data(), n * sizeof(T));
}

// Planes: random rotations, whole quarter turns (grids along the volume's
// axes), the identity and in-plane turns, through random points.
Mat4 randomPlane(std::mt19937& rng, int kind, const Vec3& size)
{
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f), at(-0.2f, 1.2f);
    const Vec3 centre(size.x * at(rng), size.y * at(rng), size.z * at(rng));
    const Vec3 half(std::floor(size.x * 0.5f) + 0.5f, std::floor(size.y * 0.5f), std::floor(size.z * 0.5f) + 0.25f);
    switch (kind) {
    case 0:
        return rigidFrame(angle(rng), angle(rng), angle(rng), centre);
    case 1: {
        const float q[4] = {0.0f, 90.0f, 180.0f, -90.0f};
        std::uniform_int_distribution<int> turn(0, 3);
        return rigidFrame(q[turn(rng)], q[turn(rng)], q[turn(rng)], half);
    }
    case 2:
        return rigidFrame(0.0f, 0.0f, 0.0f, half);
    default:
        return rigidFrame(0.0f, 0.0f, angle(rng), centre);
    }
}

template <typename T>
void checkReslicesOfType(int pixelType, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < 12; ++round) {
        const int w = std::uniform_int_distribution<int>(2, 40)(rng);
        const int h = std::uniform_int_distribution<int>(2, 30)(rng);
        const int d = std::uniform_int_distribution<int>(2, 20)(rng);  // one slice is no volume
        const float s[3] = {round % 2 != 0 ? 1.0f : 0.7f, round % 3 != 0 ? 1.0f : 1.3f, round % 4 != 0 ? 2.0f : 0.9f};
        Ref<isImageData> v(makeVolume(w, h, d, pixelType, s));
        Ref<isImageData> split(makeVolume(w, h, d, pixelType, s));
        fillVolume<T>(v.get(), seed * 31 + unsigned(round));
        fillVolume<T>(split.get(), seed * 31 + unsigned(round));
        splitIntoSliceBuffers(split.get());
        Ref<isImageReslice2D> r(isImageReslice2D::create());
        Ref<isImageReslice2D> rs(isImageReslice2D::create());
        r->setInputImage(v.get());
        rs->setInputImage(split.get());
        const Mat4 plane = randomPlane(rng, round % 4, Vec3(float(w - 1) * s[0], float(h - 1) * s[1], float(d - 1) * s[2]));
        r->setResliceMatrix(plane);
        rs->setResliceMatrix(plane);
        for (int slab : {1, 2, 5}) {
            r->setSlabThickness(float(slab - 1) * r->normalSpacing);
            rs->setSlabThickness(float(slab - 1) * rs->normalSpacing);
            for (int mode : {0, 1, 2, 3}) {
                if (slab == 1 && mode != 1) {
                    continue;
                }
                r->projectionMode = rs->projectionMode = mode;
                r->modified = r->informationModified = true;
                rs->modified = rs->informationModified = true;
                isImageData* out = r->getOutputImage();
                isImageData* outSplit = rs->getOutputImage();
                out->update();
                outSplit->update();
                ASSERT_EQ(out->getSliceCount(), 1);
                ASSERT_EQ(outSplit->getSliceCount(), 1);
                const std::vector<T> want = serialReslice<T>(v.get(), r.get());
                const isSliceInfo* a = out->getSlice(0);
                const isSliceInfo* b = outSplit->getSlice(0);
                ASSERT_EQ(size_t(a->width) * a->height, want.size());
                ASSERT_EQ(size_t(b->width) * b->height, want.size());
                EXPECT_EQ(std::memcmp(want.data(), a->pixels, want.size() * sizeof(T)), 0)
                    << "type " << pixelType << " round " << round << " slab " << r->slabCount << " mode " << mode;
                EXPECT_EQ(std::memcmp(want.data(), b->pixels, want.size() * sizeof(T)), 0)
                    << "slice buffers: type " << pixelType << " round " << round << " mode " << mode;
            }
        }
    }
}

}  // namespace

TEST(RowSampling, RowsEqualPointByPointForEveryPixelType)
{
    checkRowsOfType<unsigned char>(1);
    checkRowsOfType<short>(2);
    checkRowsOfType<float>(3);
    checkRowsOfType<unsigned short>(4);
}

TEST(RowSampling, ReslicesEqualOneSerialWalkForEveryTypeAndSlabMode)
{
    checkReslicesOfType<unsigned char>(0, 11);
    checkReslicesOfType<short>(1, 12);
    checkReslicesOfType<float>(2, 13);
    checkReslicesOfType<unsigned short>(3, 14);
}

TEST(RowSampling, LargeAxialAndObliqueReslicesEqualOneSerialWalk)
{
    // Large enough to be split over threads; planes along the axes (with a
    // half-voxel offset), turned in-plane, and oblique.
    const float s[3] = {1.0f, 1.0f, 1.0f};
    Ref<isImageData> v(makeVolume(200, 180, 40, 1, s));
    fillVolume<short>(v.get(), 5);
    Ref<isImageReslice2D> r(isImageReslice2D::create());
    r->setInputImage(v.get());
    const Vec3 centre(99.5f, 89.5f, 19.5f);
    const Mat4 planes[] = {rigidFrame(0, 0, 0, centre), rigidFrame(0, 0, 45, centre), rigidFrame(30, 30, 0, centre),
                           rigidFrame(90, 0, 0, centre), rigidFrame(0, 90, 0, centre)};
    for (const Mat4& plane : planes) {
        r->setResliceMatrix(plane);
        for (int slab : {1, 7}) {
            r->setSlabThickness(float(slab - 1) * r->normalSpacing);
            for (int mode : {0, 1, 2, 3}) {
                r->projectionMode = mode;
                r->modified = r->informationModified = true;
                isImageData* out = r->getOutputImage();
                out->update();
                const std::vector<short> want = serialReslice<short>(v.get(), r.get());
                ASSERT_EQ(size_t(out->getSlice(0)->width) * out->getSlice(0)->height, want.size());
                EXPECT_EQ(std::memcmp(want.data(), out->getSlice(0)->pixels, want.size() * 2), 0)
                    << "slab " << slab << " mode " << mode;
            }
        }
    }
}

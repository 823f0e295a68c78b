// Jobs large enough to be split over several threads give, bit for bit, the
// pictures of one serial walk: oblique reslices (with and without a slab) of
// random volumes against the interpolator stepped through the grid here in a
// single loop, and sagittal and coronal planes and slabs against plain
// loops; and every job gives the same picture on one thread, two threads and
// every core, whichever the calling thread may run on.
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "volume_fixtures.h"
#include "imaging/filters/CTriLinear.h"
#include "imaging/filters/FilterSteps.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"
#include "reslice_reference.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using isImageSDK::CTriLinear;
using isImageSDK::isImagePlane;
using isImageSDK::isImageReslice2D;
using namespace filtertest;

namespace {

// The reslice walked in one loop: pass after pass over the whole grid, every
// position advanced by one single-precision addition per sample.
template <typename T>
std::vector<T> oneLoopReslice(isImageData* v, const isImageReslice2D* r)
{
    const int32_t w = r->outputWidth, h = r->outputHeight, count = r->slabCount, mode = r->projectionMode;
    const T outside = stored<T>(double(r->outsideValue));
    const CTriLinear<T> sampler(static_cast<const T*>(v->voxels), v->dimensions[0], v->dimensions[1],
                                v->dimensions[2], v->spacing[0], v->spacing[1], v->spacing[2], outside);
    const Vec3 dx = column(r->resliceMatrix, 0) * r->outputSpacingX;
    const Vec3 dy = column(r->resliceMatrix, 1) * r->outputSpacingY;
    const Vec3 dn = column(r->resliceMatrix, 2) * r->slabStep;
    Vec3 p = column(r->resliceMatrix, 3);
    const int passes = count > 1 && mode >= 0 && mode <= 3 ? count : 1;
    if (count > 1) {
        const double half = double(count - 1) / 2.0;
        p = Vec3(float(double(p.x) - double(dn.x) * half), float(double(p.y) - double(dn.y) * half),
                 float(double(p.z) - double(dn.z) * half));
    }
    std::vector<T> out(size_t(w) * h);
    std::vector<double> sums(out.size());
    for (int k = 0; k < passes; ++k) {
        if (k > 0) {
            p = p - dy * float(h);
            p += dn;
        }
        size_t e = 0;
        for (int32_t j = 0; j < h; ++j) {
            for (int32_t i = 0; i < w; ++i, ++e) {
                const T value = sampler.interpolate(p.x, p.y, p.z);
                p += dx;
                if (k == 0) {
                    out[e] = value;
                    sums[e] = double(value);
                } else if (mode == 2 || mode == 3) {
                    sums[e] += double(value);
                } else if (mode == 1 ? out[e] < value : out[e] > value) {
                    out[e] = value;
                }
            }
            p = p - dx * float(w) + dy;
        }
    }
    if (passes > 1 && (mode == 2 || mode == 3)) {
        const double ceiling = std::is_same_v<T, float> ? 3.35e38 : double(std::numeric_limits<T>::max());
        for (size_t e = 0; e < out.size(); ++e) {
            out[e] = stored<T>(mode == 3 ? std::min(sums[e], ceiling) : sums[e] * (1.0 / double(count)));
        }
    }
    return out;
}

template <typename T>
void expectSameReslice(isImageData* v, isImageReslice2D* r, const char* what)
{
    isImageData* out = r->getOutputImage();
    r->modified = r->informationModified = true;
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    const isSliceInfo* slice = out->getSlice(0);
    ASSERT_EQ(slice->width, r->outputWidth);
    ASSERT_EQ(slice->height, r->outputHeight);
    const std::vector<T> expected = oneLoopReslice<T>(v, r);
    EXPECT_EQ(std::memcmp(expected.data(), slice->pixels, expected.size() * sizeof(T)), 0)
        << what << " slab " << r->slabCount << " mode " << r->projectionMode;
}

}  // namespace

TEST(ThreadedFilters, ObliqueReslicesEqualOneSerialWalk)
{
    // Large enough that a plain plane has about 150,000 samples.
    const float s[3] = {0.8f, 0.8f, 2.5f};
    for (int type : {1, 2}) {
        Ref<isImageData> v(makeVolume(384, 384, 24, type, s));
        fillRandom(v.get(), 9 + type);
        Ref<isImageReslice2D> r(isImageReslice2D::create());
        r->setInputImage(v.get());
        const Vec3 centre(383 * 0.4f, 383 * 0.4f, 23 * 1.25f);
        r->setResliceMatrix(rigidFrame(12, -7, 31, centre));
        ASSERT_GT(int64_t(r->outputWidth) * r->outputHeight, 140000);
        if (type == 1) {
            expectSameReslice<short>(v.get(), r.get(), "int16");
        } else {
            expectSameReslice<float>(v.get(), r.get(), "float");
        }
        r->setSlabThickness(4.0f * r->normalSpacing);
        ASSERT_GT(r->slabCount, 1);
        for (int mode : {0, 1, 2, 3}) {
            r->projectionMode = mode;
            if (type == 1) {
                expectSameReslice<short>(v.get(), r.get(), "int16");
            } else {
                expectSameReslice<float>(v.get(), r.get(), "float");
            }
        }
    }
}

TEST(ThreadedFilters, SagittalPlanesAndSlabsEqualPlainLoops)
{
    const float s[3] = {1, 1, 1};
    const int w = 24, h = 512, d = 300;
    for (int type : {1, 2}) {
        Ref<isImageData> v(makeVolume(w, h, d, type, s));
        fillRandom(v.get(), 31 + type);
        Ref<isImagePlane> plane(isImagePlane::create());
        plane->setInputImage(v.get());
        plane->orientation = 1;
        for (int slab : {1, 5, 21}) {
            for (int mode : {0, 1, 2, 3}) {
                const int k = 9;
                plane->sliceIndex = k;
                plane->slabCount = slab;
                plane->projectionMode = mode;
                plane->modified = plane->informationModified = true;
                isImageData* out = plane->getOutputImage();
                out->update();
                ASSERT_EQ(out->getSliceCount(), 1);
                const isSliceInfo* slice = out->getSlice(0);
                ASSERT_EQ(slice->width, d);
                ASSERT_EQ(slice->height, h);
                const int first = std::max(0, k - slab / 2), last = std::min(w - 1, k - slab / 2 + slab - 1);
                const float reciprocal = float(1.0 / double(last - first + 1));
                int wrong = 0;
                for (int j = 0; j < h; ++j) {
                    for (int i = 0; i < d; ++i) {
                        double want;
                        if (type == 2) {
                            // Float planes add in plane order, in float.
                            const float* px = static_cast<const float*>(v->slices[size_t(i)]->pixels) + j * w;
                            float acc = px[w - 1 - first];
                            for (int p = first + 1; p <= last; ++p) {
                                const float value = px[w - 1 - p];
                                if (mode == 2 || mode == 3) {
                                    acc += value;
                                } else if (mode == 0 ? acc > value : acc < value) {
                                    acc = value;
                                }
                            }
                            want = mode == 2 ? double(acc * reciprocal) : double(acc);
                        } else {
                            double lowest = 1e300, highest = -1e300, sum = 0;
                            for (int p = first; p <= last; ++p) {
                                const double value = voxel(v.get(), w - 1 - p, j, i);
                                lowest = std::min(lowest, value);
                                highest = std::max(highest, value);
                                sum += value;
                            }
                            want = mode == 0 ? lowest
                                   : mode == 1 ? highest
                                   : mode == 2 ? double(stored<short>(sum * double(reciprocal)))
                                               : double(stored<short>(std::min(sum, 32767.0)));
                        }
                        if (pixel(slice, i, j) != want && ++wrong < 4) {
                            ADD_FAILURE() << "type " << type << " slab " << slab << " mode " << mode << " at (" << i
                                          << ", " << j << "): " << pixel(slice, i, j) << " != " << want;
                        }
                    }
                }
            }
        }
    }
}

TEST(ThreadedFilters, SinglePlanesEqualPlainLoopsOnEveryType)
{
    // Single sagittal and coronal planes are cut a tile of slices at a time
    // (16-bit coronal rows through vector transposes): every pixel type,
    // slice counts that fill whole tiles, partial tiles and fewer slices
    // than one tile, row lengths that are not a multiple of eight, planes
    // at both edges, and volumes large enough to be split over threads.
    struct Size {
        int w, h, d;
    };
    // 520 x 256 coronal and 520 x 256 sagittal planes are split.
    const Size sizes[] = {{37, 45, 67}, {520, 8, 256}, {9, 520, 256}, {300, 24, 5}, {9, 1, 40}};
    const float s[3] = {1, 1, 1};
    for (const Size& size : sizes) {
        for (int type : {0, 1, 2, 3}) {
            Ref<isImageData> v(makeVolume(size.w, size.h, size.d, type, s));
            fillRandom(v.get(), unsigned(7 * type + size.w));
            Ref<isImagePlane> plane(isImagePlane::create());
            plane->setInputImage(v.get());
            plane->slabCount = 1;
            for (int orientation : {1, 2}) {
                const int count = orientation == 1 ? size.w : size.h;
                for (int k : {0, count / 2, count - 1}) {
                    plane->orientation = orientation;
                    plane->sliceIndex = k;
                    plane->modified = plane->informationModified = true;
                    isImageData* out = plane->getOutputImage();
                    out->update();
                    ASSERT_EQ(out->getSliceCount(), 1);
                    const isSliceInfo* slice = out->getSlice(0);
                    const int rows = orientation == 1 ? size.h : size.w;
                    ASSERT_EQ(slice->width, size.d);
                    ASSERT_EQ(slice->height, rows);
                    int wrong = 0;
                    for (int j = 0; j < rows; ++j) {
                        for (int i = 0; i < size.d; ++i) {
                            const double want = orientation == 1 ? voxel(v.get(), size.w - 1 - k, j, i)
                                                                 : voxel(v.get(), j, k, i);
                            if (pixel(slice, i, j) != want && ++wrong < 4) {
                                ADD_FAILURE() << "type " << type << " orientation " << orientation << " plane " << k
                                              << " size " << size.w << "x" << size.h << "x" << size.d << " at ("
                                              << i << ", " << j << ")";
                            }
                        }
                    }
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    }
}

namespace {

// The cores the calling thread may run on, in order.
std::vector<int> allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) {
                cores.push_back(c);
            }
        }
    }
    return cores;
}

// Limits the calling thread to the first n of the given cores while alive.
class CoreLimit {
public:
    CoreLimit(const std::vector<int>& cores, size_t n)
    {
        pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < n && i < cores.size(); ++i) {
            CPU_SET(cores[i], &set);
        }
        ok = pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
    }
    ~CoreLimit() { pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved); }
    bool ok = false;

private:
    cpu_set_t saved;
};

std::vector<unsigned char> bytesOfFirstSlice(isImageData* out)
{
    out->update();
    const isSliceInfo* s = out->getSlice(0);
    if (s == nullptr || s->pixels == nullptr) {
        return {};
    }
    const auto* p = static_cast<const unsigned char*>(s->pixels);
    return std::vector<unsigned char>(p, p + size_t(s->width) * s->height * bytesOf(s->pixelType));
}

}  // namespace

TEST(ThreadedFilters, EveryJobGivesThePictureOfOneThreadOnTwoThreadsAndEveryCore)
{
    const std::vector<int> cores = allowedCores();
    ASSERT_FALSE(cores.empty());
    // 512 x 512 sagittal and coronal planes, and a reslice of about 150,000
    // samples: large enough to be split over every core of an 8-core
    // machine (planes) or over four (the reslice).
    const float s[3] = {0.8f, 0.8f, 2.5f};
    Ref<isImageData> planes(makeVolume(512, 40, 512, 1, s));
    fillRandom(planes.get(), 77);
    Ref<isImageData> planesTall(makeVolume(40, 512, 512, 2, s));
    fillRandom(planesTall.get(), 78);
    Ref<isImageData> oblique(makeVolume(384, 384, 24, 1, s));
    fillRandom(oblique.get(), 79);
    const Vec3 centre(383 * 0.4f, 383 * 0.4f, 23 * 1.25f);

    struct Case {
        const char* name;
        isImageData* volume;
        int kind;  // 1 sagittal, 2 coronal, 4 oblique
        int slab;  // planes or samples across the slab
        int mode;
    };
    const Case cases[] = {
        {"sagittal plane", planesTall.get(), 1, 1, 2}, {"sagittal slab average", planesTall.get(), 1, 5, 2},
        {"coronal plane", planes.get(), 2, 1, 2},      {"coronal slab maximum", planes.get(), 2, 5, 1},
        {"oblique plane", oblique.get(), 4, 1, 1},     {"oblique slab sum", oblique.get(), 4, 5, 3},
    };
    const auto cut = [&](const Case& c) {
        if (c.kind == 4) {
            Ref<isImageReslice2D> r(isImageReslice2D::create());
            r->setInputImage(c.volume);
            r->setResliceMatrix(rigidFrame(12, -7, 31, centre));
            if (c.slab > 1) {
                r->setSlabThickness(float(c.slab - 1) * r->normalSpacing);
            }
            r->projectionMode = c.mode;
            return bytesOfFirstSlice(r->getOutputImage());
        }
        Ref<isImagePlane> plane(isImagePlane::create());
        plane->setInputImage(c.volume);
        plane->orientation = c.kind;
        plane->sliceIndex = 17;
        plane->slabCount = c.slab;
        plane->projectionMode = c.mode;
        return bytesOfFirstSlice(plane->getOutputImage());
    };

    std::vector<size_t> counts = {1, 2, cores.size()};
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](size_t n) { return n > cores.size(); }),
                 counts.end());
    std::vector<std::vector<unsigned char>> alone;
    for (size_t n : counts) {
        CoreLimit limit(cores, n);
        ASSERT_TRUE(limit.ok);
        // The rule: a large job runs on as many threads as the caller has
        // cores, a small one on the caller alone.
        EXPECT_EQ(isImageSDK::filtersteps::workersFor(512, int64_t(1) << 24), int(std::min<size_t>(n, 64)));
        EXPECT_EQ(isImageSDK::filtersteps::workersFor(3, int64_t(1) << 24), int(std::min<size_t>(n, 3)));
        EXPECT_EQ(isImageSDK::filtersteps::workersFor(512, 1000), 1);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::vector<unsigned char> got = cut(cases[i]);
            ASSERT_FALSE(got.empty()) << cases[i].name;
            if (n == 1) {
                alone.push_back(got);
            } else {
                EXPECT_TRUE(got == alone[i]) << cases[i].name << " on " << n << " threads";
            }
        }
    }
}

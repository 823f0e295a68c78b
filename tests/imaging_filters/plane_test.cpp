// Orthogonal planes and slabs against cuts computed here with plain loops,
// their geometry, plane lookup by position, slab counts, stacks, RGB
// volumes, unloaded slices and the slice filter; whether every filter's
// output keeps a pixel spacing that was assumed as assumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

#include <unistd.h>

#include "volume_fixtures.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"
#include "imaging/filters/isImageSlice.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using isImageSDK::isImagePlane;
using isImageSDK::isImageReslice2D;
using isImageSDK::isImageSlice;
using namespace filtertest;

namespace {

// Voxel coordinates of output pixel (i, j) of plane p.
void source(int orientation, int w, int p, int i, int j, int& x, int& y, int& z)
{
    if (orientation == 0) {
        x = i, y = j, z = p;
    } else if (orientation == 1) {
        x = w - 1 - p, y = j, z = i;
    } else {
        x = j, y = p, z = i;
    }
}

double typeMax(int pixelType)
{
    switch (pixelType) {
    case 0:
        return 255;
    case 1:
        return 32767;
    case 3:
        return 65535;
    default:
        return std::numeric_limits<double>::infinity();
    }
}

// The expected plane, element (i, j) at j * width + i.
std::vector<double> expectedPlane(isImageData* v, int orientation, int k, int slab, int mode, int& width,
                                  int& height)
{
    const int w = v->dimensions[0], h = v->dimensions[1], d = v->dimensions[2];
    const int count = orientation == 0 ? d : (orientation == 1 ? w : h);
    width = orientation == 0 ? w : d;
    height = orientation == 0 ? h : (orientation == 1 ? h : w);
    const int lo = std::max(0, k - slab / 2);
    const int hi = std::min(count - 1, k + slab / 2);
    std::vector<double> out(size_t(width) * height);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            double lowest = 1e300, highest = -1e300, sum = 0;
            for (int p = lo; p <= hi; ++p) {
                int x, y, z;
                source(orientation, w, p, i, j, x, y, z);
                const double value = voxel(v, x, y, z);
                lowest = std::min(lowest, value);
                highest = std::max(highest, value);
                sum += value;
            }
            double r;
            if (mode == 0) {
                r = lowest;
            } else if (mode == 2) {
                r = sum / (hi - lo + 1);
            } else if (mode == 3) {
                r = std::min(sum, typeMax(v->pixelType));
                if (v->pixelType == 1) {
                    r = std::max(r, -32768.0);  // signed sums are kept inside the type
                }
            } else {
                r = highest;
            }
            if (v->pixelType != 2) {
                r = std::trunc(r + (mode == 2 ? 1e-9 * (r >= 0 ? 1 : -1) : 0.0));
            }
            out[size_t(j) * width + i] = r;
        }
    }
    return out;
}

void expectPlane(isImagePlane* plane, isImageData* v, int orientation, int k, int slab, int mode)
{
    plane->orientation = orientation;
    plane->sliceIndex = k;
    plane->slabCount = slab;
    plane->projectionMode = mode;
    plane->modified = plane->informationModified = true;
    isImageData* out = plane->getOutputImage();
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    const isSliceInfo* s = out->getSlice(0);
    int width, height;
    const std::vector<double> expected = expectedPlane(v, orientation, k, slab, mode, width, height);
    ASSERT_EQ(s->width, width);
    ASSERT_EQ(s->height, height);
    int wrong = 0;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const double e = expected[size_t(j) * width + i];
            const double tolerance = v->pixelType == 2 ? 1e-4 * std::max(1.0, std::fabs(e)) : 0.0;
            if (std::fabs(pixel(s, i, j) - e) > tolerance && ++wrong < 4) {
                ADD_FAILURE() << "type " << v->pixelType << " orientation " << orientation << " plane " << k
                              << " slab " << slab << " mode " << mode << " at (" << i << ", " << j
                              << "): " << pixel(s, i, j) << " != " << e;
            }
        }
    }
}

}  // namespace

TEST(ImagePlane, PlanesAndSlabsMatchIndependentCuts)
{
    const float spacing[3] = {0.7f, 0.9f, 2.0f};
    for (int type : {0, 1, 2, 3}) {
        for (bool random : {false, true}) {
            Ref<isImageData> v(makeVolume(9, 7, 6, type, spacing));
            if (random) {
                fillRandom(v.get(), 100 + type);
            } else {
                // x + 10y + 100z, kept inside the type.
                const double scale = type == 0 ? 0.4 : 1.0;
                fill(v.get(), [&](int x, int y, int z) { return scale * (x + 10 * y + 100 * z); });
            }
            Ref<isImagePlane> plane(isImagePlane::create());
            plane->setInputImage(v.get());
            for (int orientation = 0; orientation < 3; ++orientation) {
                const int count = orientation == 0 ? 6 : (orientation == 1 ? 9 : 7);
                for (int k : {0, 1, count / 2, count - 1}) {
                    for (int slab : {1, 3, 5}) {
                        for (int mode : {0, 1, 2, 3, 7}) {
                            expectPlane(plane.get(), v.get(), orientation, k, slab, mode);
                        }
                    }
                }
            }
        }
    }
}

TEST(ImagePlane, SagittalPlanesAreTheSameThroughSliceBuffers)
{
    const float spacing[3] = {1, 1, 1};
    Ref<isImageData> v(makeVolume(8, 5, 4, 1, spacing));
    fillRandom(v.get(), 5);
    splitIntoSliceBuffers(v.get());
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(v.get());
    for (int orientation = 0; orientation < 3; ++orientation) {
        expectPlane(plane.get(), v.get(), orientation, 2, 3, 2);
        expectPlane(plane.get(), v.get(), orientation, 1, 1, 1);
    }
}

TEST(ImagePlane, SlabEdgesClampAndSumsSaturate)
{
    const float spacing[3] = {1, 1, 1};
    Ref<isImageData> v(makeVolume(2, 2, 6, 0, spacing));
    // Slices 0..2 hold 200, 200, 200; 3..5 hold 10, 20, 31.
    const double values[6] = {200, 200, 200, 10, 20, 31};
    fill(v.get(), [&](int, int, int z) { return values[z]; });
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(v.get());
    struct Case {
        int k, slab, mode;
        double expected;
    } cases[] = {
        {1, 3, 2, 200}, {1, 3, 3, 255},  // 600 clamps at 255
        {4, 3, 2, 20},  {4, 3, 3, 61},   {4, 3, 0, 10}, {4, 3, 1, 31},
        {0, 5, 2, 200},                  // planes 0..2 only: divides by 3
        {5, 5, 2, 20},                   // planes 3..5: (10 + 20 + 31) / 3 = 20.33
    };
    for (const Case& c : cases) {
        plane->sliceIndex = c.k;
        plane->slabCount = c.slab;
        plane->projectionMode = c.mode;
        plane->modified = plane->informationModified = true;
        isImageData* out = plane->getOutputImage();
        out->update();
        ASSERT_EQ(out->getSliceCount(), 1);
        EXPECT_EQ(pixel(out->getSlice(0), 1, 1), c.expected) << c.k << " " << c.slab << " " << c.mode;
    }
    // Signed sums clamp at both ends.
    Ref<isImageData> s(makeVolume(1, 1, 3, 1, spacing));
    fill(s.get(), [](int, int, int z) { return z == 1 ? 30000 : -30000; });
    plane->setInputImage(s.get());
    plane->sliceIndex = 1;
    plane->slabCount = 3;
    plane->projectionMode = 3;
    plane->getOutputImage()->update();
    EXPECT_EQ(pixel(plane->getOutputImage()->getSlice(0), 0, 0), -30000);
    fill(s.get(), [](int, int, int z) { return -30000; });
    plane->informationModified = true;
    plane->getOutputImage()->update();
    EXPECT_EQ(pixel(plane->getOutputImage()->getSlice(0), 0, 0), -32768);
}

TEST(ImagePlane, FloatNaNNeitherReplacesNorIsReplaced)
{
    const float spacing[3] = {1, 1, 1};
    Ref<isImageData> v(makeVolume(2, 1, 3, 2, spacing));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Column 0: NaN first; column 1: NaN in the middle.
    const float values[3][2] = {{nan, 1.0f}, {5.0f, nan}, {2.0f, 3.0f}};
    fill(v.get(), [&](int x, int, int z) { return values[z][x]; });
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(v.get());
    plane->sliceIndex = 1;
    plane->slabCount = 3;
    plane->projectionMode = 1;
    plane->getOutputImage()->update();
    const isSliceInfo* s = plane->getOutputImage()->getSlice(0);
    EXPECT_TRUE(std::isnan(pixel(s, 0, 0)));
    EXPECT_EQ(pixel(s, 1, 0), 3.0);
}

TEST(ImagePlane, OutputGeometryFollowsTheOrientation)
{
    const float spacing[3] = {0.5f, 0.8f, 2.5f};
    const Mat4 frame = rigidFrame(20, -35, 110, Vec3(-120.5f, 33.0f, 80.25f));
    const int w = 6, h = 5, d = 4;
    Ref<isImageData> v(makeVolume(w, h, d, 1, spacing, frame));
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(v.get());
    const Vec3 X(frame.m[0], frame.m[1], frame.m[2]), Y(frame.m[4], frame.m[5], frame.m[6]),
        Z(frame.m[8], frame.m[9], frame.m[10]), O(frame.m[12], frame.m[13], frame.m[14]);
    struct Case {
        int orientation, k, width, height;
        float sx, sy;
        Vec3 c0, c1, c2, origin;
    } cases[] = {
        {0, 2, w, h, 0.5f, 0.8f, X, Y, Z, O + Z * (2 * 2.5f)},
        {1, 0, d, h, 2.5f, 0.8f, Z, Y, -X, O + X * ((w - 1) * 0.5f)},
        {1, 4, d, h, 2.5f, 0.8f, Z, Y, -X, O + X * ((w - 1 - 4) * 0.5f)},
        {2, 3, d, w, 2.5f, 0.5f, Z, X, Y, O + Y * (3 * 0.8f)},
    };
    for (const Case& c : cases) {
        plane->orientation = c.orientation;
        plane->sliceIndex = c.k;
        plane->modified = plane->informationModified = true;
        isImageData* out = plane->getOutputImage();
        out->update();
        ASSERT_EQ(out->getSliceCount(), 1);
        const isSliceInfo* s = out->getSlice(0);
        EXPECT_EQ(s->width, c.width);
        EXPECT_EQ(s->height, c.height);
        EXPECT_FLOAT_EQ(s->spacingX, c.sx);
        EXPECT_FLOAT_EQ(s->spacingY, c.sy);
        const Mat4& m = s->imageMatrix;
        const Vec3 cols[4] = {c.c0, c.c1, c.c2, c.origin};
        for (int col = 0; col < 4; ++col) {
            EXPECT_NEAR(m.m[4 * col + 0], cols[col].x, 1e-4) << c.orientation << " column " << col;
            EXPECT_NEAR(m.m[4 * col + 1], cols[col].y, 1e-4) << c.orientation << " column " << col;
            EXPECT_NEAR(m.m[4 * col + 2], cols[col].z, 1e-4) << c.orientation << " column " << col;
            EXPECT_EQ(m.m[4 * col + 3], col == 3 ? 1.0f : 0.0f);
        }
        EXPECT_TRUE(s->loaded);
    }
}

TEST(ImagePlane, PlaneLookupCountAndSlabThickness)
{
    const float spacing[3] = {0.5f, 0.8f, 2.5f};
    const Mat4 frame = rigidFrame(10, 20, 30, Vec3(5, -7, 11));
    const int w = 6, h = 5, d = 4;
    Ref<isImagePlane> plane(isImagePlane::create());
    EXPECT_EQ(plane->sliceIndex, -1);
    EXPECT_EQ(plane->getSliceCount(), -1);
    EXPECT_EQ(plane->getSliceIndexAt(0, 0, 0), -1);
    plane->setSlabThickness(10.0);
    EXPECT_EQ(plane->slabCount, 1);

    Ref<isImageData> v(makeVolume(w, h, d, 1, spacing, frame));
    plane->setInputImage(v.get());
    EXPECT_EQ(plane->sliceIndex, 0);
    const int counts[3] = {d, w, h};
    for (int orientation = 0; orientation < 3; ++orientation) {
        plane->orientation = orientation;
        EXPECT_EQ(plane->getSliceCount(), counts[orientation]);
    }
    // The centre of voxel (x, y, z), a little off, finds its plane.
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Vec3 p(x * 0.5f + 0.1f, y * 0.8f - 0.15f, z * 2.5f + 0.6f);
                frame.transformPoint(&p);
                const int expected[3] = {z, w - 1 - x, y};
                for (int orientation = 0; orientation < 3; ++orientation) {
                    plane->orientation = orientation;
                    EXPECT_EQ(plane->getSliceIndexAt(p.x, p.y, p.z), expected[orientation]);
                }
            }
    // Beyond either end the nearest plane is outside the series, alike at
    // both ends: t spacings from the first plane (before it: negative) or
    // past the last one.
    struct Beyond {
        double t;
        bool fromLast;
        int expected;  // added to the last plane's index when fromLast
    } beyond[] = {{-0.4, false, 0}, {-0.75, false, -1}, {-1.25, false, -1}, {-1.6, false, -2},
                  {0.4, true, 0},   {0.75, true, 1},    {1.25, true, 1},    {1.6, true, 2}};
    for (int orientation = 0; orientation < 3; ++orientation) {
        plane->orientation = orientation;
        const int last = counts[orientation] - 1;
        for (const Beyond& b : beyond) {
            const double planes = b.fromLast ? last + b.t : b.t;
            // A point in the middle of the plane's rows and columns.
            Vec3 p(float(0.5 * 2), float(0.8 * 2), float(2.5 * 1.5));
            if (orientation == 0)
                p.z = float(2.5 * planes);
            else if (orientation == 1)
                p.x = float(0.5 * (w - 1 - planes));
            else
                p.y = float(0.8 * planes);
            frame.transformPoint(&p);
            EXPECT_EQ(plane->getSliceIndexAt(p.x, p.y, p.z), b.expected + (b.fromLast ? last : 0))
                << "orientation " << orientation << ", " << b.t << " spacings from the "
                << (b.fromLast ? "last" : "first") << " plane";
        }
    }

    struct Thick {
        int orientation;
        double mm;
        int count;
    } thick[] = {{0, 2.5 * 2.9, 3}, {0, 4.9, 1}, {1, 2.9 * 0.5, 3}, {1, 0.99, 1},
                 {2, 0.8 * 4.1, 5}, {2, -0.8 * 4.1, 1}, {0, 0.0, 1}};
    for (const Thick& t : thick) {
        plane->orientation = t.orientation;
        plane->informationModified = false;
        const int before = plane->slabCount;
        plane->setSlabThickness(t.mm);
        EXPECT_EQ(plane->slabCount, t.count) << t.orientation << " " << t.mm;
        EXPECT_EQ(plane->informationModified, before != t.count);
    }
}

TEST(ImagePlane, StacksPassTheirSliceThroughAndOutOfRangeIsEmpty)
{
    Ref<isImageData> stack(isImageData::create());
    Mat4 m = rigidFrame(0, 0, 0, Vec3(1, 2, 3));
    isSliceInfo* a = stack->addSlice(3, 2, 1, 0.5f, 0.5f, 1, 0, 0, m);
    isSliceInfo* b = stack->addSlice(4, 5, 1, 0.7f, 0.6f, 1, 0, 0, m);
    for (int i = 0; i < 6; ++i) static_cast<int16_t*>(a->pixels)[i] = int16_t(i + 1);
    for (int i = 0; i < 20; ++i) static_cast<int16_t*>(b->pixels)[i] = int16_t(100 + i);
    b->instanceNumber = 17;
    b->loaded = false;
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(stack.get());
    plane->sliceIndex = 1;
    plane->slabCount = 5;
    plane->projectionMode = 3;
    isImageData* out = plane->getOutputImage();
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    const isSliceInfo* s = out->getSlice(0);
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->height, 5);
    EXPECT_EQ(s->instanceNumber, 17);
    EXPECT_FALSE(s->loaded);
    EXPECT_EQ(plane->slabCount, 1);
    EXPECT_EQ(plane->projectionMode, 1);
    // Not loaded yet: its loading thread may be writing it, nothing is read.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(static_cast<const int16_t*>(s->pixels)[i], 0);
    // Once it is in, its pixels come through.
    b->loaded = true;
    plane->modified = plane->informationModified = true;
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    s = out->getSlice(0);
    EXPECT_TRUE(s->loaded);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(static_cast<const int16_t*>(s->pixels)[i], 100 + i);

    // Sagittal and coronal planes of a stack: empty, parameters untouched.
    for (int orientation : {1, 2}) {
        plane->orientation = orientation;
        plane->slabCount = 3;
        plane->projectionMode = 2;
        plane->modified = plane->informationModified = true;
        out->update();
        EXPECT_EQ(out->getSliceCount(), 0);
        EXPECT_EQ(plane->slabCount, 3);
        EXPECT_EQ(plane->projectionMode, 2);
    }

    // Volumes: -1 or the plane count leave the output empty.
    const float spacing[3] = {1, 1, 1};
    Ref<isImageData> v(makeVolume(3, 4, 5, 1, spacing));
    plane->setInputImage(v.get());
    for (int orientation = 0; orientation < 4; ++orientation) {
        const int count = orientation == 0 ? 5 : (orientation == 1 ? 3 : 4);
        for (int k : {-1, count}) {
            plane->orientation = orientation;
            plane->sliceIndex = orientation == 3 ? 0 : k;
            plane->modified = plane->informationModified = true;
            out->update();
            EXPECT_EQ(out->getSliceCount(), 0) << orientation << " " << k;
        }
    }
}

TEST(ImagePlane, RgbVolumesCopyWholePixelsWithoutSlab)
{
    const float spacing[3] = {1, 1, 1};
    const int w = 4, h = 3, d = 5;
    Ref<isImageData> v(makeVolume(w, h, d, 4, spacing));
    auto rgb = [](int x, int y, int z, int c) { return uint8_t(x + 10 * y + 50 * z + 3 * c); };
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    static_cast<uint8_t*>(v->slices[z]->pixels)[3 * (y * w + x) + c] = rgb(x, y, z, c);
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(v.get());
    plane->slabCount = 5;
    for (int orientation = 0; orientation < 3; ++orientation) {
        plane->orientation = orientation;
        plane->sliceIndex = 1;
        plane->modified = plane->informationModified = true;
        isImageData* out = plane->getOutputImage();
        out->update();
        EXPECT_EQ(plane->slabCount, 1);
        ASSERT_EQ(out->getSliceCount(), 1);
        const isSliceInfo* s = out->getSlice(0);
        ASSERT_EQ(s->pixelType, 4);
        for (int j = 0; j < s->height; ++j)
            for (int i = 0; i < s->width; ++i) {
                int x, y, z;
                source(orientation, w, 1, i, j, x, y, z);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(static_cast<const uint8_t*>(s->pixels)[3 * (j * s->width + i) + c], rgb(x, y, z, c));
            }
    }
}

TEST(ImagePlane, UnloadedAndReleasedSlices)
{
    const float spacing[3] = {1, 1, 1};
    Ref<isImageData> v(makeVolume(3, 3, 4, 3, spacing));
    fill(v.get(), [](int x, int y, int z) { return 7 + x + y + z; });
    v->slices[2]->loaded = false;
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(v.get());
    plane->sliceIndex = 2;
    isImageData* out = plane->getOutputImage();
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    EXPECT_FALSE(out->getSlice(0)->loaded);
    // Not loaded yet: its loading thread may be writing it, it reads as zeros.
    EXPECT_EQ(pixel(out->getSlice(0), 1, 1), 0);
    EXPECT_TRUE(plane->readSlicesLoading);
    plane->orientation = 1;
    plane->sliceIndex = 1;
    plane->modified = plane->informationModified = true;
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    for (int z = 0; z < 4; ++z) EXPECT_EQ(pixel(out->getSlice(0), z, 1), z == 2 ? 0 : 7 + 1 + 1 + z) << z;
    // The sagittal plane is drawn meanwhile, and tells that it is to be
    // made again.
    EXPECT_TRUE(out->getSlice(0)->loaded);
    EXPECT_TRUE(plane->readSlicesLoading);
    // Once it is in, its pixels come through.
    v->slices[2]->loaded = true;
    plane->informationModified = true;
    out->update();
    for (int z = 0; z < 4; ++z) EXPECT_EQ(pixel(out->getSlice(0), z, 1), 7 + 1 + 1 + z) << z;
    EXPECT_FALSE(plane->readSlicesLoading);
    plane->orientation = 0;
    plane->sliceIndex = 2;
    plane->modified = plane->informationModified = true;
    out->update();
    EXPECT_TRUE(out->getSlice(0)->loaded);
    EXPECT_EQ(pixel(out->getSlice(0), 1, 1), 11);
    EXPECT_FALSE(plane->readSlicesLoading);

    // Pixels released while the plane stays: a zero picture, nothing read.
    v->releaseVoxels();
    for (int orientation = 0; orientation < 3; ++orientation) {
        plane->orientation = orientation;
        plane->modified = plane->informationModified = true;
        out->update();
        ASSERT_EQ(out->getSliceCount(), 1);
        const isSliceInfo* s = out->getSlice(0);
        for (int j = 0; j < s->height; ++j)
            for (int i = 0; i < s->width; ++i) EXPECT_EQ(pixel(s, i, j), 0);
    }
}

// Resident bytes of this process, from /proc.
static int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0;
    int64_t resident = 0;
    statm >> size >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}

// A one-file series of many frames reaches the shown picture through two
// copies (the plane, then the slice filter). While its file is still read,
// the copies are blank and must not be written at all: each run of the
// chain on the engine thread then wrote every page of every frame twice
// over. Once in, every frame comes through.
TEST(ImagePlane, AManyFrameSliceStillLoadingIsNotWrittenThroughTheChain)
{
    const int width = 256;
    const int height = 256;
    const int frames = 1000;  // 128 MiB of signed 16-bit pixels
    Ref<isImageData> stack(isImageData::create());
    isSliceInfo* source =
        stack->addSlice(width, height, frames, 0.5f, 0.5f, 1, 0, 0, rigidFrame(0, 0, 0, Vec3(0, 0, 0)));
    ASSERT_NE(source, nullptr);
    source->loaded = false;
    Ref<isImagePlane> plane(isImagePlane::create());
    Ref<isImageSlice> slice(isImageSlice::create());
    slice->setInputImage(plane->getOutputImage());
    plane->setInputImage(stack.get());
    plane->sliceIndex = 0;
    isImageData* shown = slice->getOutputImage();

    const int64_t before = residentBytes();
    for (int run = 0; run < 3; ++run) {
        plane->modified = plane->informationModified = true;
        shown->update();
        ASSERT_EQ(shown->getSliceCount(), 1);
        EXPECT_FALSE(shown->getSlice(0)->loaded);
        EXPECT_EQ(shown->getSlice(0)->frames, frames);
    }
    // Two written copies make 256 MiB resident; an address sanitizer's
    // shadow of the freed copies may take some 32 MiB.
    const int64_t grown = residentBytes() - before;
    EXPECT_LT(grown, int64_t(96) << 20) << "bytes made resident by blank copies: " << grown;

    // The file is in: the last frame's values reach the shown slice.
    auto* pixels = static_cast<int16_t*>(source->pixels);
    const int64_t frameSize = int64_t(width) * height;
    pixels[(frames - 1) * frameSize + 3] = 1234;
    source->loaded = true;
    plane->modified = plane->informationModified = true;
    shown->update();
    const isSliceInfo* out = shown->getSlice(0);
    ASSERT_TRUE(out->loaded);
    EXPECT_EQ(static_cast<const int16_t*>(out->pixels)[(frames - 1) * frameSize + 3], 1234);
}

TEST(ImagePlane, ProjectionChangesNeedOnlyTheInformationFlag)
{
    const float spacing[3] = {1, 1, 1};
    Ref<isImageData> v(makeVolume(4, 4, 5, 1, spacing));
    fill(v.get(), [](int x, int y, int z) { return 10 * z + x; });
    Ref<isImagePlane> plane(isImagePlane::create());
    plane->setInputImage(v.get());
    plane->sliceIndex = 2;
    isImageData* out = plane->getOutputImage();
    out->update();
    const void* pixels = out->getSlice(0)->pixels;
    EXPECT_EQ(pixel(out->getSlice(0), 1, 0), 21);
    plane->setSlabThickness(3.0);
    plane->projectionMode = 1;
    out->update();
    // Same output slice, new values.
    EXPECT_EQ(out->getSlice(0)->pixels, pixels);
    EXPECT_EQ(pixel(out->getSlice(0), 1, 0), 31);
}

TEST(ImageSlice, CopiesOnlyTheFirstSlice)
{
    const float spacing[3] = {0.5f, 0.5f, 1};
    Ref<isImageData> v(makeVolume(3, 2, 3, 2, spacing));
    fill(v.get(), [](int x, int y, int z) { return 0.5 * x + y + 100 * z; });
    v->slices[0]->windowWidth = 400;
    Ref<isImageSlice> filter(isImageSlice::create());
    filter->setInputImage(v.get());
    isImageData* out = filter->getOutputImage();
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    const isSliceInfo* s = out->getSlice(0);
    EXPECT_EQ(s->width, 3);
    EXPECT_EQ(s->height, 2);
    EXPECT_EQ(s->windowWidth, 400);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pixel(s, i, j), 0.5 * i + j);
    // New pixel values reach the output with the information flag alone.
    fill(v.get(), [](int x, int y, int z) { return -1.0 - x; });
    filter->informationModified = true;
    out->update();
    EXPECT_EQ(pixel(out->getSlice(0), 2, 1), -3.0);
    // Without input the output is empty.
    filter->setInputImage(nullptr);
    out->update();
    EXPECT_EQ(out->getSliceCount(), 0);
}

// A series whose pixel spacing was missing is shown with an assumed 1 mm.
// Every filter output built from it (a plane, an oblique cut, the slice
// filter behind either) keeps that mark, so that a copy written from it
// claims no calibration; a spacing that was read stays read.
TEST(FilterOutputs, KeepWhetherThePixelSpacingWasRead)
{
    const float spacing[3] = {1, 1, 2};
    for (bool read : {true, false}) {
        SCOPED_TRACE(read ? "spacing read" : "spacing assumed");
        Ref<isImageData> stack(isImageData::create());
        for (int z = 0; z < 3; ++z) stack->addSlice(4, 3, 1, 1, 1, 1, 0, 0, rigidFrame(0, 0, 0, Vec3(0, 0, 2.0f * z)));
        Ref<isImageData> volume(makeVolume(5, 4, 6, 1, spacing));
        for (isImageData* v : {stack.get(), volume.get()})
            for (isSliceInfo* s : v->slices) s->hasPixelSpacing = read;

        Ref<isImagePlane> plane(isImagePlane::create());
        Ref<isImageReslice2D> reslice(isImageReslice2D::create());
        reslice->setInputImage(volume.get());
        reslice->setResliceMatrix(rigidFrame(30, 10, 0, Vec3(2, 1.5f, 5)));
        const struct Case {
            const char* name;
            isImageData* input;
            int orientation;  // -1: the oblique cut
        } cases[] = {
            {"stack, axial", stack.get(), 0}, {"volume, axial", volume.get(), 0}, {"sagittal", volume.get(), 1},
            {"coronal", volume.get(), 2},     {"oblique", volume.get(), -1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            isImageData* out = reslice->getOutputImage();
            if (c.orientation >= 0) {
                plane->setInputImage(c.input);
                plane->orientation = c.orientation;
                plane->sliceIndex = 1;
                plane->modified = plane->informationModified = true;
                out = plane->getOutputImage();
            }
            out->update();
            ASSERT_EQ(out->getSliceCount(), 1);
            EXPECT_EQ(out->getSlice(0)->hasPixelSpacing, read);
            // The slice filter behind it, as the image actor draws it.
            Ref<isImageSlice> shown(isImageSlice::create());
            shown->setInputImage(out);
            shown->getOutputImage()->update();
            ASSERT_EQ(shown->getOutputImage()->getSliceCount(), 1);
            EXPECT_EQ(shown->getOutputImage()->getSlice(0)->hasPixelSpacing, read);
        }
    }
}

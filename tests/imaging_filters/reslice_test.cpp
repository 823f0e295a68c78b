// Oblique reslices: the sampling grid (origin, axes, spacing, size) for a
// table of planes against the projection of the volume computed here in
// double, sampled values of linear volumes against the function itself,
// outside values, slabs, and inputs that give no or a zero output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "volume_fixtures.h"
#include "imaging/filters/isImageReslice2D.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using isImageSDK::isImageReslice2D;
using namespace filtertest;

namespace {

struct Grid {
    double origin[3];
    double u[3], v[3];
    double sx, sy;
    int width, height;
};

double dot3(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// One voxel step along the axis' dominant volume direction, in mm.
double stepAlong(const double c[3], const float s[3])
{
    double dominant = 0;
    for (int a = 0; a < 3; ++a) dominant = std::max(dominant, std::fabs(c[a]) / s[a]);
    return std::sqrt(dot3(c, c)) / dominant;
}

// The output grid of a rigid plane (orthonormal columns) over a volume:
// the bounding rectangle of the volume's corners in the plane.
Grid expectedGrid(const Mat4& plane, const int dims[3], const float s[3])
{
    Grid g;
    const double t[3] = {plane.m[12], plane.m[13], plane.m[14]};
    for (int a = 0; a < 3; ++a) {
        g.u[a] = plane.m[a];
        g.v[a] = plane.m[4 + a];
    }
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (int c = 0; c < 8; ++c) {
        const double q[3] = {(c & 1) ? (dims[0] - 1) * double(s[0]) - t[0] : -t[0],
                             (c & 2) ? (dims[1] - 1) * double(s[1]) - t[1] : -t[1],
                             (c & 4) ? (dims[2] - 1) * double(s[2]) - t[2] : -t[2]};
        const double x = dot3(q, g.u), y = dot3(q, g.v);
        lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
        lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
    }
    for (int a = 0; a < 3; ++a) g.origin[a] = t[a] + lo[0] * g.u[a] + lo[1] * g.v[a];
    g.sx = stepAlong(g.u, s);
    g.sy = stepAlong(g.v, s);
    g.width = int(std::floor((hi[0] - lo[0]) / g.sx + 0.5));
    g.height = int(std::floor((hi[1] - lo[1]) / g.sy + 0.5));
    return g;
}

Mat4 planeThrough(float ax, float ay, float az, const Vec3& point)
{
    return rigidFrame(ax, ay, az, point);
}

struct PlaneCase {
    const char* name;
    Mat4 matrix;
};

std::vector<PlaneCase> planeTable(const int dims[3], const float s[3])
{
    const Vec3 centre((dims[0] - 1) * s[0] / 2, (dims[1] - 1) * s[1] / 2, (dims[2] - 1) * s[2] / 2);
    return {
        {"identity", Mat4::IDENTITY},
        {"axial through centre", planeThrough(0, 0, 0, centre)},
        {"30/30", planeThrough(30, 30, 0, centre)},
        {"45 about z", planeThrough(0, 0, 45, centre)},
        {"45 about x", planeThrough(45, 0, 0, centre)},
        {"through a corner", planeThrough(54.7356f, 0, 45, Vec3(0, 0, 0))},
        {"sagittal-like", planeThrough(0, 90, 0, centre)},
    };
}

// Value of the linear test function at a point in mm (voxel-index units).
double linear(const double p[3], const float s[3])
{
    return 3 * p[0] / s[0] - 2 * p[1] / s[1] + 5 * p[2] / s[2] + 40;
}

bool nearFace(const double p[3], const int dims[3], const float s[3], double margin)
{
    for (int a = 0; a < 3; ++a) {
        const double hi = (dims[a] - 1) * double(s[a]);
        if (std::fabs(p[a]) < margin || std::fabs(p[a] - hi) < margin) return true;
    }
    return false;
}

bool inside(const double p[3], const int dims[3], const float s[3])
{
    for (int a = 0; a < 3; ++a)
        if (p[a] < 0 || p[a] > (dims[a] - 1) * double(s[a])) return false;
    return true;
}

}  // namespace

TEST(ImageReslice2D, GridAndValuesFollowThePlane)
{
    const int dims[3] = {12, 10, 8};
    const float s[3] = {0.7f, 0.9f, 1.6f};
    const Mat4 frame = rigidFrame(15, -25, 40, Vec3(-30, 12, 7));
    for (int type : {2, 1}) {
        Ref<isImageData> v(makeVolume(dims[0], dims[1], dims[2], type, s, frame));
        fill(v.get(), [&](int x, int y, int z) { return 3 * x - 2 * y + 5 * z + 40; });
        Ref<isImageReslice2D> r(isImageReslice2D::create());
        r->setInputImage(v.get());
        const double outside = type == 1 ? -1024 : 0;
        for (const PlaneCase& c : planeTable(dims, s)) {
            SCOPED_TRACE(std::string(c.name) + (type == 1 ? " int16" : " float"));
            r->setResliceMatrix(c.matrix);
            isImageData* out = r->getOutputImage();
            out->update();
            ASSERT_EQ(out->getSliceCount(), 1);
            const isSliceInfo* slice = out->getSlice(0);
            const Grid g = expectedGrid(c.matrix, dims, s);
            EXPECT_EQ(r->outputWidth, g.width);
            EXPECT_EQ(r->outputHeight, g.height);
            EXPECT_EQ(slice->width, std::max(1, g.width));
            EXPECT_EQ(slice->height, std::max(1, g.height));
            EXPECT_NEAR(r->outputSpacingX, g.sx, 1e-5);
            EXPECT_NEAR(r->outputSpacingY, g.sy, 1e-5);
            EXPECT_FLOAT_EQ(slice->spacingX, r->outputSpacingX);
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(r->resliceMatrix.m[12 + a], g.origin[a], 1e-4);
                EXPECT_NEAR(r->resliceMatrix.m[a], g.u[a], 1e-6);
                EXPECT_NEAR(r->resliceMatrix.m[4 + a], g.v[a], 1e-6);
            }
            // The output's patient matrix is the volume frame times the plane.
            const Mat4 expectedMatrix = v->effectiveMatrix * r->resliceMatrix;
            for (int e = 0; e < 16; ++e) EXPECT_NEAR(slice->imageMatrix.m[e], expectedMatrix.m[e], 1e-4);

            int checked = 0;
            for (int j = 0; j < g.height; ++j)
                for (int i = 0; i < g.width; ++i) {
                    double p[3];
                    for (int a = 0; a < 3; ++a) p[a] = g.origin[a] + i * g.sx * g.u[a] + j * g.sy * g.v[a];
                    if (nearFace(p, dims, s, 1e-3)) continue;
                    const double got = pixel(slice, i, j);
                    if (!inside(p, dims, s)) {
                        ASSERT_EQ(got, outside) << i << " " << j;
                        continue;
                    }
                    const double want = linear(p, s);
                    if (type == 2) {
                        ASSERT_NEAR(got, want, 2e-3) << i << " " << j;
                    } else {
                        ASSERT_LE(std::fabs(got - want), 1.0 + 1e-3) << i << " " << j;
                    }
                    ++checked;
                }
            // The identity plane lies on the first slice's face: its values are
            // checked voxel by voxel in the next test.
            if (std::string(c.name) != "identity") {
                EXPECT_GT(checked, g.width * g.height / 8);
            }
        }
    }
}

TEST(ImageReslice2D, IdentityPlaneGivesTheFirstSlicesVoxels)
{
    const int w = 6, h = 5, d = 4;
    const float s[3] = {0.5f, 0.5f, 2.0f};
    const Mat4 frame = rigidFrame(0, 0, 30, Vec3(1, 2, 3));
    for (int type : {0, 1, 2, 3}) {
        Ref<isImageData> v(makeVolume(w, h, d, type, s, frame));
        fillRandom(v.get(), 40 + type);
        v->slices[0]->windowWidth = 350;
        v->slices[0]->modality = 3;
        Ref<isImageReslice2D> r(isImageReslice2D::create());
        r->setInputImage(v.get());
        EXPECT_EQ(r->outsideValue, type == 1 ? -1024.0f : 0.0f);
        isImageData* out = r->getOutputImage();
        out->update();
        ASSERT_EQ(out->getSliceCount(), 1);
        const isSliceInfo* slice = out->getSlice(0);
        // (w - 1) x (h - 1): the last column and row are not sampled.
        EXPECT_EQ(slice->width, w - 1);
        EXPECT_EQ(slice->height, h - 1);
        EXPECT_EQ(slice->spacingX, 0.5f);
        EXPECT_EQ(slice->spacingY, 0.5f);
        EXPECT_EQ(slice->pixelType, type);
        EXPECT_EQ(slice->windowWidth, 350);
        EXPECT_EQ(slice->modality, 3);
        for (int e = 0; e < 16; ++e) EXPECT_NEAR(slice->imageMatrix.m[e], frame.m[e], 1e-5);
        for (int j = 0; j < h - 1; ++j)
            for (int i = 0; i < w - 1; ++i) ASSERT_EQ(pixel(slice, i, j), voxel(v.get(), i, j, 0));
    }
}

TEST(ImageReslice2D, InPlaneRotationSpacingAndOutsideValues)
{
    const float s[3] = {0.5f, 0.5f, 1.0f};
    for (int type : {0, 1, 2, 3}) {
        Ref<isImageData> v(makeVolume(8, 8, 3, type, s));
        fill(v.get(), [](int, int, int) { return 9; });
        Ref<isImageReslice2D> r(isImageReslice2D::create());
        r->setInputImage(v.get());
        r->setResliceMatrix(rigidFrame(0, 0, 45, Vec3(1.75f, 1.75f, 1.0f)));
        EXPECT_NEAR(r->outputSpacingX, 0.70710678f, 1e-6);
        EXPECT_NEAR(r->outputSpacingY, 0.70710678f, 1e-6);
        isImageData* out = r->getOutputImage();
        out->update();
        const isSliceInfo* slice = out->getSlice(0);
        // The corners of the bounding square lie outside the volume, its
        // centre inside.
        EXPECT_EQ(pixel(slice, 0, 0), type == 1 ? -1024 : 0);
        EXPECT_EQ(pixel(slice, slice->width - 1, 0), type == 1 ? -1024 : 0);
        const double centre = pixel(slice, slice->width / 2, slice->height / 2);
        EXPECT_TRUE(centre == 9 || (type != 2 && centre == 8)) << centre;
    }
}

TEST(ImageReslice2D, SlabsCombineSamplesAcrossThePlane)
{
    const float s[3] = {1, 1, 1};
    // Float volume 10 * z: slab samples of the plane z = 3 at -1.5, 0, +1.5.
    Ref<isImageData> v(makeVolume(4, 4, 8, 2, s));
    fill(v.get(), [](int, int, int z) { return 10.0 * z; });
    Ref<isImageReslice2D> r(isImageReslice2D::create());
    r->setInputImage(v.get());
    r->setResliceMatrix(rigidFrame(0, 0, 0, Vec3(0, 0, 3)));
    EXPECT_FLOAT_EQ(r->normalSpacing, 1.0f);
    EXPECT_EQ(r->setSlabThickness(3.0f), 3);
    EXPECT_EQ(r->slabCount, 3);
    EXPECT_FLOAT_EQ(r->slabStep, 1.5f);
    const struct {
        int mode;
        double value;
    } modes[] = {{0, 15}, {1, 45}, {2, 30}, {3, 90}, {5, 15}};
    isImageData* out = r->getOutputImage();
    for (const auto& m : modes) {
        r->projectionMode = m.mode;
        r->informationModified = true;
        out->update();
        ASSERT_EQ(out->getSliceCount(), 1);
        EXPECT_NEAR(pixel(out->getSlice(0), 1, 2), m.value, 1e-4) << m.mode;
    }
    // No slab again.
    EXPECT_EQ(r->setSlabThickness(0.0f), 1);
    out->update();
    EXPECT_NEAR(pixel(out->getSlice(0), 1, 2), 30, 1e-4);

    // 8-bit: sums saturate, averages truncate.
    Ref<isImageData> b(makeVolume(3, 3, 5, 0, s));
    const double slices[5] = {200, 10, 20, 31, 200};
    fill(b.get(), [&](int, int, int z) { return slices[z]; });
    r->setInputImage(b.get());
    r->setResliceMatrix(rigidFrame(0, 0, 0, Vec3(0, 0, 2)));
    EXPECT_EQ(r->setSlabThickness(2.0f), 3);
    r->projectionMode = 2;
    out->update();
    EXPECT_EQ(pixel(out->getSlice(0), 1, 1), 20);  // (10 + 20 + 31) / 3
    r->setSlabThickness(4.0f);
    r->projectionMode = 3;
    r->informationModified = true;
    out->update();
    EXPECT_EQ(pixel(out->getSlice(0), 1, 1), 255);
}

TEST(ImageReslice2D, SliceBuffersGiveTheSamePictureAsOneBlock)
{
    const int dims[3] = {10, 9, 7};
    const float s[3] = {0.8f, 0.6f, 1.3f};
    Ref<isImageData> block(makeVolume(dims[0], dims[1], dims[2], 1, s));
    Ref<isImageData> split(makeVolume(dims[0], dims[1], dims[2], 1, s));
    fillRandom(block.get(), 77);
    fillRandom(split.get(), 77);
    splitIntoSliceBuffers(split.get());
    Ref<isImageReslice2D> a(isImageReslice2D::create());
    Ref<isImageReslice2D> b(isImageReslice2D::create());
    a->setInputImage(block.get());
    b->setInputImage(split.get());
    for (const PlaneCase& c : planeTable(dims, s)) {
        for (int slab : {0, 3}) {
            a->setResliceMatrix(c.matrix);
            b->setResliceMatrix(c.matrix);
            a->setSlabThickness(float(slab));
            b->setSlabThickness(float(slab));
            a->projectionMode = b->projectionMode = 2;
            a->getOutputImage()->update();
            b->getOutputImage()->update();
            const isSliceInfo* x = a->getOutputImage()->getSlice(0);
            const isSliceInfo* y = b->getOutputImage()->getSlice(0);
            ASSERT_TRUE(x != nullptr && y != nullptr);
            ASSERT_EQ(x->width, y->width);
            ASSERT_EQ(x->height, y->height);
            EXPECT_EQ(std::memcmp(x->pixels, y->pixels, size_t(x->width) * x->height * 2), 0) << c.name;
            // Not a blank picture.
            EXPECT_NE(pixel(y, x->width / 2, x->height / 2), 0) << c.name;
        }
    }
}

// A slice still loading may be being written by its loading thread: the
// reslice reads it as zeros (what it holds before its pixels arrive) and
// tells that its picture is to be made again; once the slice is in, its
// pixels come through. The picture stays one to draw meanwhile.
TEST(ImageReslice2D, SlicesStillLoadingReadAsZerosUntilTheyAreIn)
{
    const int dims[3] = {9, 8, 7};
    const float s[3] = {0.7f, 0.6f, 1.5f};
    // Tilted about x: its rows climb through the slices around the middle.
    const Mat4 plane = rigidFrame(30, 0, 0, Vec3(2.8f, 2.1f, 4.5f));
    for (bool split : {false, true}) {
        for (int type : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::string(split ? "slice buffers" : "one block") + ", type " + std::to_string(type));
            // The volume, and the same with slices 2 and 4 as zeros.
            auto volume = [&](bool zeros) {
                isImageData* v = makeVolume(dims[0], dims[1], dims[2], type, s);
                fillRandom(v, 90 + unsigned(type));
                if (zeros)
                    for (int z : {2, 4})
                        std::memset(v->slices[size_t(z)]->pixels, 0, size_t(v->slices[z]->bufferBytes()));
                return v;
            };
            auto picture = [](isImageReslice2D* r) {
                r->getOutputImage()->update();
                const isSliceInfo* out = r->getOutputImage()->getSlice(0);
                const auto* p = static_cast<const unsigned char*>(out->pixels);
                return std::vector<unsigned char>(p, p + out->bufferBytes());
            };
            auto resliceOf = [&](isImageData* v) {
                isImageReslice2D* r = isImageReslice2D::create();
                r->setInputImage(v);
                r->setResliceMatrix(plane);
                return r;
            };
            Ref<isImageData> whole(volume(false));
            Ref<isImageData> withZeros(volume(true));
            Ref<isImageReslice2D> wholeCut(resliceOf(whole.get()));
            Ref<isImageReslice2D> zerosCut(resliceOf(withZeros.get()));
            ASSERT_NE(picture(wholeCut.get()), picture(zerosCut.get()));  // the plane crosses them
            EXPECT_FALSE(wholeCut->readSlicesLoading);

            // Slices 2 and 4 not loaded: their random pixels stand for ones
            // being written.
            Ref<isImageData> v(volume(false));
            if (split) splitIntoSliceBuffers(v.get());
            v->slices[2]->loaded = false;
            v->slices[4]->loaded = false;
            Ref<isImageReslice2D> r(resliceOf(v.get()));
            EXPECT_EQ(picture(r.get()), picture(zerosCut.get()));
            EXPECT_TRUE(r->readSlicesLoading);
            EXPECT_TRUE(r->getOutputImage()->getSlice(0)->loaded);

            v->slices[2]->loaded = true;
            r->informationModified = true;
            picture(r.get());
            EXPECT_TRUE(r->readSlicesLoading);
            v->slices[4]->loaded = true;
            r->informationModified = true;
            EXPECT_EQ(picture(r.get()), picture(wholeCut.get()));
            EXPECT_FALSE(r->readSlicesLoading);
        }
    }
}

TEST(ImageReslice2D, InputsWithoutAPictureToSample)
{
    Ref<isImageReslice2D> r(isImageReslice2D::create());
    isImageData* out = r->getOutputImage();
    out->update();
    EXPECT_EQ(out->getSliceCount(), 0);

    // A stack.
    Ref<isImageData> stack(isImageData::create());
    stack->addSlice(4, 4, 1, 1, 1, 1, 0, 0, Mat4::IDENTITY);
    stack->addSlice(4, 4, 1, 1, 1, 1, 0, 0, Mat4::IDENTITY);
    r->setInputImage(stack.get());
    out->update();
    EXPECT_EQ(out->getSliceCount(), 0);

    // An RGB volume.
    const float s[3] = {1, 1, 1};
    Ref<isImageData> rgb(makeVolume(4, 4, 3, 4, s));
    r->setInputImage(rgb.get());
    out->update();
    EXPECT_EQ(out->getSliceCount(), 0);

    // Pixels released: the picture keeps its size and stays black.
    Ref<isImageData> v(makeVolume(5, 4, 3, 3, s));
    fill(v.get(), [](int, int, int) { return 500; });
    r->setInputImage(v.get());
    r->setResliceMatrix(rigidFrame(20, 10, 5, Vec3(2, 1.5f, 1)));
    v->releaseVoxels();
    out->update();
    ASSERT_EQ(out->getSliceCount(), 1);
    const isSliceInfo* slice = out->getSlice(0);
    EXPECT_EQ(slice->width, std::max(1, r->outputWidth));
    for (int j = 0; j < slice->height; ++j)
        for (int i = 0; i < slice->width; ++i) ASSERT_EQ(pixel(slice, i, j), 0);
}

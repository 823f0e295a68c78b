// Trilinear sampling: exact at voxel centres and for linear functions,
// the inclusive upper bound, truncation of integer results, and the same
// values through one voxel block and through per-slice buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/filters/CTriLinear.h"

using isImageSDK::CTriLinear;

namespace {

// Trilinear blend of a voxel array in double, written from the textbook
// formula: the volume extended by repeating its last voxel.
template <typename T>
double referenceTrilinear(const std::vector<T>& v, int w, int h, int d, const double s[3], double x, double y,
                          double z)
{
    const double f[3] = {x / s[0], y / s[1], z / s[2]};
    const int n[3] = {w, h, d};
    int lo[3], hi[3];
    double t[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(int(std::floor(f[a])), n[a] - 1);
        hi[a] = std::min(lo[a] + 1, n[a] - 1);
        t[a] = f[a] - lo[a];
    }
    auto at = [&](int xi, int yi, int zi) { return double(v[(size_t(zi) * h + yi) * w + xi]); };
    double r = 0.0;
    for (int c = 0; c < 8; ++c) {
        const int xi = (c & 1) ? hi[0] : lo[0];
        const int yi = (c & 2) ? hi[1] : lo[1];
        const int zi = (c & 4) ? hi[2] : lo[2];
        const double wgt = ((c & 1) ? t[0] : 1 - t[0]) * ((c & 2) ? t[1] : 1 - t[1]) * ((c & 4) ? t[2] : 1 - t[2]);
        r += wgt * at(xi, yi, zi);
    }
    return r;
}

}  // namespace

TEST(TriLinear, VoxelCentresAndMidpoints)
{
    // 2 x 1 x 1 of 10 and 20, then a 3 x 2 x 2 ramp.
    const std::vector<unsigned char> pair = {10, 20};
    CTriLinear<unsigned char> line(pair.data(), 2, 1, 1, 1.0f, 1.0f, 1.0f, 0);
    EXPECT_EQ(line.interpolate(0.0f, 0.0f, 0.0f), 10);
    EXPECT_EQ(line.interpolate(1.0f, 0.0f, 0.0f), 20);
    EXPECT_EQ(line.interpolate(0.5f, 0.0f, 0.0f), 15);

    std::vector<short> ramp(3 * 2 * 2);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) ramp[(z * 2 + y) * 3 + x] = short(x + 10 * y + 100 * z - 50);
    CTriLinear<short> box(ramp.data(), 3, 2, 2, 0.5f, 2.0f, 3.0f, -1024);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(box.interpolate(0.5f * x, 2.0f * y, 3.0f * z), ramp[(z * 2 + y) * 3 + x]);
    // The centre of the first cell: mean of its eight corners.
    EXPECT_EQ(box.interpolate(0.25f, 1.0f, 1.5f), short(0.5 + 5 + 50 - 50));
}

TEST(TriLinear, BoundsAreInclusiveAndEverythingElseIsOutside)
{
    const std::vector<float> v = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    CTriLinear<float> s(v.data(), 2, 2, 2, 0.7f, 1.3f, 2.5f, -7.5f);
    // The maximum of each axis samples the last voxel.
    EXPECT_FLOAT_EQ(s.interpolate(0.7f, 1.3f, 2.5f), 8.0f);
    EXPECT_FLOAT_EQ(s.interpolate(0.7f, 0.0f, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(s.interpolate(0.0f, 0.0f, 2.5f), 5.0f);
    const float hairX = std::nextafter(0.7f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][3] = {{hairX, 0, 0},   {0, std::nextafter(1.3f, 2.0f), 0}, {0, 0, std::nextafter(2.5f, 3.0f)},
                              {-1e-6f, 0, 0},  {0, -1e-6f, 0},                   {0, 0, -1e-6f},
                              {nan, 0, 0},     {0, nan, 0},                      {0, 0, nan},
                              {1e30f, 0, 0},   {-1e30f, 1e30f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.interpolate(c[0], c[1], c[2]), -7.5f) << c[0] << " " << c[1] << " " << c[2];
    }
    // A one-voxel axis holds the single position 0.
    const std::vector<unsigned short> one = {42};
    CTriLinear<unsigned short> point(one.data(), 1, 1, 1, 1.0f, 1.0f, 1.0f, 9);
    EXPECT_EQ(point.interpolate(0, 0, 0), 42);
    EXPECT_EQ(point.interpolate(0.001f, 0, 0), 9);
}

TEST(TriLinear, IntegerResultsTruncateTowardZero)
{
    // 12 and 13 at 0.9 give 12.9; -3 and -4 at 0.7 give -3.7.
    const std::vector<unsigned char> u = {12, 13};
    CTriLinear<unsigned char> su(u.data(), 2, 1, 1, 1.0f, 1.0f, 1.0f, 0);
    EXPECT_EQ(su.interpolate(0.9f, 0, 0), 12);
    const std::vector<short> s = {-3, -4};
    CTriLinear<short> ss(s.data(), 2, 1, 1, 1.0f, 1.0f, 1.0f, 0);
    EXPECT_EQ(ss.interpolate(0.7f, 0, 0), -3);
    const std::vector<float> f = {12.0f, 13.0f};
    CTriLinear<float> sf(f.data(), 2, 1, 1, 1.0f, 1.0f, 1.0f, 0);
    EXPECT_NEAR(sf.interpolate(0.9f, 0, 0), 12.9f, 1e-5f);
    // Constant region: the value or one less, never more.
    const std::vector<unsigned short> c(27, 1000);
    CTriLinear<unsigned short> sc(c.data(), 3, 3, 3, 0.3f, 0.7f, 1.1f, 0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ux(0, 0.6f), uy(0, 1.4f), uz(0, 2.2f);
    for (int i = 0; i < 2000; ++i) {
        const int r = sc.interpolate(ux(rng), uy(rng), uz(rng));
        EXPECT_TRUE(r == 1000 || r == 999) << r;
    }
}

TEST(TriLinear, LinearFunctionsAreReproducedAndRandomDataMatchesTheFormula)
{
    const int w = 7, h = 5, d = 6;
    const double sp[3] = {0.6, 1.1, 2.3};
    std::vector<float> lin(size_t(w) * h * d), noise(lin.size());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-500.0f, 500.0f);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                lin[(size_t(z) * h + y) * w + x] = float(3 * x - 7 * y + 11 * z + 2);
                noise[(size_t(z) * h + y) * w + x] = value(rng);
            }
    CTriLinear<float> sl(lin.data(), w, h, d, float(sp[0]), float(sp[1]), float(sp[2]), 0.0f);
    CTriLinear<float> sn(noise.data(), w, h, d, float(sp[0]), float(sp[1]), float(sp[2]), 0.0f);
    std::uniform_real_distribution<float> px(0, float((w - 1) * sp[0])), py(0, float((h - 1) * sp[1])),
        pz(0, float((d - 1) * sp[2]));
    for (int i = 0; i < 5000; ++i) {
        const float x = px(rng), y = py(rng), z = pz(rng);
        const double expected = 3 * x / sp[0] - 7 * y / sp[1] + 11 * z / sp[2] + 2;
        EXPECT_NEAR(sl.interpolate(x, y, z), expected, 1e-3);
        EXPECT_NEAR(sn.interpolate(x, y, z), referenceTrilinear(noise, w, h, d, sp, x, y, z), 2e-3);
    }
}

template <typename T>
void expectBlockAndSlicesAgree(unsigned seed)
{
    const int w = 9, h = 8, d = 7;
    std::vector<T> block(size_t(w) * h * d);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(std::is_signed<T>::value ? -30000 : 0,
                                           sizeof(T) == 1 ? 255 : 30000);
    for (T& v : block) v = T(any(rng));
    // The same voxels in separate buffers.
    std::vector<std::vector<T>> own(d);
    std::vector<const T*> pointers(d);
    for (int z = 0; z < d; ++z) {
        own[z].assign(block.begin() + size_t(z) * w * h, block.begin() + size_t(z + 1) * w * h);
        pointers[z] = own[z].data();
    }
    CTriLinear<T> a(block.data(), w, h, d, 0.8f, 0.9f, 1.7f, T(3));
    CTriLinear<T> b(pointers.data(), w, h, d, 0.8f, 0.9f, 1.7f, T(3));
    std::uniform_real_distribution<float> px(-1, 8 * 0.8f + 1), py(-1, 7 * 0.9f + 1), pz(-1, 6 * 1.7f + 1);
    for (int i = 0; i < 5000; ++i) {
        const float x = px(rng), y = py(rng), z = pz(rng);
        ASSERT_EQ(a.interpolate(x, y, z), b.interpolate(x, y, z));
    }
    EXPECT_EQ(b.interpolate(8 * 0.8f, 7 * 0.9f, 6 * 1.7f), block.back());
}

TEST(TriLinear, OneBlockAndSliceBuffersGiveTheSameValues)
{
    expectBlockAndSlicesAgree<unsigned char>(1);
    expectBlockAndSlicesAgree<short>(2);
    expectBlockAndSlicesAgree<unsigned short>(3);
    expectBlockAndSlicesAgree<float>(4);
}

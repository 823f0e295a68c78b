// The end of a single-precision walk x = x + d taken n times, found in
// runs, equals bit for bit the walk taken step by step: whole and
// fractional starts and steps, both signs, zeros of both signs, steps that
// are exactly half a unit, tiny and subnormal values, long walks that stall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "imaging/filters/FloatWalk.h"

using isImageSDK::floatwalk::advance;

namespace {

float stepByStep(float x, float d, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        x = x + d;
    }
    return x;
}

uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

float randomValue(std::mt19937& rng)
{
    std::uniform_int_distribution<int> kind(0, 11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> whole(-600, 600);
    switch (kind(rng)) {
    case 0:
        return float(whole(rng));
    case 1:
        return float(whole(rng)) * 0.5f;
    case 2:
        return 0.0f;
    case 3:
        return -0.0f;
    case 4:
        return unit(rng) * 1.0e-39f;  // subnormal
    case 5:
        return unit(rng) * 1.0e-6f;
    case 6:
        return std::ldexp(1.0f, std::uniform_int_distribution<int>(-30, 20)(rng)) * (unit(rng) < 0 ? -1.0f : 1.0f);
    case 7:
        return unit(rng) * 1.0e6f;
    case 8:
        return float(whole(rng)) + 0.25f;
    default:
        return unit(rng) * 700.0f;
    }
}

}  // namespace

TEST(FloatWalk, RunsEqualStepByStep)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> length(0, 3000);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const float x = randomValue(rng);
        float d = randomValue(rng);
        if (i % 7 == 0) {
            // Exactly half a unit of a binade the walk may cross.
            d = std::ldexp(1.0f, std::uniform_int_distribution<int>(-20, 0)(rng)) * 1.5f *
                std::ldexp(1.0f, -23);
        }
        const int64_t n = i % 50 == 0 ? int64_t(length(rng)) * 20 : length(rng) / 10;
        const float want = stepByStep(x, d, n);
        const float got = advance(x, d, n);
        ASSERT_EQ(bits(want), bits(got)) << "x " << x << " d " << d << " n " << n;
        ASSERT_EQ(bits(want), bits(isImageSDK::floatwalk::Walker(d).advance(x, n))) << "x " << x << " d " << d;
        ++checked;
    }
    EXPECT_EQ(checked, 200000);
}

TEST(FloatWalk, PlaneLikeWalks)
{
    // Starts and steps as the reslice grids make them: a cosine times a
    // spacing, over a few hundred steps, forwards and backwards.
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> angle(-3.2f, 3.2f), start(-400.0f, 900.0f);
    for (int i = 0; i < 20000; ++i) {
        const float d = std::cos(angle(rng)) * (i % 3 == 0 ? 1.0f : 0.7f);
        const float x = i % 5 == 0 ? std::round(start(rng)) : start(rng);
        const int64_t n = 1 + i % 800;
        ASSERT_EQ(bits(stepByStep(x, d, n)), bits(advance(x, d, n))) << "x " << x << " d " << d << " n " << n;
        const isImageSDK::floatwalk::Walker walker(d);
        for (int row = 0; row < 3; ++row) {
            const float from = x + float(row) * 0.37f;
            ASSERT_EQ(bits(stepByStep(from, d, n)), bits(walker.advance(from, n))) << "x " << from << " d " << d;
        }
    }
    const float special[][2] = {{0.0f, 1.0f},  {-0.0f, 0.0f}, {-0.0f, -0.0f}, {0.0f, -0.0f}, {5.0f, -0.0f},
                                {-0.0f, 1.0f}, {255.5f, 0.0f}, {1.0f, -1.0f}, {-3.0f, 1.0f}, {1.0e30f, 1.0e30f},
                                {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                                {1.0f, std::numeric_limits<float>::infinity()}};
    for (const auto& c : special) {
        for (int64_t n : {0, 1, 2, 3, 511, 512, 100000}) {
            EXPECT_EQ(bits(stepByStep(c[0], c[1], n)), bits(advance(c[0], c[1], n)))
                << "x " << c[0] << " d " << c[1] << " n " << n;
        }
    }
}

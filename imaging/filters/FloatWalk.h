// Where a single-precision walk ends: x after n steps x = x + d, exactly as
// that loop would leave it, found without taking the steps one by one.
//
// - When x and d are both multiples of a power of two g and every value
//   between x and x + n * d stays below 2^24 * g in magnitude, no step
//   rounds: the end is x + n * d, worked out exactly in double.
// - Otherwise, inside one binade the representable numbers are evenly
//   spaced, so as long as the sums stay at least one unit clear of the
//   binade's ends (and d is not exactly half-way between two units), every
//   step adds the same rounded amount and a run of steps is taken at once;
//   the steps near a binade's end, near zero and at such half-way values are
//   taken one by one.
// Powers of two and roundings are done on the bits (no library calls).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace isImageSDK {
namespace floatwalk {

// 2^k for k in [-1022, 1023].
inline double powerOfTwo(int k)
{
    const uint64_t bits = uint64_t(k + 1023) << 52;
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

constexpr double kTwo52 = 4503599627370496.0;

// q rounded to the nearest integer, ties to even (as nearbyint in the
// default rounding mode), the sign of a zero kept.
inline double roundToEven(double q)
{
    const double a = std::fabs(q);
    if (!(a < kTwo52)) {
        return q;  // already whole, or NaN
    }
    return std::copysign((a + kTwo52) - kTwo52, q);
}

// q without its fraction (whole numbers and NaN as they are; the sign of a
// zero result may differ from trunc's).
inline double wholePart(double q)
{
    if (!(std::fabs(q) < kTwo52)) {
        return q;
    }
    return double(int64_t(q));
}

// The largest whole number not above q (NaN as it is).
inline double floorOf(double q)
{
    if (!(std::fabs(q) < kTwo52)) {
        return q;
    }
    const double t = double(int64_t(q));
    return t > q ? t - 1.0 : t;
}

inline uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The lowest power of two that f is a whole multiple of, as a binary
// exponent (-149 for the smallest subnormal); a large value for zero.
inline int lowestBitExponent(float f)
{
    const uint32_t b = bitsOf(f) & 0x7fffffffu;
    if (b == 0) {
        return 1000;
    }
    const int biased = int(b >> 23);
    const uint32_t mantissa = biased == 0 ? (b & 0x7fffffu) : ((b & 0x7fffffu) | 0x800000u);
    const int exponent = biased == 0 ? -149 : biased - 150;
    return exponent + __builtin_ctz(mantissa);
}

// x + n * d when no step of the walk rounds; false otherwise.
inline bool exactEnd(float x, float d, int64_t n, float& end)
{
    if (!(std::fabs(x) <= 1.0e30f) || !(std::fabs(d) <= 1.0e30f) || n > (int64_t(1) << 31)) {
        return false;
    }
    const int g = std::min(lowestBitExponent(x), lowestBitExponent(d));
    if (g >= 1000) {
        end = x + d;  // both zero: the sign of the zero as one step leaves it
        return true;
    }
    const double v = double(x) + double(n) * double(d);
    const double limit = powerOfTwo(g + 24);
    if (!(std::fabs(double(x)) < limit) || !(std::fabs(v) < limit)) {
        return false;
    }
    end = float(v);
    return true;
}

// What one step of d does to the values of one binade, [2^(e-1), 2^e)
// (e = biased exponent - 126): its ends, its unit, whether d is exactly
// half-way between two units, the amount every step adds (d rounded to a
// whole number of units) and one over its size (0 for a zero amount).
struct Binade {
    double lo;
    double hi;
    double unit;
    bool halfway;
    double step;
    double inverse;
};

inline Binade binadeOf(int biased, float d)
{
    Binade b;
    const int e = biased - 126;
    b.lo = powerOfTwo(e - 1);
    b.hi = powerOfTwo(e);
    b.unit = powerOfTwo(e - 24);
    const double q = double(d) * powerOfTwo(24 - e);  // d / unit, exactly
    b.halfway = std::fabs(q - wholePart(q)) == 0.5;
    b.step = roundToEven(q) * b.unit;
    b.inverse = b.step != 0.0 ? 1.0 / std::fabs(b.step) : 0.0;
    return b;
}

// The walk of advance, the binades described by binade(biased exponent).
template <typename BinadeSource>
float advanceThrough(float x, float d, int64_t n, const BinadeSource& binade)
{
    if (n <= 0) {
        return x;
    }
    float end;
    if (exactEnd(x, d, n, end)) {
        return end;
    }
    const bool farStep = !(std::fabs(d) <= 1.0e30f);
    while (n > 0) {
        x = x + d;
        --n;
        const float ax = std::fabs(x);
        if (n == 0 || !(ax >= std::numeric_limits<float>::min()) || !(ax <= 1.0e30f) || farStep) {
            continue;
        }
        const Binade& b = binade(int(bitsOf(ax) >> 23));
        if (b.halfway) {
            continue;
        }
        const double step = b.step;
        const double v = double(x);
        if (step == 0.0) {
            if (ax >= b.lo + b.unit) {
                return x;  // every further step rounds back to x
            }
            continue;
        }
        // Values v + k * step stay representable and every step rounds to
        // the same amount while they remain in [low, high]. k is first
        // estimated, then lowered until it is so (a k too small only
        // shortens the run).
        const double low = v > 0 ? b.lo + b.unit : -(b.hi - b.unit);
        const double high = v > 0 ? b.hi - b.unit : -(b.lo + b.unit);
        double k = step > 0 ? floorOf((high - v) * b.inverse) : floorOf((v - low) * b.inverse);
        if (!(k >= 1.0)) {
            continue;
        }
        k = std::min(k, double(n));
        while (k >= 1.0 && (v + k * step > high || v + k * step < low)) {
            k -= 1.0;
        }
        if (!(k >= 1.0)) {
            continue;
        }
        x = float(v + k * step);
        n -= int64_t(k);
    }
    return x;
}

inline float advance(float x, float d, int64_t n)
{
    Binade last{};
    return advanceThrough(x, d, n, [&last, d](int biased) -> const Binade& {
        last = binadeOf(biased, d);
        return last;
    });
}

// advance for many walks with one step: the binades worked out once.
class Walker {
public:
    explicit Walker(float step) : d(step)
    {
        for (int biased = 1; biased < 255; ++biased) {
            binades[biased] = binadeOf(biased, step);
        }
    }

    float advance(float x, int64_t n) const
    {
        return advanceThrough(x, d, n, [this](int biased) -> const Binade& { return binades[biased]; });
    }

private:
    float d;
    Binade binades[256] = {};
};

}  // namespace floatwalk
}  // namespace isImageSDK

// Pieces of the serial reference walks of the reslice tests: a column of a
// plane's matrix and a double stored as a pixel.
#pragma once

#include <algorithm>
#include <limits>
#include <type_traits>

#include "cocos2d.h"

namespace filtertest {

inline cocos2d::Vec3 column(const cocos2d::Mat4& m, int c)
{
    return cocos2d::Vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]);
}

// A double stored as a pixel: kept inside an integer type's range and
// truncated; converted for floats.
template <typename T>
T stored(double value)
{
    if constexpr (!std::is_same_v<T, float>) {
        value = std::clamp(value, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max()));
    }
    return static_cast<T>(value);
}

}  // namespace filtertest

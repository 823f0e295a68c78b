#include "CCGeometry.h"

NS_CC_BEGIN

const Size Size::ZERO(0, 0);
const Rect Rect::ZERO(0, 0, 0, 0);

bool Size::equals(const Size& o) const
{
    return std::fabs(width - o.width) < MATH_EPSILON && std::fabs(height - o.height) < MATH_EPSILON;
}

Rect Rect::unionWithRect(const Rect& r) const
{
    float minX = std::min(getMinX(), r.getMinX());
    float minY = std::min(getMinY(), r.getMinY());
    float maxX = std::max(getMaxX(), r.getMaxX());
    float maxY = std::max(getMaxY(), r.getMaxY());
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

NS_CC_END

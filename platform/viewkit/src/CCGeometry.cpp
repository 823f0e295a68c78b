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

Rect RectApplyTransform(const Rect& rect, const Mat4& transform)
{
    Vec3 c[4] = {{rect.getMinX(), rect.getMinY(), 0}, {rect.getMaxX(), rect.getMinY(), 0},
        {rect.getMinX(), rect.getMaxY(), 0}, {rect.getMaxX(), rect.getMaxY(), 0}};
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (auto& v : c) {
        transform.transformPoint(&v);
        minX = std::min(minX, v.x);
        maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y);
        maxY = std::max(maxY, v.y);
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

NS_CC_END

#include "imaging/measure/ROIData.h"

#include <cmath>
#include <new>

#include "imaging/measure/isCreate.h"

using cocos2d::Vec3;

namespace isImageSDK {

namespace {

// Measurements smaller than this (millimetres) are not kept.
constexpr float kMinimumSize = 0.05f;

}  // namespace

float pointToLineDistance(const Vec3& p, const Vec3& origin, const Vec3& dir)
{
    const double ox = origin.x, oy = origin.y, oz = origin.z;
    const double dx = dir.x, dy = dir.y, dz = dir.z;
    const double px = p.x - ox, py = p.y - oy, pz = p.z - oz;
    const double dd = dx * dx + dy * dy + dz * dz;
    const double t = dd > 0 ? (px * dx + py * dy + pz * dz) / dd : 0.0;
    const double fx = ox + t * dx - p.x, fy = oy + t * dy - p.y, fz = oz + t * dz - p.z;
    return float(std::sqrt(fx * fx + fy * fy + fz * fz));
}

// ROIData

ROIData* ROIData::create() { return createInitialized<ROIData>(); }

bool ROIData::init()
{
    isObject::init();
    type = KIND_PLAIN;
    key = 0;
    color = cocos2d::Color4F(0, 1, 0, 1);
    label.clear();
    return true;
}

void ROIData::hitTest(const Vec3&, const Vec3&, float&, int32_t& index) const { index = -1; }
void ROIData::setPoint(int32_t, const Vec3&) {}
int32_t ROIData::pointCount() const { return 0; }
Vec3 ROIData::getPoint(int32_t) const { return Vec3(); }
bool ROIData::isValid() const { return true; }

void ROIData::copyTo(ROIData* target) const
{
    if (!target) return;
    target->type = type;
    target->key = key;
    target->color = color;
    if (target != this) target->label = label;
}

// Two points

bool ROITwoPoints::initKind(int32_t kind)
{
    ROIData::init();
    type = kind;
    points[0] = points[1] = Vec3();
    return true;
}

void ROITwoPoints::hitTest(const Vec3& origin, const Vec3& dir, float& distance, int32_t& index) const
{
    const float d0 = pointToLineDistance(points[0], origin, dir);
    const float d1 = pointToLineDistance(points[1], origin, dir);
    if (d0 < d1) {
        index = 0;
        distance = d0;
    } else {
        index = 1;
        distance = d1;
    }
}

void ROITwoPoints::setPoint(int32_t index, const Vec3& point) { points[index == 0 ? 0 : 1] = point; }
Vec3 ROITwoPoints::getPoint(int32_t index) const { return points[index == 0 ? 0 : 1]; }
bool ROITwoPoints::isValid() const { return points[0].distance(points[1]) >= kMinimumSize; }

void ROITwoPoints::cloneTwoTo(ROITwoPoints* target) const
{
    if (!target) return;
    copyTo(target);
    target->points[0] = points[0];
    target->points[1] = points[1];
}

ROILine* ROILine::create() { return createInitialized<ROILine>(); }
ROILabel* ROILabel::create() { return createInitialized<ROILabel>(); }
ROICutPlane* ROICutPlane::create() { return createInitialized<ROICutPlane>(); }

// Angle

ROIAngle* ROIAngle::create() { return createInitialized<ROIAngle>(); }

bool ROIAngle::init()
{
    ROIData::init();
    type = KIND_ANGLE;
    points[0] = points[1] = points[2] = Vec3();
    return true;
}

void ROIAngle::hitTest(const Vec3& origin, const Vec3& dir, float& distance, int32_t& index) const
{
    const float d0 = pointToLineDistance(points[0], origin, dir);
    const float d1 = pointToLineDistance(points[1], origin, dir);
    const float d2 = pointToLineDistance(points[2], origin, dir);
    if (d0 < d1 && d0 < d2) {
        index = 0;
        distance = d0;
    } else if (d1 < d0 && d1 < d2) {
        index = 1;
        distance = d1;
    } else {
        index = 2;
        distance = d2;
    }
}

void ROIAngle::setPoint(int32_t index, const Vec3& point)
{
    if (index >= 0 && index < 3) points[index] = point;
}

Vec3 ROIAngle::getPoint(int32_t index) const { return index >= 0 && index < 3 ? points[index] : Vec3(); }

bool ROIAngle::isValid() const
{
    return points[0].distance(points[1]) >= kMinimumSize && points[0].distance(points[2]) >= kMinimumSize;
}

void ROIAngle::cloneTo(ROIAngle* target) const
{
    if (!target) return;
    copyTo(target);
    for (int i = 0; i < 3; ++i) target->points[i] = points[i];
}

// Point

ROIPoint* ROIPoint::create() { return createInitialized<ROIPoint>(); }

bool ROIPoint::init()
{
    ROIData::init();
    type = KIND_POINT;
    position = Vec3();
    return true;
}

void ROIPoint::hitTest(const Vec3& origin, const Vec3& dir, float& distance, int32_t& index) const
{
    index = 0;
    distance = pointToLineDistance(position, origin, dir);
}

void ROIPoint::setPoint(int32_t, const Vec3& point) { position = point; }
Vec3 ROIPoint::getPoint(int32_t) const { return position; }

void ROIPoint::cloneTo(ROIPoint* target) const
{
    if (!target) return;
    copyTo(target);
    target->position = position;
}

// Circle

ROICircle* ROICircle::create() { return createInitialized<ROICircle>(); }

bool ROICircle::init()
{
    ROIData::init();
    type = KIND_CIRCLE;
    center = edge = Vec3();
    return true;
}

float ROICircle::radius() const { return center.distance(edge); }

void ROICircle::hitTest(const Vec3& origin, const Vec3& dir, float& distance, int32_t& index) const
{
    const float R = radius();
    const float r = pointToLineDistance(center, origin, dir);
    if (R > r && r < R / 2) {
        index = 0;
        distance = 0;
    } else {
        index = 1;
        distance = std::fabs(r - R);
    }
}

void ROICircle::setPoint(int32_t index, const Vec3& point)
{
    if (index == 0) {
        edge += point - center;
        center = point;
    } else {
        edge = point;
    }
}

Vec3 ROICircle::getPoint(int32_t index) const { return index == 0 ? center : edge; }
bool ROICircle::isValid() const { return radius() > kMinimumSize; }

void ROICircle::cloneTo(ROICircle* target) const
{
    if (!target) return;
    copyTo(target);
    target->center = center;
    target->edge = edge;
}

// Polygon

ROIPolygon* ROIPolygon::create() { return createInitialized<ROIPolygon>(); }

bool ROIPolygon::init()
{
    ROIData::init();
    type = KIND_POLYGON;
    vertices.clear();
    return true;
}

void ROIPolygon::hitTest(const Vec3& origin, const Vec3& dir, float& distance, int32_t& index) const
{
    float best = 99999.0f;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const float d = pointToLineDistance(vertices[i], origin, dir);
        if (d < best) {
            best = d;
            index = int32_t(i);
        }
    }
    distance = best;
}

void ROIPolygon::setPoint(int32_t index, const Vec3& point)
{
    if (index >= 0 && size_t(index) < vertices.size()) vertices[size_t(index)] = point;
}

Vec3 ROIPolygon::getPoint(int32_t index) const
{
    if (index >= 0 && size_t(index) < vertices.size()) return vertices[size_t(index)];
    return Vec3();
}

bool ROIPolygon::isValid() const
{
    const size_t n = vertices.size();
    if (n < 3) return false;
    if (n > 3) return true;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (vertices[i].distance(vertices[j]) < kMinimumSize) return false;
    return true;
}

void ROIPolygon::cloneTo(ROIPolygon* target) const
{
    if (!target) return;
    copyTo(target);
    target->vertices.clear();
    target->vertices.insert(target->vertices.end(), vertices.begin(), vertices.end());
}

}  // namespace isImageSDK

#include "imaging/render/isCamera.h"

#include <algorithm>
#include <new>

#include "imaging/geometry/GeometryHelpers.h"

namespace isImageSDK {

using cocos2d::Mat4;
using cocos2d::Vec3;
using cocos2d::Vec4;

isCamera* isCamera::create()
{
    auto* camera = new (std::nothrow) isCamera();
    if (camera && camera->init()) {
        camera->autorelease();
        return camera;
    }
    delete camera;
    return nullptr;
}

bool isCamera::init()
{
    if (!cocos2d::Node::init()) return false;
    setDepth(1);
    changed = false;
    zoom = 1;
    state.zoom = 1;
    focalPoint = state.focalPoint;
    viewUp = state.viewUp;
    viewportWidth = viewportHeight = 1;
    setPosition3D(state.position);
    useLookAtView = false;
    additionalProjection = Mat4::IDENTITY;
    _fieldOfView = 60;
    _nearPlane = 1;
    _farPlane = 1000;
    return true;
}

bool isCamera::setProjection(float, float width, float height, float nearPlane, float farPlane, const Mat4& additional)
{
    _nearPlane = nearPlane;
    _farPlane = farPlane;
    viewportWidth = width;
    viewportHeight = height;
    _type = Type::ORTHOGRAPHIC;
    Mat4::createOrthographicOffCenter(-width / 2 * zoom, width / 2 * zoom, -height / 2 * zoom, height / 2 * zoom,
                                      nearPlane, farPlane, &_projection);
    setAdditionalProjection(additional);
    additionalProjection = additional;
    changed = true;
    return true;
}

void isCamera::setZoom(float value)
{
    zoom = value;
    state.zoom = value;
    setProjection(_fieldOfView, viewportWidth, viewportHeight, _nearPlane, _farPlane, additionalProjection);
}

void isCamera::lookAt(const Vec3& target, const Vec3& up)
{
    focalPoint = target;
    viewUp = up;
    const Vec3 position = getPosition3D();
    Mat4 m;
    lookAtMatrix(position, target, up, m);
    double ax = 0, ay = 0, az = 0;
    matrixToEulerAngles(m, ax, ay, az);
    cocos2d::Node::setRotation3D(Vec3(float(ax), float(ay), float(az)));
    state.position = position;
    state.focalPoint = target;
    state.viewUp = up;
    state.directionOfProjection = Vec3(-m.m[8], -m.m[9], -m.m[10]);
    state.viewRight = Vec3(m.m[0], m.m[1], m.m[2]);
    state.distance = (target - position).length();
    changed = true;
}

void isCamera::setPosition3D(const Vec3& position)
{
    cocos2d::Node::setPosition3D(position);
    lookAt(focalPoint, viewUp);
}

void isCamera::refreshPosition(const Vec3& position) { setPosition3D(position); }

Mat4 isCamera::getNodeToParentTransform() const
{
    Mat4 t;
    lookAtMatrix(getPosition3D(), focalPoint, viewUp, t);
    if (_useAdditionalTransform) t = t * _additionalTransform;
    return t;
}

Mat4 isCamera::getViewMatrix() const
{
    if (!useLookAtView) return cocos2d::Camera::getViewMatrix();
    Mat4 m;
    lookAtMatrix(getPosition3D(), focalPoint, viewUp, m);
    return m.getInversed();
}

void isCamera::applyViewport() { cocos2d::Camera::applyViewport(); }

Mat4 isCamera::conversionMatrix() const
{
    Mat4 p;
    Mat4::createOrthographicOffCenter(-viewportWidth / 2 * zoom, viewportWidth / 2 * zoom, -viewportHeight / 2 * zoom,
                                      viewportHeight / 2 * zoom, _nearPlane, _farPlane, &p);
    return p * getNodeToParentTransform().getInversed();
}

Vec3 isCamera::unproject(const Mat4& inverseViewProjection, float width, float height, const Vec3& point)
{
    Vec4 ndc(2 * point.x / width - 1, 2 * (height - point.y) / height - 1, 2 * point.z - 1, 1);
    Vec4 r;
    inverseViewProjection.transformVector(ndc, &r);
    if (r.w != 0) {
        r.x /= r.w;
        r.y /= r.w;
        r.z /= r.w;
    }
    return Vec3(r.x, r.y, r.z);
}

void isCamera::screenToWorld(const Vec3& point, Vec3& out) const
{
    const Mat4 inverse = conversionMatrix().getInversed();
    const Vec3 flipped(point.x, viewportHeight - point.y, point.z);
    out = unproject(inverse, viewportWidth, viewportHeight, flipped);
}

void isCamera::worldToScreen(const Vec3& point, Vec3& out) const
{
    Vec4 c;
    conversionMatrix().transformVector(Vec4(point.x, point.y, point.z, 1), &c);
    if (c.w != 0) {
        c.x /= c.w;
        c.y /= c.w;
        c.z /= c.w;
    }
    out = Vec3((c.x + 1) / 2 * viewportWidth, (c.y + 1) / 2 * viewportHeight, (c.z + 1) / 2);
}

void isCamera::screenToRay(float x, float y, Vec3& origin, Vec3& direction) const
{
    Vec3 nearPoint, farPoint;
    screenToWorld(Vec3(x, y, 0), nearPoint);
    screenToWorld(Vec3(x, y, 1), farPoint);
    origin = nearPoint;
    direction = farPoint - nearPoint;
    direction.normalize();
}

Vec3 isCamera::worldToView(const Vec3& point) const
{
    Vec3 out;
    getNodeToParentTransform().getInversed().transformPoint(point, &out);
    return out;
}

double isCamera::fitZoom(const Vec3 points[4]) const
{
    double minX = 99999, maxX = -99999, minY = 99999, maxY = -99999;
    for (int i = 0; i < 4; ++i) {
        const Vec3 v = worldToView(points[i]);
        minX = std::min(minX, double(v.x));
        maxX = std::max(maxX, double(v.x));
        minY = std::min(minY, double(v.y));
        maxY = std::max(maxY, double(v.y));
    }
    const double xRange = maxX - minX, yRange = maxY - minY;
    if (xRange < 0.5 || yRange < 0.5) return 1;
    if (double(viewportWidth) / viewportHeight > xRange / yRange) return yRange / viewportHeight;
    return xRange / viewportWidth;
}

double isCamera::fitDistance(const Vec3[4]) const
{
    return double(_nearPlane) + (double(_farPlane) - double(_nearPlane)) / 2;
}

Vec3 isCamera::projectToFocalPlane(const Vec3& point) const
{
    const Vec3& n = state.directionOfProjection;
    const double nx = n.x, ny = n.y, nz = n.z;
    const double nn = nx * nx + ny * ny + nz * nz;
    if (nn == 0) return point;
    const double fn = focalPoint.x * nx + focalPoint.y * ny + focalPoint.z * nz;
    const double pn = point.x * nx + point.y * ny + point.z * nz;
    const double k = (fn - pn) / nn;
    return Vec3(float(point.x + nx * k), float(point.y + ny * k), float(point.z + nz * k));
}

}  // namespace isImageSDK

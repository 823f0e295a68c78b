#include "imaging/actors/isCamera.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imaging/geometry/GeometryHelpers.h"

namespace isImageSDK {

using cocos2d::Mat4;
using cocos2d::Vec3;
using cocos2d::Vec4;

namespace {

// 4 x 4 matrices in double, column-major like the engine's Mat4.
void toDouble(const Mat4& in, double out[16])
{
    for (int i = 0; i < 16; ++i) out[i] = in.m[i];
}

// out = a x b; out may not be a or b.
void multiply(const double a[16], const double b[16], double out[16])
{
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = sum;
        }
    }
}

// The inverse by cofactors; false (out untouched) for a singular matrix.
bool invert(const double a[16], double out[16])
{
    double inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
              a[8] * a[2] * a[5];
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det == 0) return false;
    for (int i = 0; i < 16; ++i) out[i] = inv[i] / det;
    return true;
}

// Normalised, or unchanged when of no length (as the float helpers do).
void normalise(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length <= 0) return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The look-at frame of lookAtMatrix, computed in double: columns right,
// up, back (from the target to the eye) and the eye.
void lookAtFrame(const Vec3& eye, const Vec3& target, const Vec3& up, double out[16])
{
    double u[3] = {up.x, up.y, up.z};
    double f[3] = {double(eye.x) - target.x, double(eye.y) - target.y, double(eye.z) - target.z};
    normalise(u);
    normalise(f);
    double r[3], v[3];
    cross(u, f, r);
    normalise(r);
    cross(f, r, v);
    normalise(v);
    const double frame[16] = {r[0], r[1], r[2], 0, v[0], v[1], v[2], 0, f[0], f[1], f[2], 0, eye.x, eye.y, eye.z, 1};
    std::copy(frame, frame + 16, out);
}

// (x, y, z, 1) through m, divided by w unless w is exactly 0.
void transformPoint(const double m[16], const double in[3], double out[3])
{
    double r[4];
    for (int k = 0; k < 4; ++k) r[k] = m[k] * in[0] + m[4 + k] * in[1] + m[8 + k] * in[2] + m[12 + k];
    const double w = r[3] != 0 ? r[3] : 1;
    for (int k = 0; k < 3; ++k) out[k] = r[k] / w;
}

}  // namespace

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

void isCamera::conversionMatrix(double out[16]) const
{
    const double halfWidth = double(viewportWidth) / 2 * zoom, halfHeight = double(viewportHeight) / 2 * zoom;
    const double n = _nearPlane, f = _farPlane;
    double box[16] = {0};
    box[0] = 1 / halfWidth;
    box[5] = 1 / halfHeight;
    box[10] = 2 / (n - f);
    box[14] = (n + f) / (n - f);
    box[15] = 1;
    // The node-to-parent transform (the look-at, times the additional node
    // transform when set), inverted.
    double frame[16];
    lookAtFrame(getPosition3D(), focalPoint, viewUp, frame);
    if (_useAdditionalTransform) {
        double extra[16], placed[16];
        toDouble(_additionalTransform, extra);
        multiply(frame, extra, placed);
        std::copy(placed, placed + 16, frame);
    }
    double view[16];
    if (!invert(frame, view)) std::fill(view, view + 16, 0.0);
    multiply(box, view, out);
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
    const double in[3] = {point.x, point.y, point.z};
    double world[3];
    screenToWorld(in, world);
    out = Vec3(float(world[0]), float(world[1]), float(world[2]));
}

void isCamera::worldToScreen(const Vec3& point, Vec3& out) const
{
    const double in[3] = {point.x, point.y, point.z};
    double window[3];
    worldToScreen(in, window);
    out = Vec3(float(window[0]), float(window[1]), float(window[2]));
}

void isCamera::screenToWorld(const double point[3], double out[3]) const
{
    double conversion[16], inverse[16];
    conversionMatrix(conversion);
    if (!invert(conversion, inverse)) std::fill(inverse, inverse + 16, 0.0);
    // The window's y flipped and then flipped back by the device
    // coordinates: (2x / width - 1, 2y / height - 1, 2 depth - 1).
    const double device[3] = {2 * point[0] / viewportWidth - 1, 2 * point[1] / viewportHeight - 1, 2 * point[2] - 1};
    transformPoint(inverse, device, out);
}

void isCamera::worldToScreen(const double point[3], double out[3]) const
{
    double conversion[16], device[3];
    conversionMatrix(conversion);
    transformPoint(conversion, point, device);
    out[0] = (device[0] + 1) / 2 * viewportWidth;
    out[1] = (device[1] + 1) / 2 * viewportHeight;
    out[2] = (device[2] + 1) / 2;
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

#include "imaging/geometry/GeometryHelpers.h"

#include <cmath>

#include "imaging/geometry/SingularValueDecomposition.h"

namespace isImageSDK {

namespace {

// The float value of pi, which the angle conversions use throughout.
constexpr double kPi = 3.1415927410125732;

cocos2d::Vec3 normalized(const cocos2d::Vec3& v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len <= 0.0f) {
        return v;
    }
    return cocos2d::Vec3(v.x / len, v.y / len, v.z / len);
}

double dot3(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double length3(const double a[3])
{
    return std::sqrt(dot3(a, a));
}

double distance3(const double a[3], const double b[3])
{
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return length3(d);
}

void cross3(const double a[3], const double b[3], double out[3])
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void copy3(const double from[3], double to[3])
{
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// The angle between two directions in radians, in single precision.
float angleBetween(const cocos2d::Vec3& a, const cocos2d::Vec3& b)
{
    const cocos2d::Vec3 c = crossProduct(a, b);
    const float sine = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    const float cosine = a.x * b.x + a.y * b.y + a.z * b.z;
    return std::atan2(sine, cosine);
}

// Walks the rectangle's edges in order and keeps the first two hits of the
// line (point, direction).
bool lineCrossesRectangle(const double point[3], const double direction[3], const double corners[4][3],
                          double e1[3], double e2[3])
{
    int hits = 0;
    for (int i = 0; i < 4; ++i) {
        double hit[3];
        if (!intersectLineWithSegment(point, direction, corners[i], corners[(i + 1) % 4], hit)) {
            continue;
        }
        if (hits == 0) {
            copy3(hit, e1);
            hits = 1;
        } else {
            copy3(hit, e2);
            return true;
        }
    }
    return false;
}

}  // namespace

cocos2d::Vec3 crossProduct(const cocos2d::Vec3& a, const cocos2d::Vec3& b)
{
    return cocos2d::Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float pointLineDistance(const cocos2d::Vec3& p, const cocos2d::Vec3& q, const cocos2d::Vec3& d)
{
    const double dd = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
    const double t = ((double(p.x) - q.x) * d.x + (double(p.y) - q.y) * d.y + (double(p.z) - q.z) * d.z) / dd;
    const float cx = static_cast<float>(q.x + t * d.x);
    const float cy = static_cast<float>(q.y + t * d.y);
    const float cz = static_cast<float>(q.z + t * d.z);
    const float dx = cx - p.x;
    const float dy = cy - p.y;
    const float dz = cz - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

cocos2d::Vec3 projectPointOnPlane(const cocos2d::Vec3& p, const cocos2d::Vec3& q, const cocos2d::Vec3& n)
{
    const double nn = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
    const double t = ((double(q.x) - p.x) * n.x + (double(q.y) - p.y) * n.y + (double(q.z) - p.z) * n.z) / nn;
    return cocos2d::Vec3(static_cast<float>(p.x + t * n.x), static_cast<float>(p.y + t * n.y),
                         static_cast<float>(p.z + t * n.z));
}

void matrixToEulerAngles(const cocos2d::Mat4& matrix, double& x, double& y, double& z)
{
    const float* m = matrix.m;
    if (std::fabs(m[0]) < 1e-34f && std::fabs(m[1]) < 1e-34f) {
        z = 0.0;
        y = std::atan2(-double(m[2]), double(m[0]));
        x = std::atan2(-double(m[9]), double(m[5]));
    } else {
        z = std::atan2(double(m[1]), double(m[0]));
        const double s = std::sin(z);
        const double c = std::cos(z);
        y = std::atan2(-double(m[2]), m[0] * c + m[1] * s);
        x = std::atan2(m[8] * s - m[9] * c, m[5] * c - m[4] * s);
    }
    const double toDegrees = 180.0 / kPi;
    x *= toDegrees;
    y *= toDegrees;
    z *= toDegrees;
}

void lookAtMatrix(const cocos2d::Vec3& eye, const cocos2d::Vec3& target, const cocos2d::Vec3& up,
                  cocos2d::Mat4& out)
{
    const cocos2d::Vec3 u = normalized(up);
    const cocos2d::Vec3 f = normalized(cocos2d::Vec3(eye.x - target.x, eye.y - target.y, eye.z - target.z));
    const cocos2d::Vec3 r = normalized(crossProduct(u, f));
    const cocos2d::Vec3 v = normalized(crossProduct(f, r));
    float* m = out.m;
    m[0] = r.x;
    m[1] = r.y;
    m[2] = r.z;
    m[3] = 0.0f;
    m[4] = v.x;
    m[5] = v.y;
    m[6] = v.z;
    m[7] = 0.0f;
    m[8] = f.x;
    m[9] = f.y;
    m[10] = f.z;
    m[11] = 0.0f;
    m[12] = eye.x;
    m[13] = eye.y;
    m[14] = eye.z;
    m[15] = 1.0f;
}

void rotateMatrixX(cocos2d::Mat4& m, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Row-order constructor: rows (1,0,0,0), (0,c,-s,0), (0,s,c,0), (0,0,0,1).
    const cocos2d::Mat4 r(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
    m = m * r;
}

void rotateMatrixY(cocos2d::Mat4& m, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const cocos2d::Mat4 r(c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1);
    m = m * r;
}

void eulerToQuaternion(const double position[3], double a, double b, double c, double positionOut[3],
                       double quaternion[4])
{
    const double halfA = a * 0.5 * kPi / 180.0;
    const double halfB = b * 0.5 * kPi / 180.0;
    const double halfC = c * 0.5 * kPi / 180.0;
    const double ca = std::cos(halfA), sa = std::sin(halfA);
    const double cb = std::cos(halfB), sb = std::sin(halfB);
    const double cc = std::cos(halfC), sc = std::sin(halfC);
    quaternion[0] = ca * cb * cc + sa * sb * sc;
    quaternion[1] = sa * cb * cc - ca * sb * sc;
    quaternion[2] = ca * sb * cc + sa * cb * sc;
    quaternion[3] = ca * cb * sc - sa * sb * cc;
    copy3(position, positionOut);
}

void eulerToMatrix(const cocos2d::Vec3& position, double a, double b, double c, cocos2d::Mat4& out)
{
    const double p[3] = {position.x, position.y, position.z};
    double pos[3];
    double q[4];
    eulerToQuaternion(p, a, b, c, pos, q);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    float* m = out.m;
    m[0] = static_cast<float>(1.0 - 2.0 * (y * y + z * z));
    m[1] = static_cast<float>(2.0 * (x * y + w * z));
    m[2] = static_cast<float>(2.0 * (x * z - w * y));
    m[3] = 0.0f;
    m[4] = static_cast<float>(2.0 * (x * y - w * z));
    m[5] = static_cast<float>(1.0 - 2.0 * (x * x + z * z));
    m[6] = static_cast<float>(2.0 * (y * z + w * x));
    m[7] = 0.0f;
    m[8] = static_cast<float>(2.0 * (x * z + w * y));
    m[9] = static_cast<float>(2.0 * (y * z - w * x));
    m[10] = static_cast<float>(1.0 - 2.0 * (x * x + y * y));
    m[11] = 0.0f;
    m[12] = static_cast<float>(pos[0]);
    m[13] = static_cast<float>(pos[1]);
    m[14] = static_cast<float>(pos[2]);
    m[15] = 1.0f;
}

bool intersectPlanes(const cocos2d::Vec3& p1, const cocos2d::Vec3& n1, const cocos2d::Vec3& p2,
                     const cocos2d::Vec3& n2, cocos2d::Vec3& point, cocos2d::Vec3& direction)
{
    const cocos2d::Vec3 d = crossProduct(n1, n2);
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len < 0.00001f) {
        return false;
    }
    const double a[3] = {n1.x, n1.y, n1.z};
    const double b[3] = {n2.x, n2.y, n2.z};
    const double q1[3] = {p1.x, p1.y, p1.z};
    const double q2[3] = {p2.x, p2.y, p2.z};
    const double d1 = dot3(a, q1);
    const double d2 = dot3(b, q2);
    const double g = dot3(a, b);
    const double aa = dot3(a, a);
    const double bb = dot3(b, b);
    const double det = aa * bb - g * g;
    const double ca = (d1 * bb - d2 * g) / det;
    const double cb = (d2 * aa - d1 * g) / det;
    point = cocos2d::Vec3(static_cast<float>(ca * a[0] + cb * b[0]), static_cast<float>(ca * a[1] + cb * b[1]),
                          static_cast<float>(ca * a[2] + cb * b[2]));
    direction = cocos2d::Vec3(d.x / len, d.y / len, d.z / len);
    return true;
}

bool solveLeastSquares3x2(const double a[3][2], const double b[3], double x[2])
{
    double** u = allocMatrix(3, 2);
    double* w = allocVector(2);
    double** v = allocMatrix(2, 2);
    bool ok = u != nullptr && w != nullptr && v != nullptr;
    if (ok) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 2; ++c) {
                u[r + 1][c + 1] = a[r][c];
            }
        }
        ok = singularValueDecomposition(u, 3, 2, w, v);
    }
    if (ok) {
        // x = V * diag(1 / w) * U^T * b.
        double utb[2];
        for (int c = 1; c <= 2; ++c) {
            double s = 0.0;
            for (int r = 1; r <= 3; ++r) {
                s += u[r][c] * b[r - 1];
            }
            utb[c - 1] = s / w[c];
        }
        for (int r = 1; r <= 2; ++r) {
            x[r - 1] = v[r][1] * utb[0] + v[r][2] * utb[1];
        }
    }
    freeMatrix(v, 2);
    freeVector(w);
    freeMatrix(u, 3);
    return ok;
}

bool closestPointOnLine(const double a[3], const double u[3], const double b[3], const double v[3],
                        double out[3])
{
    const double m[3][2] = {{u[0], -v[0]}, {u[1], -v[1]}, {u[2], -v[2]}};
    const double rhs[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double st[2];
    if (!solveLeastSquares3x2(m, rhs, st)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = a[i] + st[0] * u[i];
    }
    return true;
}

bool intersectLineWithSegment(const double point[3], const double direction[3], const double a[3],
                              const double b[3], double out[3])
{
    double e[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double h = length3(e);
    if (!(h > 0.0)) {
        return false;
    }
    for (double& c : e) {
        c /= h;
    }
    float theta = angleBetween(cocos2d::Vec3(static_cast<float>(direction[0]), static_cast<float>(direction[1]),
                                             static_cast<float>(direction[2])),
                               cocos2d::Vec3(static_cast<float>(e[0]), static_cast<float>(e[1]),
                                             static_cast<float>(e[2])));
    if (theta > 3.14f) {
        theta -= 3.1415926f;
    }
    if (std::fabs(theta) < 0.01f) {
        return false;
    }
    double q[3];
    if (!closestPointOnLine(point, direction, a, e, q)) {
        return false;
    }
    const double tolerance = h > 1.0 ? 0.01 : 0.001;
    if (distance3(q, b) + distance3(q, a) <= h + tolerance) {
        copy3(q, out);
        return true;
    }
    return false;
}

bool intersectPlaneWithRectangle(const double point[3], const double normal[3], const double corners[4][3],
                                 double e1[3], double e2[3])
{
    const double d01[3] = {corners[0][0] - corners[1][0], corners[0][1] - corners[1][1],
                           corners[0][2] - corners[1][2]};
    const double d12[3] = {corners[1][0] - corners[2][0], corners[1][1] - corners[2][1],
                           corners[1][2] - corners[2][2]};
    double nr[3];
    cross3(d01, d12, nr);
    const cocos2d::Vec3 rectNormal = normalized(cocos2d::Vec3(static_cast<float>(nr[0]), static_cast<float>(nr[1]),
                                                              static_cast<float>(nr[2])));
    cocos2d::Vec3 linePoint;
    cocos2d::Vec3 lineDirection;
    const cocos2d::Vec3 p(static_cast<float>(point[0]), static_cast<float>(point[1]), static_cast<float>(point[2]));
    const cocos2d::Vec3 n(static_cast<float>(normal[0]), static_cast<float>(normal[1]),
                          static_cast<float>(normal[2]));
    const cocos2d::Vec3 c0(static_cast<float>(corners[0][0]), static_cast<float>(corners[0][1]),
                           static_cast<float>(corners[0][2]));
    if (!intersectPlanes(p, n, c0, rectNormal, linePoint, lineDirection)) {
        return false;
    }
    const double lp[3] = {linePoint.x, linePoint.y, linePoint.z};
    const double ld[3] = {lineDirection.x, lineDirection.y, lineDirection.z};
    return lineCrossesRectangle(lp, ld, corners, e1, e2);
}

bool closestPointsOfLines(const double p1[3], const double p2[3], const double corners[4][3], double e1[3],
                          double e2[3])
{
    const double direction[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    if (!(length3(direction) > 0.0)) {
        return false;
    }
    return lineCrossesRectangle(p1, direction, corners, e1, e2);
}

}  // namespace isImageSDK

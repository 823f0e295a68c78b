#include "CCMath.h"

#include <algorithm>
#include <cstring>

NS_CC_BEGIN

const Vec2 Vec2::ZERO(0, 0);
const Vec2 Vec2::ONE(1, 1);
const Vec2 Vec2::UNIT_X(1, 0);
const Vec2 Vec2::UNIT_Y(0, 1);
const Vec2 Vec2::ANCHOR_MIDDLE(0.5f, 0.5f);
const Vec2 Vec2::ANCHOR_BOTTOM_LEFT(0, 0);
const Vec2 Vec2::ANCHOR_TOP_LEFT(0, 1);
const Vec2 Vec2::ANCHOR_BOTTOM_RIGHT(1, 0);
const Vec2 Vec2::ANCHOR_TOP_RIGHT(1, 1);
const Vec2 Vec2::ANCHOR_MIDDLE_RIGHT(1, 0.5f);
const Vec2 Vec2::ANCHOR_MIDDLE_LEFT(0, 0.5f);
const Vec2 Vec2::ANCHOR_MIDDLE_TOP(0.5f, 1);
const Vec2 Vec2::ANCHOR_MIDDLE_BOTTOM(0.5f, 0);

const Vec3 Vec3::ZERO(0, 0, 0);
const Vec3 Vec3::ONE(1, 1, 1);
const Vec3 Vec3::UNIT_X(1, 0, 0);
const Vec3 Vec3::UNIT_Y(0, 1, 0);
const Vec3 Vec3::UNIT_Z(0, 0, 1);

const Vec4 Vec4::ZERO(0, 0, 0, 0);
const Vec4 Vec4::ONE(1, 1, 1, 1);
const Vec4 Vec4::UNIT_X(1, 0, 0, 0);
const Vec4 Vec4::UNIT_Y(0, 1, 0, 0);
const Vec4 Vec4::UNIT_Z(0, 0, 1, 0);
const Vec4 Vec4::UNIT_W(0, 0, 0, 1);

const Mat4 Mat4::ZERO(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const Mat4 Mat4::IDENTITY(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

void Vec2::normalize()
{
    float n = lengthSquared();
    if (n == 1.0f || n < MATH_TOLERANCE)
        return;
    n = 1.0f / std::sqrt(n);
    x *= n;
    y *= n;
}

float Vec2::angle(const Vec2& a, const Vec2& b)
{
    float dz = a.x * b.y - a.y * b.x;
    return std::fabs(std::atan2(dz, a.dot(b)));
}

void Vec3::normalize()
{
    float n = lengthSquared();
    if (n == 1.0f || n < MATH_TOLERANCE)
        return;
    n = 1.0f / std::sqrt(n);
    x *= n;
    y *= n;
    z *= n;
}

float Vec3::angle(const Vec3& a, const Vec3& b)
{
    Vec3 c = cross(a, b);
    return std::atan2(c.length(), a.dot(b));
}

void Vec4::normalize()
{
    float n = lengthSquared();
    if (n == 1.0f || n < MATH_TOLERANCE)
        return;
    n = 1.0f / std::sqrt(n);
    x *= n;
    y *= n;
    z *= n;
    w *= n;
}

// Quaternion

Quaternion::Quaternion(const Vec3& axis, float angle)
{
    createFromAxisAngle(axis, angle, this);
}

const Quaternion& Quaternion::identity()
{
    static const Quaternion q(0, 0, 0, 1);
    return q;
}

const Quaternion& Quaternion::zero()
{
    static const Quaternion q(0, 0, 0, 0);
    return q;
}

void Quaternion::createFromAxisAngle(const Vec3& axis, float angle, Quaternion* dst)
{
    Vec3 n = axis.getNormalized();
    float s = std::sin(angle * 0.5f);
    dst->x = n.x * s;
    dst->y = n.y * s;
    dst->z = n.z * s;
    dst->w = std::cos(angle * 0.5f);
}

void Quaternion::createFromRotationMatrix(const Mat4& m, Quaternion* dst)
{
    float m00 = m.getElement(0, 0), m11 = m.getElement(1, 1), m22 = m.getElement(2, 2);
    float trace = m00 + m11 + m22;
    if (trace > 0) {
        float s = 0.5f / std::sqrt(trace + 1.0f);
        dst->w = 0.25f / s;
        dst->x = (m.getElement(2, 1) - m.getElement(1, 2)) * s;
        dst->y = (m.getElement(0, 2) - m.getElement(2, 0)) * s;
        dst->z = (m.getElement(1, 0) - m.getElement(0, 1)) * s;
    } else if (m00 > m11 && m00 > m22) {
        float s = 2.0f * std::sqrt(1.0f + m00 - m11 - m22);
        dst->w = (m.getElement(2, 1) - m.getElement(1, 2)) / s;
        dst->x = 0.25f * s;
        dst->y = (m.getElement(0, 1) + m.getElement(1, 0)) / s;
        dst->z = (m.getElement(0, 2) + m.getElement(2, 0)) / s;
    } else if (m11 > m22) {
        float s = 2.0f * std::sqrt(1.0f + m11 - m00 - m22);
        dst->w = (m.getElement(0, 2) - m.getElement(2, 0)) / s;
        dst->x = (m.getElement(0, 1) + m.getElement(1, 0)) / s;
        dst->y = 0.25f * s;
        dst->z = (m.getElement(1, 2) + m.getElement(2, 1)) / s;
    } else {
        float s = 2.0f * std::sqrt(1.0f + m22 - m00 - m11);
        dst->w = (m.getElement(1, 0) - m.getElement(0, 1)) / s;
        dst->x = (m.getElement(0, 2) + m.getElement(2, 0)) / s;
        dst->y = (m.getElement(1, 2) + m.getElement(2, 1)) / s;
        dst->z = 0.25f * s;
    }
}

bool Quaternion::inverse()
{
    float n = x * x + y * y + z * z + w * w;
    if (n < MATH_TOLERANCE)
        return false;
    n = 1.0f / n;
    x = -x * n;
    y = -y * n;
    z = -z * n;
    w = w * n;
    return true;
}

void Quaternion::normalize()
{
    float n = x * x + y * y + z * z + w * w;
    if (n == 1.0f || n < MATH_TOLERANCE)
        return;
    n = 1.0f / std::sqrt(n);
    x *= n;
    y *= n;
    z *= n;
    w *= n;
}

float Quaternion::toAxisAngle(Vec3* axis) const
{
    Quaternion q = getNormalized();
    float s = std::sqrt(std::max(0.0f, 1.0f - q.w * q.w));
    if (s < 1e-6f)
        axis->set(1, 0, 0);
    else
        axis->set(q.x / s, q.y / s, q.z / s);
    return 2.0f * std::acos(std::max(-1.0f, std::min(1.0f, q.w)));
}

void Quaternion::lerp(const Quaternion& a, const Quaternion& b, float t, Quaternion* dst)
{
    float t1 = 1.0f - t;
    dst->x = t1 * a.x + t * b.x;
    dst->y = t1 * a.y + t * b.y;
    dst->z = t1 * a.z + t * b.z;
    dst->w = t1 * a.w + t * b.w;
}

void Quaternion::slerp(const Quaternion& a, const Quaternion& b, float t, Quaternion* dst)
{
    float cosHalf = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    Quaternion bb = b;
    if (cosHalf < 0) {
        cosHalf = -cosHalf;
        bb = Quaternion(-b.x, -b.y, -b.z, -b.w);
    }
    if (cosHalf > 0.9995f) {
        lerp(a, bb, t, dst);
        dst->normalize();
        return;
    }
    float half = std::acos(cosHalf);
    float sinHalf = std::sin(half);
    float ra = std::sin((1 - t) * half) / sinHalf;
    float rb = std::sin(t * half) / sinHalf;
    dst->x = a.x * ra + bb.x * rb;
    dst->y = a.y * ra + bb.y * rb;
    dst->z = a.z * ra + bb.z * rb;
    dst->w = a.w * ra + bb.w * rb;
}

Quaternion Quaternion::operator*(const Quaternion& q) const
{
    return Quaternion(
        w * q.x + x * q.w + y * q.z - z * q.y,
        w * q.y - x * q.z + y * q.w + z * q.x,
        w * q.z + x * q.y - y * q.x + z * q.w,
        w * q.w - x * q.x - y * q.y - z * q.z);
}

Vec3 Quaternion::operator*(const Vec3& v) const
{
    Vec3 u(x, y, z);
    Vec3 t = Vec3::cross(u, v) * 2.0f;
    return v + t * w + Vec3::cross(u, t);
}

// Mat4

Mat4::Mat4()
{
    *this = IDENTITY;
}

Mat4::Mat4(float m11, float m12, float m13, float m14,
           float m21, float m22, float m23, float m24,
           float m31, float m32, float m33, float m34,
           float m41, float m42, float m43, float m44)
{
    set(m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44);
}

Mat4::Mat4(const float* mat)
{
    set(mat);
}

void Mat4::set(float m11, float m12, float m13, float m14,
               float m21, float m22, float m23, float m24,
               float m31, float m32, float m33, float m34,
               float m41, float m42, float m43, float m44)
{
    m[0] = m11; m[1] = m21; m[2] = m31; m[3] = m41;
    m[4] = m12; m[5] = m22; m[6] = m32; m[7] = m42;
    m[8] = m13; m[9] = m23; m[10] = m33; m[11] = m43;
    m[12] = m14; m[13] = m24; m[14] = m34; m[15] = m44;
}

void Mat4::set(const float* mat)
{
    memcpy(m, mat, sizeof m);
}

void Mat4::setIdentity() { *this = IDENTITY; }
void Mat4::setZero() { memset(m, 0, sizeof m); }
bool Mat4::isIdentity() const { return *this == IDENTITY; }

bool Mat4::operator==(const Mat4& o) const
{
    return memcmp(m, o.m, sizeof m) == 0;
}

namespace {
// Cofactors of a column-major matrix (the classic expansion by 2x2 minors).
void minors(const float* m, float a[6], float b[6])
{
    a[0] = m[0] * m[5] - m[1] * m[4];
    a[1] = m[0] * m[6] - m[2] * m[4];
    a[2] = m[0] * m[7] - m[3] * m[4];
    a[3] = m[1] * m[6] - m[2] * m[5];
    a[4] = m[1] * m[7] - m[3] * m[5];
    a[5] = m[2] * m[7] - m[3] * m[6];
    b[0] = m[8] * m[13] - m[9] * m[12];
    b[1] = m[8] * m[14] - m[10] * m[12];
    b[2] = m[8] * m[15] - m[11] * m[12];
    b[3] = m[9] * m[14] - m[10] * m[13];
    b[4] = m[9] * m[15] - m[11] * m[13];
    b[5] = m[10] * m[15] - m[11] * m[14];
}
}

float Mat4::determinant() const
{
    float a[6], b[6];
    minors(m, a, b);
    return a[0] * b[5] - a[1] * b[4] + a[2] * b[3] + a[3] * b[2] - a[4] * b[1] + a[5] * b[0];
}

bool Mat4::inverse()
{
    float a[6], b[6];
    minors(m, a, b);
    float det = a[0] * b[5] - a[1] * b[4] + a[2] * b[3] + a[3] * b[2] - a[4] * b[1] + a[5] * b[0];
    if (std::fabs(det) <= MATH_TOLERANCE)
        return false;
    float inv[16];
    inv[0] = m[5] * b[5] - m[6] * b[4] + m[7] * b[3];
    inv[1] = -m[1] * b[5] + m[2] * b[4] - m[3] * b[3];
    inv[2] = m[13] * a[5] - m[14] * a[4] + m[15] * a[3];
    inv[3] = -m[9] * a[5] + m[10] * a[4] - m[11] * a[3];
    inv[4] = -m[4] * b[5] + m[6] * b[2] - m[7] * b[1];
    inv[5] = m[0] * b[5] - m[2] * b[2] + m[3] * b[1];
    inv[6] = -m[12] * a[5] + m[14] * a[2] - m[15] * a[1];
    inv[7] = m[8] * a[5] - m[10] * a[2] + m[11] * a[1];
    inv[8] = m[4] * b[4] - m[5] * b[2] + m[7] * b[0];
    inv[9] = -m[0] * b[4] + m[1] * b[2] - m[3] * b[0];
    inv[10] = m[12] * a[4] - m[13] * a[2] + m[15] * a[0];
    inv[11] = -m[8] * a[4] + m[9] * a[2] - m[11] * a[0];
    inv[12] = -m[4] * b[3] + m[5] * b[1] - m[6] * b[0];
    inv[13] = m[0] * b[3] - m[1] * b[1] + m[2] * b[0];
    inv[14] = -m[12] * a[3] + m[13] * a[1] - m[14] * a[0];
    inv[15] = m[8] * a[3] - m[9] * a[1] + m[10] * a[0];
    float s = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        m[i] = inv[i] * s;
    return true;
}

void Mat4::transpose()
{
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(m[c * 4 + r], m[r * 4 + c]);
}

void Mat4::negate()
{
    for (float& v : m)
        v = -v;
}

void Mat4::add(float scalar)
{
    for (float& v : m)
        v += scalar;
}

void Mat4::add(const Mat4& mat)
{
    for (int i = 0; i < 16; ++i)
        m[i] += mat.m[i];
}

void Mat4::subtract(const Mat4& mat)
{
    for (int i = 0; i < 16; ++i)
        m[i] -= mat.m[i];
}

void Mat4::multiply(float scalar)
{
    for (float& v : m)
        v *= scalar;
}

void Mat4::multiply(const Mat4& mat)
{
    multiply(*this, mat, this);
}

void Mat4::multiply(const Mat4& m1, const Mat4& m2, Mat4* dst)
{
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m1.m[k * 4 + row] * m2.m[c * 4 + k];
            r[c * 4 + row] = sum;
        }
    memcpy(dst->m, r, sizeof r);
}

void Mat4::transformVector(float x, float y, float z, float w, Vec3* dst) const
{
    float rx = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
    float ry = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
    float rz = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
    dst->set(rx, ry, rz);
}

void Mat4::transformVector(const Vec4& v, Vec4* dst) const
{
    float rx = m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w;
    float ry = m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w;
    float rz = m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w;
    float rw = m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w;
    dst->set(rx, ry, rz, rw);
}

void Mat4::translate(float x, float y, float z)
{
    Mat4 t;
    createTranslation(x, y, z, &t);
    multiply(t);
}

void Mat4::scale(float sx, float sy, float sz)
{
    Mat4 s;
    createScale(sx, sy, sz, &s);
    multiply(s);
}

void Mat4::rotate(const Vec3& axis, float angle)
{
    Mat4 r;
    createRotation(axis, angle, &r);
    multiply(r);
}

void Mat4::rotateX(float angle) { Mat4 r; createRotationX(angle, &r); multiply(r); }
void Mat4::rotateY(float angle) { Mat4 r; createRotationY(angle, &r); multiply(r); }
void Mat4::rotateZ(float angle) { Mat4 r; createRotationZ(angle, &r); multiply(r); }

void Mat4::createTranslation(float x, float y, float z, Mat4* dst)
{
    dst->set(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1);
}

void Mat4::createScale(float sx, float sy, float sz, Mat4* dst)
{
    dst->set(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
}

void Mat4::createRotation(const Vec3& axis, float angle, Mat4* dst)
{
    Vec3 n = axis.getNormalized();
    float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    float x = n.x, y = n.y, z = n.z;
    dst->set(t * x * x + c, t * x * y - s * z, t * x * z + s * y, 0,
             t * x * y + s * z, t * y * y + c, t * y * z - s * x, 0,
             t * x * z - s * y, t * y * z + s * x, t * z * z + c, 0,
             0, 0, 0, 1);
}

void Mat4::createRotation(const Quaternion& q, Mat4* dst)
{
    float x = q.x, y = q.y, z = q.z, w = q.w;
    dst->set(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 0,
             2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 0,
             2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), 0,
             0, 0, 0, 1);
}

void Mat4::createRotationX(float angle, Mat4* dst)
{
    float c = std::cos(angle), s = std::sin(angle);
    dst->set(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
}

void Mat4::createRotationY(float angle, Mat4* dst)
{
    float c = std::cos(angle), s = std::sin(angle);
    dst->set(c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1);
}

void Mat4::createRotationZ(float angle, Mat4* dst)
{
    float c = std::cos(angle), s = std::sin(angle);
    dst->set(c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

void Mat4::createOrthographic(float width, float height, float zNear, float zFar, Mat4* dst)
{
    float hw = width / 2.0f, hh = height / 2.0f;
    createOrthographicOffCenter(-hw, hw, -hh, hh, zNear, zFar, dst);
}

void Mat4::createOrthographicOffCenter(float left, float right, float bottom, float top, float zNear, float zFar,
    Mat4* dst)
{
    dst->set(2 / (right - left), 0, 0, (left + right) / (left - right),
             0, 2 / (top - bottom), 0, (top + bottom) / (bottom - top),
             0, 0, 2 / (zNear - zFar), (zNear + zFar) / (zNear - zFar),
             0, 0, 0, 1);
}

void Mat4::createPerspective(float fieldOfViewDegrees, float aspect, float zNear, float zFar, Mat4* dst)
{
    float fn = 1.0f / (zFar - zNear);
    float factor = 1.0f / std::tan(MATH_DEG_TO_RAD(fieldOfViewDegrees) * 0.5f);
    dst->set(factor / aspect, 0, 0, 0,
             0, factor, 0, 0,
             0, 0, -(zFar + zNear) * fn, -2.0f * zFar * zNear * fn,
             0, 0, -1, 0);
}

void Mat4::createLookAt(const Vec3& eye, const Vec3& target, const Vec3& up, Mat4* dst)
{
    Vec3 zaxis = (eye - target).getNormalized();
    Vec3 xaxis = Vec3::cross(up, zaxis).getNormalized();
    Vec3 yaxis = Vec3::cross(zaxis, xaxis).getNormalized();
    dst->set(xaxis.x, xaxis.y, xaxis.z, -xaxis.dot(eye),
             yaxis.x, yaxis.y, yaxis.z, -yaxis.dot(eye),
             zaxis.x, zaxis.y, zaxis.z, -zaxis.dot(eye),
             0, 0, 0, 1);
}

NS_CC_END

#pragma once
#include <cmath>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

#define MATH_DEG_TO_RAD(x) ((x) * 0.0174532925f)
#define MATH_RAD_TO_DEG(x) ((x) * 57.29577951f)
#define MATH_FLOAT_SMALL 1.0e-37f
#define MATH_TOLERANCE 2e-37f
#define MATH_EPSILON 0.000001f

class CC_DLL Vec2
{
public:
    float x = 0, y = 0;

    Vec2() = default;
    Vec2(float xx, float yy) : x(xx), y(yy) {}

    bool isZero() const { return x == 0.0f && y == 0.0f; }
    void set(float xx, float yy) { x = xx; y = yy; }
    void setZero() { x = y = 0; }
    void add(const Vec2& v) { x += v.x; y += v.y; }
    void subtract(const Vec2& v) { x -= v.x; y -= v.y; }
    void scale(float s) { x *= s; y *= s; }
    void negate() { x = -x; y = -y; }
    float dot(const Vec2& v) const { return x * v.x + y * v.y; }
    static float dot(const Vec2& a, const Vec2& b) { return a.dot(b); }
    // z of the 3-D cross product.
    float cross(const Vec2& v) const { return x * v.y - y * v.x; }
    float length() const { return std::sqrt(x * x + y * y); }
    float lengthSquared() const { return x * x + y * y; }
    float distance(const Vec2& v) const { return (*this - v).length(); }
    float distanceSquared(const Vec2& v) const { return (*this - v).lengthSquared(); }
    void normalize();
    Vec2 getNormalized() const { Vec2 v(*this); v.normalize(); return v; }
    // Angle of this vector against the x axis, in radians.
    float getAngle() const { return std::atan2(y, x); }
    // Unsigned angle between two vectors, in radians.
    static float angle(const Vec2& a, const Vec2& b);
    Vec2 getMidpoint(const Vec2& o) const { return Vec2((x + o.x) * 0.5f, (y + o.y) * 0.5f); }
    Vec2 lerp(const Vec2& to, float alpha) const { return *this * (1.f - alpha) + to * alpha; }
    bool equals(const Vec2& v) const { return std::fabs(x - v.x) < MATH_EPSILON && std::fabs(y - v.y) < MATH_EPSILON; }
    bool fuzzyEquals(const Vec2& v, float variance) const { return std::fabs(x - v.x) <= variance && std::fabs(y - v.y) <= variance; }

    Vec2 operator+(const Vec2& v) const { return Vec2(x + v.x, y + v.y); }
    Vec2 operator-(const Vec2& v) const { return Vec2(x - v.x, y - v.y); }
    Vec2 operator-() const { return Vec2(-x, -y); }
    Vec2 operator*(float s) const { return Vec2(x * s, y * s); }
    Vec2 operator/(float s) const { return Vec2(x / s, y / s); }
    Vec2& operator+=(const Vec2& v) { x += v.x; y += v.y; return *this; }
    Vec2& operator-=(const Vec2& v) { x -= v.x; y -= v.y; return *this; }
    Vec2& operator*=(float s) { x *= s; y *= s; return *this; }
    Vec2& operator/=(float s) { x /= s; y /= s; return *this; }
    bool operator==(const Vec2& v) const { return x == v.x && y == v.y; }
    bool operator!=(const Vec2& v) const { return !(*this == v); }
    bool operator<(const Vec2& v) const { return x < v.x || (x == v.x && y < v.y); }

    static const Vec2 ZERO, ONE, UNIT_X, UNIT_Y;
    static const Vec2 ANCHOR_MIDDLE, ANCHOR_BOTTOM_LEFT, ANCHOR_TOP_LEFT, ANCHOR_BOTTOM_RIGHT, ANCHOR_TOP_RIGHT,
        ANCHOR_MIDDLE_RIGHT, ANCHOR_MIDDLE_LEFT, ANCHOR_MIDDLE_TOP, ANCHOR_MIDDLE_BOTTOM;
};
inline Vec2 operator*(float s, const Vec2& v) { return v * s; }
using Point = Vec2;

class CC_DLL Vec3
{
public:
    float x = 0, y = 0, z = 0;

    Vec3() = default;
    Vec3(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}

    bool isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    void set(float xx, float yy, float zz) { x = xx; y = yy; z = zz; }
    void setZero() { x = y = z = 0; }
    void add(const Vec3& v) { x += v.x; y += v.y; z += v.z; }
    void subtract(const Vec3& v) { x -= v.x; y -= v.y; z -= v.z; }
    void scale(float s) { x *= s; y *= s; z *= s; }
    void negate() { x = -x; y = -y; z = -z; }
    float dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }
    static float dot(const Vec3& a, const Vec3& b) { return a.dot(b); }
    void cross(const Vec3& v) { *this = cross(*this, v); }
    static Vec3 cross(const Vec3& a, const Vec3& b)
    {
        return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    static void cross(const Vec3& a, const Vec3& b, Vec3* dst) { *dst = cross(a, b); }
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    float lengthSquared() const { return x * x + y * y + z * z; }
    float distance(const Vec3& v) const { return (*this - v).length(); }
    float distanceSquared(const Vec3& v) const { return (*this - v).lengthSquared(); }
    // Leaves a zero vector as it is.
    void normalize();
    Vec3 getNormalized() const { Vec3 v(*this); v.normalize(); return v; }
    // Unsigned angle between two vectors, in radians (0 when one is zero).
    static float angle(const Vec3& a, const Vec3& b);
    Vec3 lerp(const Vec3& to, float alpha) const { return *this * (1.f - alpha) + to * alpha; }

    Vec3 operator+(const Vec3& v) const { return Vec3(x + v.x, y + v.y, z + v.z); }
    Vec3 operator-(const Vec3& v) const { return Vec3(x - v.x, y - v.y, z - v.z); }
    Vec3 operator-() const { return Vec3(-x, -y, -z); }
    Vec3 operator*(float s) const { return Vec3(x * s, y * s, z * s); }
    Vec3 operator/(float s) const { return Vec3(x / s, y / s, z / s); }
    Vec3& operator+=(const Vec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vec3& operator-=(const Vec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const Vec3& v) const { return !(*this == v); }

    static const Vec3 ZERO, ONE, UNIT_X, UNIT_Y, UNIT_Z;
};
inline Vec3 operator*(float s, const Vec3& v) { return v * s; }

class CC_DLL Vec4
{
public:
    float x = 0, y = 0, z = 0, w = 0;

    Vec4() = default;
    Vec4(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}

    bool isZero() const { return x == 0 && y == 0 && z == 0 && w == 0; }
    void set(float xx, float yy, float zz, float ww) { x = xx; y = yy; z = zz; w = ww; }
    float dot(const Vec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    float length() const { return std::sqrt(dot(*this)); }
    float lengthSquared() const { return dot(*this); }
    void normalize();
    Vec4 getNormalized() const { Vec4 v(*this); v.normalize(); return v; }

    Vec4 operator+(const Vec4& v) const { return Vec4(x + v.x, y + v.y, z + v.z, w + v.w); }
    Vec4 operator-(const Vec4& v) const { return Vec4(x - v.x, y - v.y, z - v.z, w - v.w); }
    Vec4 operator-() const { return Vec4(-x, -y, -z, -w); }
    Vec4 operator*(float s) const { return Vec4(x * s, y * s, z * s, w * s); }
    Vec4 operator/(float s) const { return Vec4(x / s, y / s, z / s, w / s); }
    bool operator==(const Vec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const Vec4& v) const { return !(*this == v); }

    static const Vec4 ZERO, ONE, UNIT_X, UNIT_Y, UNIT_Z, UNIT_W;
};

class Mat4;

class CC_DLL Quaternion
{
public:
    float x = 0, y = 0, z = 0, w = 1;

    Quaternion() = default;
    Quaternion(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
    // Rotation of angle radians about axis.
    Quaternion(const Vec3& axis, float angle);

    static const Quaternion& identity();
    static const Quaternion& zero();
    bool isIdentity() const { return x == 0 && y == 0 && z == 0 && w == 1; }
    bool isZero() const { return x == 0 && y == 0 && z == 0 && w == 0; }
    static void createFromAxisAngle(const Vec3& axis, float angle, Quaternion* dst);
    static void createFromRotationMatrix(const Mat4& m, Quaternion* dst);
    void conjugate() { x = -x; y = -y; z = -z; }
    Quaternion getConjugated() const { return Quaternion(-x, -y, -z, w); }
    // False (and unchanged) for a zero quaternion.
    bool inverse();
    Quaternion getInversed() const { Quaternion q(*this); q.inverse(); return q; }
    void multiply(const Quaternion& q) { *this = *this * q; }
    void normalize();
    Quaternion getNormalized() const { Quaternion q(*this); q.normalize(); return q; }
    // Angle in radians; the axis is written normalised.
    float toAxisAngle(Vec3* axis) const;
    static void lerp(const Quaternion& a, const Quaternion& b, float t, Quaternion* dst);
    static void slerp(const Quaternion& a, const Quaternion& b, float t, Quaternion* dst);

    Quaternion operator*(const Quaternion& q) const;
    Vec3 operator*(const Vec3& v) const;
    Quaternion& operator*=(const Quaternion& q) { multiply(q); return *this; }
    bool operator==(const Quaternion& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
};

// 4x4 matrix stored column-major in m[16]: m[col * 4 + row]. The 16-value
// constructor takes the values row by row, as the matrix is written.
class CC_DLL Mat4
{
public:
    float m[16];

    Mat4();
    Mat4(float m11, float m12, float m13, float m14,
         float m21, float m22, float m23, float m24,
         float m31, float m32, float m33, float m34,
         float m41, float m42, float m43, float m44);
    // Column-major array of 16 values.
    explicit Mat4(const float* mat);

    void set(float m11, float m12, float m13, float m14,
             float m21, float m22, float m23, float m24,
             float m31, float m32, float m33, float m34,
             float m41, float m42, float m43, float m44);
    void set(const float* mat);
    void setIdentity();
    void setZero();
    bool isIdentity() const;

    // Row and column from 0.
    float getElement(int row, int col) const { return m[col * 4 + row]; }
    void setElement(int row, int col, float v) { m[col * 4 + row] = v; }

    float determinant() const;
    // False (and unchanged) when the matrix is singular.
    bool inverse();
    Mat4 getInversed() const { Mat4 r(*this); r.inverse(); return r; }
    void transpose();
    Mat4 getTransposed() const { Mat4 r(*this); r.transpose(); return r; }
    void negate();

    void add(float scalar);
    void add(const Mat4& mat);
    void subtract(const Mat4& mat);
    void multiply(float scalar);
    // this = this * mat
    void multiply(const Mat4& mat);
    static void multiply(const Mat4& m1, const Mat4& m2, Mat4* dst);

    // Points take w = 1, vectors w = 0.
    void transformPoint(Vec3* point) const { transformVector(point->x, point->y, point->z, 1.0f, point); }
    void transformPoint(const Vec3& point, Vec3* dst) const { transformVector(point.x, point.y, point.z, 1.0f, dst); }
    void transformVector(Vec3* vector) const { transformVector(vector->x, vector->y, vector->z, 0.0f, vector); }
    void transformVector(const Vec3& vector, Vec3* dst) const { transformVector(vector.x, vector.y, vector.z, 0.0f, dst); }
    void transformVector(float x, float y, float z, float w, Vec3* dst) const;
    void transformVector(Vec4* vector) const { transformVector(*vector, vector); }
    void transformVector(const Vec4& vector, Vec4* dst) const;

    void translate(float x, float y, float z);
    void translate(const Vec3& t) { translate(t.x, t.y, t.z); }
    void scale(float s) { scale(s, s, s); }
    void scale(float sx, float sy, float sz);
    void scale(const Vec3& s) { scale(s.x, s.y, s.z); }
    void rotate(const Vec3& axis, float angle);
    void rotateX(float angle);
    void rotateY(float angle);
    void rotateZ(float angle);
    void getTranslation(Vec3* translation) const { translation->set(m[12], m[13], m[14]); }

    static void createTranslation(const Vec3& t, Mat4* dst) { createTranslation(t.x, t.y, t.z, dst); }
    static void createTranslation(float x, float y, float z, Mat4* dst);
    static void createScale(const Vec3& s, Mat4* dst) { createScale(s.x, s.y, s.z, dst); }
    static void createScale(float sx, float sy, float sz, Mat4* dst);
    // Angles in radians, counter-clockwise looking down the axis.
    static void createRotation(const Vec3& axis, float angle, Mat4* dst);
    static void createRotation(const Quaternion& q, Mat4* dst);
    static void createRotationX(float angle, Mat4* dst);
    static void createRotationY(float angle, Mat4* dst);
    static void createRotationZ(float angle, Mat4* dst);
    static void createOrthographic(float width, float height, float zNear, float zFar, Mat4* dst);
    static void createOrthographicOffCenter(float left, float right, float bottom, float top, float zNear, float zFar,
        Mat4* dst);
    static void createPerspective(float fieldOfViewDegrees, float aspect, float zNear, float zFar, Mat4* dst);
    static void createLookAt(const Vec3& eye, const Vec3& target, const Vec3& up, Mat4* dst);

    Mat4 operator+(const Mat4& o) const { Mat4 r(*this); r.add(o); return r; }
    Mat4 operator-(const Mat4& o) const { Mat4 r(*this); r.subtract(o); return r; }
    Mat4 operator*(const Mat4& o) const { Mat4 r; multiply(*this, o, &r); return r; }
    Mat4 operator*(float s) const { Mat4 r(*this); r.multiply(s); return r; }
    Mat4& operator*=(const Mat4& o) { multiply(o); return *this; }
    Vec3 operator*(const Vec3& v) const { Vec3 r; transformVector(v.x, v.y, v.z, 0.0f, &r); return r; }
    Vec4 operator*(const Vec4& v) const { Vec4 r; transformVector(v, &r); return r; }
    bool operator==(const Mat4& o) const;
    bool operator!=(const Mat4& o) const { return !(*this == o); }

    static const Mat4 ZERO;
    static const Mat4 IDENTITY;
};

NS_CC_END

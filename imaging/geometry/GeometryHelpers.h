// Free 3-D geometry and numeric helpers of the imaging SDK.
//
// Matrices are the engine's column-major Mat4: element (row r, column c) is
// m[4 * c + r]. Float points and directions are Vec3; the line and segment
// helpers work on double triples. Every function is reentrant.
#pragma once

#include "cocos2d.h"

namespace isImageSDK {

// Column c (0 to 3) of m, its first three rows.
inline cocos2d::Vec3 matrixColumn(const cocos2d::Mat4& m, int c)
{
    return cocos2d::Vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]);
}

// v scaled to unit length (the zero vector stays zero).
inline cocos2d::Vec3 normalised(cocos2d::Vec3 v)
{
    v.normalize();
    return v;
}

// a x b.
cocos2d::Vec3 crossProduct(const cocos2d::Vec3& a, const cocos2d::Vec3& b);

// Distance from point p to the line through q along d (d need not be unit).
float pointLineDistance(const cocos2d::Vec3& p, const cocos2d::Vec3& q, const cocos2d::Vec3& d);

// Orthogonal projection of p onto the plane through q with normal n.
cocos2d::Vec3 projectPointOnPlane(const cocos2d::Vec3& p, const cocos2d::Vec3& q, const cocos2d::Vec3& n);

// Angles in degrees about x, y and z with m's rotation = Rz(z) * Ry(y) * Rx(x).
void matrixToEulerAngles(const cocos2d::Mat4& m, double& x, double& y, double& z);

// The camera frame at eye looking at target: columns r, v, f and eye, with
// f = normalize(eye - target), r = normalize(normalize(up) x f),
// v = normalize(f x r).
void lookAtMatrix(const cocos2d::Vec3& eye, const cocos2d::Vec3& target, const cocos2d::Vec3& up,
                  cocos2d::Mat4& out);

// m = m * R, where R rotates by angle (radians) about x or y.
void rotateMatrixX(cocos2d::Mat4& m, float angle);
void rotateMatrixY(cocos2d::Mat4& m, float angle);

// Quaternion (w, x, y, z) of Rz(c) * Ry(b) * Rx(a), angles in degrees; the
// position is passed through to positionOut.
void eulerToQuaternion(const double position[3], double a, double b, double c, double positionOut[3],
                       double quaternion[4]);

// Translation by position times Rz(c) * Ry(b) * Rx(a), angles in degrees.
void eulerToMatrix(const cocos2d::Vec3& position, double a, double b, double c, cocos2d::Mat4& out);

// The line where two planes (point, normal) meet: a point on both planes and
// the unit direction n1 x n2. False for parallel planes.
bool intersectPlanes(const cocos2d::Vec3& p1, const cocos2d::Vec3& n1, const cocos2d::Vec3& p2,
                     const cocos2d::Vec3& n2, cocos2d::Vec3& point, cocos2d::Vec3& direction);

// Least-squares solution x of the 3 x 2 system a * x = b, through the
// singular value decomposition. False when the work storage could not be
// allocated (x is then untouched). Singular systems are not detected:
// callers rule out parallel lines first.
bool solveLeastSquares3x2(const double a[3][2], const double b[3], double x[2]);

// The point of line 1 (a + s u) closest to line 2 (b + t v). False only when
// the solver could not run.
bool closestPointOnLine(const double a[3], const double u[3], const double b[3], const double v[3],
                        double out[3]);

// Where the line (point, direction) crosses the segment from a to b, within
// a small tolerance (0.01 for segments longer than 1, else 0.001, on the
// summed distances to the ends). False for a degenerate segment or one
// parallel to the line.
bool intersectLineWithSegment(const double point[3], const double direction[3], const double a[3],
                              const double b[3], double out[3]);

// Where the plane (point, normal) cuts the border of the rectangle with
// corners c[0..3] in order: the first two edge hits in the order
// c0-c1, c1-c2, c2-c3, c3-c0. False with fewer than two hits (e1 may then
// hold a single hit). A plane through a corner can report it twice.
bool intersectPlaneWithRectangle(const double point[3], const double normal[3], const double corners[4][3],
                                 double e1[3], double e2[3]);

// The two points where the line through p1 and p2, taken in the
// rectangle's plane, crosses the rectangle's border: the same edge walk as
// intersectPlaneWithRectangle with the line instead of a plane cut. False
// unless it crosses twice.
bool closestPointsOfLines(const double p1[3], const double p2[3], const double corners[4][3], double e1[3],
                          double e2[3]);

}  // namespace isImageSDK

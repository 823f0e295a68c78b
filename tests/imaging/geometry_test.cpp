// Geometry and numeric helpers: worked examples, round trips against the
// engine's own rotation matrices, and the least-squares solver against
// numpy's lstsq.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "imaging/geometry/SingularValueDecomposition.h"
#include "child_process.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

void expectVec3Near(const Vec3& actual, const Vec3& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectMat4Near(const Mat4& actual, const Mat4& expected, float tolerance)
{
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
    }
}

constexpr double kDegrees = 3.14159265358979323846 / 180.0;

}  // namespace

TEST(Geometry, IntersectPlanesWorkedExamples)
{
    Vec3 point;
    Vec3 direction;
    // z = 0 and x = 5.
    ASSERT_TRUE(intersectPlanes(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(5, 0, 0), Vec3(1, 0, 0), point, direction));
    expectVec3Near(point, Vec3(5, 0, 0), 1e-5f);
    expectVec3Near(direction, Vec3(0, 1, 0), 1e-6f);

    // z = 0 and x + z = 5, with unit normals.
    ASSERT_TRUE(intersectPlanes(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(5, 0, 0), Vec3(0.7071f, 0, 0.7071f), point,
                                direction));
    expectVec3Near(point, Vec3(5, 0, 0), 1e-4f);
    EXPECT_NEAR(direction.length(), 1.0f, 1e-6f);

    // A general pair: the point lies on both planes, the direction in both.
    const Vec3 p1(1, 2, 3), n1(0.3f, -1.2f, 2.0f), p2(-4, 0.5f, 7), n2(2.5f, 0.4f, -0.6f);
    ASSERT_TRUE(intersectPlanes(p1, n1, p2, n2, point, direction));
    EXPECT_NEAR((point - p1).dot(n1), 0.0f, 1e-4f);
    EXPECT_NEAR((point - p2).dot(n2), 0.0f, 1e-4f);
    EXPECT_NEAR(direction.dot(n1), 0.0f, 1e-6f);
    EXPECT_NEAR(direction.dot(n2), 0.0f, 1e-6f);

    // Parallel planes have no line.
    EXPECT_FALSE(intersectPlanes(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, 5), Vec3(0, 0, -2), point, direction));
}

TEST(Geometry, EulerAnglesAndMatrices)
{
    Mat4 m;
    eulerToMatrix(Vec3(1, 2, 3), 90, 0, 0, m);
    Vec3 p(0, 1, 0);
    m.transformPoint(&p);
    expectVec3Near(p, Vec3(1, 2, 4), 1e-6f);

    double x = 1, y = 1, z = 1;
    matrixToEulerAngles(Mat4::IDENTITY, x, y, z);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 0.0);

    // eulerToMatrix is translation * Rz(c) * Ry(b) * Rx(a), built here from
    // the engine's own rotation matrices; matrixToEulerAngles inverts it.
    const double angles[][3] = {{30, 20, 10}, {-45, 60, -120}, {0, 0, 170}, {89, -10, 45}, {-150, 30, 5}};
    for (const auto& a : angles) {
        Mat4 rx, ry, rz, t;
        Mat4::createRotationX(float(a[0] * kDegrees), &rx);
        Mat4::createRotationY(float(a[1] * kDegrees), &ry);
        Mat4::createRotationZ(float(a[2] * kDegrees), &rz);
        Mat4::createTranslation(4, -5, 6, &t);
        Mat4 built;
        eulerToMatrix(Vec3(4, -5, 6), a[0], a[1], a[2], built);
        expectMat4Near(built, t * rz * ry * rx, 1e-5f);

        matrixToEulerAngles(built, x, y, z);
        EXPECT_NEAR(x, a[0], 1e-3) << a[0] << "," << a[1] << "," << a[2];
        EXPECT_NEAR(y, a[1], 1e-3);
        EXPECT_NEAR(z, a[2], 1e-3);
    }

    // The quaternion of a quarter turn about x.
    const double pos[3] = {7, 8, 9};
    double posOut[3];
    double q[4];
    eulerToQuaternion(pos, 90, 0, 0, posOut, q);
    EXPECT_NEAR(q[0], std::sqrt(0.5), 1e-7);
    EXPECT_NEAR(q[1], std::sqrt(0.5), 1e-7);
    EXPECT_NEAR(q[2], 0.0, 1e-12);
    EXPECT_NEAR(q[3], 0.0, 1e-12);
    EXPECT_EQ(posOut[2], 9.0);
}

TEST(Geometry, RotationsAndCameraFrame)
{
    Mat4 base;
    eulerToMatrix(Vec3(1, 2, 3), 10, 20, 30, base);
    for (float angle : {0.3f, -1.2f, 2.5f}) {
        Mat4 rx, ry;
        Mat4::createRotationX(angle, &rx);
        Mat4::createRotationY(angle, &ry);
        Mat4 m = base;
        rotateMatrixX(m, angle);
        expectMat4Near(m, base * rx, 1e-6f);
        m = base;
        rotateMatrixY(m, angle);
        expectMat4Near(m, base * ry, 1e-6f);
    }

    const Vec3 eye(10, 5, -3), target(1, 1, 1), up(0, 1, 0.2f);
    Mat4 frame;
    lookAtMatrix(eye, target, up, frame);
    const Vec3 r(frame.m[0], frame.m[1], frame.m[2]);
    const Vec3 v(frame.m[4], frame.m[5], frame.m[6]);
    const Vec3 f(frame.m[8], frame.m[9], frame.m[10]);
    Vec3 toEye = eye - target;
    toEye.normalize();
    expectVec3Near(f, toEye, 1e-6f);
    EXPECT_NEAR(r.dot(v), 0.0f, 1e-6f);
    EXPECT_NEAR(r.dot(f), 0.0f, 1e-6f);
    EXPECT_NEAR(r.length(), 1.0f, 1e-6f);
    EXPECT_GT(v.dot(up), 0.0f);
    expectVec3Near(Vec3(frame.m[12], frame.m[13], frame.m[14]), eye, 0.0f);
    EXPECT_EQ(frame.m[3], 0.0f);
    EXPECT_EQ(frame.m[15], 1.0f);
}

TEST(Geometry, PointLineAndPlane)
{
    EXPECT_FLOAT_EQ(pointLineDistance(Vec3(3, 4, 7), Vec3(0, 0, 1), Vec3(0, 0, 5)), 5.0f);
    EXPECT_FLOAT_EQ(pointLineDistance(Vec3(1, 1, 0), Vec3(0, 0, 0), Vec3(2, 2, 0)), 0.0f);
    expectVec3Near(projectPointOnPlane(Vec3(3, 4, 7), Vec3(0, 0, 2), Vec3(0, 0, 3)), Vec3(3, 4, 2), 1e-6f);
    expectVec3Near(projectPointOnPlane(Vec3(2, 0, 0), Vec3(0, 0, 0), Vec3(1, 1, 0)), Vec3(1, -1, 0), 1e-6f);
    expectVec3Near(crossProduct(Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1), 0.0f);
}

TEST(Geometry, LineMeetsSegmentWithinItsTolerance)
{
    // A line along y through x = end + beyond, against a segment along x.
    struct Case {
        double length;
        double beyond;
        bool hit;
    };
    const Case cases[] = {
        {1.0, 0.0, true},     {1.0, 0.0004, true},  {1.0, 0.0006, false},  {1.0, -0.5, true},
        {10.0, 0.0049, true}, {10.0, 0.0051, false}, {0.5, 0.0004, true}, {0.5, 0.0006, false},
        {10.0, -10.3, false},
    };
    for (const Case& c : cases) {
        const double a[3] = {0, 0, 0};
        const double b[3] = {c.length, 0, 0};
        const double point[3] = {c.length + c.beyond, -3, 0};
        const double direction[3] = {0, 1, 0};
        double out[3] = {0, 0, 0};
        EXPECT_EQ(intersectLineWithSegment(point, direction, a, b, out), c.hit)
            << "length " << c.length << " beyond " << c.beyond;
        if (c.hit) {
            EXPECT_NEAR(out[0], c.length + c.beyond, 1e-9);
            EXPECT_NEAR(out[1], 0.0, 1e-9);
        }
    }

    const double a[3] = {0, 0, 0};
    const double b[3] = {4, 0, 0};
    double out[3];
    // Parallel and anti-parallel lines, and a degenerate segment.
    const double along[3] = {1, 0, 0};
    const double against[3] = {-1, 0.001, 0};
    const double point[3] = {0, 1, 0};
    EXPECT_FALSE(intersectLineWithSegment(point, along, a, b, out));
    EXPECT_FALSE(intersectLineWithSegment(point, against, a, b, out));
    EXPECT_FALSE(intersectLineWithSegment(point, along, a, a, out));
    // A slanted line.
    const double slanted[3] = {1, 1, 0};
    const double start[3] = {1, -1, 0};
    ASSERT_TRUE(intersectLineWithSegment(start, slanted, a, b, out));
    EXPECT_NEAR(out[0], 2.0, 1e-9);
    EXPECT_NEAR(out[1], 0.0, 1e-9);
}

TEST(Geometry, PlaneAndLineAcrossARectangle)
{
    // A 10 x 20 rectangle in the plane z = 2.
    const double corners[4][3] = {{0, 0, 2}, {10, 0, 2}, {10, 20, 2}, {0, 20, 2}};
    double e1[3], e2[3];

    // The plane x = 4 cuts the edges c0-c1 and c2-c3.
    const double p[3] = {4, 0, 0};
    const double nx[3] = {1, 0, 0};
    ASSERT_TRUE(intersectPlaneWithRectangle(p, nx, corners, e1, e2));
    EXPECT_NEAR(e1[0], 4, 1e-5);
    EXPECT_NEAR(e1[1], 0, 1e-5);
    EXPECT_NEAR(e2[0], 4, 1e-5);
    EXPECT_NEAR(e2[1], 20, 1e-5);
    EXPECT_NEAR(e2[2], 2, 1e-5);

    // A plane beside the rectangle, and one parallel to it.
    const double outside[3] = {30, 0, 0};
    EXPECT_FALSE(intersectPlaneWithRectangle(outside, nx, corners, e1, e2));
    const double nz[3] = {0, 0, 1};
    EXPECT_FALSE(intersectPlaneWithRectangle(p, nz, corners, e1, e2));

    // A plane through corner c1 only touches it: the corner comes from both
    // edges that meet there.
    const double cornerPoint[3] = {10, 0, 0};
    const double diagonal[3] = {1, -1, 0};
    ASSERT_TRUE(intersectPlaneWithRectangle(cornerPoint, diagonal, corners, e1, e2));
    EXPECT_NEAR(e1[0], 10, 1e-5);
    EXPECT_NEAR(e1[1], 0, 1e-5);
    EXPECT_NEAR(e2[0], 10, 1e-5);
    EXPECT_NEAR(e2[1], 0, 1e-5);

    // A line in the rectangle's plane, given by two points inside it.
    const double l1[3] = {2, 5, 2};
    const double l2[3] = {4, 9, 2};
    ASSERT_TRUE(closestPointsOfLines(l1, l2, corners, e1, e2));
    // y = 2x + 1 misses c0-c1 (x = -0.5) and c1-c2 (y = 21); the walk meets
    // c2-c3 first, then c3-c0.
    EXPECT_NEAR(e1[0], 9.5, 1e-9);
    EXPECT_NEAR(e1[1], 20, 1e-9);
    EXPECT_NEAR(e2[0], 0, 1e-9);
    EXPECT_NEAR(e2[1], 1, 1e-9);
    const double far1[3] = {20, 0, 2};
    const double far2[3] = {20, 1, 2};
    EXPECT_FALSE(closestPointsOfLines(far1, far2, corners, e1, e2));
}

TEST(Geometry, SingularValueDecompositionReconstructs)
{
    const int m = 5;
    const int n = 4;
    const double source[m][n] = {
        {2, -1, 0, 3}, {1, 4, -2, 0.5}, {0, 2, 5, -1}, {3, 0, 1, 1}, {-1, 2, 2, 4},
    };
    double** a = allocMatrix(m, n);
    double* w = allocVector(n);
    double** v = allocMatrix(n, n);
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= m; ++i) {
        for (int j = 1; j <= n; ++j) {
            a[i][j] = source[i - 1][j - 1];
        }
    }
    ASSERT_TRUE(singularValueDecomposition(a, m, n, w, v));
    for (int i = 1; i <= m; ++i) {
        for (int j = 1; j <= n; ++j) {
            double s = 0;
            for (int k = 1; k <= n; ++k) {
                s += a[i][k] * w[k] * v[j][k];
            }
            EXPECT_NEAR(s, source[i - 1][j - 1], 1e-12);
        }
    }
    for (int j = 1; j <= n; ++j) {
        EXPECT_GE(w[j], 0.0);
        for (int k = 1; k <= n; ++k) {
            double uu = 0, vv = 0;
            for (int i = 1; i <= m; ++i) {
                uu += a[i][j] * a[i][k];
            }
            for (int i = 1; i <= n; ++i) {
                vv += v[i][j] * v[i][k];
            }
            EXPECT_NEAR(uu, j == k ? 1.0 : 0.0, 1e-12);
            EXPECT_NEAR(vv, j == k ? 1.0 : 0.0, 1e-12);
        }
    }
    freeMatrix(v, n);
    freeVector(w);
    freeMatrix(a, m);
}

TEST(Geometry, LeastSquaresMatchesNumpy)
{
    // numpy draws 100 well-conditioned 3 x 2 systems and solves them with
    // lstsq; every line is a00 a01 a10 a11 a20 a21 b0 b1 b2 x0 x1.
    const char* script =
        "import numpy as np\n"
        "rng = np.random.default_rng(20240611)\n"
        "count = 0\n"
        "while count < 100:\n"
        "    a = rng.uniform(-10, 10, (3, 2))\n"
        "    if np.linalg.cond(a) > 50: continue\n"
        "    b = rng.uniform(-10, 10, 3)\n"
        "    x = np.linalg.lstsq(a, b, rcond=None)[0]\n"
        "    print(' '.join(repr(float(v)) for v in list(a.ravel()) + list(b) + list(x)))\n"
        "    count += 1\n";
    const std::string command = testsupport::dataPython() + " -c \"" + std::string(script) + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, got);
    }
    ASSERT_EQ(pclose(pipe), 0) << "python3 with numpy is needed";

    std::istringstream lines(output);
    std::string line;
    int systems = 0;
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        double a[3][2], b[3], expected[2];
        values >> a[0][0] >> a[0][1] >> a[1][0] >> a[1][1] >> a[2][0] >> a[2][1] >> b[0] >> b[1] >> b[2] >>
            expected[0] >> expected[1];
        ASSERT_FALSE(values.fail()) << line;
        double x[2] = {0, 0};
        ASSERT_TRUE(solveLeastSquares3x2(a, b, x));
        EXPECT_NEAR(x[0], expected[0], 1e-9) << line;
        EXPECT_NEAR(x[1], expected[1], 1e-9) << line;
        ++systems;
    }
    EXPECT_EQ(systems, 100);
}

TEST(Geometry, ClosestPointOfTwoSkewLines)
{
    // Line 1 along x at the origin, line 2 along y at z = 3 through x = 2.
    const double a[3] = {0, 0, 0};
    const double u[3] = {1, 0, 0};
    const double b[3] = {2, 7, 3};
    const double v[3] = {0, 1, 0};
    double out[3];
    ASSERT_TRUE(closestPointOnLine(a, u, b, v, out));
    EXPECT_NEAR(out[0], 2, 1e-12);
    EXPECT_NEAR(out[1], 0, 1e-12);
    EXPECT_NEAR(out[2], 0, 1e-12);
}

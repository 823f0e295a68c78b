#include <gtest/gtest.h>

#include "cocos2d.h"

USING_NS_CC;

namespace {

void expectMat(const Mat4& expected, const Mat4& actual, float tol = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.getElement(r, c), actual.getElement(r, c), tol) << "row " << r << " col " << c;
}

TEST(Mat4, RowOrderConstructorStoresColumnMajor)
{
    Mat4 m(1, 2, 3, 4,
           5, 6, 7, 8,
           9, 10, 11, 12,
           13, 14, 15, 16);
    EXPECT_EQ(1, m.m[0]);
    EXPECT_EQ(5, m.m[1]);
    EXPECT_EQ(2, m.m[4]);
    EXPECT_EQ(4, m.m[12]);
    EXPECT_EQ(7, m.getElement(1, 2));
    EXPECT_EQ(13, m.getElement(3, 0));
    EXPECT_TRUE(Mat4().isIdentity());
    EXPECT_EQ(Mat4::IDENTITY, Mat4());
}

TEST(Mat4, MultiplyAgainstHandValues)
{
    Mat4 a(1, 2, 0, 0,
           0, 1, 0, 0,
           0, 0, 1, 0,
           3, 0, 0, 1);
    Mat4 b(2, 0, 0, 1,
           0, 3, 0, 0,
           0, 0, 4, 0,
           0, 0, 0, 1);
    // Row by column, worked out by hand.
    Mat4 ab(2, 6, 0, 1,
            0, 3, 0, 0,
            0, 0, 4, 0,
            6, 0, 0, 4);
    expectMat(ab, a * b);
    Mat4 c = a;
    c.multiply(b);
    expectMat(ab, c);
    Mat4 d;
    Mat4::multiply(a, b, &d);
    expectMat(ab, d);
}

TEST(Mat4, InverseAgainstHandValues)
{
    Mat4 m(2, 0, 0, 4,
           0, 4, 0, -8,
           0, 0, 0.5f, 1,
           0, 0, 0, 1);
    Mat4 inv(0.5f, 0, 0, -2,
             0, 0.25f, 0, 2,
             0, 0, 2, -2,
             0, 0, 0, 1);
    Mat4 got = m;
    ASSERT_TRUE(got.inverse());
    expectMat(inv, got);

    Mat4 general(4, 7, 2, 3,
                 0, 5, 0, 1,
                 1, 0, 3, 0,
                 2, 2, 0, 1);
    expectMat(Mat4::IDENTITY, general * general.getInversed(), 1e-4f);
    EXPECT_NEAR(general.determinant(), 1.0f / general.getInversed().determinant(), 1e-3f);

    Mat4 singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    Mat4 copy = singular;
    EXPECT_FALSE(copy.inverse());
    EXPECT_EQ(singular, copy);
}

TEST(Mat4, TransformsAndFactories)
{
    Mat4 t;
    Mat4::createTranslation(1, 2, 3, &t);
    Vec3 p(1, 1, 1);
    t.transformPoint(&p);
    EXPECT_EQ(Vec3(2, 3, 4), p);
    Vec3 v(1, 1, 1);
    t.transformVector(&v);
    EXPECT_EQ(Vec3(1, 1, 1), v); // vectors ignore translation

    Mat4 r;
    Mat4::createRotationZ(static_cast<float>(M_PI / 2), &r);
    Vec3 x(1, 0, 0);
    r.transformPoint(&x);
    EXPECT_NEAR(0, x.x, 1e-6);
    EXPECT_NEAR(1, x.y, 1e-6);
    Mat4 axisRot;
    Mat4::createRotation(Vec3(0, 0, 2), static_cast<float>(M_PI / 2), &axisRot);
    expectMat(r, axisRot);
    Mat4 qRot;
    Mat4::createRotation(Quaternion(Vec3::UNIT_Z, static_cast<float>(M_PI / 2)), &qRot);
    expectMat(r, qRot);

    Mat4 s;
    Mat4::createScale(2, 3, 4, &s);
    Vec3 q;
    s.transformPoint(Vec3(1, 1, 1), &q);
    EXPECT_EQ(Vec3(2, 3, 4), q);

    Mat4 o;
    Mat4::createOrthographicOffCenter(0, 960, 0, 640, -1024, 1024, &o);
    Vec3 corner;
    o.transformPoint(Vec3(960, 640, 0), &corner);
    EXPECT_NEAR(1, corner.x, 1e-6);
    EXPECT_NEAR(1, corner.y, 1e-6);
    o.transformPoint(Vec3(0, 0, 0), &corner);
    EXPECT_NEAR(-1, corner.x, 1e-6);
    EXPECT_NEAR(-1, corner.y, 1e-6);
}

TEST(Vec, AngleCrossDotNormalize)
{
    EXPECT_NEAR(M_PI / 2, Vec3::angle(Vec3(1, 0, 0), Vec3(0, 5, 0)), 1e-6);
    EXPECT_NEAR(M_PI, Vec3::angle(Vec3(1, 0, 0), Vec3(-2, 0, 0)), 1e-6);
    EXPECT_NEAR(0, Vec3::angle(Vec3(1, 1, 0), Vec3(2, 2, 0)), 1e-3);
    EXPECT_EQ(Vec3(0, 0, 1), Vec3::cross(Vec3::UNIT_X, Vec3::UNIT_Y));
    EXPECT_EQ(32, Vec3(1, 2, 3).dot(Vec3(4, 5, 6)));
    Vec3 n(3, 0, 4);
    n.normalize();
    EXPECT_NEAR(1, n.length(), 1e-6);
    EXPECT_NEAR(0.6, n.x, 1e-6);
    Vec3 zero;
    zero.normalize();
    EXPECT_TRUE(zero.isZero());
    EXPECT_NEAR(5, Vec2(3, 4).length(), 1e-6);
    EXPECT_NEAR(M_PI / 2, Vec2::angle(Vec2(1, 0), Vec2(0, 1)), 1e-6);
}

TEST(Quaternion, RotatesVectorsAndInverts)
{
    Quaternion q(Vec3::UNIT_Z, static_cast<float>(M_PI / 2));
    Vec3 y = q * Vec3(1, 0, 0);
    EXPECT_NEAR(1, y.y, 1e-6);
    Quaternion back = q * q.getInversed();
    EXPECT_NEAR(1, back.w, 1e-6);
    Vec3 axis;
    EXPECT_NEAR(M_PI / 2, q.toAxisAngle(&axis), 1e-5);
    EXPECT_NEAR(1, axis.z, 1e-5);
    Mat4 m;
    Mat4::createRotation(q, &m);
    Quaternion fromM;
    Quaternion::createFromRotationMatrix(m, &fromM);
    EXPECT_NEAR(q.w, fromM.w, 1e-5);
    EXPECT_NEAR(q.z, fromM.z, 1e-5);
}

TEST(Geometry, RectSizeAndColours)
{
    Rect r(10, 20, 30, 40);
    EXPECT_EQ(40, r.getMaxX());
    EXPECT_EQ(40, r.getMidY());
    EXPECT_TRUE(r.containsPoint(Vec2(10, 20)));
    EXPECT_FALSE(r.containsPoint(Vec2(41, 20)));
    EXPECT_TRUE(r.intersectsRect(Rect(35, 55, 10, 10)));
    EXPECT_FALSE(r.intersectsRect(Rect(100, 100, 1, 1)));
    EXPECT_EQ(Rect(0, 0, 40, 60), r.unionWithRect(Rect(0, 0, 1, 1)));
    EXPECT_EQ(Size(2, 4), Size(1, 2) * 2);

    EXPECT_EQ(Color3B(255, 127, 0), Color3B::ORANGE);
    EXPECT_EQ(Color4B(166, 166, 166, 255), Color4B::GRAY);
    EXPECT_EQ(Color4F(1, 0, 1, 1), Color4F::MAGENTA);
    EXPECT_EQ(Color4B::RED, Color4B(Color4F::RED));
    EXPECT_EQ(Color3B::BLUE, Color3B(Color4B::BLUE));
    EXPECT_FLOAT_EQ(1.0f, Color4F(Color3B::YELLOW).g);
}

}

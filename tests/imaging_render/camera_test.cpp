// The render windows' camera: the examples of its projection, look-at and
// fit functions, and round trips between window and world over random
// cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isCamera.h"
#include "imaging/geometry/GeometryHelpers.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using isImageSDK::isCamera;

namespace {

class CameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::headlessDirector(); }
    void SetUp() override
    {
        camera = isCamera::create();
        ASSERT_NE(camera, nullptr);
        camera->retain();
    }
    void TearDown() override { camera->release(); }
    isCamera* camera = nullptr;
};

void expectVec(const Vec3& v, float x, float y, float z, float tol = 1e-4f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

TEST_F(CameraTest, StartsLookingAlongPlusZWithImageRowsDownwards)
{
    const auto& s = camera->getState();
    expectVec(s.position, 0, 0, -1);
    expectVec(s.focalPoint, 0, 0, 0);
    expectVec(s.viewUp, 0, -1, 0);
    expectVec(s.directionOfProjection, 0, 0, 1);
    expectVec(s.viewRight, 1, 0, 0);
    EXPECT_FLOAT_EQ(s.distance, 1);
    EXPECT_FLOAT_EQ(s.zoom, 1);
    EXPECT_TRUE(camera->changed);
    EXPECT_EQ(camera->getDepth(), 1);
    EXPECT_FALSE(camera->useLookAtView);
}

TEST_F(CameraTest, ProjectionExamples)
{
    ASSERT_TRUE(camera->setProjection(60, 200, 100, 1, 1000, Mat4::IDENTITY));
    // The box: x -100..100, y -50..50 (its corners go to the window's).
    const Mat4& p = camera->getProjectionMatrix();
    Vec3 corner(100, 50, 0);
    p.transformPoint(&corner);
    expectVec(corner, 1, 1, corner.z);

    Vec3 w;
    camera->worldToScreen(Vec3(0, 0, 0), w);
    expectVec(w, 100, 50, 0);
    Vec3 back;
    camera->screenToWorld(Vec3(100, 50, 0), back);
    expectVec(back, 0, 0, 0);

    camera->worldToScreen(Vec3(0, -10, 0), w);
    EXPECT_NEAR(w.y, 60, 1e-4);
    EXPECT_NEAR(w.x, 100, 1e-4);

    Mat4 extra;
    Mat4::createScale(0.5f, 0.25f, 1, &extra);
    camera->setProjection(60, 200, 100, 1, 1000, extra);
    camera->setZoom(2);
    EXPECT_FLOAT_EQ(camera->getState().zoom, 2);
    Vec3 doubled(200, 100, 0);
    camera->getProjectionMatrix().transformPoint(&doubled);
    expectVec(doubled, 1, 1, doubled.z);
    EXPECT_EQ(camera->getAdditionalProjection(), extra);
    EXPECT_EQ(camera->getViewProjectionMatrix(), extra * camera->getProjectionMatrix() * camera->getViewMatrix());
}

TEST_F(CameraTest, LookAtExamples)
{
    camera->lookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    expectVec(camera->getViewRight(), 1, 0, 0);
    expectVec(camera->getDirectionOfProjection(), 0, 0, 1);
    // An up vector not orthogonal to the line of sight stays as given.
    camera->lookAt(Vec3(0, 0, 0), Vec3(0, -2, 3));
    expectVec(camera->getViewUp(), 0, -2, 3, 0);
    expectVec(camera->getState().viewUp, 0, -2, 3, 0);
    expectVec(camera->getViewRight(), 1, 0, 0);
    // Moving the camera re-aims it at the same focal point.
    camera->lookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    camera->setPosition3D(Vec3(0, 0, 50));
    expectVec(camera->getDirectionOfProjection(), 0, 0, -1);
    expectVec(camera->getViewRight(), -1, 0, 0);
    EXPECT_FLOAT_EQ(camera->getState().distance, 50);
    // The node is placed by its look-at whatever rotation it holds.
    camera->setRotation3D(Vec3(10, 20, 30));
    Vec3 eye(0, 0, 0);
    camera->getNodeToParentTransform().transformPoint(&eye);
    expectVec(eye, 0, 0, 50);
}

TEST_F(CameraTest, FitAndFocalPlaneExamples)
{
    camera->setProjection(60, 200, 100, 1, 1000, Mat4::IDENTITY);
    // 100 x 50 in camera coordinates (view right +x, view up -y).
    const Vec3 box[4] = {Vec3(-50, -25, 5), Vec3(50, -25, 5), Vec3(50, 25, 5), Vec3(-50, 25, 5)};
    EXPECT_DOUBLE_EQ(camera->fitZoom(box), 0.5);
    const Vec3 wide[4] = {Vec3(-100, -10, 0), Vec3(100, -10, 0), Vec3(100, 10, 0), Vec3(-100, 10, 0)};
    EXPECT_DOUBLE_EQ(camera->fitZoom(wide), 1.0);  // x range 200 / width 200
    const Vec3 tall[4] = {Vec3(-10, -100, 0), Vec3(10, -100, 0), Vec3(10, 100, 0), Vec3(-10, 100, 0)};
    EXPECT_DOUBLE_EQ(camera->fitZoom(tall), 2.0);  // y range 200 / height 100
    const Vec3 thin[4] = {Vec3(-0.2f, -30, 0), Vec3(0.2f, -30, 0), Vec3(0.2f, 30, 0), Vec3(-0.2f, 30, 0)};
    EXPECT_DOUBLE_EQ(camera->fitZoom(thin), 1.0);
    camera->setProjection(60, 200, 100, 100, 5000, Mat4::IDENTITY);
    EXPECT_DOUBLE_EQ(camera->fitDistance(box), 2550.0);
    EXPECT_DOUBLE_EQ(camera->fitDistance(thin), 2550.0);

    camera->setPosition3D(Vec3(10, 20, -300));
    camera->lookAt(Vec3(10, 20, 30), Vec3(0, -1, 0));
    expectVec(camera->projectToFocalPlane(Vec3(40, -5, 30)), 40, -5, 30, 0);
    expectVec(camera->projectToFocalPlane(Vec3(40, -5, 99)), 40, -5, 30);
}

TEST_F(CameraTest, RayRunsFromTheNearToTheFarPlaneThroughThePixel)
{
    camera->setProjection(60, 200, 100, 1, 1000, Mat4::IDENTITY);
    Vec3 origin, direction;
    camera->screenToRay(150, 50, origin, direction);
    expectVec(origin, 50, 0, 0);
    expectVec(direction, 0, 0, 1);
}

TEST_F(CameraTest, ScreenToWorldUndoesWorldToScreenOverRandomCameras)
{
    std::mt19937 rng(32);
    std::uniform_real_distribution<float> u(-300, 300);
    std::uniform_real_distribution<float> zoom(0.1f, 10);
    int checked = 0;
    for (int c = 0; c < 50; ++c) {
        const Vec3 focal(u(rng), u(rng), u(rng));
        Vec3 offset(u(rng), u(rng), u(rng));
        if (offset.length() < 10)
            continue;
        offset.normalize();
        Vec3 up(u(rng), u(rng), u(rng));
        if (Vec3::cross(up, offset).length() < 1)
            continue;
        camera->setPosition3D(focal + offset * 2550);
        camera->lookAt(focal, up);
        camera->setProjection(60, 400, 300, 100, 5000, Mat4::IDENTITY);
        camera->setZoom(zoom(rng));
        for (int i = 0; i < 20; ++i) {
            // Points inside the depth range of the camera.
            const Vec3 p = focal + Vec3(u(rng), u(rng), u(rng));
            Vec3 s, back;
            camera->worldToScreen(p, s);
            camera->screenToWorld(s, back);
            EXPECT_NEAR(back.x, p.x, 1e-4 * std::max(1.f, std::fabs(p.x)));
            EXPECT_NEAR(back.y, p.y, 1e-4 * std::max(1.f, std::fabs(p.y)));
            EXPECT_NEAR(back.z, p.z, 1e-4 * std::max(1.f, std::fabs(p.z)));
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
}

// Random cameras of the render windows' kind (the focal point 2550 mm away,
// near 100, far 5000, zoom 0.1 to 10), each given to body.
template <typename Body>
int overRandomCameras(isCamera* camera, unsigned seed, Body&& body)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-300, 300);
    std::uniform_real_distribution<float> zoom(0.1f, 10);
    int cameras = 0;
    for (int c = 0; c < 60; ++c) {
        const Vec3 focal(u(rng), u(rng), u(rng));
        Vec3 offset(u(rng), u(rng), u(rng));
        Vec3 up(u(rng), u(rng), u(rng));
        if (offset.length() < 10 || Vec3::cross(up, offset).length() < 1)
            continue;
        offset.normalize();
        camera->setPosition3D(focal + offset * 2550);
        camera->lookAt(focal, up);
        camera->setProjection(60, 400, 300, 100, 5000, Mat4::IDENTITY);
        camera->setZoom(zoom(rng));
        body(focal, rng);
        ++cameras;
    }
    return cameras;
}

TEST_F(CameraTest, TheRoundTripInDoubleHoldsToATenThousandthOfAMillimetre)
{
    // Points anywhere in the depth range: a float window depth would
    // already be off by up to 1.5e-4 mm there.
    double worst = 0;
    const int cameras = overRandomCameras(camera, 41, [&](const Vec3& focal, std::mt19937& rng) {
        std::uniform_real_distribution<double> u(-300, 300);
        for (int i = 0; i < 20; ++i) {
            const double p[3] = {focal.x + u(rng), focal.y + u(rng), focal.z + u(rng)};
            double s[3], back[3];
            camera->worldToScreen(p, s);
            camera->screenToWorld(s, back);
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::fabs(back[k] - p[k]));
            // The float forms are the double ones rounded once. The point
            // is rounded to float through memory: GCC 12 at -O2 and above
            // drops the rounding in {float(a), float(b)} stored as doubles
            // (the two conversions vectorised together), which left this
            // reference unrounded in the Release build.
            volatile float rounded[3] = {float(p[0]), float(p[1]), float(p[2])};
            const Vec3 point(rounded[0], rounded[1], rounded[2]);
            Vec3 sf;
            camera->worldToScreen(point, sf);
            double sd[3];
            const double pf[3] = {point.x, point.y, point.z};
            camera->worldToScreen(pf, sd);
            EXPECT_EQ(sf, Vec3(float(sd[0]), float(sd[1]), float(sd[2])));
        }
    });
    EXPECT_GT(cameras, 40);
    EXPECT_LT(worst, 1e-4) << "mm";
}

TEST_F(CameraTest, ItsAnglesAndItsLookAtGiveTheSameMatrix)
{
    // The camera keeps its rotation as the angles of its look-at frame, so
    // that either form places it alike: the frame it is drawn with, and the
    // matrix its position and angles make as a sprite's do.
    const int cameras = overRandomCameras(camera, 43, [&](const Vec3&, std::mt19937&) {
        const Mat4 frame = camera->getNodeToParentTransform();
        Mat4 lookAt;
        isImageSDK::lookAtMatrix(camera->getPosition3D(), camera->getFocalPoint(), camera->getViewUp(), lookAt);
        const Vec3 angles = camera->getRotation3D();
        Mat4 fromAngles;
        isImageSDK::eulerToMatrix(camera->getPosition3D(), angles.x, angles.y, angles.z, fromAngles);
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(frame.m[k], lookAt.m[k], 1e-6f) << k;
            EXPECT_NEAR(fromAngles.m[k], frame.m[k], k >= 12 ? 1e-3f : 2e-6f) << k;
        }
    });
    EXPECT_GT(cameras, 40);
}

}  // namespace

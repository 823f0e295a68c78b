// The render-window base in a 1000 x 600 windowless view: projection into
// the rectangle, camera flags, the window's notifications, camera
// operations and visibility.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isNodeSprite.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using cocos2d::Mat4;
using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

class RenderWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        viewing::windowlessEngine();
    }
    void SetUp() override
    {
        scene = viewing::runNewScene(40);  // past the centre's first dispatch
    }
    void TearDown() override
    {
        NSUI::NSNotificationCenter::getInstance()->removeObserver(&counter);
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
    }
    // Counts deliveries of an id (to the window, or without addressee).
    struct Counter : cocos2d::Ref {
        std::vector<int> ids;
        struct Payload {
            cocos2d::Ref* object = nullptr;  // identity only
            int key = 0;
        };
        std::vector<Payload> payloads;
    } counter;
    void count(int id, cocos2d::Ref* filter)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &counter, filter,
            [this](cocos2d::Ref*, unsigned int got, NSUI::NSNotificationData* d) {
                counter.ids.push_back(int(got));
                Counter::Payload p;
                if (d) {
                    p.object = d->object;
                    p.key = d->key;
                }
                counter.payloads.push_back(p);
            },
            id);
    }
    int seen(int id) const { return int(std::count(counter.ids.begin(), counter.ids.end(), id)); }
    TestWindow* window(float x, float y, float w, float h)
    {
        auto* win = TestWindow::create();
        win->setPosition(Vec2(x, y));
        win->setContentSize(cocos2d::Size(w, h));
        scene->addChild(win);
        return win;
    }
    cocos2d::Scene* scene = nullptr;
};

void expectVec(const Vec3& v, const Vec3& e, float tol = 1e-3f)
{
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

TEST_F(RenderWindowTest, ProjectionSqueezesTheFullWindowIntoTheRectangle)
{
    TestWindow* win = window(100, 50, 400, 300);
    const Mat4 a = win->getMainCamera()->getAdditionalProjection();
    EXPECT_FLOAT_EQ(a.getElement(0, 0), 0.4f);
    EXPECT_FLOAT_EQ(a.getElement(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(a.getElement(2, 2), 1.0f);
    EXPECT_NEAR(a.getElement(0, 3), -0.4f, 1e-6);
    EXPECT_NEAR(a.getElement(1, 3), -1.0f / 3, 1e-6);
    EXPECT_EQ(a, win->getVisitCamera()->getAdditionalProjection());
    EXPECT_FLOAT_EQ(win->getMainCamera()->getViewportWidth(), 400);
    EXPECT_FLOAT_EQ(win->getMainCamera()->getNearPlane(), 100);
    EXPECT_FLOAT_EQ(win->getMainCamera()->getFarPlane(), 5000);
    // The scene's origin (the focal point; scene nodes are the window's
    // children) lands in the middle of the rectangle: NDC of the full
    // window.
    Vec3 origin(0, 0, 0);
    win->getNodeToWorldTransform().transformPoint(&origin);
    win->getMainCamera()->getViewProjectionMatrix().transformPoint(&origin);
    EXPECT_NEAR((origin.x + 1) / 2 * 1000, 300, 1e-3);
    EXPECT_NEAR((origin.y + 1) / 2 * 600, 200, 1e-3);
}

TEST_F(RenderWindowTest, WindowsEnteringInTurnGetCameraFlagsCountedUpFromTwo)
{
    TestWindow* a = window(0, 0, 100, 100);
    TestWindow* b = window(100, 0, 100, 100);
    EXPECT_EQ(a->getMainCamera()->getCameraFlag(), 2);
    EXPECT_EQ(a->getVisitCamera()->getCameraFlag(), 3);
    EXPECT_EQ(b->getMainCamera()->getCameraFlag(), 4);
    EXPECT_EQ(b->getVisitCamera()->getCameraFlag(), 5);
    EXPECT_EQ(a->getBackground()->getCameraFlags(), std::vector<unsigned short>{2});
    // Scene and visit nodes take the flags, children too.
    auto* node = cocos2d::Node::create();
    auto* child = cocos2d::Node::create();
    node->addChild(child);
    b->addSceneNode(node);
    EXPECT_EQ(child->getCameraFlags(), std::vector<unsigned short>{4});
    auto* visiting = cocos2d::Node::create();
    visiting->retain();  // the caller keeps visit nodes alive
    b->addVisitNode(visiting);
    EXPECT_EQ(visiting->getCameraFlags(), std::vector<unsigned short>{5});
    // Entering again keeps the flags.
    a->retain();
    a->removeFromParentAndCleanup(false);
    scene->addChild(a);
    a->release();
    EXPECT_EQ(a->getMainCamera()->getCameraFlag(), 2);
    // The visit node is a child only while the window is visited.
    EXPECT_EQ(visiting->getParent(), nullptr);
    testsupport::stepFrame();
    EXPECT_EQ(visiting->getParent(), nullptr);
    b->removeVisitNode(visiting);
    visiting->release();
}

TEST_F(RenderWindowTest, ResizeNotificationsAndTheProjectionOfThinWindows)
{
    count(NOTIFY_RENDER_WINDOW_RESIZED, nullptr);
    auto* win = TestWindow::create();
    win->setKey(77, nullptr);
    scene->addChild(win);
    for (cocos2d::Size thin : {cocos2d::Size(1, 300), cocos2d::Size(300, 1)}) {
        win->setContentSize(thin);
        testsupport::stepFrames(3);
        EXPECT_EQ(seen(NOTIFY_RENDER_WINDOW_RESIZED), 0);
        EXPECT_EQ(win->getMainCamera()->getAdditionalProjection(), Mat4::IDENTITY);
        EXPECT_FLOAT_EQ(win->getMainCamera()->getViewportWidth(), 1);
    }
    // A move of such a window posts 9129 itself.
    win->setPosition(Vec2(10, 10));
    testsupport::stepFrames(3);
    EXPECT_EQ(seen(NOTIFY_RENDER_WINDOW_RESIZED), 1);
    // Moved by its parent before its first real size: no projection.
    auto* parent = cocos2d::Node::create();
    scene->addChild(parent);
    win->retain();
    win->removeFromParentAndCleanup(false);
    parent->addChild(win);
    win->release();
    parent->setPosition(Vec2(40, 0));
    testsupport::stepFrames(2);
    EXPECT_EQ(win->getMainCamera()->getAdditionalProjection(), Mat4::IDENTITY);

    counter.ids.clear();
    counter.payloads.clear();
    win->setContentSize(cocos2d::Size(200, 100));
    testsupport::stepFrames(3);
    ASSERT_EQ(seen(NOTIFY_RENDER_WINDOW_RESIZED), 1);
    EXPECT_EQ(counter.payloads[0].object, win);
    EXPECT_EQ(counter.payloads[0].key, 77);
    const Mat4 before = win->getMainCamera()->getAdditionalProjection();
    EXPECT_NEAR(before.getElement(0, 3), 2 * 50.0f / 1000 - 1 + 0.2f, 1e-6);
    // Moved by its parent (same size): refreshed at its next visit.
    parent->setPosition(Vec2(140, 0));
    EXPECT_EQ(win->getMainCamera()->getAdditionalProjection(), before);
    testsupport::stepFrame();
    EXPECT_NEAR(win->getMainCamera()->getAdditionalProjection().getElement(0, 3), 2 * 150.0f / 1000 - 1 + 0.2f,
                1e-6);
    EXPECT_EQ(seen(NOTIFY_RENDER_WINDOW_RESIZED), 1);
    // Sized while at the origin (a grid's cells made before the grid joins
    // its panel), then moved by its parent: refreshed as well.
    parent->setPosition(Vec2::ZERO);
    win->setPosition(Vec2::ZERO);
    testsupport::stepFrame();
    win->setContentSize(cocos2d::Size(200, 100));
    testsupport::stepFrame();
    EXPECT_NEAR(win->getMainCamera()->getAdditionalProjection().getElement(0, 3), -1 + 0.2f, 1e-6);
    parent->setPosition(Vec2(304, 0));
    testsupport::stepFrame();
    EXPECT_NEAR(win->getMainCamera()->getAdditionalProjection().getElement(0, 3), 2 * 304.0f / 1000 - 1 + 0.2f,
                1e-6);
}

TEST_F(RenderWindowTest, DrawnEventOncePerFrameWhateverTheCamerasVisiting)
{
    TestWindow* a = window(0, 0, 300, 300);
    window(300, 0, 300, 300);
    count(NOTIFY_RENDER_WINDOW_EVENT_9113, a);
    testsupport::stepFrames(2);
    counter.ids.clear();
    for (int i = 0; i < 5; ++i) {
        testsupport::stepFrame();
        EXPECT_EQ(seen(NOTIFY_RENDER_WINDOW_EVENT_9113), i + 1);
    }
}

TEST_F(RenderWindowTest, CameraOperationsAndTheirMovedNotification)
{
    TestWindow* win = window(0, 0, 400, 300);
    count(NOTIFY_CROSSLINE_UPDATE, win);
    win->setCameraPosition(Vec3(0, 0, -2550));
    win->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    const isCameraState start = win->getCameraState();

    win->zoomBy(2);
    EXPECT_FLOAT_EQ(win->getMainCamera()->getZoom(), 0.5f);
    EXPECT_FLOAT_EQ(win->getVisitCamera()->getZoom(), 0.5f);
    EXPECT_FLOAT_EQ(win->getZoomFactor(), 2);
    win->setZoomFactor(4);
    EXPECT_FLOAT_EQ(win->getMainCamera()->getZoom(), 0.25f);
    win->zoomBy(1.25f);
    win->zoomBy(1.25f);
    // Three posts in one frame: one pending copy.
    testsupport::stepFrames(4);
    EXPECT_EQ(seen(NOTIFY_CROSSLINE_UPDATE), 1);
    counter.ids.clear();

    win->flipHorizontal();
    expectVec(win->getCameraState().position, Vec3(0, 0, 2550));
    expectVec(win->getCameraState().viewRight, Vec3(-1, 0, 0));
    win->flipHorizontal();
    expectVec(win->getCameraState().position, start.position);
    expectVec(win->getCameraState().viewRight, start.viewRight);
    testsupport::stepFrames(3);
    EXPECT_EQ(seen(NOTIFY_CROSSLINE_UPDATE), 1);
    counter.ids.clear();

    win->flipVertical();
    expectVec(win->getCameraState().viewUp, Vec3(0, 1, 0));
    expectVec(win->getCameraState().viewRight, Vec3(1, 0, 0));
    win->flipVertical();
    expectVec(win->getCameraState().position, start.position);

    // Orbit: about the view-up through the focal point, same distance.
    win->orbit(float(M_PI / 2));
    const isCameraState o = win->getCameraState();
    EXPECT_NEAR(o.distance, 2550, 1e-2);
    EXPECT_NEAR(o.directionOfProjection.dot(start.directionOfProjection), 0, 1e-5);
    EXPECT_NEAR(o.directionOfProjection.dot(start.viewUp), 0, 1e-5);
    expectVec(o.focalPoint, start.focalPoint);
    expectVec(o.viewUp, start.viewUp);
    win->orbit(float(-M_PI / 2));
    expectVec(win->getCameraState().position, start.position, 0.05f);
    // Roll: the view-up turns about the line of sight.
    win->roll(float(M_PI / 2));
    const isCameraState r = win->getCameraState();
    EXPECT_NEAR(r.viewUp.dot(start.viewUp), 0, 1e-5);
    EXPECT_NEAR(r.viewUp.dot(r.directionOfProjection), 0, 1e-5);
    expectVec(r.position, start.position, 0.05f);
    win->roll(float(-M_PI / 2));
    expectVec(win->getCameraState().viewUp, start.viewUp);

    // centerOn: the point's projection becomes the focal point; zoom and
    // orientation stay.
    win->centerOn(Vec3(30, -20, 500));
    expectVec(win->getCameraState().focalPoint, Vec3(30, -20, 0));
    expectVec(win->getCameraState().directionOfProjection, start.directionOfProjection);
    EXPECT_NEAR(win->getCameraState().distance, 2550, 1e-2);
    testsupport::stepFrames(3);
    EXPECT_EQ(seen(NOTIFY_CROSSLINE_UPDATE), 1);
    counter.ids.clear();

    // pan on the base: no plane, nothing changes, nothing posted.
    const isCameraState before = win->getCameraState();
    win->pan(40, 30);
    testsupport::stepFrames(3);
    EXPECT_EQ(seen(NOTIFY_CROSSLINE_UPDATE), 0);
    expectVec(win->getCameraState().position, before.position, 0);
    expectVec(win->getCameraState().focalPoint, before.focalPoint, 0);
}

TEST_F(RenderWindowTest, HiddenSceneKeepsTheNodeAndMovesTheBackgroundToTheFront)
{
    TestWindow* win = window(0, 0, 400, 300);
    auto* bg = win->getBackground();
    ASSERT_NE(bg, nullptr);
    win->updateBackground();
    const Mat4 far = bg->getMatrix();
    win->setVisible(false);
    EXPECT_TRUE(win->isVisible());
    EXPECT_FALSE(win->isSceneShown());
    const Mat4 front = bg->getMatrix();
    // Depth 0.999 of 100..5000 lies behind the focal point, 0.001 before
    // it: along the direction of projection the background came forward.
    const Vec3 dop = win->getCameraState().directionOfProjection;
    const float farDepth = Vec3(far.m[12], far.m[13], far.m[14]).dot(dop);
    const float frontDepth = Vec3(front.m[12], front.m[13], front.m[14]).dot(dop);
    EXPECT_GT(farDepth - frontDepth, 4000);
    win->setVisible(false);
    EXPECT_EQ(bg->getMatrix(), front);
    win->setVisible(true);
    EXPECT_TRUE(win->isSceneShown());
    EXPECT_EQ(bg->getMatrix(), far);
    // The window still counts as visible for input and drawing.
    EXPECT_TRUE(win->isVisible());
}

TEST_F(RenderWindowTest, PickingRayRunsAlongTheLineOfSight)
{
    TestWindow* win = window(100, 50, 400, 300);
    Vec3 origin, direction;
    win->windowToRay(Vec2(300, 200), origin, direction);  // the middle
    expectVec(direction, win->getCameraState().directionOfProjection);
    EXPECT_NEAR(origin.x, 0, 1e-3);
    EXPECT_NEAR(origin.y, 0, 1e-3);
    Vec3 none;
    EXPECT_FALSE(win->windowToPlane(Vec2(1, 1), none));
    // worldToWindow is in the window's own pixels.
    const Vec2 w = win->worldToWindow(Vec3(10, -20, 0));
    EXPECT_NEAR(w.x, 210, 1e-3);
    EXPECT_NEAR(w.y, 170, 1e-3);
}

}  // namespace

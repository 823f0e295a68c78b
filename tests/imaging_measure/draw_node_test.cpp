// The measurement draw node in an offscreen window (run under xvfb-run):
// lines of a fixed pixel width and dots of a fixed pixel size at any zoom,
// stippled lines, and the reuse of its vertex arrays.
#include <gtest/gtest.h>

#include <cmath>

#include "cocos2d.h"
#include "draw_scene.h"
#include "imaging/measure/isDrawNode.h"

using namespace cocos2d;
using isImageSDK::isDrawNode;

namespace {

using measuretest::H;
using measuretest::W;

struct View {
    Scene* scene;
    measuretest::CameraPass* pass;
    float zoom, left, bottom;
    // World point of a window pixel position.
    Vec3 world(float px, float py) const { return Vec3(left + px / zoom, bottom + py / zoom, 0); }
};

View openView(float zoom, float left = -37.5f, float bottom = 12.25f)
{
    Scene* scene = Scene::create();
    auto* pass = measuretest::CameraPass::create(measuretest::zoomedCamera(W, H, zoom, left, bottom));
    scene->addChild(pass);
    measuretest::runScene(scene);
    return View{scene, pass, zoom, left, bottom};
}

isDrawNode* addNode(View& v)
{
    isDrawNode* n = isDrawNode::create();
    EXPECT_NE(n, nullptr);
    EXPECT_EQ(n->getCameraMask(), 0) << "the default camera must not draw it";
    v.pass->addChild(n);
    n->setCameraMask(uint16_t(CameraFlag::USER1));
    return n;
}

float distanceToSegment(float x, float y, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    float t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = std::max(0.0f, std::min(1.0f, t));
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

const Color4F kGreen(0, 1, 0, 1);

bool near(const Vec3& a, const Vec3& b, float eps)
{
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

TEST(DrawNodeTest, LinesStayFourPixelsWideAtAnyZoom)
{
    for (float zoom : {0.25f, 1.0f, 4.0f}) {
        SCOPED_TRACE(zoom);
        View v = openView(zoom);
        isDrawNode* n = addNode(v);
        ASSERT_EQ(n->getLineWidth(), 4);
        // A horizontal line on pixel row boundary 300 and a diagonal one.
        n->drawLine(v.world(200, 300), v.world(700, 300), kGreen);
        const float ax = 150.5f, ay = 60.5f, bx = 800.5f, by = 240.5f;
        n->drawLine(v.world(ax, ay), v.world(bx, by), kGreen);
        measuretest::Frame f =
            measuretest::drawAndRead(zoom < 1 ? "line_zoom_0_25" : zoom > 1 ? "line_zoom_4" : "line_zoom_1");
        ASSERT_EQ(f.width, W);

        for (int x : {210, 450, 690}) {
            int lit = 0;
            for (int y = 280; y < 320; ++y)
                lit += f.lit(x, y);
            EXPECT_EQ(lit, 4) << "column " << x;
            EXPECT_TRUE(f.lit(x, 298) && f.lit(x, 301)) << "rows 298..301 around the line";
        }
        EXPECT_FALSE(f.lit(190, 300)) << "nothing before the start";
        EXPECT_FALSE(f.lit(712, 300)) << "nothing after the end";

        // Along the diagonal: green; anywhere lit: within 3 pixels of a line.
        int missed = 0;
        for (int i = 2; i <= 98; ++i) {
            const float t = float(i) / 100;
            const unsigned char* p = f.at(int(ax + t * (bx - ax)), int(ay + t * (by - ay)));
            missed += !(p[1] > 200 && p[0] < 60 && p[2] < 60);
        }
        EXPECT_EQ(missed, 0);
        int stray = 0, litCount = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!f.lit(x, y))
                    continue;
                ++litCount;
                const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                const float d = std::min(distanceToSegment(cx, cy, ax, ay, bx, by),
                                         distanceToSegment(cx, cy, 200, 300, 700, 300));
                stray += d > 3;
            }
        EXPECT_EQ(stray, 0);
        // Two 4-pixel lines of about 500 and 650 pixels' extent.
        EXPECT_GT(litCount, 4 * (500 + 640));
        EXPECT_LT(litCount, 4 * (510 + 660));
    }
}

TEST(DrawNodeTest, DotsKeepTheirPixelSizeAtAnyZoom)
{
    for (float zoom : {0.25f, 4.0f}) {
        SCOPED_TRACE(zoom);
        View v = openView(zoom);
        isDrawNode* n = addNode(v);
        n->drawDot(v.world(480, 320), 10, Color4F(1, 0, 0, 1));
        n->drawDot(v.world(100, 100), 10, Color4F(1, 0, 0, 1));
        measuretest::Frame f = measuretest::drawAndRead(zoom < 1 ? "dots_zoom_0_25" : "dots_zoom_4");
        ASSERT_EQ(f.width, W);
        for (auto c : {std::make_pair(480, 320), std::make_pair(100, 100)}) {
            int row = 0, column = 0;
            for (int d = -20; d < 20; ++d) {
                row += f.lit(c.first + d, c.second);
                column += f.lit(c.first, c.second + d);
            }
            EXPECT_EQ(row, 10);
            EXPECT_EQ(column, 10);
            const unsigned char* p = f.at(c.first, c.second);
            EXPECT_TRUE(p[0] > 240 && p[1] < 20 && p[2] < 20) << "red dot";
        }
    }
}

TEST(DrawNodeTest, StippledLinesAreDashedAndTheNextNodeIsSolid)
{
    View v = openView(1);
    isDrawNode* dashed = addNode(v);
    dashed->setStippled(true);
    dashed->drawLine(v.world(100, 200), v.world(860, 200), kGreen);
    isDrawNode* solid = addNode(v);
    solid->drawLine(v.world(100, 400), v.world(860, 400), kGreen);
    measuretest::Frame f = measuretest::drawAndRead("stipple");
    ASSERT_EQ(f.width, W);
    int dashedLit = 0, solidLit = 0, runs = 0;
    bool previous = false;
    for (int x = 120; x < 840; ++x) {
        const bool on = f.lit(x, 200);
        dashedLit += on;
        runs += on && !previous;
        previous = on;
        solidLit += f.lit(x, 400);
    }
    EXPECT_EQ(solidLit, 720) << "stipple left switched on for the next node";
    EXPECT_GT(dashedLit, 720 * 35 / 100);
    EXPECT_LT(dashedLit, 720 * 65 / 100);
    EXPECT_GT(runs, 100) << "short dashes, not one gap";

    // Switched off again, the same node draws solid.
    dashed->setStippled(false);
    f = measuretest::drawAndRead("stipple_off");
    int lit = 0;
    for (int x = 120; x < 840; ++x)
        lit += f.lit(x, 200);
    EXPECT_EQ(lit, 720);
}

size_t customCommands()
{
    size_t n = 0;
    for (const auto& r : Director::getInstance()->getRenderer()->getRecords())
        n += r.type == RenderCommand::Type::CUSTOM_COMMAND;
    return n;
}

TEST(DrawNodeTest, CommandsOnlyForWhatThereIsToDraw)
{
    View v = openView(1);
    isDrawNode* n = addNode(v);
    Director::getInstance()->stepFrames(1);
    EXPECT_EQ(customCommands(), 0u);
    n->drawLine(Vec3(0, 0, 0), Vec3(10, 10, 0), kGreen);
    Director::getInstance()->stepFrames(1);
    EXPECT_EQ(customCommands(), 1u);
    n->drawDot(Vec3(0, 0, 0), 10, kGreen);
    Director::getInstance()->stepFrames(1);
    EXPECT_EQ(customCommands(), 2u);
    Renderer* renderer = Director::getInstance()->getRenderer();
    EXPECT_EQ(renderer->getDrawnBatches(), 2u) << "one draw call per batch";
    EXPECT_EQ(renderer->getDrawnVertices(), 3u);
    n->clear();
    Director::getInstance()->stepFrames(1);
    EXPECT_EQ(customCommands(), 0u);
}

TEST(DrawNodeTest, CirclesAreFiftySegmentsClosedOnThemselves)
{
    isDrawNode* n = isDrawNode::create();
    const Vec3 c(3, -4, 7);
    n->drawCircle(c, Vec3(1, 0, 0), Vec3(0, 1, 0), 0, 0.3f, 1, 1, kGreen);
    ASSERT_EQ(n->getLineVertexCount(), 102);
    for (int i = 0; i < 102; ++i)
        EXPECT_EQ(n->getLineVertices()[i].position, c) << i;

    n->clear();
    // An ellipse in the y-z plane: x axis along z scaled by 2.
    n->drawCircle(c, Vec3(0, 0, 1), Vec3(0, 1, 0), 5, 0, 2, 1, Color4F(1, 0, 0, 1));
    ASSERT_EQ(n->getLineVertexCount(), 102);
    const isDrawNode::Vertex* v = n->getLineVertices();
    EXPECT_TRUE(near(v[0].position, Vec3(3, -4, 17), 1e-4f));
    // Point 25 lies half way round, point 50 back at the start.
    EXPECT_TRUE(near(v[50].position, Vec3(3, -4, -3), 1e-3f));
    EXPECT_TRUE(near(v[100].position, Vec3(3, -4, 17), 1e-3f));
    EXPECT_EQ(v[101].position, v[0].position) << "closed back to the first point";
    for (int i = 1; i + 1 < 101; i += 2)
        EXPECT_EQ(v[i].position, v[i + 1].position) << "a chain of segments at " << i;
    EXPECT_EQ(v[7].color.r, 255);
    EXPECT_EQ(v[7].color.g, 0);
    EXPECT_EQ(v[7].color.a, 255);
}

TEST(DrawNodeTest, ClearKeepsCapacityAndTheNextDrawingAllocatesNothing)
{
    isDrawNode* n = isDrawNode::create();
    EXPECT_EQ(n->getLineVertexCapacity(), 256);
    EXPECT_EQ(n->getDotCapacity(), 64);
    for (int i = 0; i < 1000; ++i)
        n->drawLine(Vec3(float(i), 0, 0), Vec3(float(i), 1, 0), kGreen);
    ASSERT_EQ(n->getLineVertexCount(), 2000);
    EXPECT_EQ(n->getLineVertexCapacity(), 2048) << "doubling from 256";
    EXPECT_EQ(n->getLineVertices()[1999].position, Vec3(999, 1, 0));
    n->setLineWidth(9);
    const isDrawNode::Vertex* memory = n->getLineVertices();
    n->clear();
    EXPECT_EQ(n->getLineVertexCount(), 0);
    EXPECT_EQ(n->getLineWidth(), 4);
    EXPECT_EQ(n->getLineVertexCapacity(), 2048);
    for (int i = 0; i < 10; ++i)
        n->drawLine(Vec3(), Vec3(1, 1, 1), kGreen);
    EXPECT_EQ(n->getLineVertices(), memory);
    EXPECT_EQ(n->getLineVertexCapacity(), 2048);
    EXPECT_EQ(n->getLineVertexCount(), 20);

    // A closed outline larger than the free room grows by what it needs.
    std::vector<Vec3> points(3000, Vec3(1, 2, 3));
    n->drawPoly(points.data(), int(points.size()), kGreen);
    EXPECT_EQ(n->getLineVertexCount(), 6020);
    EXPECT_EQ(n->getLineVertexCapacity(), 2048 + 6000);

    for (int i = 0; i < 65; ++i)
        n->drawDot(Vec3(), 10, kGreen);
    EXPECT_EQ(n->getDotCapacity(), 128);
    EXPECT_EQ(n->getDots()[64].u, 10);
}

}  // namespace

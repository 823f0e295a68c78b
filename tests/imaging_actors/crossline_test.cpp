// The cross-line actor and its line node in a windowless view (commands are
// recorded, not drawn): plane payloads, the rebuild on the frame tick, the
// gap around the cursor point, the colours by orientation, the timed
// hiding, and the focus-frame notifications.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "actor_window_fixture.h"
#include "headless_director.h"
#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isNodeLine.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using cocos2d::Color4B;
using cocos2d::Color4F;
using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

class CrossLineTest : public ActorWindowTest {
protected:
    void SetUp() override
    {
        ActorWindowTest::SetUp();
        actor = isActorCrossLine::create();
        actor->retain();
    }
    void TearDown() override
    {
        NSUI::NSNotificationCenter::getInstance()->removeObserver(&listener);
        actor->cleanup();
        actor->release();
        ActorWindowTest::TearDown();
    }
    // The plane of an axial view: directions x and y, normal z.
    static std::string planeText(const Vec3& point, const Vec3& a = Vec3(1, 0, 0), const Vec3& b = Vec3(0, 1, 0))
    {
        std::string text;
        auto put = [&text](const char* key, float v) {
            char s[32];
            std::snprintf(s, sizeof s, "%.6f", double(v));
            NSUI::UIJson::setJsonValue(text, key, s);
        };
        put("nx1", a.x), put("nx2", a.y), put("nx3", a.z);
        put("ny1", b.x), put("ny2", b.y), put("ny3", b.z);
        put("nz1", 0), put("nz2", 0), put("nz3", 1);
        put("x", point.x), put("y", point.y), put("z", point.z);
        return text;
    }
    void sendPlane(const std::string& text)
    {
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CROSSLINE_MOUSE_POS, text, window,
                                                              true);
        testsupport::stepFrames(2);
    }
    static Vec3 position(const isNodeLine::Vertex& v) { return Vec3(v.position[0], v.position[1], v.position[2]); }
    static Color4B colour(const isNodeLine::Vertex& v)
    {
        return Color4B(v.colour[0], v.colour[1], v.colour[2], v.colour[3]);
    }

    struct Listener : cocos2d::Ref {
        std::vector<int> ids;
        std::vector<std::string> texts;
    } listener;
    void listen(int id, cocos2d::Ref* filter)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &listener, filter,
            [this](cocos2d::Ref*, unsigned int got, NSUI::NSNotificationData* d) {
                listener.ids.push_back(int(got));
                listener.texts.push_back(d ? d->text : std::string());
            },
            id);
    }

    isActorCrossLine* actor = nullptr;
};

TEST_F(CrossLineTest, PlaneFromTheWindowRebuildsTheLinesAtTheNextFrame)
{
    actor->setInput(window);
    actor->setLineVisible(true);
    ASSERT_NE(actor->getLineNode(), nullptr);
    EXPECT_EQ(actor->getLineNode()->getLineWidth(), 4);
    window->setZoom(1);
    sendPlane(planeText(Vec3(5, 7, 3)));
    EXPECT_FALSE(actor->isDirty());  // the frame tick redrew
    const auto& v = actor->getLineNode()->getVertices();
    ASSERT_EQ(v.size(), 8u);
    // a, -a, b, -b, each leaving 30 pixels (30 world units at zoom 1).
    const Vec3 p(5, 7, 3);
    const Vec3 expected[8] = {p + Vec3(30, 0, 0),    p + Vec3(10000, 0, 0), p - Vec3(30, 0, 0),
                              p - Vec3(10000, 0, 0), p + Vec3(0, 30, 0),    p + Vec3(0, 10000, 0),
                              p - Vec3(0, 30, 0),    p - Vec3(0, 10000, 0)};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(position(v[i]).distance(expected[i]), 0, 1e-2);
    }
    EXPECT_TRUE(actor->getLineNode()->isVisible());
    // Another window's plane is not this actor's.
    TestWindow* other = TestWindow::create();
    scene->addChild(other);
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CROSSLINE_MOUSE_POS,
                                                          planeText(Vec3(50, 50, 50)), other, true);
    testsupport::stepFrames(2);
    EXPECT_NEAR(actor->getPlane().m[12], 5, 1e-6);
}

TEST_F(CrossLineTest, GapIsThirtyPixelsInWorldUnitsButAtLeastTwo)
{
    actor->setInput(window);
    actor->setLineVisible(true);
    struct Case {
        float zoom;
        float gap;
    };
    for (const Case& c : {Case{1, 30}, Case{2, 60}, Case{0.01f, 2}, Case{0.1f, 3}}) {
        SCOPED_TRACE(c.zoom);
        window->setZoom(c.zoom);
        actor->setLineVisible(true);
        sendPlane(planeText(Vec3(0, 0, 0)));
        const auto& v = actor->getLineNode()->getVertices();
        ASSERT_EQ(v.size(), 8u);
        EXPECT_NEAR(position(v[0]).x, c.gap, 1e-3);
        EXPECT_NEAR(position(v[2]).x, -c.gap, 1e-3);
    }
}

TEST_F(CrossLineTest, ColoursAreThoseOfTheOtherTwoOrientations)
{
    actor->setInput(window);
    actor->setLineVisible(true);
    struct Case {
        int index;
        Color4F first, second;
    };
    const Case cases[] = {{0, Color4F::BLUE, Color4F::ORANGE},
                          {1, Color4F::BLUE, Color4F::MAGENTA},
                          {2, Color4F::ORANGE, Color4F::MAGENTA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        actor->setColourIndex(c.index);
        actor->setLineVisible(true);
        sendPlane(planeText(Vec3(1, 1, 1)));
        const auto& v = actor->getLineNode()->getVertices();
        ASSERT_EQ(v.size(), 8u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(colour(v[i]), Color4B(c.first));
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(colour(v[i]), Color4B(c.second));
    }
}

TEST_F(CrossLineTest, LinesGoHalfASecondAfterTheRebuild)
{
    actor->setInput(window);
    actor->setLineVisible(true);
    sendPlane(planeText(Vec3(0, 0, 0)));
    ASSERT_TRUE(actor->getLineNode()->isVisible());
    testsupport::stepFrames(24);  // 26 frames of 1/60 s since the rebuild
    EXPECT_TRUE(actor->isLineVisible());
    EXPECT_TRUE(actor->getLineNode()->isVisible());
    testsupport::stepFrames(12);
    EXPECT_FALSE(actor->isLineVisible());
    EXPECT_FALSE(actor->getLineNode()->isVisible());
    // Further ticks draw nothing until the lines are wanted again.
    sendPlane(planeText(Vec3(0, 0, 0)));
    EXPECT_FALSE(actor->getLineNode()->isVisible());
}

TEST_F(CrossLineTest, RedrawNeedsAWindowAndVisibleLines)
{
    // No window: the dirty flag stays.
    actor->setDirty();
    actor->redraw();
    EXPECT_TRUE(actor->isDirty());
    // A window but no wanted lines: cleared, nothing built.
    actor->setInput(window);
    actor->setLineVisible(false);
    actor->setDirty();
    actor->redraw();
    EXPECT_FALSE(actor->isDirty());
    EXPECT_TRUE(actor->getLineNode()->getVertices().empty());
    // Missing keys read 0: the point falls back to the origin.
    actor->setLineVisible(true);
    sendPlane("{\"nx1\":\"1.000000\"}");
    const auto& v = actor->getLineNode()->getVertices();
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(position(v[4]), Vec3::ZERO);  // b is (0, 0, 0)
}

TEST_F(CrossLineTest, LineNodeWithoutVerticesQueuesNothing)
{
    auto* renderer = cocos2d::Director::getInstance()->getRenderer();
    isNodeLine* node = isNodeLine::create();
    renderer->clear();
    node->draw(renderer, cocos2d::Mat4::IDENTITY, 0);
    renderer->render();
    EXPECT_TRUE(renderer->getRecords().empty());
    node->addLine(Vec3(0, 0, 0), Vec3(1, 1, 1), Color4F::RED);
    renderer->clear();
    node->draw(renderer, cocos2d::Mat4::IDENTITY, 0);
    renderer->render();
    ASSERT_EQ(renderer->getRecords().size(), 1u);
    EXPECT_EQ(renderer->getRecords()[0].type, cocos2d::RenderCommand::Type::CUSTOM_COMMAND);
    // The engine's default camera does not draw it.
    for (unsigned short flag : node->getCameraFlags())
        EXPECT_NE(flag, 1);
}

TEST_F(CrossLineTest, FocusFrameIsAnnouncedWithPlaceSizeAndColour)
{
    listen(NOTIFY_IMAGE_BOX, nullptr);
    actor->setInput(window);
    actor->setColourIndex(1);
    actor->showFocusFrame(1);
    actor->setColourIndex(2);
    actor->showFocusFrame(0);
    testsupport::stepFrames(2);
    ASSERT_EQ(listener.texts.size(), 2u);
    EXPECT_EQ(listener.texts[0],
              "{\"width\":\"300.000000\",\"height\":\"200.000000\",\"x\":\"10.000000\",\"y\":\"20.000000\","
              "\"r\":\"1.000000\",\"g\":\"0.500000\",\"b\":\"0.000000\",\"f\":\"1\"}");
    EXPECT_EQ(NSUI::UIJson::getJsonValue(listener.texts[1], "b"), "1.000000");
    EXPECT_EQ(NSUI::UIJson::getJsonValue(listener.texts[1], "r"), "0.000000");
    EXPECT_EQ(NSUI::UIJson::getJsonValue(listener.texts[1], "f"), "0");
}

TEST_F(CrossLineTest, HideFocusFrameReachesOnlyUnaddressedObserversUntilKept)
{
    listen(NOTIFY_IMAGE_BOX_HIDE, nullptr);
    listen(NOTIFY_IMAGE_BOX_HIDE, window);
    actor->setInput(window);
    actor->hideFocusFrame();
    testsupport::stepFrames(2);
    EXPECT_EQ(listener.ids.size(), 1u);
    actor->setKeepFocusFrame();
    actor->hideFocusFrame();
    testsupport::stepFrames(2);
    EXPECT_EQ(listener.ids.size(), 1u);
}

}  // namespace

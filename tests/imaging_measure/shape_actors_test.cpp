// Measurement actors in a render window of an offscreen view (run under
// xvfb-run): value texts and their places, numbers after a drag, label
// placement and editing, drawing stages of angles and polygons, selection
// colours and statistics requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../imaging/notification_probe.h"
#include "cocos2d.h"
#include "draw_scene.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/measure/isEditMsg.h"
#include "viewing_support.h"

using namespace cocos2d;
using namespace isImageSDK;
using imagingtest::NotificationProbe;

namespace {

using measuretest::H;
using measuretest::W;

class ShapeActorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device::setDPIOverride(96);
        scene = Scene::create();
        measuretest::runScene(scene);
        makeWindow();
    }
    // A 600 x 400 window looking at the z = 0 plane from below, 1 mm per
    // pixel.
    void makeWindow()
    {
        window = viewing::TestWindow::create();
        window->setPosition(Vec2(0, 0));
        window->setContentSize(Size(600, 400));
        scene->addChild(window);
        window->setCameraPosition(Vec3(0, 0, -500));
        window->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
        Director::getInstance()->stepFrames(1);
    }
    void TearDown() override
    {
        for (isActorROIBase* a : actors) {
            a->detachNodes();
            a->release();
        }
        drain();
        Device::setDPIOverride(0);
    }

    template <class A>
    A* attach(A* actor, ROIData* record, int number = 1)
    {
        actor->retain();
        actors.push_back(actor);
        record->key = 77;
        actor->setROIData(record);
        actor->setNumber(number);
        actor->setInput(window);
        return actor;
    }
    Vec3 screen(const Vec3& world) const
    {
        Vec3 out;
        window->getMainCamera()->worldToScreen(world, out);
        return out;
    }
    // The world point on z = 0 under window point (x, y).
    Vec3 world(float x, float y) const
    {
        Vec3 out;
        window->getMainCamera()->screenToWorld(Vec3(x, y, screen(Vec3()).z), out);
        out.z = 0;
        return out;
    }
    static void drain()
    {
        for (int i = 0; i < 8; ++i)
            NotificationProbe::centre()->dispatchNotifications(0);
    }
    static void send(EventTouch::EventCode code, Touch& touch)
    {
        EventTouch event;
        event.setEventCode(code);
        event.setTouches({&touch});
        Director::getInstance()->getEventDispatcher()->dispatchEvent(&event);
    }
    // A touch on the text moved by offset (none: a tap) and lifted.
    static void touchText(isNodeText* text, Vec2 offset)
    {
        const Size s = text->getContentSize();
        const Vec2 at = text->convertToWorldSpace(Vec2(s.width / 2, s.height / 2));
        Touch touch;
        touch.setTouchInfo(0, at.x, at.y);
        send(EventTouch::EventCode::BEGAN, touch);
        if (offset != Vec2::ZERO) {
            touch.setTouchInfo(0, at.x + offset.x, at.y + offset.y);
            send(EventTouch::EventCode::MOVED, touch);
        }
        send(EventTouch::EventCode::ENDED, touch);
    }

    Scene* scene = nullptr;
    viewing::TestWindow* window = nullptr;
    std::vector<isActorROIBase*> actors;
};

TEST_F(ShapeActorsTest, CameraShowsOneMillimetrePerPixel)
{
    const Vec3 a = screen(Vec3(0, 0, 0)), b = screen(Vec3(10, 0, 0)), c = screen(Vec3(0, 10, 0));
    ASSERT_NEAR(std::fabs(b.x - a.x), 10, 1e-3);
    ASSERT_NEAR(std::fabs(c.y - a.y), 10, 1e-3);
}

TEST_F(ShapeActorsTest, LineTextsAndTheirPlace)
{
    ROILine* record = ROILine::create();
    isActorROILine* line = attach(isActorROILine::create(), record);
    line->redraw();
    ASSERT_NE(line->getValueText(), nullptr);
    EXPECT_EQ(line->getValueText()->getString(), "0.0mm");
    EXPECT_EQ(line->getDrawNode()->getLineVertexCount(), 2);
    EXPECT_EQ(line->getDrawNode()->getDotCount(), 0) << "no handles without a selection";

    line->selectHandle(1);
    line->moveHandle(Vec3(12.34f, 0, 0));
    line->redraw();
    EXPECT_EQ(line->getValueText()->getString(), "12.3mm");
    EXPECT_EQ(line->getDrawNode()->getDotCount(), 2);
    EXPECT_FALSE(line->isModified());
    // Min x, max y of the two ends, 2 mm (7 pixels at 96 DPI) higher.
    const Vec3 s0 = screen(Vec3()), s1 = screen(Vec3(12.34f, 0, 0));
    EXPECT_EQ(line->getValueText()->getPosition(), Vec2(std::min(s0.x, s1.x), std::max(s0.y, s1.y) + 7));
    EXPECT_EQ(line->getNumberText(), nullptr) << "no number before the text is dragged";
    // Nothing to do unless modified.
    line->getValueText()->setString("x");
    line->redraw();
    EXPECT_EQ(line->getValueText()->getString(), "x");
}

// The texts sit in window pixels, the shapes in the world: when the camera
// moves (a pan, a zoom, a flip, a resized window) the next frame's redraw
// puts every text back at its shape, and asks for no statistics again.
TEST_F(ShapeActorsTest, TextsFollowTheirShapesWhenTheCameraMoves)
{
    const struct Move {
        const char* name;
        std::function<void(viewing::TestWindow*)> apply;
    } moves[] = {
        {"pan", [](viewing::TestWindow* w) { w->pan(40, -25); }},
        {"zoom", [](viewing::TestWindow* w) { w->zoomBy(2); }},
        {"flip", [](viewing::TestWindow* w) { w->flipHorizontal(); }},
        {"resize", [](viewing::TestWindow* w) { w->setContentSize(Size(500, 300)); }},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        NotificationProbe requests(NOTIFY_ROI_STATISTICS, window);
        ROILine* lineRecord = ROILine::create();
        lineRecord->setPoint(0, Vec3(10, 20, 0));
        lineRecord->setPoint(1, Vec3(60, 40, 0));
        ROICircle* circleRecord = ROICircle::create();
        circleRecord->setPoint(0, Vec3(100, 100, 0));
        circleRecord->setPoint(1, Vec3(110, 100, 0));
        isActorROILine* line = attach(isActorROILine::create(), lineRecord, 1);
        isActorROICircle* circle = attach(isActorROICircle::create(), circleRecord, 2);
        line->redraw();
        circle->redraw();
        requests.drain();
        const int asked = requests.count;
        ASSERT_EQ(asked, 1) << "the circle asks once";

        move.apply(window);
        Director::getInstance()->stepFrames(1);
        line->redraw();  // as each frame does
        circle->redraw();
        requests.drain();
        const Vec3 a = screen(lineRecord->getPoint(0)), b = screen(lineRecord->getPoint(1));
        EXPECT_EQ(line->getValueText()->getPosition(), Vec2(std::min(a.x, b.x), std::max(a.y, b.y) + 7));
        const Vec3 c = screen(circleRecord->center), e = screen(circleRecord->edge);
        const float r = Vec2(c.x, c.y).distance(Vec2(e.x, e.y));
        EXPECT_EQ(circle->getValueText()->getPosition(), Vec2(c.x - r, c.y + r + 7));
        EXPECT_EQ(requests.count, asked) << "the values are the same: nothing is asked again";
        EXPECT_FALSE(line->isModified());

        // Nothing moved since: nothing is done.
        line->getValueText()->setString("x");
        line->redraw();
        EXPECT_EQ(line->getValueText()->getString(), "x");
        makeWindow();  // the next move starts from the first camera
    }
}

TEST_F(ShapeActorsTest, AngleStagesAndText)
{
    ROIAngle* record = ROIAngle::create();
    isActorROIAngle* angle = attach(isActorROIAngle::create(), record);
    EXPECT_FALSE(angle->isFinished());
    angle->selectHandle(1);
    angle->moveHandle(Vec3(0.05f, 0, 0));
    angle->endDrag();
    EXPECT_EQ(angle->getSelectedHandle(), 1) << "an arm of 0.05 keeps the first stage";
    angle->redraw();
    EXPECT_EQ(angle->getValueText(), nullptr) << "no text before both arms are long enough";

    angle->moveHandle(Vec3(20, 0, 0));
    angle->endDrag();
    EXPECT_EQ(angle->getSelectedHandle(), 2);
    angle->moveHandle(Vec3(0, 30, 0));
    angle->endDrag();
    EXPECT_TRUE(angle->isFinished());
    angle->redraw();
    ASSERT_NE(angle->getValueText(), nullptr);
    EXPECT_EQ(angle->getValueText()->getString(), "90.0deg");
    EXPECT_EQ(angle->getDrawNode()->getLineVertexCount(), 4);

    // A valid record given later comes back finished.
    isActorROIAngle* again = attach(isActorROIAngle::create(), record);
    EXPECT_TRUE(again->isFinished());
}

TEST_F(ShapeActorsTest, DraggedValueTextShowsTheNumberBesideTheMeasurement)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        Device::setDPIOverride(dpi);
        const int twoMm = int(dpi * 2 / 25.4);
        ROILine* record = ROILine::create();
        record->setPoint(0, Vec3(30, 20, 0));
        record->setPoint(1, Vec3(42.34f, 40, 0));
        isActorROILine* line = attach(isActorROILine::create(), record, 3);
        line->redraw();
        const std::string value = line->getValueText()->getString();
        ASSERT_EQ(value, "23.5mm");
        const Vec2 before = line->getValueText()->getPosition();
        touchText(line->getValueText(), Vec2(40, 25));
        drain();
        EXPECT_TRUE(line->isModified());
        EXPECT_TRUE(line->isTextDragged());
        line->redraw();
        EXPECT_EQ(line->getValueText()->getString(), "3. " + value);
        EXPECT_EQ(line->getValueText()->getPosition(), before + Vec2(40, 25)) << "the text stays where it was put";
        ASSERT_NE(line->getNumberText(), nullptr);
        EXPECT_EQ(line->getNumberText()->getString(), "3 ");
        const Vec3 a = screen(record->getPoint(0)), b = screen(record->getPoint(1));
        const Vec3 leftmost = a.x <= b.x ? a : b;
        EXPECT_EQ(line->getNumberText()->getPosition(), Vec2(leftmost.x - float(twoMm), leftmost.y));
        EXPECT_EQ(line->getNumberText()->getAnchorPoint(), Vec2(1, 0.5f));
    }
}

TEST_F(ShapeActorsTest, DraggingAStatisticsTextRequestsNothingNew)
{
    NotificationProbe requests(NOTIFY_ROI_STATISTICS, window);
    ROIPoint* point = ROIPoint::create();
    point->setPoint(0, Vec3(50, 50, 0));
    ROICircle* circle = ROICircle::create();
    circle->setPoint(0, Vec3(100, 100, 0));
    circle->setPoint(1, Vec3(110, 100, 0));
    ROIPolygon* polygon = ROIPolygon::create();
    polygon->vertices = {Vec3(150, 20, 0), Vec3(180, 20, 0), Vec3(180, 60, 0)};
    std::vector<isActorROIBase*> list = {attach(isActorROIPoint::create(), point, 1),
                                         attach(isActorROICircle::create(), circle, 2),
                                         attach(isActorROIPolygon::create(), polygon, 3)};
    int expected = 0;
    for (isActorROIBase* a : list) {
        a->redraw();
        requests.drain();
        EXPECT_EQ(requests.count, ++expected) << "the first redraw asks, kind " << a->kind();
        EXPECT_EQ(requests.lastPoster, a);
        ASSERT_NE(a->getValueText(), nullptr);
        a->getValueText()->setString("Area:1");  // something to touch
        touchText(a->getValueText(), Vec2(-20, 30));
        drain();
        ASSERT_TRUE(a->isModified());
        a->redraw();
        requests.drain();
        EXPECT_EQ(requests.count, expected) << "kind " << a->kind();
        EXPECT_FALSE(a->isTextDragged());
        // A later change asks again.
        a->setModified();
        a->redraw();
        requests.drain();
        EXPECT_EQ(requests.count, ++expected);
    }
}

TEST_F(ShapeActorsTest, StatisticsAnswersReachTheMeasurementTheyAnswer)
{
    ROICircle* circle = ROICircle::create();
    circle->setPoint(1, Vec3(10, 0, 0));
    isActorROICircle* actor = attach(isActorROICircle::create(), circle, 4);
    actor->redraw();
    auto answer = [&](int number, int key, const char* text) {
        auto* data = NSUI::NSNotificationData::create();
        data->intValue = number;
        data->intValue2 = key;
        data->text = text;
        NotificationProbe::centre()->postNotificationTo(nullptr, NOTIFY_ROI_STATISTICS, data, window, false);
        drain();
    };
    answer(5, 77, "Area:9");
    answer(4, 78, "Area:8");
    EXPECT_TRUE(circle->label.empty()) << "another measurement's answers";
    answer(4, 77, "Area:0.79");
    EXPECT_EQ(circle->label, "Area:0.79");
    EXPECT_EQ(actor->getValueText()->getString(), "Area:0.79");
}

TEST_F(ShapeActorsTest, LabelTextsAndTheirPlace)
{
    ROILabel* record = ROILabel::create();
    const Vec3 anchor = world(200, 300);
    record->setPoint(0, anchor);
    record->setPoint(1, world(260, 260));
    isActorROILabel* label = attach(isActorROILabel::create(), record);
    ASSERT_NE(label->getValueText(), nullptr);
    EXPECT_EQ(label->getValueText()->getString(), "text");
    EXPECT_TRUE(label->getValueText()->isEditable());
    label->redraw();
    const Vec3 s40 = screen(record->getPoint(1));
    EXPECT_NEAR(label->getValueText()->getPosition().x, s40.x, 1e-3);
    EXPECT_NEAR(label->getValueText()->getPosition().y, s40.y - 20, 1e-3) << "40 pixels below: 20 lower";

    record->setPoint(1, world(260, 275));
    label->setModified();
    label->redraw();
    const Vec3 s25 = screen(record->getPoint(1));
    EXPECT_NEAR(label->getValueText()->getPosition().y, s25.y, 1e-3) << "25 pixels below: not moved";
    record->setPoint(1, world(260, 350));
    label->setModified();
    label->redraw();
    EXPECT_NEAR(label->getValueText()->getPosition().y, screen(record->getPoint(1)).y, 1e-3) << "above: not moved";

    // A record with text shows it.
    ROILabel* named = ROILabel::create();
    named->label = "lesion";
    isActorROILabel* other = attach(isActorROILabel::create(), named);
    EXPECT_EQ(other->getValueText()->getString(), "lesion");
}

TEST_F(ShapeActorsTest, LabelEditedThroughItsEditor)
{
    ROILabel* record = ROILabel::create();
    record->setPoint(0, world(100, 100));
    record->setPoint(1, world(150, 150));
    isActorROILabel* label = attach(isActorROILabel::create(), record);
    label->redraw();
    NotificationProbe toView(NOTIFY_ROI_TO_VIEW_9119, window);
    touchText(label->getValueText(), Vec2::ZERO);
    drain();
    toView.drain();
    EXPECT_EQ(toView.count, 1);
    EXPECT_EQ(label->getSelectedHandle(), 1);
    // The tap opened the editor on the window (600 wide); a one-letter commit reaches actor and record.
    isEditMsg* editor = nullptr;
    for (Node* n : window->getChildren())
        if (auto* e = dynamic_cast<isEditMsg*>(n))
            editor = e;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getTargetId(), label->getRefID());
    editor->getTextField()->setString("B");
    editor->commit();
    drain();
    EXPECT_EQ(record->label, "B");
    EXPECT_EQ(label->getValueText()->getString(), "B");
}

TEST_F(ShapeActorsTest, PolygonsCloseOnlyFromFiveVertices)
{
    ROIPolygon* record = ROIPolygon::create();
    isActorROIPolygon* polygon = attach(isActorROIPolygon::create(), record);
    record->vertices = {Vec3(0, 0, 0), Vec3(10, 0, 0)};
    polygon->addVertex();
    EXPECT_EQ(record->pointCount(), 3) << "the rubber-band point";
    EXPECT_EQ(polygon->getSelectedHandle(), 2);
    polygon->addVertex();
    EXPECT_EQ(record->pointCount(), 3) << "not while the last two coincide";
    polygon->moveHandle(Vec3(10, 10, 0));
    polygon->redraw();
    EXPECT_EQ(polygon->getDrawNode()->getLineVertexCount(), 4);
    EXPECT_EQ(polygon->getRubberBandNode()->getLineVertexCount(), 2) << "open: the closing edge dashed";
    EXPECT_TRUE(polygon->getRubberBandNode()->isStippled());
    EXPECT_EQ(polygon->getValueText(), nullptr);
    record->vertices.push_back(Vec3(0, 10, 0));
    polygon->finish();
    EXPECT_EQ(record->pointCount(), 4) << "four points cannot be closed";
    record->vertices.push_back(Vec3(0, 10, 0));
    polygon->finish();
    EXPECT_EQ(record->pointCount(), 3);
    EXPECT_EQ(polygon->getSelectedHandle(), 2);
    polygon->finished = true;
    polygon->setModified();
    polygon->redraw();
    EXPECT_EQ(polygon->getRubberBandNode()->getLineVertexCount(), 0);
    EXPECT_EQ(polygon->getDrawNode()->getLineVertexCount(), 6) << "closed on the solid node";
}

TEST_F(ShapeActorsTest, CircleSelectionColours)
{
    ROICircle* record = ROICircle::create();
    record->setPoint(0, Vec3(50, 50, 0));
    record->setPoint(1, Vec3(60, 50, 0));
    isActorROICircle* circle = attach(isActorROICircle::create(), record);
    auto colours = [&](Color4B& ring, Color4B& dot) {
        isDrawNode* n = circle->getDrawNode();
        ASSERT_EQ(n->getLineVertexCount(), 102);
        ring = n->getLineVertices()[0].color;
        dot = n->getDotCount() ? n->getDots()[0].color : Color4B(0, 0, 0, 0);
    };
    Color4B ring, dot;
    circle->redraw();
    colours(ring, dot);
    EXPECT_EQ(ring, Color4B(0, 255, 0, 255));
    EXPECT_EQ(circle->getDrawNode()->getDotCount(), 0);
    circle->selectHandle(0);
    circle->redraw();
    colours(ring, dot);
    EXPECT_EQ(ring, Color4B(255, 255, 0, 255)) << "yellow circle";
    EXPECT_EQ(dot, Color4B(255, 0, 0, 255)) << "red centre";
    circle->selectHandle(1);
    circle->redraw();
    colours(ring, dot);
    EXPECT_EQ(ring, Color4B(255, 0, 0, 255));
    EXPECT_EQ(dot, Color4B(255, 255, 0, 255));
}

TEST_F(ShapeActorsTest, PointsAreCrossHairsFiveToFifteenPixelsOut)
{
    ROIPoint* record = ROIPoint::create();
    record->setPoint(0, world(200, 150));
    isActorROIPoint* point = attach(isActorROIPoint::create(), record);
    EXPECT_NEAR(point->pixelSize(), 1, 1e-3);
    point->redraw();
    isDrawNode* n = point->getDrawNode();
    ASSERT_EQ(n->getLineVertexCount(), 8);
    EXPECT_EQ(n->getDotCount(), 0);
    const Vec3 centre = screen(record->getPoint(0));
    for (int i = 0; i < 8; i += 2) {
        const Vec3 inner = screen(n->getLineVertices()[i].position);
        const Vec3 outer = screen(n->getLineVertices()[i + 1].position);
        EXPECT_NEAR(Vec2(inner.x, inner.y).distance(Vec2(centre.x, centre.y)), 5, 1e-2) << i;
        EXPECT_NEAR(Vec2(outer.x, outer.y).distance(Vec2(centre.x, centre.y)), 15, 1e-2) << i;
        EXPECT_EQ(n->getLineVertices()[i].color, Color4B(0, 255, 0, 255));
    }
    EXPECT_EQ(point->getValueText()->getPosition(), Vec2(centre.x - 15, centre.y + 15 + 7));
    point->selectHandle(0);
    point->redraw();
    EXPECT_EQ(n->getLineVertices()[0].color, Color4B(255, 0, 0, 255)) << "red while selected";
}

TEST_F(ShapeActorsTest, RecordsOfAnotherKindAreRefused)
{
    isActorROILine* line = attach(isActorROILine::create(), ROILine::create());
    ROIData* held = line->getROIData();
    line->setROIData(ROICircle::create());
    EXPECT_EQ(line->getROIData(), held);
    line->setROIData(nullptr);
    EXPECT_EQ(line->getROIData(), nullptr);
}

}  // namespace

namespace {

// Drawn by the window's camera and redrawn on its frame event.
TEST_F(ShapeActorsTest, MeasurementsAppearInTheWindowOnItsFrames)
{
    ROILine* line = ROILine::create();
    line->setPoint(0, world(100, 100));
    line->setPoint(1, world(400, 100));
    line->color = Color4F(0, 1, 0, 1);
    attach(isActorROILine::create(), line, 1);
    ROICircle* circle = ROICircle::create();
    circle->setPoint(0, world(300, 250));
    circle->setPoint(1, world(340, 250));
    isActorROICircle* c = attach(isActorROICircle::create(), circle, 2);
    c->selectHandle(0);
    ROIPolygon* polygon = ROIPolygon::create();
    polygon->vertices = {world(450, 200), world(550, 200), world(550, 300)};
    attach(isActorROIPolygon::create(), polygon, 3);
    ROILabel* label = ROILabel::create();
    label->setPoint(0, world(80, 300));
    label->setPoint(1, world(120, 340));
    attach(isActorROILabel::create(), label, 4);
    for (int i = 0; i < 4; ++i) {
        Director::getInstance()->stepFrames(1);
        drain();
    }
    for (isActorROIBase* a : actors)
        EXPECT_FALSE(a->isModified()) << "redrawn on the window's frame event, kind " << a->kind();
    EXPECT_EQ(actors[0]->getValueText()->getString(), "300.0mm");
    measuretest::Frame f = measuretest::drawAndRead("measurements");
    ASSERT_EQ(f.width, W);
    const Vec3 a = screen(line->getPoint(0));
    int green = 0;
    for (int x = 120; x < 380; ++x) {
        const unsigned char* p = f.at(x, int(a.y));
        green += p[1] > 200 && p[0] < 60;
    }
    EXPECT_EQ(green, 260);
    // The value text is white, in front of its half-transparent background.
    isNodeText* text = actors[0]->getValueText();
    const Vec2 origin = text->convertToWorldSpace(Vec2::ZERO);
    int brightest = 0;
    for (int y = int(origin.y); y < int(origin.y + text->getContentSize().height); ++y)
        for (int x = int(origin.x); x < int(origin.x + text->getContentSize().width); ++x)
            brightest = std::max(brightest, int(f.at(x, y)[0]));
    EXPECT_GT(brightest, 240);
    // Yellow ring with a red centre dot.
    const Vec3 centre = screen(circle->center), rim = screen(circle->edge);
    const unsigned char* dot = f.at(int(centre.x), int(centre.y));
    EXPECT_TRUE(dot[0] > 200 && dot[1] < 60) << int(dot[0]) << "," << int(dot[1]);
    const unsigned char* ring = f.at(int(rim.x), int(rim.y));
    EXPECT_TRUE(ring[0] > 200 && ring[1] > 200 && ring[2] < 60) << int(ring[0]) << "," << int(ring[1]);
}

}  // namespace

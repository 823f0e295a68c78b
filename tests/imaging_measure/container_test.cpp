// The measurement container of a render window in an offscreen view (run
// under xvfb-run): slice keys, rebuilds on the image actor's reports,
// numbering, picking, removal and cut planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../imaging/notification_probe.h"
#include "cocos2d.h"
#include "draw_scene.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/measure/isEditMsg.h"
#include "imaging/measure/isNodeText.h"
#include "imaging/measure/isROIManager.h"
#include "viewing_support.h"

using namespace cocos2d;
using namespace isImageSDK;
using imagingtest::NotificationProbe;

namespace {

using measuretest::H;
using measuretest::W;

// 64-bit FNV-1a of the bytes, upper and lower halves XORed.
uint32_t foldedFnv1a(const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return uint32_t(h >> 32) ^ uint32_t(h);
}

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = Scene::create();
        measuretest::runScene(scene);
    }
    void TearDown() override
    {
        for (isActorROI* c : containers) {
            c->removeAllROIs();
            c->release();
        }
        drain();
        isROIManager::destroyInstance();
    }

    // A window with its container on image key 42, axial slice 5.
    isActorROI* container(float x = 0, int slice = 5, uint32_t imageKey = 42)
    {
        auto* window = viewing::TestWindow::create();
        window->setPosition(Vec2(x, 0));
        window->setContentSize(Size(400, 400));
        scene->addChild(window);
        window->setCameraPosition(Vec3(0, 0, -500));
        window->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
        isActorROI* c = isActorROI::create();
        c->retain();
        containers.push_back(c);
        c->setInput(window);
        c->setImageKey(imageKey);
        report(c, NOTIFY_IMAGE_ACTOR_9122, "orient", 1);
        report(c, NOTIFY_IMAGE_ACTOR_9121, "index", slice);
        return c;
    }
    // The image actor's report to the container's window.
    static void report(isActorROI* c, int id, const char* key, long value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "{\"%s\":\"%ld\"}", key, value);
        NotificationProbe::centre()->postString(nullptr, id, text, c->getWindowNode(), true);
        drain();
    }
    static void drain()
    {
        for (int i = 0; i < 8; ++i)
            NotificationProbe::centre()->dispatchNotifications(0);
    }
    static std::vector<ROIData*> records(isActorROI* c)
    {
        std::vector<ROIData*> out;
        for (isActorROIBase* a : c->getActors())
            out.push_back(a->getROIData());
        return out;
    }
    static std::vector<int> numbers(isActorROI* c)
    {
        std::vector<int> out;
        for (isActorROIBase* a : c->getActors())
            out.push_back(a->getNumber());
        return out;
    }
    static float pixelSize(isActorROI* c)
    {
        Vec3 a, b;
        c->getWindow()->getMainCamera()->screenToWorld(Vec3(0, 0, 1), a);
        c->getWindow()->getMainCamera()->screenToWorld(Vec3(1, 0, 1), b);
        return a.distance(b);
    }

    Scene* scene = nullptr;
    std::vector<isActorROI*> containers;
};

TEST_F(ContainerTest, SliceKeyIsTheFoldedHashOfImageOrientationAndSlice)
{
    isActorROI* c = container(0, 5, 3000000000u);
    EXPECT_EQ(c->getSliceKey(), foldedFnv1a("3000000000,1,5"));
    report(c, NOTIFY_IMAGE_ACTOR_9122, "orient", 100);
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", -7);
    EXPECT_EQ(c->getSliceKey(), foldedFnv1a("3000000000,100,-7"));
    c->setImageKey(9);
    EXPECT_EQ(c->getSliceKey(), foldedFnv1a("9,100,-7"));
    isActorROIBase* line = c->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    EXPECT_EQ(line->getROIData()->key, c->getSliceKey());
}

TEST_F(ContainerTest, WindowsOnTheSameSliceShareMeasurements)
{
    isActorROI* a = container(0);
    isActorROI* b = container(450);
    isActorROIBase* line = a->addLine(Vec3(0, 0, 0), Vec3(20, 0, 0));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->getNumber(), 1);
    EXPECT_EQ(line->getSelectedHandle(), 1) << "the handle the drag moves";
    EXPECT_TRUE(b->getActors().empty()) << "until its next rebuild";
    report(b, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
    ASSERT_EQ(b->getActors().size(), 1u);
    EXPECT_EQ(b->getActors()[0]->getROIData(), line->getROIData());
    EXPECT_NE(b->getActors()[0], line);
    EXPECT_EQ(b->getActors()[0]->getWindow(), b->getWindow());
    // Another slice of the same series shows nothing.
    isActorROI* other = container(0, 6);
    EXPECT_TRUE(other->getActors().empty());
}

TEST_F(ContainerTest, ReturningToASliceRenumbersInCreationOrderAndHidesInvalidRecords)
{
    isActorROI* c = container();
    ROIData* circle = c->addCircle(Vec3(0, 0, 0), Vec3(5, 0, 0))->getROIData();
    ROIData* empty = c->addLine(Vec3(1, 1, 0), Vec3(1, 1, 0))->getROIData();
    ROIData* point = c->addPoint(Vec3(3, 3, 0))->getROIData();
    ROIData* line = c->addLine(Vec3(0, 0, 0), Vec3(0, 9, 0))->getROIData();
    EXPECT_EQ(numbers(c), (std::vector<int>{1, 2, 3, 4}));
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 6);
    EXPECT_TRUE(c->getActors().empty());
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
    EXPECT_EQ(records(c), (std::vector<ROIData*>{circle, point, line})) << "the empty line is not shown";
    EXPECT_EQ(numbers(c), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(c->getNextNumber(), 4);
    EXPECT_EQ(isROIManager::getInstance()->size(), 4u) << "the invalid record stays";
    (void)empty;
}

TEST_F(ContainerTest, ARepeatedSliceReportStillRebuilds)
{
    isActorROI* c = container();
    isActorROIBase* first = c->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    ASSERT_EQ(first->getSelectedHandle(), 1);
    first->retain();
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
    ASSERT_EQ(c->getActors().size(), 1u);
    EXPECT_NE(c->getActors()[0], first) << "recreated";
    EXPECT_EQ(c->getActors()[0]->getSelectedHandle(), -1) << "handles unselected";
    first->release();
}

// A label's editor stays open while the window draws its measurements
// again with new actors (a slice away and back): the text committed then
// reaches the record and the label shown. Committed while the label is not
// drawn at all (the user stayed on another slice), the record keeps it and
// the label shows it on return.
TEST_F(ContainerTest, ALabelTextCommittedAfterTheLabelWasDrawnAgainIsKept)
{
    isActorROI* c = container();
    auto* label = dynamic_cast<isActorROILabel*>(c->addLabel(Vec3(0, 0, 0), Vec3(30, 30, 0)));
    ASSERT_NE(label, nullptr);
    ROIData* record = label->getROIData();
    label->redraw();
    const auto shownText = [&]() -> std::string {
        if (c->getActors().size() != 1) return "<" + std::to_string(c->getActors().size()) + " actors>";
        auto* shown = dynamic_cast<isActorROILabel*>(c->getActors()[0]);
        return shown && shown->getValueText() ? shown->getValueText()->getString() : "<no text>";
    };
    for (bool back : {true, false}) {
        SCOPED_TRACE(back ? "drawn again before the commit" : "not drawn at the commit");
        isActorROILabel* drawn = dynamic_cast<isActorROILabel*>(c->getActors().at(0));
        ASSERT_NE(drawn, nullptr);
        isEditMsg* editor = drawn->getValueText()->openEditor();
        ASSERT_NE(editor, nullptr);
        editor->retain();
        drain();
        report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 6);
        if (back) report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
        // The frame ends: the actors no longer drawn are gone.
        Director::getInstance()->stepFrames(2);
        drain();
        const std::string typed = back ? "Lesion A" : "Lesion B";
        ASSERT_NE(editor->getTextField(), nullptr);
        editor->getTextField()->setString(typed);
        editor->commit();
        drain();
        editor->release();
        EXPECT_EQ(record->label, typed);
        if (!back) report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
        ASSERT_EQ(records(c), std::vector<ROIData*>{record});
        EXPECT_EQ(shownText(), typed);
    }
}

TEST_F(ContainerTest, FrozenContainersCreateButRebuildNothing)
{
    isActorROI* c = container();
    c->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    c->detachAll();
    c->frozen = true;
    EXPECT_TRUE(c->getActors().empty());
    isActorROIBase* added = c->addPoint(Vec3(1, 2, 0));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(c->getActors().size(), 1u);
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 6);
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
    EXPECT_TRUE(c->getActors().empty());
    EXPECT_EQ(isROIManager::getInstance()->size(), 2u) << "records stay";
}

TEST_F(ContainerTest, RemovingTheMostRecentGivesItsNumberBack)
{
    isActorROI* c = container();
    isActorROIBase* one = c->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    c->addLine(Vec3(0, 5, 0), Vec3(10, 5, 0));
    isActorROIBase* three = c->addPoint(Vec3(3, 3, 0));
    ASSERT_EQ(c->getNextNumber(), 4);
    c->removeROI(three);
    EXPECT_EQ(c->getNextNumber(), 3);
    EXPECT_EQ(c->addCircle(Vec3(), Vec3(4, 0, 0))->getNumber(), 3);
    c->removeROI(one);
    EXPECT_EQ(c->getNextNumber(), 4) << "an older number leaves a gap";
    EXPECT_EQ(numbers(c), (std::vector<int>{2, 3}));
    EXPECT_EQ(isROIManager::getInstance()->size(), 2u) << "removed records leave the manager";
    // By record id.
    const unsigned int id = c->getActors()[0]->getROIData()->getRefID();
    c->removeROIById(id + 100000);
    EXPECT_EQ(c->getActors().size(), 2u);
    c->removeROIById(id);
    EXPECT_EQ(numbers(c), (std::vector<int>{3}));
}

TEST_F(ContainerTest, PickingWithinFifteenPixels)
{
    isActorROI* c = container();
    const float pixel = pixelSize(c);
    ASSERT_GT(pixel, 0);
    float d15 = 15 * pixel;
    while (d15 / pixel > 15)
        d15 = std::nextafter(d15, 0.0f);
    ASSERT_GT(d15 / pixel, 14.9999f);
    isActorROIBase* point = c->addPoint(Vec3(d15, 0, 0));
    point->unselect();
    NotificationProbe selected(NOTIFY_ROI_COUNT_CHANGED);
    const Vec3 down(0, 0, 1);
    EXPECT_EQ(c->pickROI(Vec3(0, 0, -100), down), point);
    EXPECT_EQ(point->getSelectedHandle(), 0);
    selected.drain();
    EXPECT_EQ(selected.count, 1);

    point->getROIData()->setPoint(0, Vec3(15.01f * pixel, 0, 0));
    point->unselect();
    EXPECT_EQ(c->pickROI(Vec3(0, 0, -100), down), nullptr);
    EXPECT_EQ(point->getSelectedHandle(), -1);

    // Equally near: the first in the list.
    isActorROI* two = container(450);
    isActorROIBase* left = two->addPoint(Vec3(-3, 0, 0));
    isActorROIBase* right = two->addPoint(Vec3(3, 0, 0));
    left->unselect();
    right->unselect();
    EXPECT_EQ(two->pickROI(Vec3(0, 0, -100), down), left);
    EXPECT_EQ(right->getSelectedHandle(), -1);
    // A line's end: handle 1 selected.
    isActorROIBase* line = two->addLine(Vec3(50, 50, 0), Vec3(80, 50, 0));
    line->unselect();
    EXPECT_EQ(two->pickROI(Vec3(79, 50, -100), down), line);
    EXPECT_EQ(line->getSelectedHandle(), 1);
}

TEST_F(ContainerTest, CutPlanesBelongToTheWindow)
{
    isActorROI* c = container();
    isActorROIBase* cut = c->addCutPlane(Vec3(-50, 0, 0), Vec3(50, 0, 0));
    c->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 8);
    ASSERT_EQ(c->getActors().size(), 1u);
    EXPECT_EQ(c->getActors()[0], cut) << "survives a slice change";
    c->clearMeasurements();
    EXPECT_EQ(c->getActors().size(), 1u);
    report(c, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
    EXPECT_EQ(c->getActors().size(), 2u) << "the cut plane and the slice's line, once";
    c->removeAllROIs();
    EXPECT_TRUE(c->getActors().empty());
    EXPECT_EQ(isROIManager::getInstance()->size(), 0u);
    EXPECT_EQ(c->getNextNumber(), 1);

    // A cut plane's record dies with its container; other records stay.
    isActorROI* d = container(450);
    d->addCutPlane(Vec3(-50, 0, 0), Vec3(50, 0, 0));
    d->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    ASSERT_EQ(isROIManager::getInstance()->size(), 2u);
    auto* window = static_cast<isRenderWindowBase*>(d->getWindow());
    const size_t windowChildren = window->getChildrenCount();
    const size_t sceneNodes = window->getSceneNodes().size();
    window->retain();
    d->cleanup();
    ASSERT_EQ(isROIManager::getInstance()->size(), 1u);
    EXPECT_EQ(isROIManager::getInstance()->getRecords()[0]->type, ROIData::KIND_LINE);
    // Nothing of its measurements stays in the window.
    EXPECT_EQ(window->getSceneNodes().size(), sceneNodes - 2) << "the two draw nodes";
    EXPECT_LT(window->getChildrenCount(), windowChildren);
    window->release();
}

TEST_F(ContainerTest, ObliqueMeasurementsBelongToTheirWindow)
{
    isActorROI* a = container(0);
    isActorROI* b = container(450);
    for (isActorROI* c : {a, b}) {
        report(c, NOTIFY_IMAGE_ACTOR_9122, "orient", 100);
        report(c, NOTIFY_IMAGE_ACTOR_9121, "index", long(c->getWindowNode()->getRefID()));
    }
    a->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    report(a, NOTIFY_IMAGE_ACTOR_9121, "index", long(a->getWindowNode()->getRefID()));
    report(b, NOTIFY_IMAGE_ACTOR_9121, "index", long(b->getWindowNode()->getRefID()));
    EXPECT_EQ(a->getActors().size(), 1u) << "shown on every oblique plane of its window";
    EXPECT_TRUE(b->getActors().empty());
}

TEST_F(ContainerTest, NewImagesClearTheMeasurementsShown)
{
    isActorROI* c = container();
    c->addLine(Vec3(0, 0, 0), Vec3(10, 0, 0));
    c->addCutPlane(Vec3(0, 0, 0), Vec3(10, 0, 0));
    c->setImageKey(42);
    EXPECT_EQ(c->getActors().size(), 2u) << "the same key changes nothing";
    c->setImageKey(43);
    ASSERT_EQ(c->getActors().size(), 1u);
    EXPECT_EQ(c->getActors()[0]->getROIData()->type, ROIData::KIND_CUT_PLANE);
}

}  // namespace

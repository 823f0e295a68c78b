// The 2-D cell in a windowless view: slice navigation, view kinds, colour
// tables, cut planes, the command rules (owner first), zoom margins,
// synchronised zoom, the oblique drag, maximising, capture and the region
// reformat request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cell_fixture.h"
#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/render/isInteractorImage.h"
#include "nsui/UIJson.h"

using cocos2d::Mat4;
using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using celltest::CellTest;
using NSUI::NSNotificationData;

namespace {

// A CT volume: the orientation phantom (64 cubed, 1 mm, identity).
isImageData* ctVolume()
{
    isImageData* v = viewing::makeOrientationPhantom(false);
    for (isSliceInfo* s : v->slices) {
        s->modality = 0;
        s->windowWidth = 1500;
        s->windowCenter = -200;
    }
    return v;
}

// A stack of ramp slices; slice i at z = 2 i, rotated about x by tilt[i].
isImageData* stack(int type, const std::vector<Vec2>& sizes, const std::vector<float>& tilt, float spacing = 1.0f)
{
    isImageData* d = isImageData::create();
    for (size_t i = 0; i < sizes.size(); ++i) {
        isSliceInfo* s = viewing::makeRampSlice(type, int(sizes[i].x), int(sizes[i].y), 1, spacing, spacing);
        Mat4 m;
        Mat4::createTranslation(0, 0, 2.0f * i, &m);
        if (i < tilt.size() && tilt[i] != 0)
            m.rotateX(tilt[i]);
        s->imageMatrix = m;
        s->instanceNumber = int16_t(i + 1);
        d->addSliceCopy(s);
        isSliceInfo::freeWithPixels(s);
    }
    return d;
}

NSNotificationData* payload(const std::string& text = "", int key = 0)
{
    auto* p = NSNotificationData::create();
    p->text = text;
    p->key = key;
    return p;
}

void expectVec(const Vec3& got, const Vec3& want, float tol = 1e-3f)
{
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

}  // namespace

TEST_F(CellTest, TheWheelOnACellWithAnOwnerMovesNothingUntilTheOwnerHandsItDown)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    ASSERT_NE(c->getImageActor(), nullptr);
    EXPECT_EQ(c->getSliceIndex(), 32);
    c->setOwner(&owner);
    owner.watch(NOTIFY_SLICE_NEXT, &owner);
    owner.watch(NOTIFY_SLICE_PREVIOUS, &owner);

    EXPECT_TRUE(c->onMouseScrollAt(10, 10, 1));
    EXPECT_EQ(c->getSliceIndex(), 32);
    testsupport::stepFrames(2);
    ASSERT_EQ(owner.count(NOTIFY_SLICE_NEXT), 1);
    EXPECT_EQ(owner.last(NOTIFY_SLICE_NEXT)->poster, c);
    EXPECT_EQ(c->getSliceIndex(), 32);

    // Handed down: 9002 lowers the index, 9001 raises it (1 or the payload).
    c->onCommand(NOTIFY_SLICE_NEXT, owner.last(NOTIFY_SLICE_NEXT)->data, &owner);
    EXPECT_EQ(c->getSliceIndex(), 31);
    c->onCommand(NOTIFY_SLICE_PREVIOUS, nullptr, &owner);
    EXPECT_EQ(c->getSliceIndex(), 32);
    auto* three = payload();
    three->intValue = 3;
    c->onCommand(NOTIFY_SLICE_PREVIOUS, three, &owner);
    EXPECT_EQ(c->getSliceIndex(), 35);
}

TEST_F(CellTest, SliceSlabAndViewCommandsWithoutAnOwner)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    isActorFusionImage* actor = c->getImageActor();
    ASSERT_NE(actor, nullptr);
    // The viewer's world has y towards the head: the volume's own (x, y)
    // planes are coronal, (y, slice) sagittal and (x, slice) axial.
    EXPECT_EQ(c->getViewType(), 3u);
    EXPECT_EQ(actor->getOrientation(), 0);

    c->goToSlice(5, false);
    c->onCommand(NOTIFY_SLICE_MIDDLE, nullptr, nullptr);
    EXPECT_EQ(c->getSliceIndex(), 32);

    auto* mode = payload();
    mode->intValue = 1;
    c->onCommand(NOTIFY_SLAB_MODE, mode, nullptr);
    EXPECT_EQ(actor->getProjectionMode(), 1);
    const float before = actor->getThickness();
    auto* step = payload();
    step->floatValue = 2;
    c->onCommand(NOTIFY_SLAB_THICKNESS_STEP, step, nullptr);
    EXPECT_NEAR(actor->getThickness(), before + 2, 1e-4);
    auto* off = payload();
    off->floatValue = 1;
    c->onCommand(NOTIFY_SLAB_OFF, off, nullptr);
    EXPECT_NEAR(actor->getThickness(), 1, 1e-4);

    c->onCommand(NOTIFY_VIEW_AXIAL, nullptr, nullptr);
    EXPECT_EQ(c->getViewType(), 1u);
    EXPECT_EQ(actor->getOrientation(), 2);

    // Axial again on an axial cell: the slice and the camera stay.
    c->goToSlice(10, false);
    const isCameraState s = c->getCameraState();
    c->onCommand(NOTIFY_VIEW_AXIAL, nullptr, nullptr);
    EXPECT_EQ(c->getSliceIndex(), 10);
    expectVec(c->getCameraState().position, s.position);

    c->onCommand(NOTIFY_VIEW_SAGITTAL, nullptr, nullptr);
    EXPECT_EQ(c->getViewType(), 2u);
    EXPECT_EQ(actor->getOrientation(), 1);
    EXPECT_EQ(c->getSliceIndex(), 32);
    c->goToSlice(12, false);
    c->onCommand(NOTIFY_VIEW_SAGITTAL, nullptr, nullptr);
    EXPECT_EQ(c->getSliceIndex(), 12);
    c->onCommand(NOTIFY_VIEW_CORONAL, nullptr, nullptr);
    EXPECT_EQ(c->getViewType(), 3u);
    EXPECT_EQ(actor->getOrientation(), 0);
    c->goToSlice(12, false);
    c->onCommand(NOTIFY_VIEW_CORONAL, nullptr, nullptr);
    EXPECT_EQ(c->getSliceIndex(), 12);
}

TEST_F(CellTest, GoToSlicePastTheLastPlaneHidesTheCellAndTheNextValidIndexShowsIt)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    c->goToSlice(64, false);
    EXPECT_FALSE(c->isSceneShown());
    c->goToSlice(63, false);
    EXPECT_TRUE(c->isSceneShown());
    c->goToSlice(-1, false);
    EXPECT_FALSE(c->isSceneShown());
    c->goToSlice(0, false);
    EXPECT_TRUE(c->isSceneShown());
}

TEST_F(CellTest, AStackIsRefittedOnlyWhenTheNormalTurnsOrWhenForced)
{
    auto* c = cell(300, 300);
    // Slice 1 is parallel to slice 0 but larger; slice 2 turns by 0.00005
    // rad (below the limit of 0.0001), slice 3 by 0.0002 rad more.
    c->setImageData(keep(stack(viewing::kInt16, {{100, 100}, {200, 200}, {100, 100}, {100, 100}},
                               {0, 0, 0.00005f, 0.00025f})));
    const Vec3 focal0 = c->getFocalPoint();
    expectVec(focal0, Vec3(49.5f, 49.5f, 0), 1e-2f);

    c->goToSlice(1, false);
    expectVec(c->getFocalPoint(), focal0, 1e-2f);        // not refitted
    EXPECT_NEAR(c->getCursorPoint().z, 2.0f, 1e-4);       // cursor projected
    EXPECT_NEAR(c->getCursorPoint().x, 49.5f, 1e-3);

    c->goToSlice(1, true);
    expectVec(c->getFocalPoint(), Vec3(99.5f, 99.5f, 2), 1e-2f);

    c->goToSlice(2, false);  // turned by 0.00005 rad: not refitted
    expectVec(c->getFocalPoint(), Vec3(99.5f, 99.5f, 2), 1e-2f);

    c->goToSlice(3, false);  // turned by 0.0002 rad: refitted to slice 3
    const Vec3 centre3 = c->getImageActor()->getSliceCenter();
    expectVec(c->getFocalPoint(), centre3, 1e-2f);
    EXPECT_GT(centre3.distance(Vec3(99.5f, 99.5f, 2)), 10.0f);
}

TEST_F(CellTest, ColourTablesAndTheBackground)
{
    auto* c = cell(300, 300);
    isImageData* plain = keep(stack(viewing::kInt16, {{32, 32}}, {}));
    c->setImageData(plain);
    EXPECT_FALSE(c->isWhiteBackground());

    unsigned char table[768];
    for (int i = 0; i < 256; ++i)
        table[3 * i] = table[3 * i + 1] = table[3 * i + 2] = static_cast<unsigned char>(255 - i);
    c->setClutTable(table);
    EXPECT_TRUE(c->isWhiteBackground());
    EXPECT_EQ(c->getImageActor()->getClut()->colourTable[0] >> 8, 0xffffffu);
    for (int i = 0; i < 256; ++i)
        table[3 * i] = table[3 * i + 1] = table[3 * i + 2] = static_cast<unsigned char>(i);
    c->setClutTable(table);
    EXPECT_FALSE(c->isWhiteBackground());

    // The inverse grey table: white behind ordinary data, black behind
    // MONOCHROME1 data (whose own table already shows it inverted).
    c->setClut("bwInverse.plist");
    EXPECT_TRUE(c->isWhiteBackground());

    auto* inverted = cell(300, 300, 300, 0);
    isImageData* mono1 = keep(stack(viewing::kInt16, {{32, 32}}, {}));
    mono1->slices[0]->representation = 3;
    inverted->setImageData(mono1);  // takes "bwInverse.plist" itself
    EXPECT_FALSE(inverted->isWhiteBackground());
    inverted->setClut("bwInverse.plist");
    EXPECT_FALSE(inverted->isWhiteBackground());

    // A table that cannot be read changes nothing; a file table is applied
    // as the file holds it (9037).
    c->setClut("bwInverse.plist");
    c->setClut("imageSDK/NoSuchTable.plist");
    EXPECT_TRUE(c->isWhiteBackground());
    auto* clut = payload("imageSDK/HotMetal.plist");
    c->onCommand(NOTIFY_SET_CLUT, clut, nullptr);
    EXPECT_FALSE(c->isWhiteBackground());
    unsigned char* hot = loadClutTable("imageSDK/HotMetal.plist");
    ASSERT_NE(hot, nullptr);
    for (int i : {0, 100, 200, 255}) {
        const uint32_t e = c->getImageActor()->getClut()->colourTable[i];
        EXPECT_EQ(e >> 24, hot[3 * i]) << i;
        EXPECT_EQ((e >> 16) & 0xff, hot[3 * i + 1]) << i;
        EXPECT_EQ((e >> 8) & 0xff, hot[3 * i + 2]) << i;
    }
    std::free(hot);
}

TEST_F(CellTest, WindowAndCurveCommands)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    isClut* clut = c->getImageActor()->getClut();
    c->onCommand(NOTIFY_WL_SET, payload("{\"ww\":\"400\",\"wl\":\"40\"}"), nullptr);
    EXPECT_FLOAT_EQ(clut->width, 400);
    EXPECT_FLOAT_EQ(clut->level, 40);
    c->onCommand(NOTIFY_WL_DEFAULT, nullptr, nullptr);
    EXPECT_FLOAT_EQ(clut->width, 1500);
    EXPECT_FLOAT_EQ(clut->level, -200);
    for (int curve = 0; curve < 3; ++curve) {
        c->onCommand(unsigned(NOTIFY_OPACITY_LOG10_INV - curve), nullptr, nullptr);
        EXPECT_EQ(clut->windowFunction, 2 - curve);
    }
    // With an owner, a window from anyone else goes to the owner first.
    c->setOwner(&owner);
    owner.watch(NOTIFY_WL_SET, &owner);
    c->onCommand(NOTIFY_WL_SET, payload("{\"ww\":\"80\",\"wl\":\"10\"}"), nullptr);
    EXPECT_FLOAT_EQ(clut->width, 1500);
    EXPECT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_WL_SET) > 0; }, 300));
    EXPECT_EQ(owner.count(NOTIFY_WL_SET), 1);
}

TEST_F(CellTest, TheWindowInputFromTheOwnerIsRelayedBackToIt)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    c->setOwner(&owner);
    owner.watch(NOTIFY_WL_INPUT, &owner);
    c->onCommand(NOTIFY_WL_INPUT, payload(), &owner);
    EXPECT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_WL_INPUT) > 0; }, 300));
    EXPECT_EQ(owner.count(NOTIFY_WL_INPUT), 1);
}

TEST_F(CellTest, ACutPlaneFromALineReplacesThePreviousOneShortenedAtBothEnds)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(stack(viewing::kInt16, {{100, 80}}, {})));
    auto* roi = dynamic_cast<isActorROI*>(c->getActorManager()->getROIActor());
    ASSERT_NE(roi, nullptr);
    auto cutPlanes = [roi] {
        std::vector<ROIData*> found;
        for (isActorROIBase* a : roi->getActors())
            if (a && a->getROIData() && a->getROIData()->type == ROIData::KIND_CUT_PLANE)
                found.push_back(a->getROIData());
        return found;
    };
    // A horizontal line across the slice: clipped to x 0..99 at y 30.
    c->addCutPlaneFromLine(Vec3(-50, 30, 0), Vec3(150, 30, 0));
    auto planes = cutPlanes();
    ASSERT_EQ(planes.size(), 1u);
    Vec3 a = planes[0]->getPoint(0), b = planes[0]->getPoint(1);
    if (a.x > b.x)
        std::swap(a, b);
    expectVec(a, Vec3(14.85f, 30, 0), 1e-3f);
    expectVec(b, Vec3(84.15f, 30, 0), 1e-3f);

    // A vertical one replaces it: y 0..79 shortened by 11.85 at each end.
    c->addCutPlaneFromLine(Vec3(20, -10, 0), Vec3(20, 500, 0));
    planes = cutPlanes();
    ASSERT_EQ(planes.size(), 1u);
    a = planes[0]->getPoint(0), b = planes[0]->getPoint(1);
    if (a.y > b.y)
        std::swap(a, b);
    expectVec(a, Vec3(20, 11.85f, 0), 1e-3f);
    expectVec(b, Vec3(20, 67.15f, 0), 1e-3f);

    // A line that misses the slice adds nothing and keeps the old one.
    c->addCutPlaneFromLine(Vec3(-50, 200, 0), Vec3(150, 200, 0));
    EXPECT_EQ(cutPlanes().size(), 1u);
}

// A label whose text is released becomes the cell's current measurement at
// the next dispatch. When a slice change in the same dispatch has taken the
// label away (its container held the only reference), nothing is selected
// and nothing reaches the label.
TEST_F(CellTest, AReleasedLabelTextSelectsTheLabelOnlyWhileItIsShown)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    testsupport::stepFrames(3);
    auto* roi = dynamic_cast<isActorROI*>(c->getActorManager()->getROIActor());
    auto* image = dynamic_cast<isInteractorImage*>(c->getInteractor());
    ASSERT_TRUE(roi && image);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto dispatch = [centre] {
        for (int i = 0; i < 3; ++i)
            centre->dispatchNotifications(0);
    };
    // As the label's text posts it when a touch on it ends.
    auto releaseText = [centre](isActorROIBase* label) {
        centre->postNotification(label->getValueText(), NOTIFY_TEXT_NODE_RELEASED, nullptr, int(label->getRefID()),
                                 true);
    };
    const Mat4 m = c->getImageActor()->getSliceMatrix();
    Vec3 anchor(10, 10, 0), text(30, 30, 0);
    m.transformPoint(&anchor);
    m.transformPoint(&text);

    isActorROIBase* label = roi->addLabel(anchor, text);
    ASSERT_NE(label, nullptr);
    image->setCurrentMeasurement(nullptr);
    testsupport::stepFrames(2);
    releaseText(label);
    dispatch();
    EXPECT_EQ(image->getCurrentMeasurement(), label);
    EXPECT_EQ(label->getSelectedHandle(), 1);

    image->deselect();
    testsupport::stepFrames(2);
    ASSERT_EQ(label->getReferenceCount(), 1u);  // the container's
    releaseText(label);
    c->getImageActor()->setSliceIndex(c->getImageActor()->getSliceIndex() + 1);  // as goToSlice
    dispatch();
    EXPECT_EQ(image->getCurrentMeasurement(), nullptr);
}

TEST_F(CellTest, DragZoomMarginsGrowWithZoomingInAndResetOnZoomingOut)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    c->setOwner(&owner);
    // Magnification 1 for the fitted picture, as a browser's layout leaves
    // it: the steps below stay within the zoom limits.
    c->updateView(0);
    auto zoom = [&](float f, int flag = 0) {
        auto* p = payload();
        p->floatValue = f;
        p->intValue = flag;
        c->onCommand(NOTIFY_DRAG_ZOOM, p, &owner);
    };
    EXPECT_FLOAT_EQ(c->getEdgeMargin(), 0.15f);
    const float expected[3] = {0.18f, 0.216f, 0.2592f};
    for (float e : expected) {
        zoom(1.2f);
        EXPECT_NEAR(c->getEdgeMargin(), e, 1e-5);
    }
    zoom(1.0f);
    EXPECT_FLOAT_EQ(c->getEdgeMargin(), 0.15f);
    zoom(2.0f);
    EXPECT_NEAR(c->getEdgeMargin(), 0.3f, 1e-6);
    zoom(2.0f);
    EXPECT_FLOAT_EQ(c->getEdgeMargin(), 0.4999f);
    zoom(0.25f);
    zoom(0.5f);
    EXPECT_FLOAT_EQ(c->getEdgeMargin(), 0.15f);

    // A cursor point left of the margin: a plain zoom pans it inside the
    // margin, the integer 1 zooms without panning.
    auto* other = cell(300, 300, 300, 0);
    other->setImageData(data.back());
    other->setOwner(&owner);
    for (auto* target : {c, other}) {
        auto* reset = payload();
        reset->floatValue = 1;
        target->onCommand(NOTIFY_DRAG_ZOOM, reset, &owner);
        target->updateView(0);
        target->setCursorPoint(Vec3(15, 31.5f, 31.5f));
    }
    const Vec3 focal = c->getFocalPoint();
    zoom(1.5f, 1);
    expectVec(c->getFocalPoint(), focal, 1e-3f);
    auto* plain = payload();
    plain->floatValue = 1.5f;
    other->onCommand(NOTIFY_DRAG_ZOOM, plain, &owner);
    EXPECT_GT((other->getFocalPoint() - focal).length(), 1.0f);
    EXPECT_NEAR(other->worldToWindow(other->getCursorPoint()).x, 300 * 0.15f, 0.5f);

    // From elsewhere with data: to the owner, not zoomed here.
    owner.watch(NOTIFY_DRAG_ZOOM, &owner);
    const float factor = c->getZoomFactor();
    auto* p = payload();
    p->floatValue = 2;
    c->onCommand(NOTIFY_DRAG_ZOOM, p, c);
    EXPECT_FLOAT_EQ(c->getZoomFactor(), factor);
    EXPECT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_DRAG_ZOOM) > 0; }, 300));
    EXPECT_EQ(owner.count(NOTIFY_DRAG_ZOOM), 1);
}

// Every zoom command keeps the magnification within 0.1 to 10: a step
// whose result lies outside is refused whole, by whichever path it comes
// (the pinch, the drag from the owner, the leader's total on a follower).
TEST_F(CellTest, EveryZoomPathKeepsTheMagnificationWithinItsLimits)
{
    struct Step {
        float from, factor, to;
    };
    const Step steps[] = {
        {9.9f, 1.05f, 9.9f},  {5, 3, 5},         {0.2f, 0.4f, 0.2f}, {9.0f, 1.05f, 9.45f},
        {5, 1.9f, 9.5f},      {0.2f, 0.6f, 0.12f}, {1, 0.5f, 0.5f},
    };
    struct Path {
        const char* name;
        unsigned id;
    };
    const Path paths[] = {{"pinch", NOTIFY_PINCH_ZOOM}, {"drag from the owner", NOTIFY_DRAG_ZOOM},
                          {"sync on a follower", NOTIFY_SYNC_ZOOM}};
    isImageData* v = keep(ctVolume());
    auto* c = cell(300, 300);
    c->setImageData(v);
    c->setOwner(&owner);
    c->updateView(0);
    for (const Path& path : paths) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(step.from) + " x " +
                         std::to_string(step.factor));
            c->setZoomFactor(step.from);
            ASSERT_NEAR(c->getZoomFactor(), step.from, 1e-4f);
            auto* p = payload();
            p->floatValue = step.factor;
            if (path.id == NOTIFY_SYNC_ZOOM) {
                // As the owner hands a leader's total down: with its focal point.
                const Vec3 focal = c->getFocalPoint();
                NSUI::UIJson::setJsonInt(p->text, "validFocal", 1);
                NSUI::UIJson::setJsonDouble(p->text, "focal_x", focal.x);
                NSUI::UIJson::setJsonDouble(p->text, "focal_y", focal.y);
                NSUI::UIJson::setJsonDouble(p->text, "focal_z", focal.z);
            }
            c->onCommand(path.id, p, &owner);
            EXPECT_NEAR(c->getZoomFactor(), step.to, 1e-3f * step.to);
        }
    }
}

// A cell with an owner zooms by its right-button drag only when the owner
// hands each step back, so the moves of one frame all meet the same
// magnification. Near a limit the total told to the linked views holds
// only the steps the cell took.
TEST_F(CellTest, ARightDragNearALimitReportsOnlyTheStepsTheCellTook)
{
    auto* c = cell(300, 300, 100, 100);
    c->setImageData(keep(ctVolume()));
    c->setOwner(&owner);
    c->updateView(0);
    owner.watch(NOTIFY_DRAG_ZOOM, &owner);
    owner.watch(NOTIFY_SYNC_ZOOM, &owner);
    // The right button at (250, y) in GL points; the view takes pixels, y down.
    auto mouse = [](cocos2d::GLView::TouchPhase phase, float y) {
        cocos2d::Director::getInstance()->getOpenGLView()->injectMouse(1, phase, 250, 600 - y);
    };
    struct Case {
        const char* name;
        float start, dy, taken;  // five moves of dy in one frame; the one step the limit leaves
    };
    const Case cases[] = {{"up at 9.5", 9.5f, 5, 1.05f}, {"down at 0.11", 0.11f, -5, 0.95f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->setZoomFactor(k.start);
        owner.clear();
        float y = 250;
        mouse(cocos2d::GLView::TouchPhase::BEGAN, y);
        for (int i = 0; i < 5; ++i) {
            y += k.dy;
            mouse(cocos2d::GLView::TouchPhase::MOVED, y);
        }
        ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_DRAG_ZOOM) > 0; }, 300));
        std::vector<NSNotificationData*> steps;
        for (const auto& p : owner.posts)
            if (p.id == NOTIFY_DRAG_ZOOM) steps.push_back(p.data);
        for (NSNotificationData* d : steps) c->onCommand(NOTIFY_DRAG_ZOOM, d, &owner);
        mouse(cocos2d::GLView::TouchPhase::ENDED, y);
        ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_SYNC_ZOOM) > 0; }, 300));
        EXPECT_NEAR(c->getZoomFactor(), k.start * k.taken, 1e-4f * k.start);
        EXPECT_NEAR(owner.last(NOTIFY_SYNC_ZOOM)->data->floatValue, c->getZoomFactor() / k.start, 1e-5f);
        EXPECT_EQ(steps.size(), 1u);
    }
}

TEST_F(CellTest, SyncZoomWithAValidFocalPointCentresTheFollowers)
{
    isImageData* v = keep(ctVolume());
    auto* leader = cell(300, 300);
    auto* follower = cell(300, 300, 300, 0);
    auto* near = cell(300, 300, 600, 0);
    for (auto* c : {leader, follower, near}) {
        c->setImageData(v);
        c->setOwner(&owner);
    }
    owner.watch(NOTIFY_SYNC_ZOOM, &owner);
    leader->pan(40, 25);
    auto* p = payload();
    p->floatValue = 2;
    leader->onCommand(NOTIFY_SYNC_ZOOM, p, leader);
    EXPECT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_SYNC_ZOOM) > 0; }, 300));
    ASSERT_EQ(owner.count(NOTIFY_SYNC_ZOOM), 1);
    NSNotificationData* relayed = owner.last(NOTIFY_SYNC_ZOOM)->data;
    EXPECT_EQ(NSUI::UIJson::getJsonInt(relayed->text, "validFocal", 0), 1);
    const float zoomBefore = follower->getZoomFactor();
    follower->onCommand(NOTIFY_SYNC_ZOOM, relayed, &owner);
    expectVec(follower->getFocalPoint(), leader->getFocalPoint(), 1e-2f);
    EXPECT_NEAR(follower->getZoomFactor() / zoomBefore, 2.0f, 1e-3);
    EXPECT_FLOAT_EQ(follower->getEdgeMargin(), 0.15f);

    // Without it: a follower whose cursor lies nearer the centre than the
    // leader's distance stays where it is.
    auto* q = payload("{\"focal2center\":\"80.000000\"}");
    q->floatValue = 1.5f;
    const Vec3 before = near->getFocalPoint();
    near->onCommand(NOTIFY_SYNC_ZOOM, q, &owner);
    expectVec(near->getFocalPoint(), before, 1e-3f);
}

TEST_F(CellTest, TheObliqueDragTurnsThePlaneOnlyInTheObliqueView)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    auto* p = payload("{\"x\":\"122\",\"y\":\"0\"}");
    const Mat4 before = c->getImageActor()->getSliceMatrix();
    c->onCommand(NOTIFY_DRAG_OBLIQUE_ROTATE, p, nullptr);
    EXPECT_EQ(c->getImageActor()->getSliceMatrix(), before);

    c->onCommand(NOTIFY_VIEW_OBLIQUE, nullptr, nullptr);
    EXPECT_EQ(c->getViewType(), 4u);
    const isCameraState s = c->getCameraState();
    c->onCommand(NOTIFY_DRAG_OBLIQUE_ROTATE, p, nullptr);
    const Mat4 m = c->getImageActor()->getSliceMatrix();
    const Vec3 normal(m.m[8], m.m[9], m.m[10]);
    const Vec3 up(m.m[4], m.m[5], m.m[6]);
    // A quarter turn about the view-up: the new normal is the old view right.
    EXPECT_NEAR(std::fabs(normal.dot(s.viewRight)), 1.0f, 1e-4);
    EXPECT_NEAR(std::fabs(normal.dot(s.directionOfProjection)), 0.0f, 1e-4);
    EXPECT_NEAR(up.dot(s.viewUp), 1.0f, 1e-4);
}

TEST_F(CellTest, MaximiseTogglesTheCellAndParksItsSiblings)
{
    int area = 0;
    auto* a = cell(200, 150, 0, 0);
    auto* b = cell(200, 150, 200, 0);
    for (auto* c : {a, b}) {
        c->setImageData(keep(ctVolume()));
        c->setKey(7, &area);
    }
    owner.watch(NOTIFY_VIEW_MAXIMIZED_STATE, nullptr);
    auto* p = payload("{\"w\":\"400\",\"h\":\"300\"}", 7);
    p->context = &area;
    p->intValue3 = int32_t(a->getRefID());
    const isCameraState s = a->getCameraState();

    for (auto* c : {a, b})
        c->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    EXPECT_TRUE(a->isMaximised());
    EXPECT_EQ(a->getContentSize(), cocos2d::Size(400, 300));
    EXPECT_EQ(a->getPosition(), Vec2(0, 0));
    EXPECT_EQ(b->getPosition(), Vec2(10000, 10000));
    expectVec(a->getCameraState().focalPoint, s.focalPoint);
    EXPECT_NEAR(a->getCameraState().zoom, s.zoom, 1e-5);

    for (auto* c : {a, b})
        c->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    EXPECT_FALSE(a->isMaximised());
    EXPECT_EQ(a->getContentSize(), cocos2d::Size(200, 150));
    EXPECT_EQ(b->getPosition(), Vec2(200, 0));
    EXPECT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_VIEW_MAXIMIZED_STATE) >= 2; }, 300));
    EXPECT_EQ(owner.count(NOTIFY_VIEW_MAXIMIZED_STATE), 2);

    // Another area's post changes nothing.
    int other = 0;
    p = payload("{\"w\":\"400\",\"h\":\"300\"}", 7);
    p->intValue3 = int32_t(a->getRefID());
    p->context = &other;
    a->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    EXPECT_FALSE(a->isMaximised());
}

// Capture: the visible pixels of the slice, independently counted from the
// window positions of each pixel's edges.
namespace {

struct Visible {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};

Visible countVisible(isViewerImage* c, const isSliceInfo* s)
{
    Visible v;
    const cocos2d::Size size = c->getContentSize();
    bool any = false;
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    for (int col = 0; col < s->width; ++col) {
        const Vec2 lo = c->worldToWindow(Vec3((col - 0.5f) * s->spacingX, 0, 0));
        const Vec2 hi = c->worldToWindow(Vec3((col + 0.5f) * s->spacingX, 0, 0));
        if (std::max(lo.x, hi.x) > 0 && std::min(lo.x, hi.x) < size.width) {
            minX = std::min(minX, col);
            maxX = std::max(maxX, col);
        }
    }
    for (int row = 0; row < s->height; ++row) {
        const Vec2 lo = c->worldToWindow(Vec3(0, (row - 0.5f) * s->spacingY, 0));
        const Vec2 hi = c->worldToWindow(Vec3(0, (row + 0.5f) * s->spacingY, 0));
        if (std::max(lo.y, hi.y) > 0 && std::min(lo.y, hi.y) < size.height) {
            minY = std::min(minY, row);
            maxY = std::max(maxY, row);
            any = true;
        }
    }
    if (any && maxX >= 0) {
        v.x0 = minX, v.x1 = maxX, v.y0 = minY, v.y1 = maxY;
    }
    return v;
}

}  // namespace

class CaptureTest : public CellTest {
protected:
    void TearDown() override
    {
        for (const auto& p : owner.posts)
            if (p.id == NOTIFY_FAVORITE_IMAGE_READY && p.data)
                isSliceInfo::freeWithPixels(static_cast<isSliceInfo*>(p.data->buffer));
        CellTest::TearDown();
    }
    void capture(int key, int target = 0)
    {
        auto* p = NSNotificationData::create();
        p->key = key;
        p->intValue3 = target;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FAVORITE_CAPTURE, p, 0, true);
        // The answer waits in the one-by-one queue behind the cells' texts.
        testsupport::stepFrames(150);
    }
};

TEST_F(CaptureTest, AZoomedViewGivesTheVisiblePixelsWithTheWindowOnScreen)
{
    struct Case {
        int type;
        int bytes;
    };
    const Case cases[] = {{viewing::kInt16, 2}, {viewing::kRgb, 3}, {viewing::kUint16, 2}, {viewing::kFloat, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        owner.stop();
        owner.watch(NOTIFY_FAVORITE_IMAGE_READY, nullptr);
        auto* c = cell(300, 240);
        c->setKey(11, nullptr);
        c->setImageData(keep(stack(k.type, {{96, 80}}, {}, 0.5f)));
        c->onCommand(NOTIFY_WL_SET, payload("{\"ww\":\"300\",\"wl\":\"20\"}"), nullptr);
        c->zoomBy(2.5f);
        c->pan(17, -9);
        const isSliceInfo* s = c->getImageActor()->getSliceInfo();
        const Visible v = countVisible(c, s);
        ASSERT_GT(v.x1, v.x0);
        ASSERT_LT(v.x1 - v.x0 + 1, s->width);  // cut on the sides
        const int before = owner.count(NOTIFY_FAVORITE_IMAGE_READY);
        capture(11);
        ASSERT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), before + 1);
        NSNotificationData* ready = owner.last(NOTIFY_FAVORITE_IMAGE_READY)->data;
        EXPECT_EQ(ready->key, 11);
        EXPECT_FALSE(ready->ownsBuffer);
        auto* r = static_cast<isSliceInfo*>(ready->buffer);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, v.x1 - v.x0 + 1);
        EXPECT_EQ(r->height, v.y1 - v.y0 + 1);
        EXPECT_EQ(r->pixelType, k.type);
        EXPECT_EQ(r->pixelBytes, uint64_t(r->width) * uint64_t(r->height) * uint64_t(k.bytes));
        EXPECT_EQ(r->frames, 1);
        EXPECT_EQ(r->instanceNumber, 1);
        if (k.type != viewing::kFloat) {
            EXPECT_FLOAT_EQ(r->windowWidth, 300);
            EXPECT_FLOAT_EQ(r->windowCenter, 20);
        }
        expectVec(r->getPosition(), Vec3(v.x0 * 0.5f, v.y0 * 0.5f, 0), 1e-4f);
        // Pixels: the crop of the ramp.
        for (int row : {0, r->height / 2, r->height - 1})
            for (int col : {0, r->width / 3, r->width - 1}) {
                const size_t i = size_t(row) * r->width + col;
                const int sc = v.x0 + col, sr = v.y0 + row;
                if (k.type == viewing::kRgb) {
                    const auto* px = static_cast<const unsigned char*>(r->pixels) + 3 * i;
                    EXPECT_EQ(px[0], sc % 256);
                    EXPECT_EQ(px[1], sr % 256);
                    EXPECT_EQ(px[2], (sc + sr) % 256);
                } else if (k.type == viewing::kInt16) {
                    EXPECT_EQ(static_cast<const int16_t*>(r->pixels)[i], viewing::rampValue(k.type, sc, sr));
                } else if (k.type == viewing::kUint16) {
                    EXPECT_EQ(static_cast<const uint16_t*>(r->pixels)[i], viewing::rampValue(k.type, sc, sr));
                } else {
                    EXPECT_FLOAT_EQ(static_cast<const float*>(r->pixels)[i], viewing::rampValue(k.type, sc, sr));
                }
            }
        c->removeFromParent();
    }
}

TEST_F(CaptureTest, TwoCellsOfOneKeyAnswerOnePostOnce)
{
    owner.watch(NOTIFY_FAVORITE_IMAGE_READY, nullptr);
    isImageData* d = keep(stack(viewing::kInt16, {{64, 64}}, {}));
    auto* a = cell(200, 200);
    auto* b = cell(200, 200, 200, 0);
    auto* other = cell(200, 200, 400, 0);
    a->setKey(3, nullptr);
    b->setKey(3, nullptr);
    other->setKey(4, nullptr);
    for (auto* c : {a, b, other})
        c->setImageData(d);
    capture(3);
    EXPECT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), 1);
    capture(3, int(b->getRefID()));
    EXPECT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), 2);
    capture(9);
    EXPECT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), 2);
}

TEST_F(CaptureTest, NothingIsPostedForASlicePannedOutOrNotLoaded)
{
    owner.watch(NOTIFY_FAVORITE_IMAGE_READY, nullptr);
    auto* c = cell(200, 200);
    c->setKey(5, nullptr);
    c->setImageData(keep(stack(viewing::kInt16, {{64, 64}}, {})));
    c->pan(5000, 0);
    capture(5);
    EXPECT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), 0);

    auto* late = cell(200, 200, 200, 0);
    late->setKey(6, nullptr);
    isImageData* d = keep(stack(viewing::kInt16, {{64, 64}}, {}));
    d->slices[0]->loaded = false;
    late->setImageData(d);
    capture(6);
    EXPECT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), 0);
}

// A slice of several frames (a cine): the capture holds the frame on screen,
// and nothing when the buffer is short of that frame.
TEST_F(CaptureTest, ACineGivesTheFrameOnScreen)
{
    struct Case {
        int steps;       // NOTIFY_CINE_NEXT posted before the capture
        int frameCount;  // frames the recorded buffer size covers
        int value;       // every captured pixel; -1: nothing posted
    };
    const Case cases[] = {{0, 3, 10}, {1, 3, 30}, {2, 3, 50}, {2, 2, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.steps);
        owner.stop();
        owner.watch(NOTIFY_FAVORITE_IMAGE_READY, nullptr);
        isImageData* d = keep(isImageData::create());
        isSliceInfo* s = viewing::makeFramesSlice(64, 64, 3);  // frame f holds f * 20 + 10
        d->addSliceCopy(s);
        isSliceInfo::freeWithPixels(s);
        auto* c = cell(300, 240);
        c->setKey(11, nullptr);
        c->setImageData(d);
        testsupport::stepFrames(2);
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        for (int i = 0; i < k.steps; ++i) centre->postNotificationTo(nullptr, NOTIFY_CINE_NEXT, nullptr, c, false);
        ASSERT_TRUE(testsupport::stepUntil([&] { return c->getImageActor()->getNode()->getFrame() == k.steps; }, 200));
        isSliceInfo* shown = c->getImageActor()->getSliceInfo();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->frames, 3);
        shown->pixelBytes = uint64_t(k.frameCount) * shown->frameBytes();
        const int before = owner.count(NOTIFY_FAVORITE_IMAGE_READY);
        capture(11);
        if (k.value < 0) {
            EXPECT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), before);
        } else {
            ASSERT_EQ(owner.count(NOTIFY_FAVORITE_IMAGE_READY), before + 1);
            auto* r = static_cast<isSliceInfo*>(owner.last(NOTIFY_FAVORITE_IMAGE_READY)->data->buffer);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->frames, 1);
            ASSERT_EQ(r->pixelBytes, uint64_t(r->width) * uint64_t(r->height));
            const auto* px = static_cast<const uint8_t*>(r->pixels);
            EXPECT_EQ(std::count(px, px + r->pixelBytes, uint8_t(k.value)), std::ptrdiff_t(r->pixelBytes));
        }
        c->removeFromParent();
    }
}

TEST_F(CellTest, ToolCommandsSelectTheInteractorsModes)
{
    auto* c = cell(300, 300);
    c->setImageData(keep(ctVolume()));
    auto* image = dynamic_cast<isInteractorImage*>(c->getInteractor());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getMode(), 7);
    struct Case {
        int id;
        int mode;
    };
    const Case cases[] = {{NOTIFY_TOOL_WINDOW, 4},       {NOTIFY_WL_REFRESH, 0},       {NOTIFY_TOOL_ZOOM, 6},
                          {NOTIFY_WL_REFRESH, 6},        {NOTIFY_TOOL_MOVE, 5},        {NOTIFY_TOOL_ROTATE_IMAGE, 3},
                          {NOTIFY_TOOL_STEP_DRAG, 8},    {NOTIFY_VIEWER_CMD_9051, 7},  {NOTIFY_TOOL_SELECT, 0},
                          {NOTIFY_ROI_TOOL_CUTPLANE, 10}, {NOTIFY_ROI_TOOL_LENGTH, 11}, {NOTIFY_ROI_TOOL_POINT, 12},
                          {NOTIFY_ROI_TOOL_ANGLE, 13},   {NOTIFY_ROI_TOOL_CIRCLE, 14}, {NOTIFY_ROI_TOOL_POLYGON, 15},
                          {NOTIFY_ROI_TOOL_LABEL, 16},   {NOTIFY_ROI_TOOL_SELECT, 17}, {NOTIFY_TOOL_SELECT, 0},
                          {NOTIFY_TEXT_NODE_TO_VIEW_9120, 17}};
    for (const Case& k : cases) {
        c->onCommand(unsigned(k.id), nullptr, nullptr);
        EXPECT_EQ(image->getMode(), k.mode) << k.id;
    }
    // A measurement tool hides the cross line; with an owner the tool goes
    // to the owner first.
    auto* crossLine = dynamic_cast<isActorCrossLine*>(c->getActorManager()->getCrossLine());
    ASSERT_NE(crossLine, nullptr);
    c->onCommand(NOTIFY_TOOL_SELECT, nullptr, nullptr);
    c->onCommand(NOTIFY_VIEW_AXIAL, nullptr, nullptr);
    EXPECT_TRUE(crossLine->isLineVisible());
    c->onCommand(NOTIFY_ROI_TOOL_LENGTH, nullptr, nullptr);
    EXPECT_FALSE(crossLine->isLineVisible());
    c->setOwner(&owner);
    c->onCommand(NOTIFY_TOOL_ZOOM, nullptr, c);
    EXPECT_EQ(image->getMode(), 11);
    c->onCommand(NOTIFY_TOOL_ZOOM, nullptr, &owner);
    EXPECT_EQ(image->getMode(), 6);
}

TEST_F(CaptureTest, TheReformatRequestHandsTheVisibleRectangleToTheCrop)
{
    owner.watch(NOTIFY_REFORMAT_DATA, nullptr);
    auto* c = cell(300, 300);
    c->setKey(8, nullptr);
    c->setImageData(keep(ctVolume()));
    c->zoomBy(2.0f);
    const isSliceInfo* s = c->getImageActor()->getSliceInfo();
    ASSERT_NE(s, nullptr);
    // Pixel (column, row) of the shown slice at world point p.
    const Mat4 inverse = s->imageMatrix.getInversed();
    auto pixelOf = [&](const Vec3& p) {
        Vec3 local;
        inverse.transformPoint(p, &local);
        return Vec2(local.x / s->spacingX, local.y / s->spacingY);
    };
    // The window's corners on the slice: the visible pixels, independently.
    int minX = 1 << 30, maxX = -(1 << 30), minY = 1 << 30, maxY = -(1 << 30);
    for (const Vec2& w : {Vec2(0, 0), Vec2(300, 0), Vec2(300, 300), Vec2(0, 300)}) {
        Vec3 world;
        ASSERT_TRUE(c->windowToPlane(c->convertToWorldSpace(w), world));
        const Vec2 p = pixelOf(world);
        minX = std::min(minX, int(std::lround(p.x)));
        maxX = std::max(maxX, int(std::lround(p.x)));
        minY = std::min(minY, int(std::lround(p.y)));
        maxY = std::max(maxY, int(std::lround(p.y)));
    }
    minX = std::max(minX, 0), minY = std::max(minY, 0);
    maxX = std::min(maxX, s->width - 1), maxY = std::min(maxY, s->height - 1);

    // Another scene's key: ignored even when addressed to the cell.
    auto* other = NSNotificationData::create();
    other->key = 9;
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_REFORMAT_REQUEST, other, c, true);
    testsupport::stepFrames(60);
    EXPECT_EQ(owner.count(NOTIFY_REFORMAT_DATA), 0);

    auto* request = NSNotificationData::create();
    request->key = 8;
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_REFORMAT_REQUEST, request, c, true);
    const int planes = c->getSliceCount();
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_REFORMAT_DATA) >= planes; }, 5000));
    for (const auto& p : owner.posts) {
        auto* cut = static_cast<isSliceInfo*>(p.data->buffer);
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(p.data->key, 8);
        EXPECT_NEAR(cut->width, maxX - minX + 1, 1);
        EXPECT_NEAR(cut->height, maxY - minY + 1, 1);
        isSliceInfo::freeWithPixels(cut);
        p.data->buffer = nullptr;
    }
}

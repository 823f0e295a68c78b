// The oblique locator beside a real "mpr" area turned oblique, in an
// offscreen window: where the scene's oblique panel puts it, its own axial
// view of the series, the oblique messages it passes on (and ignores before
// it has an image), keeping its view for the same image, and the locate
// points it hands back with the scene's key.
#include <gtest/gtest.h>

#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "tools_fixture.h"
#include "viewer/obliqueLocator.h"

using namespace toolstest;
using isImageSDK::appManager;
using isImageSDK::isViewerMulti;

namespace {

// The cut-plane marks a tile shows (their two points each).
std::vector<std::pair<Vec3, Vec3>> cutMarks(isImageSDK::isViewerImage* tile)
{
    std::vector<std::pair<Vec3, Vec3>> marks;
    auto* roi = dynamic_cast<isImageSDK::isActorROI*>(tile->getActorManager()->getROIActor());
    if (!roi)
        return marks;
    for (isImageSDK::isActorROIBase* a : roi->getActors())
        if (a && a->getROIData() && a->getROIData()->type == isImageSDK::ROIData::KIND_CUT_PLANE)
            marks.emplace_back(a->getROIData()->getPoint(0), a->getROIData()->getPoint(1));
    return marks;
}

// The tile's one cut-plane mark is where the plane (point c, normal n)
// crosses the rectangle of the tile's slice, shortened by 15 % of its
// length at each end.
void expectCutMark(isImageSDK::isViewerImage* tile, const Vec3& c, const Vec3& n)
{
    isImageSDK::isActorFusionImage* actor = tile->getImageActor();
    isImageSDK::isSliceInfo* s = actor ? actor->getSliceInfo() : nullptr;
    ASSERT_NE(s, nullptr);
    const float* m = s->imageMatrix.m;
    const Vec3 o(m[12], m[13], m[14]);
    const Vec3 across = Vec3(m[0], m[1], m[2]) * (float(s->width - 1) * s->spacingX);
    const Vec3 down = Vec3(m[4], m[5], m[6]) * (float(s->height - 1) * s->spacingY);
    // The plane meets the rectangle's edges at two points.
    const Vec3 corners[4] = {o, o + across, o + across + down, o + down};
    std::vector<Vec3> hits;
    for (int e = 0; e < 4; ++e) {
        const Vec3 p = corners[e], q = corners[(e + 1) % 4];
        const float dp = n.dot(p - c), dq = n.dot(q - c);
        if (dp == dq || dp * dq > 0)
            continue;
        const Vec3 hit = p + (q - p) * (dp / (dp - dq));
        bool seen = false;
        for (const Vec3& h : hits)
            seen = seen || h.distance(hit) < 1e-3f;
        if (!seen)
            hits.push_back(hit);
    }
    ASSERT_EQ(hits.size(), 2u) << "the plane crosses the slice";
    const Vec3 cut = (hits[1] - hits[0]) * 0.15f;
    const Vec3 a = hits[0] + cut, b = hits[1] - cut;
    const auto marks = cutMarks(tile);
    ASSERT_EQ(marks.size(), 1u);
    Vec3 first = marks[0].first, second = marks[0].second;
    if (first.distance(a) > first.distance(b))
        std::swap(first, second);
    EXPECT_LT(first.distance(a), 1e-2f) << first.x << " " << first.y << " " << first.z;
    EXPECT_LT(second.distance(b), 1e-2f) << second.x << " " << second.y << " " << second.z;
}

class ObliqueLocatorTest : public ToolsTest {
protected:
    // "mpr" of the series with the focused cell turned oblique.
    void showOblique(isImageSDK::isImageData* d)
    {
        show(d, appManager::kMpr);
        grid()->sendCommand(NOTIFY_VIEW_OBLIQUE, nullptr);
        step(5);
        ASSERT_EQ(grid()->getCurrentViewType(), 4u);
    }
    NSUI::NSNotificationData* point(const char* text)
    {
        NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
        data->text = text;
        return data;
    }
};

TEST_F(ObliqueLocatorTest, TheObliquePanelPlacesItWithItsOwnAxialViewOfTheSeries)
{
    isImageSDK::isImageData* ct = keep(series(40, kCT, 128));
    showOblique(ct);
    obliqueLocator* locator = obliqueLocator::showIn(viewer, sceneKey, kPanelWidth, false, grid());
    ASSERT_NE(locator, nullptr);
    EXPECT_EQ(viewer->getChildByName("obliqueLocator"), locator);
    EXPECT_EQ(locator->getPosition(), Vec2(10, 10));
    EXPECT_EQ(locator->getContentSize(), Size(kPanelWidth - 20, kPanelWidth - 20));
    EXPECT_EQ(locator->getAnchorPoint(), Vec2::ZERO);
    EXPECT_EQ(locator->getLocalZOrder(), 200);
    EXPECT_EQ(locator->getKey(), sceneKey);
    isViewerMulti::currentViewInfo info;
    ASSERT_TRUE(grid()->getCurrentViewInfo(info));
    EXPECT_EQ(locator->keyViewId, int(info.cellId));
    isViewerMulti* own = locator->getViewGrid();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->allCells().size(), 1u);
    EXPECT_EQ(own->getFocusedCell()->getViewType(), 1u);
    EXPECT_EQ(own->getCurrentImage(), ct);
    EXPECT_EQ(own->getContentSize(), locator->getContentSize());
    step(5);
    const viewing::Frame frame = viewing::readFrame("viewer-oblique.png");
    // The locator's square shows the series (the bright ring of the body)
    // over the panel column, left of the grid.
    int bright = 0;
    for (int y = 12; y < int(kPanelWidth) - 12; y += 2)
        for (int x = 12; x < int(kPanelWidth) - 12; x += 2) bright += frame.at(x, y)[0] > 200 ? 1 : 0;
    EXPECT_GT(bright, 50);

    // A second showing keeps the locator and its view; another panel
    // removes it.
    isImageSDK::KeyViewProperty* cell = own->getFocusedCell();
    EXPECT_EQ(obliqueLocator::showIn(viewer, sceneKey, kPanelWidth, false, grid()), locator);
    EXPECT_EQ(own->getFocusedCell(), cell);
    obliqueLocator::removeFrom(viewer);
    EXPECT_EQ(viewer->getChildByName("obliqueLocator"), nullptr);
}

TEST_F(ObliqueLocatorTest, PortraitPutsItRightOfTheToolRow)
{
    showOblique(keep(series(20, kCT, 64)));
    obliqueLocator* locator = obliqueLocator::showIn(viewer, sceneKey, 300, true, grid());
    ASSERT_NE(locator, nullptr);
    EXPECT_EQ(locator->getPosition(), Vec2(kW - 300, 0));
    EXPECT_EQ(locator->getContentSize(), Size(280, 280));
}

TEST_F(ObliqueLocatorTest, MessagesBeforeTheFirstImageChangeNothingAndTheSameImageKeepsTheView)
{
    obliqueLocator* locator = obliqueLocator::create();
    locator->setKey(sceneKey, nullptr);
    locator->setContentSize(Size(200, 200));
    viewer->addChild(locator, 200, "obliqueLocator");
    centre->postNotificationTo(viewer, NOTIFY_OBLIQUE_SYNC_A, point("{\"x\":\"1\",\"y\":\"2\",\"z\":\"3\",\"type\":\"axial\"}"),
                               locator, true);
    centre->postNotificationTo(viewer, NOTIFY_OBLIQUE_SYNC_B, point("{\"px\":\"1\",\"py\":\"2\",\"pz\":\"3\"}"),
                               locator, true);
    step(3);
    EXPECT_EQ(locator->getViewGrid(), nullptr);
    EXPECT_EQ(locator->getChildrenCount(), 0);

    isImageSDK::isImageData* first = keep(series(20, kCT, 64));
    isImageSDK::isImageData* second = keep(series(20, kPT, 64));
    locator->setImage(first);
    isViewerMulti* own = locator->getViewGrid();
    ASSERT_NE(own, nullptr);
    isImageSDK::isViewer* view = own->getFocusedCell()->getViewer();
    locator->setImage(first);
    EXPECT_EQ(own->getFocusedCell()->getViewer(), view) << "the same image keeps the view";
    locator->setImage(second);
    ASSERT_EQ(own->allCells().size(), 1u);
    EXPECT_EQ(own->getCurrentImage(), second);
    EXPECT_EQ(own->getFocusedCell()->getViewType(), 1u);
    EXPECT_EQ(locator->getViewGrid(), own);
}

TEST_F(ObliqueLocatorTest, ObliqueMessagesReachItsViewAndSelectTheCutPlaneTool)
{
    isImageSDK::isImageData* ct = keep(series(40, kCT, 128));
    showOblique(ct);
    obliqueLocator* locator = obliqueLocator::showIn(viewer, sceneKey, kPanelWidth, false, grid());
    isImageSDK::isViewerBrowser* browser = locator->getViewGrid()->getFocusedCell()->browser();
    ASSERT_NE(browser, nullptr);
    ASSERT_FALSE(browser->getTiles().empty());
    isImageSDK::isViewerImage* tile = browser->getTiles().front();
    auto modeOf = [](isImageSDK::isViewerImage* view) {
        auto* interactor = dynamic_cast<isImageSDK::isInteractorImage*>(view->getInteractor());
        return interactor ? interactor->getMode() : -1;
    };
    EXPECT_NE(modeOf(tile), 10);
    // As the scene relays them: posted by the scene, addressed to the locator.
    centre->postNotificationTo(viewer, NOTIFY_OBLIQUE_SYNC_B,
                               point("{\"px\":\"64\",\"py\":\"64\",\"pz\":\"20\",\"nx\":\"0.6\",\"ny\":\"0\",\"nz\":\"0.8\"}"),
                               locator, true);
    step(3);
    EXPECT_EQ(modeOf(tile), 10) << "the cut-plane tool";
    // Every tile of the locator marks the reported plane's cut of its slice.
    for (isImageSDK::isViewerImage* t : browser->getTiles())
        expectCutMark(t, Vec3(64, 64, 20), Vec3(0.6f, 0, 0.8f));
    // A point of a sagittal reference turns the locator's cell axial (the
    // area's own rule) at that point.
    locator->getViewGrid()->getFocusedCell()->setViewType(isImageSDK::isViewer::kCoronal);
    centre->postNotificationTo(viewer, NOTIFY_OBLIQUE_SYNC_A,
                               point("{\"x\":\"64\",\"y\":\"64\",\"z\":\"12\",\"type\":\"sag\"}"), locator,
                               true);
    // Posts that are not addressed to the locator do not reach it.
    centre->postNotificationTo(viewer, NOTIFY_OBLIQUE_SYNC_B, point("{}"), viewer, true);
    step(3);
    EXPECT_EQ(locator->getViewGrid()->getFocusedCell()->getViewType(), 1u);
    step(3);
    viewing::readFrame("viewer-oblique-synced.png");
}

TEST_F(ObliqueLocatorTest, PointsPickedInItsViewGoBackWithTheScenesKey)
{
    showOblique(keep(series(20, kCT, 64)));
    obliqueLocator* locator = obliqueLocator::showIn(viewer, sceneKey, kPanelWidth, false, grid());
    observe(nullptr, NOTIFY_LOCATE_POINT);
    const char* picked = "{\"x1\":\"1.00\",\"y1\":\"2.00\",\"z1\":\"3.00\",\"x2\":\"4.00\",\"y2\":\"5.00\",\"z2\":\"6.00\"}";
    // Its own area hands a picked point to it (its parent), keyless.
    centre->postNotificationTo(locator->getViewGrid(), NOTIFY_LOCATE_POINT, point(picked), locator, true);
    // Another poster's point addressed to it goes nowhere.
    centre->postNotificationTo(viewer, NOTIFY_LOCATE_POINT, point("{}"), locator, true);
    step(4);
    const std::vector<Post> got = postsOf(NOTIFY_LOCATE_POINT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].poster, locator);
    EXPECT_EQ(got[0].key, sceneKey);
    EXPECT_EQ(got[0].text, picked);
    EXPECT_EQ(got[0].addressee, 0u);
}

}  // namespace

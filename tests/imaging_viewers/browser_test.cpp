// The browser of 2-D tiles in a windowless view: the grid, browsing, the
// cine loop and the command switch, with a recorder standing in for the
// viewer area that owns it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cell_fixture.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/data/isClut.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isROIManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "nsui/UIJson.h"
#include "ui/UIText.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;
using celltest::CellTest;
using NSUI::NSNotificationData;

namespace {

// A stack of n parallel slices of width x height, 1 mm apart.
isImageData* stack(int n, int width = 64, int height = 64)
{
    isImageData* d = isImageData::create();
    for (int i = 0; i < n; ++i) {
        isSliceInfo* s = viewing::makeRampSlice(viewing::kInt16, width, height);
        Mat4::createTranslation(0, 0, float(i), &s->imageMatrix);
        s->instanceNumber = int16_t(i + 1);
        d->addSliceCopy(s);
        isSliceInfo::freeWithPixels(s);
    }
    return d;
}

NSNotificationData* payload(int value = 0, const std::string& text = "")
{
    auto* p = NSNotificationData::create();
    p->intValue = value;
    p->text = text;
    return p;
}

isActorROI* measurementsOfTile(isViewerImage* tile)
{
    return dynamic_cast<isActorROI*>(tile->getActorManager()->getROIActor());
}

std::vector<int> sliceIndices(isViewerBrowser* b)
{
    std::vector<int> out;
    for (isViewerImage* t : b->getTiles())
        out.push_back(t->getSliceIndex());
    return out;
}

}  // namespace

class BrowserTest : public CellTest {
protected:
    isViewerBrowser* browser(float w = 1000, float h = 600)
    {
        auto* b = isViewerBrowser::create();
        b->setContentSize(cocos2d::Size(w, h));
        scene->addChild(b);
        return b;
    }
};

TEST_F(BrowserTest, NewTilesFollowTheFirstTilesSliceWindowAndColourTable)
{
    auto* b = browser();
    b->setImageData(keep(stack(30)));
    b->setFirstIndex(10);
    b->setWindowLevel(300, 40);
    unsigned char table[768];
    for (int i = 0; i < 256; ++i) {
        table[3 * i] = static_cast<unsigned char>(i);
        table[3 * i + 1] = static_cast<unsigned char>(255 - i);
        table[3 * i + 2] = static_cast<unsigned char>(i / 2);
    }
    b->getTiles()[0]->setClutTable(table);
    b->setTile(3, 2);
    ASSERT_EQ(b->getTiles().size(), 6u);
    EXPECT_EQ(sliceIndices(b), (std::vector<int>{10, 11, 12, 13, 14, 15}));
    for (isViewerImage* t : b->getTiles()) {
        isClut* clut = t->getImageActor()->getClut();
        EXPECT_FLOAT_EQ(clut->width, 300);
        EXPECT_FLOAT_EQ(clut->level, 40);
        EXPECT_EQ(clut->colourTable[200] >> 8, (200u << 16) | (55u << 8) | 100u);
    }
    // Laid out at the next visit: 3 rows of 2, one point apart.
    testsupport::stepFrames(2);
    EXPECT_FALSE(b->isRelayoutPending());
    const float tw = (1000 - 1) / 2.0f, th = (600 - 2) / 3.0f;
    EXPECT_EQ(b->getTiles()[0]->getPosition(), cocos2d::Vec2(0, 2 * (th + 1)));
    EXPECT_EQ(b->getTiles()[1]->getPosition(), cocos2d::Vec2(1000 - tw, 2 * (th + 1)));
    EXPECT_EQ(b->getTiles()[5]->getPosition(), cocos2d::Vec2(1000 - tw, 0));
    EXPECT_EQ(b->getTiles()[3]->getContentSize(), cocos2d::Size(tw, th));
}

TEST_F(BrowserTest, ShrinkingTheGridWithTheFourthTileFocusedFocusesTheFirst)
{
    auto* b = browser();
    b->setOwner(&owner);
    b->setImageData(keep(stack(10)));
    b->setTile(2, 2);
    isViewerImage* fourth = b->getTiles()[3];
    b->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, fourth);
    EXPECT_EQ(b->getFocusedTile(), fourth);
    EXPECT_TRUE(fourth->isFocused());
    b->setTile(1, 1);
    ASSERT_EQ(b->getTiles().size(), 1u);
    EXPECT_EQ(b->getFocusedTile(), b->getTiles()[0]);
}

// A tile that the shrinking grid frees while its relays to the browser are
// still queued: they are dropped, never delivered with the freed tile as
// their sender (the window drag reflected to it, the activation making it
// the focused tile). A recorder beside the browser sees what reaches it; the
// poster is compared as an identity only.
TEST_F(BrowserTest, ShrinkingTheGridDropsTheRelaysOfTheTilesItFrees)
{
    struct Case {
        unsigned id;
        const char* text;
        float factor;
    };
    const Case cases[] = {{NOTIFY_DRAG_WINDOW, "{\"ww\":\"10\",\"wl\":\"5\"}", 0},
                          {NOTIFY_DRAG_ZOOM, "", 1.2f},
                          {NOTIFY_VIEWER_CMD_9126, "", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        auto* b = browser();
        b->setOwner(&owner);
        b->setImageData(keep(stack(30)));
        b->setTile(2, 2);
        testsupport::stepFrames(3);  // the engine's pool lets go of the new tiles
        isViewerImage* last = b->getTiles()[3];
        owner.stop();
        owner.clear();
        owner.watch(int(k.id), b);
        const cocos2d::Ref* freed = last;
        NSNotificationData* p = payload(0, k.text);
        p->floatValue = k.factor;
        last->onCommand(k.id, p, last);  // relayed to the browser at the next dispatch
        b->onCommand(NOTIFY_TILE_1X1, nullptr, nullptr);
        testsupport::stepFrames(2);
        for (const auto& posted : owner.posts) EXPECT_NE(posted.poster, freed);
        ASSERT_EQ(b->getTiles().size(), 1u);
        EXPECT_EQ(b->getFocusedTile(), b->getTiles()[0]);
        EXPECT_EQ(b->getSelectedROIId(), 0u);
        b->setTile(2, 2);
        testsupport::stepFrames(2);
        EXPECT_EQ(b->getTiles().size(), 4u);
        b->removeFromParent();
    }
}

// Cleared measurements stay away: the slice reports still queued recreate
// none, and one drawn afterwards leaves the view at the next slice change
// while its record stays.
TEST_F(BrowserTest, ClearedMeasurementsDoNotComeBack)
{
    isROIManager::getInstance()->clear();  // records of earlier cases
    isImageData* d = keep(stack(5));
    {
        // A line recorded on the slice the browser is about to show.
        isViewerImage* c = cell(300, 300);
        c->setImageData(d);
        testsupport::stepFrames(3);
        ASSERT_NE(measurementsOfTile(c)->addLine(Vec3(5, 5, 2), Vec3(30, 5, 2)), nullptr);
        c->removeFromParent();
        testsupport::stepFrames(3);
    }
    auto* b = browser();
    b->setImageData(d);
    b->clearROIs();  // as the oblique locator does right after adding its view
    testsupport::stepFrames(4);
    isViewerImage* tile = b->getFocusedTile();
    isActorROI* roi = measurementsOfTile(tile);
    EXPECT_TRUE(roi->frozen);
    EXPECT_TRUE(roi->getActors().empty());

    isActorROIBase* drawn = roi->addLine(Vec3(5, 10, 2), Vec3(30, 10, 2));
    ASSERT_NE(drawn, nullptr);
    ROIData* record = drawn->getROIData();
    EXPECT_EQ(roi->getActors().size(), 1u);
    tile->goToSlice(tile->getSliceIndex() + 1, false);
    testsupport::stepFrames(3);
    EXPECT_TRUE(roi->getActors().empty());
    const auto& records = isROIManager::getInstance()->getRecords();
    EXPECT_NE(std::find(records.begin(), records.end(), record), records.end());
}

TEST_F(BrowserTest, AutoTileFitsTheImagesToTheBrowser)
{
    struct Case {
        int size;
        int rows, columns;
    };
    for (const Case& k : {Case{256, 2, 4}, Case{100, 3, 6}}) {
        auto* b = browser();
        b->setImageData(keep(stack(3, k.size, k.size)));
        b->autoTile();
        EXPECT_EQ(b->getRows(), k.rows) << k.size;
        EXPECT_EQ(b->getColumns(), k.columns) << k.size;
        b->removeFromParent();
    }
}

TEST_F(BrowserTest, CenterSlicesStartsTheGridInTheMiddleOfLongSeries)
{
    for (auto k : {std::pair<int, int>{100, 48}, std::pair<int, int>{6, 0}}) {
        auto* b = browser();
        b->setImageData(keep(stack(k.first)));
        b->setTile(2, 2);
        b->centerSlices();
        EXPECT_EQ(b->getFirstIndex(), k.second) << k.first;
        EXPECT_EQ(b->getTiles()[3]->getSliceIndex(), k.second + 3);
        b->removeFromParent();
    }
}

TEST_F(BrowserTest, TheCineLoopStepsOnceEveryIntervalAndItsSpeedStaysInBounds)
{
    auto* b = browser();
    b->setOwner(&owner);
    owner.watch(NOTIFY_PLAY_STATE, &owner);
    b->setImageData(keep(stack(20)));
    b->setFirstIndex(3);
    b->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, &owner);
    ASSERT_TRUE(b->isPlaying());
    EXPECT_EQ(b->getPlayInterval(), 60);
    ASSERT_TRUE(testsupport::stepUntil([&] { return b->getTickCount() > 130; }, 2000));
    EXPECT_EQ(b->getFirstIndex(), 3 + (b->getTickCount() - 1) / 60);
    EXPECT_EQ(b->getTiles()[0]->getSliceIndex(), b->getFirstIndex());

    for (int want : {40, 20, 20}) {
        b->onCommand(NOTIFY_DRAG_STEP, payload(1), b->getTiles()[0]);
        EXPECT_EQ(b->getPlayInterval(), want);
        EXPECT_EQ(b->getTickCount(), 0);
    }
    for (int i = 0; i < 80; ++i)
        b->onCommand(NOTIFY_DRAG_STEP, payload(-1), b->getTiles()[0]);
    EXPECT_EQ(b->getPlayInterval(), 1500);
    // While playing, the series keys change the speed instead of the slice.
    b->onCommand(NOTIFY_SERIES_NEXT, nullptr, &owner);
    EXPECT_EQ(b->getPlayInterval(), 1480);
    b->onCommand(NOTIFY_SERIES_PRIOR, nullptr, &owner);
    EXPECT_EQ(b->getPlayInterval(), 1500);

    b->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, &owner);
    EXPECT_FALSE(b->isPlaying());
    const int ticks = b->getTickCount();
    testsupport::stepFrames(10);
    EXPECT_EQ(b->getTickCount(), ticks);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_PLAY_STATE) >= 2; }, 100));
    EXPECT_EQ(owner.posts[0].data->intValue, 1);
    EXPECT_EQ(owner.last(NOTIFY_PLAY_STATE)->data->intValue, 0);

    // stopPlaying and cleanup end it as well.
    b->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, &owner);
    ASSERT_TRUE(b->isPlaying());
    b->stopPlaying();
    EXPECT_FALSE(b->isPlaying());
    b->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, &owner);
    ASSERT_TRUE(b->isPlaying());
    b->retain();
    b->removeFromParentAndCleanup(true);
    EXPECT_FALSE(b->isPlaying());
    const int after = b->getTickCount();
    testsupport::stepFrames(10);
    EXPECT_EQ(b->getTickCount(), after);
    b->release();
}

TEST_F(BrowserTest, ACineWithoutSeveralSlicesDoesNotStart)
{
    auto* b = browser();
    b->setImageData(keep(stack(1)));
    b->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, nullptr);
    EXPECT_FALSE(b->isPlaying());
}

TEST_F(BrowserTest, SliceStepsAreClampedSoThatEveryTileMovesAlike)
{
    auto* b = browser();
    b->setImageData(keep(stack(20)));
    b->setTile(1, 2);
    b->setFirstIndex(17);  // the first tile, the reference, is two before the end
    auto* p = payload(5);
    b->onCommand(NOTIFY_SLICE_PREVIOUS, p, nullptr);
    EXPECT_EQ(p->intValue, 2);
    EXPECT_EQ(sliceIndices(b), (std::vector<int>{19, 20}));
    EXPECT_EQ(b->getFirstIndex(), 19);
    auto* q = payload(30);
    b->onCommand(NOTIFY_SLICE_NEXT, q, nullptr);
    EXPECT_EQ(q->intValue, 19);
    EXPECT_EQ(sliceIndices(b), (std::vector<int>{0, 1}));
    b->onCommand(NOTIFY_SLICE_PREVIOUS, nullptr, nullptr);
    EXPECT_EQ(sliceIndices(b), (std::vector<int>{1, 2}));
}

TEST_F(BrowserTest, SeriesKeysWrapAroundTheStack)
{
    auto* b = browser();
    b->setImageData(keep(stack(20)));
    b->setFirstIndex(19);
    b->onCommand(NOTIFY_SERIES_NEXT, nullptr, nullptr);
    EXPECT_EQ(b->getFirstIndex(), 0);
    EXPECT_EQ(b->getTiles()[0]->getSliceIndex(), 0);
    b->onCommand(NOTIFY_SERIES_PRIOR, nullptr, nullptr);
    EXPECT_EQ(b->getFirstIndex(), 19);
    EXPECT_EQ(b->getTiles()[0]->getSliceIndex(), 19);
}

TEST_F(BrowserTest, TheGridStaysWhileATileIsMaximised)
{
    auto* b = browser();
    int area = 0;
    b->setKey(6, &area);
    b->setImageData(keep(stack(10)));
    b->setTile(2, 2);
    testsupport::stepFrames(2);
    auto* p = payload(0, "{\"w\":\"1000\",\"h\":\"600\"}");
    p->key = 6;
    p->context = &area;
    p->intValue3 = int32_t(b->getTiles()[1]->getRefID());
    for (isViewerImage* t : b->getTiles())
        t->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    EXPECT_TRUE(b->hasMaximizedTile());
    b->onCommand(NOTIFY_TILE_1X1, nullptr, nullptr);
    EXPECT_EQ(b->getTiles().size(), 4u);
    cocos2d::Node* box = scene->getChildByName("messageBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "Go back to the normal size firstly");
    for (isViewerImage* t : b->getTiles())
        t->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    EXPECT_FALSE(b->hasMaximizedTile());
    b->onCommand(NOTIFY_TILE_1X2, nullptr, nullptr);
    EXPECT_EQ(b->getTiles().size(), 2u);
    EXPECT_EQ(b->getColumns(), 2);
}

// The browser is laid out again at a new size while a tile is maximised (the
// window layout changed): the maximised tile keeps filling the area (here the
// scene, the browser's parent), the others stay out of sight, and the
// restore puts every tile on the new grid.
TEST_F(BrowserTest, ARelayoutWhileATileIsMaximisedRestoresToTheNewGrid)
{
    auto* b = browser();
    int area = 0;
    b->setKey(5, &area);
    b->setImageData(keep(stack(10)));
    b->setTile(2, 2);
    testsupport::stepFrames(2);
    isViewerImage* first = b->getTiles()[0];
    auto maximise = [&] {
        auto* p = payload(0, "{\"w\":\"1000\",\"h\":\"600\"}");
        p->key = 5;
        p->context = &area;
        p->intValue3 = int32_t(first->getRefID());
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_VIEW_MAXIMIZE, p, 0, true);
        testsupport::stepFrames(2);
    };
    maximise();
    ASSERT_TRUE(first->isMaximised());
    ASSERT_EQ(first->getContentSize(), cocos2d::Size(1000, 600));

    b->setContentSize(cocos2d::Size(500, 600));
    b->requestLayout();
    testsupport::stepFrames(2);
    EXPECT_TRUE(b->hasMaximizedTile());
    EXPECT_EQ(first->getPosition(), cocos2d::Vec2(0, 0));
    EXPECT_EQ(first->getContentSize(), cocos2d::Size(1000, 600));
    for (size_t k = 1; k < b->getTiles().size(); ++k)
        EXPECT_EQ(b->getTiles()[k]->getPosition(), cocos2d::Vec2(10000, 10000)) << "tile " << k;

    maximise();
    EXPECT_FALSE(b->hasMaximizedTile());
    const cocos2d::Size tile((500 - 1) / 2.0f, (600 - 1) / 2.0f);
    const cocos2d::Rect bounds(0, 0, 500, 600);
    for (size_t k = 0; k < b->getTiles().size(); ++k) {
        SCOPED_TRACE("tile " + std::to_string(k));
        isViewerImage* t = b->getTiles()[k];
        const cocos2d::Rect r(t->getPosition(), t->getContentSize());
        EXPECT_EQ(r.size, tile);
        EXPECT_TRUE(bounds.containsPoint(r.origin) && r.getMaxX() <= 500 && r.getMaxY() <= 600)
            << r.origin.x << "," << r.origin.y;
    }
    EXPECT_EQ(b->getTiles()[1]->getPosition(), cocos2d::Vec2(500 - tile.width, tile.height + 1));
    // Its place in the grid changed size while it was maximised: back in the
    // grid it is fitted to its new place as the tiles beside it were, not
    // shown at the scale of the place it had before.
    EXPECT_FLOAT_EQ(first->getCameraState().zoom, b->getTiles()[1]->getCameraState().zoom);
}

TEST_F(BrowserTest, ARelayedSyncZoomCarriesNoValidFocalPoint)
{
    isImageData* v = keep(viewing::makeOrientationPhantom(false));
    auto* b = browser();
    b->setOwner(&owner);
    owner.watch(NOTIFY_SYNC_ZOOM, &owner);
    b->setImageData(v);
    b->setTile(1, 2);
    testsupport::stepFrames(2);
    isViewerImage* leader = b->getTiles()[0];
    isViewerImage* other = b->getTiles()[1];
    leader->pan(30, 10);
    auto* p = payload();
    p->floatValue = 2;
    // The tile adds its focal point and relays it to the browser.
    leader->onCommand(NOTIFY_SYNC_ZOOM, p, leader);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_SYNC_ZOOM) > 0; }, 300));
    const std::string& text = owner.last(NOTIFY_SYNC_ZOOM)->data->text;
    EXPECT_EQ(NSUI::UIJson::getJsonInt(text, "validFocal", -1), 0);
    EXPECT_EQ(owner.last(NOTIFY_SYNC_ZOOM)->poster, b);
    // The other tile of the browser took the leader's focal point.
    const Vec3 a = leader->getFocalPoint(), c = other->getFocalPoint();
    EXPECT_NEAR(a.x, c.x, 1e-2);
    EXPECT_NEAR(a.y, c.y, 1e-2);
}

TEST_F(BrowserTest, AWheelStepGoesUpToTheOwnerAndComesBackDown)
{
    auto* b = browser();
    b->setOwner(&owner);
    owner.watch(NOTIFY_SLICE_NEXT, &owner);
    b->setImageData(keep(stack(20)));
    b->setTile(1, 2);
    b->setFirstIndex(5);
    testsupport::stepFrames(2);
    isViewerImage* tile = b->getTiles()[1];
    tile->onMouseScrollAt(5, 5, 1);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_SLICE_NEXT) > 0; }, 100));
    EXPECT_EQ(sliceIndices(b), (std::vector<int>{5, 6}));
    EXPECT_EQ(owner.last(NOTIFY_SLICE_NEXT)->poster, b);
    b->onCommand(NOTIFY_SLICE_NEXT, owner.last(NOTIFY_SLICE_NEXT)->data, &owner);
    EXPECT_EQ(sliceIndices(b), (std::vector<int>{4, 5}));
}

TEST_F(BrowserTest, ALinkPostOfAnotherSceneChangesNothing)
{
    auto* b = browser();
    b->setKey(3, nullptr);
    b->setImageData(keep(stack(10)));
    auto* p = payload(0);
    p->key = 4;
    b->onCommand(NOTIFY_VIEW_LINK, p, nullptr);
    EXPECT_TRUE(b->isLinked());
    p->key = 3;
    b->onCommand(NOTIFY_VIEW_LINK, p, nullptr);
    EXPECT_FALSE(b->isLinked());
    p->intValue = 1;
    b->onCommand(NOTIFY_VIEW_LINK, p, nullptr);
    EXPECT_TRUE(b->isLinked());
}

TEST_F(BrowserTest, ObliqueTilesAndLocatedTilesSpreadAroundTheFocusedTile)
{
    isImageData* v = keep(viewing::makeOrientationPhantom(false));
    auto* b = browser();
    b->setOwner(&owner);
    b->setImageData(v);
    b->setTile(1, 3);
    testsupport::stepFrames(2);
    b->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, b->getTiles()[1]);
    ASSERT_EQ(b->getFocusedTile(), b->getTiles()[1]);

    // Located: the focused tile on the point's plane, the others one
    // slice step before and after it.
    b->onCommand(NOTIFY_SYNC_POSITION, payload(0, "{\"x\":\"20\",\"y\":\"30\",\"z\":\"40\"}"), &owner);
    EXPECT_EQ(sliceIndices(b), (std::vector<int>{39, 40, 41}));
    EXPECT_EQ(b->getFirstIndex(), 39);
    float position[3] = {0, 0, 0};
    b->getCursorPosition(position);  // the focused tile's
    EXPECT_NEAR(position[2], 40, 1e-3);
    Vec3 cursor;
    EXPECT_FALSE(b->getCursorPoint(cursor));  // the first tile shows no cross line

    // Oblique: the focused tile on the plane, the others one step (the
    // smallest spacing, 1 mm) along the normal on either side.
    b->onCommand(NOTIFY_VIEW_OBLIQUE, nullptr, &owner);
    b->setViewType(4);
    Mat4 plane;
    Mat4::createRotationX(0.3f, &plane);
    plane.m[12] = 31.5f, plane.m[13] = 31.5f, plane.m[14] = 31.5f;
    b->setObliquePlane(plane);
    // Each tile's plane: its normal, and its offset along it from the
    // focused tile's plane through the given point.
    const Vec3 normal(plane.m[8], plane.m[9], plane.m[10]);
    const Vec3 point(31.5f, 31.5f, 31.5f);
    for (int j = 0; j < 3; ++j) {
        Mat4 m;
        float step = 0;
        b->getTiles()[size_t(j)]->getObliquePlane(m, step);
        EXPECT_FLOAT_EQ(step, 1.0f);
        EXPECT_NEAR(std::fabs(Vec3(m.m[8], m.m[9], m.m[10]).dot(normal)), 1, 1e-4) << j;
        const Vec3 origin(m.m[12], m.m[13], m.m[14]);
        EXPECT_NEAR((origin - point).dot(normal), float(j - 1), 1e-3) << j;
    }
}

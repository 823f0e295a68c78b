// The viewer area in a windowless view: its cells and keys, the focus, the
// layout on resize, the queries, the command routing and the view-kind
// changes. A recording subclass lists every command the area hands to a
// cell's viewer; the scene records what the area relays to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "area_fixture.h"
#include "cell_fixture.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/measure/isROIManager.h"
#include "imaging/render/isInteractorImage.h"
#include "ui/UIText.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/isViewerVR.h"
#include "nsui/UIJson.h"

using cocos2d::Mat4;
using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using cocos2d::Vec3;
using namespace isImageSDK;
using areatest::loose;
using areatest::volume;
using celltest::CellTest;
using NSUI::NSNotificationData;

namespace {

// An area that records, per cell, the ids handed to its viewers.
class SpyArea : public isViewerMulti {
public:
    static SpyArea* create()
    {
        auto* area = new SpyArea();
        if (area->init()) {
            area->autorelease();
            return area;
        }
        delete area;
        return nullptr;
    }
    struct Hand {
        KeyViewProperty* cell;
        unsigned id;
        std::string text;
        int third;
    };
    std::vector<Hand> hands;
    int count(KeyViewProperty* cell, unsigned id) const
    {
        int n = 0;
        for (const Hand& h : hands)
            n += h.cell == cell && h.id == id;
        return n;
    }
    const Hand* find(KeyViewProperty* cell, unsigned id) const
    {
        for (const Hand& h : hands)
            if (h.cell == cell && h.id == id)
                return &h;
        return nullptr;
    }

protected:
    void toBrowser(KeyViewProperty* cell, unsigned id, NSNotificationData* data) override
    {
        hands.push_back({cell, id, data ? data->text : std::string(), data ? data->intValue3 : 0});
        isViewerMulti::toBrowser(cell, id, data);
    }
    void toVolume(KeyViewProperty* cell, unsigned id, NSNotificationData* data) override
    {
        hands.push_back({cell, id, data ? data->text : std::string(), data ? data->intValue3 : 0});
        isViewerMulti::toVolume(cell, id, data);
    }
};

// Stands in for the display-mode manager.
struct ModeOwner : cocos2d::Ref, isViewerAreaOwner {
    int mode = 0;
    int getDisplayMode() const override { return mode; }
};

Vec3 cursorOf(KeyViewProperty* cell)
{
    float p[3] = {0, 0, 0};
    cell->browser()->getCursorPosition(p);
    return Vec3(p[0], p[1], p[2]);
}

int firstSlice(KeyViewProperty* cell)
{
    return cell->browser()->getTiles().front()->getImageActor()->getSliceIndex();
}

// How far apart two points lie across the cell's slice normal (their
// distance once both are moved into one slice plane).
float inPlaneDistance(KeyViewProperty* cell, const Vec3& a, const Vec3& b)
{
    const Mat4& m = cell->browser()->getCurrentSliceInfo()->imageMatrix;
    Vec3 across;
    Vec3::cross(a - b, Vec3(m.m[8], m.m[9], m.m[10]), &across);
    return across.length();
}

Vec3 jsonPoint(const std::string& text, const char* x, const char* y, const char* z)
{
    return Vec3(NSUI::UIJson::getJsonDouble(text, x, 0), NSUI::UIJson::getJsonDouble(text, y, 0),
                NSUI::UIJson::getJsonDouble(text, z, 0));
}

}  // namespace

class MultiTest : public CellTest {
protected:
    SpyArea* area(float w = 1000, float h = 600)
    {
        SpyArea* a = SpyArea::create();
        a->setContentSize(Size(w, h));
        scene->addChild(a);
        return a;
    }
    // The cell most recently added.
    static KeyViewProperty* lastCell(isViewerMulti* a)
    {
        KeyViewProperty* found = nullptr;
        unsigned best = 0;
        for (KeyViewProperty* c : a->allCells())
            if (!found || c->getRefID() > best) {
                found = c;
                best = c->getRefID();
            }
        return found;
    }
    KeyViewProperty* add(isViewerMulti* a, unsigned type, const Rect& r, isImageData* p, isImageData* s = nullptr,
                         bool linked = true)
    {
        // The new cell is the one the area did not have before. (Not one
        // that no earlier call answered: a cell of a removed area may have
        // been freed and its memory given to the new one.)
        const isViewerMulti::CellList before = a->allCells();
        a->addView(type, linked, r, p, s);
        for (KeyViewProperty* c : a->allCells())
            if (std::find(before.begin(), before.end(), c) == before.end())
                return c;
        return nullptr;
    }
    // The four quarters of "mpr": axial top left, coronal top right,
    // sagittal bottom left and a second axial bottom right.
    struct Mpr {
        KeyViewProperty *axial, *coronal, *sagittal, *axial2;
    };
    Mpr mpr(isViewerMulti* a, isImageData* v)
    {
        Mpr m;
        m.axial = add(a, 1, Rect(0, 300.5f, 499.5f, 299.5f), v);
        m.coronal = add(a, 3, Rect(500.5f, 300.5f, 499.5f, 299.5f), v);
        m.sagittal = add(a, 2, Rect(0, 0, 499.5f, 299.5f), v);
        m.axial2 = add(a, 1, Rect(500.5f, 0, 499.5f, 299.5f), v);
        return m;
    }
};

TEST_F(MultiTest, CellsOfTheSameDataShareAKeyAndAFusedPairUsesTheWrappedFormula)
{
    SpyArea* a = area();
    isImageData* ct = keep(volume(8));
    isImageData* pet = keep(volume(8));
    KeyViewProperty* first = add(a, 1, Rect(0, 0, 500, 600), ct);
    KeyViewProperty* second = add(a, 2, Rect(500, 0, 500, 600), ct);
    KeyViewProperty* fused = add(a, 1, Rect(500, 0, 500, 600), ct, pet);
    ASSERT_TRUE(first && second && fused);
    const auto& cells = a->getCells();
    ASSERT_EQ(cells.size(), 2u);
    ASSERT_EQ(cells.count(ct->getRefID()), 1u);
    EXPECT_EQ(cells.at(ct->getRefID()), (isViewerMulti::CellList{first, second}));
    const uint32_t pair = uint32_t((uint64_t(ct->getRefID()) + 1000000ull * pet->getRefID()) % 4294967296ull);
    ASSERT_EQ(cells.count(pair), 1u);
    EXPECT_EQ(cells.at(pair), (isViewerMulti::CellList{fused}));
    for (KeyViewProperty* c : {first, second, fused})
        EXPECT_EQ(a->findCellOfViewer(c->getViewer()), c);
    EXPECT_EQ(a->getFocusedCell(), first);
}

TEST_F(MultiTest, OnlyTheSliceStackAcceptsDataThatIsNoVolume)
{
    struct Case {
        unsigned type;
        bool loosePrimary, looseSecondary, withSecondary;
        bool added;
    };
    const Case cases[] = {
        {0, true, false, false, true},  {1, true, false, false, false}, {2, true, false, false, false},
        {3, true, false, false, false}, {4, true, false, false, false}, {5, true, false, false, false},
        {6, true, false, false, false}, {1, false, true, true, false},  {4, false, true, true, false},
        {1, false, false, true, true},  {4, false, false, false, true}, {7, false, false, false, false},
        {9, false, false, false, false},
    };
    for (const Case& k : cases) {
        SpyArea* a = area();
        isImageData* p = keep(k.loosePrimary ? loose(3) : volume(6));
        isImageData* s = k.withSecondary ? keep(k.looseSecondary ? loose(3) : volume(6)) : nullptr;
        a->addView(k.type, true, Rect(0, 0, 1000, 600), p, s);
        EXPECT_EQ(a->allCells().size(), k.added ? 1u : 0u) << k.type << " " << k.loosePrimary << k.looseSecondary;
        a->removeFromParent();
    }
}

TEST_F(MultiTest, WithoutAFocusedCellTheQueriesAnswerEmptyUntilTheNextCell)
{
    SpyArea* a = area();
    isImageData* v = keep(volume(8));
    add(a, 1, Rect(0, 0, 500, 600), v);
    add(a, 2, Rect(500, 0, 500, 600), v);
    ASSERT_EQ(a->getCurrentViewType(), 1u);
    a->removeAllViews();
    EXPECT_TRUE(a->getCells().empty());
    EXPECT_EQ(a->getCurrentViewType(), 0u);
    EXPECT_EQ(a->getCurrentImage(), nullptr);
    EXPECT_EQ(a->getCurrentFilePath(), "");
    EXPECT_FALSE(a->hasSelectedROI());
    float w = -1, l = -1;
    EXPECT_FALSE(a->getWindowLevel(w, l));
    EXPECT_EQ(w, -1);
    int slice[2] = {-5, -5};
    EXPECT_FALSE(a->getCurrentSlice(slice));
    EXPECT_EQ(slice[0], -5);
    Rect r(1, 2, 3, 4);
    EXPECT_FALSE(a->getCurrentViewRect(r));
    EXPECT_EQ(r, Rect(1, 2, 3, 4));
    isViewerMulti::currentViewInfo info;
    EXPECT_FALSE(a->getCurrentViewInfo(info));
    a->setWindowLevel(10, 10);  // nothing to set
    EXPECT_EQ(a->getChildrenCount(), 0);

    KeyViewProperty* again = add(a, 3, Rect(0, 0, 1000, 600), v);
    ASSERT_TRUE(again);
    EXPECT_EQ(a->getFocusedCell(), again);
    EXPECT_EQ(a->getCurrentViewType(), 3u);
    EXPECT_EQ(a->getCurrentImage(), v);
    ASSERT_TRUE(a->getCurrentViewInfo(info));
    EXPECT_EQ(info.viewType, 3);
    EXPECT_EQ(info.cellId, again->getRefID());
}

TEST_F(MultiTest, ResizingScalesEveryCellWithTheArea)
{
    SpyArea* a = area(400, 300);
    isImageData* v = keep(volume(8));
    KeyViewProperty* left = add(a, 1, Rect(0, 0, 200, 300), v);
    KeyViewProperty* right = add(a, 2, Rect(200, 0, 200, 300), v);
    a->setContentSize(Size(800, 600));
    auto* node = dynamic_cast<cocos2d::Node*>(right->getViewer());
    EXPECT_EQ(node->getPosition(), Vec2(400, 0));
    EXPECT_EQ(node->getContentSize(), Size(400, 600));
    EXPECT_EQ(dynamic_cast<cocos2d::Node*>(left->getViewer())->getContentSize(), Size(400, 600));
    EXPECT_TRUE(right->browser()->isRelayoutPending());
    // The rectangle query adds the area's own position.
    a->setPosition(Vec2(10, 20));
    testsupport::stepFrames(2);
    Rect r;
    ASSERT_TRUE(a->getCurrentViewRect(r));
    EXPECT_EQ(r.origin, Vec2(10, 20));
    EXPECT_EQ(r.size, Size(400, 600));
}

TEST_F(MultiTest, ANewLinkedCellTakesThePositionOfTheFirstLinkedCellButKeepsItsWindow)
{
    isImageData* v = keep(volume(40));
    for (int mode : {0, 10}) {
        ModeOwner manager;
        manager.mode = mode;
        SpyArea* a = area();
        a->setOwner(&manager);
        KeyViewProperty* first = add(a, 1, Rect(0, 0, 500, 600), v);
        first->browser()->setWindowLevel(300, 40);
        first->browser()->setZoomFactor(2.0f);
        const int start = firstSlice(first);
        for (int i = 0; i < 5; ++i)
            a->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
        const int at = firstSlice(first);
        ASSERT_EQ(at, start + 5);  // moved away from the middle of the stack
        first->browser()->centerOn(Vec3(5, 6, float(at)));
        KeyViewProperty* second = add(a, 1, Rect(500, 0, 500, 600), v);
        EXPECT_EQ(firstSlice(second), at) << mode;
        float w = 0, l = 0;
        second->browser()->getWindowLevel(w, l);
        EXPECT_NE(w, 300) << mode;
        if (mode == 10) {
            EXPECT_FLOAT_EQ(second->browser()->getZoomScale(), 2.0f);
            const Vec3 f = first->browser()->getFocalPoint();
            EXPECT_NEAR(f.distance(Vec3(5, 6, float(at))), 0, 20);  // moved by centerOn
            // The same centre seen in the second's own slice: they differ
            // along the slice normal only.
            const Vec3 d = second->browser()->getFocalPoint() - f;
            const Mat4& m = second->browser()->getCurrentSliceInfo()->imageMatrix;
            const Vec3 normal(m.m[8], m.m[9], m.m[10]);
            Vec3 across;
            Vec3::cross(d, normal, &across);
            EXPECT_LT(across.length(), 1e-3);
        } else {
            EXPECT_NE(second->browser()->getZoomScale(), 2.0f);
        }
        // An unlinked cell starts in the middle of its stack instead.
        KeyViewProperty* alone = add(a, 1, Rect(500, 0, 500, 600), v, nullptr, false);
        const int tiles = alone->browser()->getRows() * alone->browser()->getColumns();
        const int n = alone->browser()->getSliceCount();
        EXPECT_EQ(firstSlice(alone), n > 2 * tiles ? (n - tiles) / 2 : 0) << mode;
        a->removeFromParent();
    }
}

TEST_F(MultiTest, TheCurrentSliceIsOnlyGivenForStacksAndPlanes)
{
    SpyArea* a = area();
    isImageData* v = keep(volume(12, 12, 12));
    KeyViewProperty* oblique = add(a, 4, Rect(0, 0, 500, 600), v);
    KeyViewProperty* coronal = add(a, 1, Rect(500, 0, 500, 600), v);
    int out[2] = {-7, -7};
    EXPECT_FALSE(a->getCurrentSlice(out));
    EXPECT_EQ(out[0], -7);
    a->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, coronal->browser());
    ASSERT_EQ(a->getFocusedCell(), coronal);
    ASSERT_TRUE(a->getCurrentSlice(out));
    EXPECT_EQ(out[1], 12);
    EXPECT_EQ(out[0], firstSlice(coronal));
    (void)oblique;
}

// Routing: which cells' viewers a command reaches and what the scene hears.
// The area holds A (axial), C (coronal), S (sagittal) and B (a second
// axial) of one volume, all linked, and U, an unlinked axial cell of another
// volume. A is focused.
TEST_F(MultiTest, CommandsReachTheCellsTheyConcern)
{
    using Hands = std::vector<std::pair<char, unsigned>>;
    struct Env {
        SpyArea* area;
        std::map<char, KeyViewProperty*> cell;
        ModeOwner* manager;
    };
    struct Case {
        const char* name;
        std::function<void(Env&)> act;
        Hands hands;                  // (cell, id) in order
        std::vector<int> relayed;     // ids the scene receives, in order
    };
    auto browserOf = [](Env& e, char c) { return e.cell[c]->browser(); };
    auto tileOf = [](Env& e, char c) { return e.cell[c]->browser()->getTiles().front(); };
    const Case cases[] = {
        {"posted by a browser: its own cell",
         [&](Env& e) { e.area->onCommand(NOTIFY_TILE_1X1, nullptr, browserOf(e, 'C')); },
         {{'C', NOTIFY_TILE_1X1}},
         {}},
        {"posted by a tile: the focused cell",
         [&](Env& e) { e.area->onCommand(NOTIFY_TILE_1X1, nullptr, tileOf(e, 'C')); },
         {{'A', NOTIFY_TILE_1X1}},
         {}},
        {"9002 at index 0: relayed only",
         [&](Env& e) {
             browserOf(e, 'A')->setFirstIndex(0);
             e.area->sendCommand(NOTIFY_SLICE_NEXT, nullptr);
         },
         {},
         {NOTIFY_SLICE_NEXT}},
        {"9001 on a linked axial cell: the target, then the cross planes",
         [&](Env& e) { e.area->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr); },
         {{'A', NOTIFY_SLICE_PREVIOUS}, {'C', NOTIFY_SYNC_POSITION}, {'S', NOTIFY_SYNC_POSITION}},
         {NOTIFY_SLICE_PREVIOUS}},
        {"9001 on the unlinked cell: that cell alone",
         [&](Env& e) { e.area->onCommand(NOTIFY_SLICE_PREVIOUS, nullptr, browserOf(e, 'U')); },
         {{'U', NOTIFY_SLICE_PREVIOUS}},
         {NOTIFY_SLICE_PREVIOUS}},
        {"9083 outside the fusion modes: dropped",
         [&](Env& e) { e.area->sendCommand(NOTIFY_SYNC_PAN, nullptr); },
         {},
         {}},
        {"9083 in mode 10: the other axial cell",
         [&](Env& e) {
             e.manager->mode = 10;
             e.area->sendCommand(NOTIFY_SYNC_PAN, nullptr);
         },
         {{'B', NOTIFY_SYNC_PAN}},
         {}},
        {"9083 on the unlinked cell in mode 10: nothing",
         [&](Env& e) {
             e.manager->mode = 10;
             e.area->onCommand(NOTIFY_SYNC_PAN, nullptr, browserOf(e, 'U'));
         },
         {},
         {}},
        {"9084: the other linked planes",
         [&](Env& e) { e.area->sendCommand(NOTIFY_SYNC_ZOOM, nullptr); },
         {{'C', NOTIFY_SYNC_ZOOM}, {'S', NOTIFY_SYNC_ZOOM}, {'B', NOTIFY_SYNC_ZOOM}},
         {}},
        {"9085: the other cells of the same data",
         [&](Env& e) { e.area->sendCommand(NOTIFY_SYNC_WINDOW, nullptr); },
         {{'C', NOTIFY_SYNC_WINDOW}, {'S', NOTIFY_SYNC_WINDOW}, {'B', NOTIFY_SYNC_WINDOW}},
         {}},
        {"9028: every cell of the same data, the target included",
         [&](Env& e) { e.area->sendCommand(NOTIFY_WL_DEFAULT, nullptr); },
         {{'A', NOTIFY_WL_DEFAULT}, {'C', NOTIFY_WL_DEFAULT}, {'S', NOTIFY_WL_DEFAULT}, {'B', NOTIFY_WL_DEFAULT}},
         {}},
        {"9060 with nothing selected: nothing",
         [&](Env& e) { e.area->sendCommand(NOTIFY_ROI_REMOVE, nullptr); },
         {},
         {}},
        {"9053: the target, and the scene",
         [&](Env& e) { e.area->sendCommand(NOTIFY_ROI_TOOL_LENGTH, nullptr); },
         {{'A', NOTIFY_ROI_TOOL_LENGTH}},
         {NOTIFY_ROI_TOOL_LENGTH}},
        {"9126 from a 2-D cell: the other linked cells, then the scene",
         [&](Env& e) { e.area->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, browserOf(e, 'C')); },
         {{'A', NOTIFY_VIEWER_CMD_9126}, {'S', NOTIFY_VIEWER_CMD_9126}, {'B', NOTIFY_VIEWER_CMD_9126}},
         {NOTIFY_OBLIQUE_MODE, NOTIFY_VIEWER_CMD_9126}},
        {"9126 from the unlinked cell: no other cell",
         [&](Env& e) { e.area->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, browserOf(e, 'U')); },
         {},
         {NOTIFY_OBLIQUE_MODE, NOTIFY_VIEWER_CMD_9126}},
        {"9046 is for oblique cells only",
         [&](Env& e) { e.area->sendCommand(NOTIFY_TOOL_ROTATE_IMAGE, nullptr); },
         {},
         {}},
        {"an id outside the range: nothing",
         [&](Env& e) { e.area->sendCommand(9160, nullptr); },
         {},
         {}},
    };
    const int watched[] = {NOTIFY_SLICE_NEXT,      NOTIFY_SLICE_PREVIOUS,   NOTIFY_ROI_TOOL_LENGTH,
                           NOTIFY_VIEWER_CMD_9126, NOTIFY_OBLIQUE_MODE,     NOTIFY_TILE_1X1,
                           NOTIFY_SYNC_PAN,        NOTIFY_SYNC_ZOOM,        NOTIFY_WL_DEFAULT};
    isImageData* v = keep(volume(20));
    isImageData* other = keep(volume(20));
    for (const Case& k : cases) {
        ModeOwner manager;
        Env e;
        e.manager = &manager;
        e.area = area();
        e.area->setOwner(&manager);
        e.cell['A'] = add(e.area, 1, Rect(0, 300, 333, 300), v);
        e.cell['C'] = add(e.area, 3, Rect(333, 300, 333, 300), v);
        e.cell['S'] = add(e.area, 2, Rect(0, 0, 333, 300), v);
        e.cell['B'] = add(e.area, 1, Rect(333, 0, 333, 300), v);
        e.cell['U'] = add(e.area, 1, Rect(666, 0, 333, 600), other, nullptr, false);
        for (auto& c : e.cell)
            ASSERT_NE(c.second, nullptr) << c.first;
        ASSERT_EQ(e.area->getFocusedCell(), e.cell['A']);
        testsupport::stepFrames(2);
        owner.stop();
        owner.clear();
        for (int id : watched)
            owner.watch(id, scene);
        e.area->hands.clear();
        k.act(e);
        testsupport::stepFrames(2);
        Hands got;
        for (const SpyArea::Hand& h : e.area->hands)
            for (auto& c : e.cell)
                if (c.second == h.cell)
                    got.push_back({c.first, h.id});
        EXPECT_EQ(got, k.hands) << k.name;
        std::vector<int> relayed;
        for (const auto& p : owner.posts)
            if (p.poster == e.area)
                relayed.push_back(p.id);
        EXPECT_EQ(relayed, k.relayed) << k.name;
        e.area->removeFromParent();
    }
}

// The remove command deletes the measurement selected in the focused cell:
// its record leaves the manager and every cell of the same data that shows
// it drops it; a measurement of other data stays.
TEST_F(MultiTest, TheRemoveCommandDeletesTheSelectedMeasurementWhereverItIsShown)
{
    isROIManager::getInstance()->clear();  // records of earlier cases
    SpyArea* a = area();
    isImageData* v = keep(volume(20));
    isImageData* other = keep(volume(20));
    other->key = v->key + 1;  // another series
    KeyViewProperty* first = add(a, 1, Rect(0, 0, 333, 600), v);
    KeyViewProperty* second = add(a, 1, Rect(333, 0, 333, 600), v);
    KeyViewProperty* unrelated = add(a, 1, Rect(666, 0, 333, 600), other, nullptr, false);
    ASSERT_TRUE(first && second && unrelated);
    ASSERT_EQ(a->getFocusedCell(), first);
    testsupport::stepFrames(3);
    ASSERT_EQ(firstSlice(first), firstSlice(second));
    auto tile = [](KeyViewProperty* c) { return c->browser()->getTiles().front(); };
    auto measurements = [&](KeyViewProperty* c) {
        return dynamic_cast<isActorROI*>(tile(c)->getActorManager()->getROIActor());
    };
    auto held = [](ROIData* record) {
        for (ROIData* r : isROIManager::getInstance()->getRecords())
            if (r == record)
                return true;
        return false;
    };
    isActorROIBase* line = measurements(first)->addLine(Vec3(2, 2, 10), Vec3(20, 2, 10));
    ASSERT_NE(line, nullptr);
    ROIData* record = line->getROIData();
    ASSERT_NE(measurements(unrelated)->addLine(Vec3(2, 2, 10), Vec3(20, 2, 10)), nullptr);
    // The other cell of the data shows the same record at its next rebuild.
    measurements(second)->rebuild();
    ASSERT_EQ(measurements(second)->getActors().size(), 1u);
    ASSERT_EQ(measurements(second)->getActors().front()->getROIData(), record);
    // Selected as a pick selects it.
    auto* interactor = dynamic_cast<isInteractorImage*>(tile(first)->getInteractor());
    ASSERT_NE(interactor, nullptr);
    interactor->setCurrentMeasurement(line);
    ASSERT_TRUE(a->hasSelectedROI());
    const unsigned recordId = record->getRefID();  // the record goes with the command
    EXPECT_EQ(first->browser()->getSelectedROIId(), recordId);

    a->hands.clear();
    a->sendCommand(NOTIFY_ROI_REMOVE, nullptr);
    testsupport::stepFrames(2);
    ASSERT_NE(a->find(first, NOTIFY_ROI_REMOVE), nullptr);
    EXPECT_EQ(a->find(first, NOTIFY_ROI_REMOVE)->third, int(recordId));
    EXPECT_EQ(a->count(unrelated, NOTIFY_ROI_REMOVE), 0);
    EXPECT_FALSE(held(record));  // compared, not read
    EXPECT_TRUE(measurements(first)->getActors().empty());
    EXPECT_TRUE(measurements(second)->getActors().empty());
    EXPECT_EQ(measurements(unrelated)->getActors().size(), 1u);
    EXPECT_FALSE(a->hasSelectedROI());
}

TEST_F(MultiTest, SlicesStepTogetherAndTheCrossPlanesFollowTheCursor)
{
    SpyArea* a = area();
    isImageData* v = keep(volume(30));
    KeyViewProperty* axial = add(a, 1, Rect(0, 300, 500, 300), v);
    KeyViewProperty* coronal = add(a, 3, Rect(500, 300, 500, 300), v);
    KeyViewProperty* second = add(a, 1, Rect(500, 0, 500, 300), v);
    const int before = firstSlice(axial);
    a->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
    EXPECT_EQ(firstSlice(axial), before + 1);
    EXPECT_EQ(firstSlice(second), before + 1);
    const SpyArea::Hand* sync = a->find(coronal, NOTIFY_SYNC_POSITION);
    ASSERT_NE(sync, nullptr);
    const Vec3 p = cursorOf(axial);
    EXPECT_LT(jsonPoint(sync->text, "x", "y", "z").distance(p), 1e-4);

    // The unlinked cell moves alone.
    second->getViewer()->setLinked(false);
    a->onCommand(NOTIFY_SLICE_PREVIOUS, nullptr, second->browser());
    EXPECT_EQ(firstSlice(second), before + 2);
    EXPECT_EQ(firstSlice(axial), before + 1);
}

TEST_F(MultiTest, TheDefaultWindowOfThePetCellReachesTheFusedCellsAsTheirSecondLayer)
{
    SpyArea* a = area();
    isImageData* ct = keep(volume(10));
    isImageData* pet = keep(volume(10));
    KeyViewProperty* ctCell = add(a, 1, Rect(0, 0, 250, 600), ct);
    KeyViewProperty* petCell = add(a, 1, Rect(250, 0, 250, 600), pet);
    KeyViewProperty* fused = add(a, 1, Rect(500, 0, 250, 600), ct, pet);
    KeyViewProperty* fusedCoronal = add(a, 3, Rect(750, 0, 250, 600), ct, pet);
    a->onCommand(NOTIFY_WL_DEFAULT, nullptr, petCell->browser());
    EXPECT_EQ(a->count(petCell, NOTIFY_WL_DEFAULT), 1);
    EXPECT_EQ(a->count(fused, NOTIFY_WL_DEFAULT_SECONDARY), 1);
    EXPECT_EQ(a->count(fusedCoronal, NOTIFY_WL_DEFAULT_SECONDARY), 1);
    EXPECT_EQ(a->count(ctCell, NOTIFY_WL_DEFAULT), 0);
    EXPECT_EQ(a->count(ctCell, NOTIFY_WL_DEFAULT_SECONDARY), 0);
    // The fused cells follow the CT cell's window, the PET's as a second layer.
    a->hands.clear();
    a->onCommand(NOTIFY_SYNC_WINDOW, nullptr, ctCell->browser());
    EXPECT_EQ(a->count(fused, NOTIFY_SYNC_WINDOW), 1);
    EXPECT_EQ(a->count(petCell, NOTIFY_SYNC_WINDOW), 0);
    a->hands.clear();
    a->onCommand(NOTIFY_SYNC_WINDOW, nullptr, petCell->browser());
    EXPECT_EQ(a->count(fused, NOTIFY_SYNC_SECONDARY_WINDOW), 1);
    EXPECT_EQ(a->count(fusedCoronal, NOTIFY_SYNC_SECONDARY_WINDOW), 1);
    EXPECT_EQ(a->count(ctCell, NOTIFY_SYNC_WINDOW), 0);
}

// View kinds: what a cell becomes and what the scene hears (9151).
TEST_F(MultiTest, PlaneChangesFollowTheLinkedCellOfThatPlaneOrTheCursor)
{
    isImageData* v = keep(volume(30));
    auto obliqueModes = [this](isViewerMulti* a) {
        std::vector<int> values;
        for (const auto& p : owner.posts)
            if (p.id == NOTIFY_OBLIQUE_MODE && p.poster == a)
                values.push_back(p.data ? p.data->intValue : -1);
        return values;
    };
    owner.watch(NOTIFY_OBLIQUE_MODE, scene);

    // On an axial cell: nothing, and nothing posted.
    {
        SpyArea* a = area();
        KeyViewProperty* axial = add(a, 1, Rect(0, 0, 1000, 600), v);
        a->sendCommand(NOTIFY_VIEW_AXIAL, nullptr);
        testsupport::stepFrames(2);
        EXPECT_EQ(axial->getViewType(), 1u);
        EXPECT_TRUE(obliqueModes(a).empty());
        a->removeFromParent();
    }
    // On the sagittal cell of "mpr": axial, where the axial cell is.
    {
        SpyArea* a = area();
        Mpr m = mpr(a, v);
        a->removeAllViews();
        m = mpr(a, v);
        a->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
        a->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
        m.axial->browser()->setZoomFactor(1.7f);
        const Vec3 focal = m.axial->browser()->getFocalPoint();
        a->onCommand(NOTIFY_VIEW_AXIAL, nullptr, m.sagittal->browser());
        testsupport::stepFrames(2);
        EXPECT_EQ(m.sagittal->getViewType(), 1u);
        EXPECT_EQ(firstSlice(m.sagittal), firstSlice(m.axial));
        EXPECT_FLOAT_EQ(m.sagittal->browser()->getZoomScale(), 1.7f);
        EXPECT_LT(inPlaneDistance(m.sagittal, m.sagittal->browser()->getFocalPoint(), focal), 1e-3);
        ASSERT_TRUE(testsupport::stepUntil([&] { return !obliqueModes(a).empty(); }, 200));
        EXPECT_EQ(obliqueModes(a), (std::vector<int>{0}));
        // The cell stays where it was, with its key and the focus.
        EXPECT_EQ(a->findCellOfViewer(m.sagittal->getViewer()), m.sagittal);
        EXPECT_EQ(a->getFocusedCell(), m.axial);
        a->removeFromParent();
    }
    // The lone sagittal cell of "2dview": axial at its cursor, same zoom.
    {
        owner.clear();
        SpyArea* a = area();
        KeyViewProperty* cell = add(a, 2, Rect(0, 0, 1000, 600), v);
        cell->browser()->setZoomFactor(1.5f);
        const Vec3 p = cursorOf(cell);
        a->sendCommand(NOTIFY_VIEW_AXIAL, nullptr);
        testsupport::stepFrames(2);
        EXPECT_EQ(cell->getViewType(), 1u);
        EXPECT_FLOAT_EQ(cell->browser()->getZoomScale(), 1.5f);
        EXPECT_LT(inPlaneDistance(cell, cell->browser()->getFocalPoint(), p), 1e-3);
        isSliceInfo* shown = cell->browser()->getCurrentSliceInfo();
        ASSERT_NE(shown, nullptr);
        // The shown slice passes through the cursor point.
        const Mat4& m = shown->imageMatrix;
        const Vec3 n(m.m[8], m.m[9], m.m[10]);
        EXPECT_NEAR(n.dot(p - Vec3(m.m[12], m.m[13], m.m[14])), 0, 0.51);
        ASSERT_TRUE(testsupport::stepUntil([&] { return !obliqueModes(a).empty(); }, 200));
        EXPECT_EQ(obliqueModes(a), (std::vector<int>{0}));
        // The next plane: axial, sagittal, coronal, axial.
        for (unsigned want : {2u, 3u, 1u}) {
            a->sendCommand(NOTIFY_VIEW_NEXT_PLANE, nullptr);
            EXPECT_EQ(cell->getViewType(), want);
        }
        a->removeFromParent();
    }
}

TEST_F(MultiTest, ObliqueAndVolumeKindsOfA2DCell)
{
    isImageData* v = keep(volume(30));
    owner.watch(NOTIFY_OBLIQUE_MODE, scene);
    SpyArea* a = area();
    int context = 0;
    a->setKey(5, &context);
    KeyViewProperty* cell = add(a, 1, Rect(0, 0, 1000, 600), v);
    a->sendCommand(NOTIFY_VIEW_OBLIQUE, nullptr);
    EXPECT_EQ(cell->getViewType(), 4u);
    a->sendCommand(NOTIFY_VIEW_OBLIQUE, nullptr);  // already oblique: nothing
    testsupport::stepFrames(2);
    ASSERT_EQ(owner.count(NOTIFY_OBLIQUE_MODE), 1);
    EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 0);

    // A maximised tile refuses the volume kind with a message.
    testsupport::stepFrames(2);
    isViewerImage* tile = cell->browser()->getTiles().front();
    auto* p = NSNotificationData::create();
    p->text = "{\"w\":\"1000\",\"h\":\"600\"}";
    p->key = 5;
    p->context = &context;
    p->intValue3 = int32_t(tile->getRefID());
    tile->onCommand(NOTIFY_VIEW_MAXIMIZE, p, nullptr);
    ASSERT_TRUE(cell->browser()->hasMaximizedTile());
    isViewer* before = cell->getViewer();
    a->sendCommand(NOTIFY_VIEW_3D, nullptr);
    testsupport::stepFrames(2);
    EXPECT_EQ(cell->getViewer(), before);
    EXPECT_EQ(owner.count(NOTIFY_OBLIQUE_MODE), 1);
    cocos2d::Node* holder = scene->getChildByName("ns_fun_messageBox");
    ASSERT_NE(holder, nullptr);
    auto* text = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "Go back to the normal size firstly");
    // Shown for two seconds (frames of 1/60 s here), then gone.
    cocos2d::Node* box = scene->getChildByName("messageBox");
    ASSERT_NE(box, nullptr);
    testsupport::stepFrames(100);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(testsupport::stepUntil([&] { return !box->isVisible(); }, 40));
}

TEST_F(MultiTest, TheObliquePlaneIsReportedWithItsReferenceViewCentreAndNormal)
{
    isImageData* v = keep(volume(30));
    SpyArea* a = area();
    KeyViewProperty* cell = add(a, 4, Rect(0, 0, 1000, 600), v);
    // An oblique plane whose row direction is the slice axis (0, 0, 1).
    const float columns[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 15, 15, 15, 1};
    cell->browser()->setObliquePlane(Mat4(columns));
    cell->browser()->updateViews();
    testsupport::stepFrames(2);
    isSliceInfo* s = cell->browser()->getCurrentSliceInfo();
    ASSERT_NE(s, nullptr);
    ASSERT_NEAR(std::fabs(s->imageMatrix.m[2]), 1.0f, 1e-4);
    owner.watch(NOTIFY_OBLIQUE_SYNC_A, scene);
    owner.watch(NOTIFY_OBLIQUE_SYNC_B, scene);
    a->sendCommand(NOTIFY_VIEWER_CMD_9011, nullptr);
    testsupport::stepFrames(2);
    const auto* first = owner.last(NOTIFY_OBLIQUE_SYNC_A);
    const auto* second = owner.last(NOTIFY_OBLIQUE_SYNC_B);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(NSUI::UIJson::getJsonString(first->data->text, "type", ""), "axial");
    // The centre of the shown slice, computed here from its corners.
    const Mat4& m = s->imageMatrix;
    const Vec3 o(m.m[12], m.m[13], m.m[14]), row(m.m[0], m.m[1], m.m[2]), col(m.m[4], m.m[5], m.m[6]);
    const Vec3 far = o + row * float((s->width - 1) * s->spacingX) + col * float((s->height - 1) * s->spacingY);
    const Vec3 centre = (o + far) * 0.5f;
    EXPECT_LT(jsonPoint(first->data->text, "x", "y", "z").distance(centre), 1e-3);
    EXPECT_LT(jsonPoint(second->data->text, "px", "py", "pz").distance(centre), 1e-3);
    // The normal is the view direction: across row and column.
    const Vec3 n = jsonPoint(second->data->text, "nx", "ny", "nz");
    EXPECT_NEAR(std::fabs(n.dot(row)), 0, 1e-4);
    EXPECT_NEAR(std::fabs(n.dot(col)), 0, 1e-4);
    EXPECT_NEAR(n.length(), 1, 1e-4);

    // Not an oblique cell: nothing reported.
    owner.clear();
    a->sendCommand(NOTIFY_VIEW_CORONAL, nullptr);
    a->sendCommand(NOTIFY_VIEWER_CMD_9011, nullptr);
    testsupport::stepFrames(2);
    EXPECT_EQ(owner.count(NOTIFY_OBLIQUE_SYNC_A), 0);
}

TEST_F(MultiTest, TheLocatorsCellTurnsToTheReferenceViewAtThePoint)
{
    isImageData* v = keep(volume(30));
    struct Case {
        const char* type;
        unsigned from, want;
    };
    for (const Case& k : {Case{"sag", 3, 1}, Case{"cor", 3, 1}, Case{"axial", 1, 3}, Case{"slice", 2, 2}}) {
        SpyArea* a = area();
        KeyViewProperty* cell = add(a, k.from, Rect(0, 0, 400, 400), v, nullptr, false);
        auto send = [&](const Vec3& point) {
            auto* p = NSNotificationData::create();
            NSUI::UIJson::setJsonDouble(p->text, "x", point.x);
            NSUI::UIJson::setJsonDouble(p->text, "y", point.y);
            NSUI::UIJson::setJsonDouble(p->text, "z", point.z);
            NSUI::UIJson::setJsonValue(p->text, "type", k.type);
            a->sendCommand(NOTIFY_OBLIQUE_SYNC_A, p);
        };
        send(Vec3(3, 4, 5));
        EXPECT_EQ(cell->getViewType(), k.want) << k.type;
        // Moving within the same view keeps the cell's zoom.
        cell->browser()->setZoomFactor(1.3f);
        const Vec3 point(10, 12, 14);
        send(point);
        EXPECT_EQ(cell->getViewType(), k.want) << k.type;
        EXPECT_FLOAT_EQ(cell->browser()->getZoomScale(), 1.3f) << k.type;
        if (k.want != k.from) {
            isSliceInfo* shown = cell->browser()->getCurrentSliceInfo();
            ASSERT_NE(shown, nullptr);
            const Mat4& m = shown->imageMatrix;
            const Vec3 n(m.m[8], m.m[9], m.m[10]);
            EXPECT_NEAR(n.dot(point - Vec3(m.m[12], m.m[13], m.m[14])), 0, 0.51) << k.type;
        }
        a->removeFromParent();
    }
}

TEST_F(MultiTest, EveryTileOfTheLocatorGetsTheLineWhereTheObliquePlaneCutsItsSlice)
{
    isImageData* v = keep(volume(30, 40, 40));
    SpyArea* a = area();
    KeyViewProperty* cell = add(a, 1, Rect(0, 0, 1000, 600), v, nullptr, false);
    cell->browser()->setTile(1, 2);
    testsupport::stepFrames(2);
    auto cutPlanes = [](isViewerImage* t) {
        std::vector<ROIData*> found;
        auto* roi = dynamic_cast<isActorROI*>(t->getActorManager()->getROIActor());
        for (isActorROIBase* r : roi->getActors())
            if (r && r->getROIData() && r->getROIData()->type == ROIData::KIND_CUT_PLANE)
                found.push_back(r->getROIData());
        return found;
    };
    // A plane through (20, 20, 15) tilted about two axes.
    Vec3 normal(0.3f, 0.8f, 0.52f);
    normal.normalize();
    const Vec3 centre(20, 20, 15);
    auto* p = NSNotificationData::create();
    for (auto kv : std::vector<std::pair<const char*, float>>{{"px", centre.x}, {"py", centre.y}, {"pz", centre.z},
                                                              {"nx", normal.x}, {"ny", normal.y}, {"nz", normal.z}})
        NSUI::UIJson::setJsonDouble(p->text, kv.first, kv.second);
    p->retain();
    a->sendCommand(NOTIFY_OBLIQUE_SYNC_B, p);
    int marked = 0;
    for (isViewerImage* t : cell->browser()->getTiles()) {
        isSliceInfo* s = t->getImageActor()->getSliceInfo();
        ASSERT_NE(s, nullptr);
        const Mat4& m = s->imageMatrix;
        const Vec3 o(m.m[12], m.m[13], m.m[14]), row(m.m[0], m.m[1], m.m[2]), col(m.m[4], m.m[5], m.m[6]);
        const Vec3 sn(m.m[8], m.m[9], m.m[10]);
        // The line, independently: direction n x sn, through the point of
        // both planes found by solving along the in-slice direction
        // across the line.
        Vec3 dir;
        Vec3::cross(normal, sn, &dir);
        dir.normalize();
        Vec3 across;
        Vec3::cross(sn, dir, &across);
        // A point q = o + t * across on the oblique plane: n.(q - c) = 0.
        const float t0 = normal.dot(centre - o) / normal.dot(across);
        const Vec3 q = o + across * t0;
        const auto planes = cutPlanes(t);
        ASSERT_EQ(planes.size(), 1u);
        const Vec3 a0 = planes[0]->getPoint(0), a1 = planes[0]->getPoint(1);
        for (const Vec3& e : {a0, a1}) {
            Vec3 off;
            Vec3::cross(e - q, dir, &off);
            EXPECT_LT(off.length(), 0.01f);  // on the line
            EXPECT_NEAR(sn.dot(e - o), 0, 0.01f);  // in the slice
            const float u = row.dot(e - o), w = col.dot(e - o);
            EXPECT_GE(u, -0.01f);
            EXPECT_LE(u, (s->width - 1) * s->spacingX + 0.01f);
            EXPECT_GE(w, -0.01f);
            EXPECT_LE(w, (s->height - 1) * s->spacingY + 0.01f);
        }
        ++marked;
    }
    EXPECT_EQ(marked, 2);

    // A plane parallel to the slices gives no line.
    SpyArea* b = area();
    KeyViewProperty* other = add(b, 1, Rect(0, 0, 1000, 600), v, nullptr, false);
    isSliceInfo* s = other->browser()->getCurrentSliceInfo();
    ASSERT_NE(s, nullptr);
    p->text.clear();
    const Mat4& m = s->imageMatrix;
    for (auto kv : std::vector<std::pair<const char*, float>>{{"px", 3}, {"py", 3}, {"pz", 3},
                                                              {"nx", m.m[8]}, {"ny", m.m[9]}, {"nz", m.m[10]}})
        NSUI::UIJson::setJsonDouble(p->text, kv.first, kv.second);
    b->sendCommand(NOTIFY_OBLIQUE_SYNC_B, p);
    EXPECT_TRUE(cutPlanes(other->browser()->getTiles().front()).empty());
    p->release();
}

TEST_F(MultiTest, PairsWhoseKeysCollideAreStillToldApart)
{
    // Ids near the top so that the key arithmetic wraps: (X, Y) and
    // (X + 1000000, Y - 1) give the same key.
    const unsigned X = 0xFFFFFF00u, Y = 0xFFFFFFF0u;
    isImageData* d[4];
    const unsigned ids[4] = {X, Y, X + 1000000u, Y - 1};
    for (int i = 0; i < 4; ++i) {
        d[i] = keep(volume(6));
        cocos2d::Ref::setNextRefIDForTesting(ids[i] - 1);
        ASSERT_EQ(d[i]->getRefID(), ids[i]);
    }
    ASSERT_EQ(isViewerMulti::cellKey(d[0], d[1]), isViewerMulti::cellKey(d[2], d[3]));
    SpyArea* a = area();
    KeyViewProperty* first = add(a, 1, Rect(0, 0, 500, 600), d[0], d[1]);
    KeyViewProperty* second = add(a, 1, Rect(500, 0, 500, 600), d[2], d[3]);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(a->getCells().size(), 1u);
    EXPECT_EQ(a->getCells().begin()->second, (isViewerMulti::CellList{first, second}));
    EXPECT_EQ(a->findCellOfViewer(first->getViewer()), first);
    EXPECT_EQ(a->findCellOfViewer(second->getViewer()), second);
    EXPECT_EQ(a->collectSecondaryCells(second, d[3]), (isViewerMulti::CellList{second}));
    EXPECT_EQ(a->collectSamePrimaryCells(first, d[0]), (isViewerMulti::CellList{first}));
    a->onCommand(NOTIFY_TILE_1X2, nullptr, second->browser());
    EXPECT_EQ(a->count(second, NOTIFY_TILE_1X2), 1);
    EXPECT_EQ(a->count(first, NOTIFY_TILE_1X2), 0);
    a->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, second->browser());
    EXPECT_EQ(a->getFocusedCell(), second);
}

// A maximised view fills its own area wherever the area lies (the desktop
// scene puts it right of the 304-point tool panel): the 2-D cell and the
// volume view alike, and the second toggle puts each back.
TEST_F(MultiTest, AMaximisedViewFillsItsOwnAreaWhereverTheAreaLies)
{
    const Vec2 places[] = {{0, 0}, {304, 0}, {304, 48}};
    for (const Vec2& place : places) {
        SCOPED_TRACE(std::to_string(place.x) + "," + std::to_string(place.y));
        SpyArea* a = area();
        a->setPosition(place);
        isImageData* v = keep(volume(20));
        KeyViewProperty* flat = add(a, 1, Rect(0, 0, 500, 600), v);
        KeyViewProperty* vr = add(a, 5, Rect(500, 0, 500, 600), v);
        ASSERT_TRUE(flat && vr && vr->volumeViewer());
        isRenderWindow* views[] = {flat->browser()->getTiles().front(), vr->volumeViewer()};
        const Rect areaRect(a->convertToWorldSpace(Vec2::ZERO), a->getContentSize());
        for (isRenderWindow* view : views) {
            const Rect before(view->convertToWorldSpace(Vec2::ZERO), view->getContentSize());
            auto toggle = [&] {
                auto* data = NSNotificationData::create();
                data->setKey(view->getKey(), view->context);
                data->intValue3 = int(view->getRefID());
                NSUI::UIJson::setJsonDouble(data->text, "w", areaRect.size.width);
                NSUI::UIJson::setJsonDouble(data->text, "h", areaRect.size.height);
                view->onCommand(NOTIFY_VIEW_MAXIMIZE, data, nullptr);
            };
            toggle();
            ASSERT_TRUE(view->isMaximised());
            const char* kind = view == views[0] ? "2-D cell" : "volume view";
            const Vec2 origin = view->convertToWorldSpace(Vec2::ZERO);
            EXPECT_FLOAT_EQ(origin.x, areaRect.origin.x) << kind;
            EXPECT_FLOAT_EQ(origin.y, areaRect.origin.y) << kind;
            EXPECT_EQ(view->getContentSize(), areaRect.size) << kind;
            toggle();
            EXPECT_FALSE(view->isMaximised());
            const Vec2 back = view->convertToWorldSpace(Vec2::ZERO);
            EXPECT_FLOAT_EQ(back.x, before.origin.x) << kind;
            EXPECT_FLOAT_EQ(back.y, before.origin.y) << kind;
            EXPECT_EQ(view->getContentSize(), before.size) << kind;
        }
        a->removeFromParent();
    }
}

// The area is resized (the window layout changed) while a view is maximised,
// a tile of a 2-D cell or a volume view: the maximised view keeps filling the
// area, and the restore puts every view where the same resize puts it in an
// area where nothing was maximised.
TEST_F(MultiTest, AResizeWhileAViewIsMaximisedRestoresToTheResizedLayout)
{
    int context = 0;
    struct Built {
        SpyArea* area;
        KeyViewProperty *flat, *vr;
        std::vector<isRenderWindow*> views() const
        {
            std::vector<isRenderWindow*> out(flat->browser()->getTiles().begin(), flat->browser()->getTiles().end());
            out.push_back(vr->volumeViewer());
            return out;
        }
    };
    auto build = [&](uint32_t key) {
        Built b;
        b.area = area();
        b.area->setKey(key, &context);
        isImageData* v = keep(volume(20));
        b.flat = add(b.area, 1, Rect(0, 0, 500, 600), v);
        b.vr = add(b.area, 5, Rect(500, 0, 500, 600), v);
        b.flat->browser()->setTile(2, 2);
        return b;
    };
    for (const bool volumeView : {false, true}) {
        const char* kind = volumeView ? "volume view" : "2-D tile";
        SCOPED_TRACE(kind);
        Built reference = build(6);
        Built a = build(5);
        ASSERT_TRUE(a.flat && a.vr && a.vr->volumeViewer() && reference.flat && reference.vr);
        testsupport::stepFrames(2);
        isRenderWindow* view =
            volumeView ? static_cast<isRenderWindow*>(a.vr->volumeViewer()) : a.flat->browser()->getTiles().front();
        auto toggle = [&] {
            auto* data = NSNotificationData::create();
            data->setKey(view->getKey(), view->context);
            data->intValue3 = int(view->getRefID());
            NSUI::UIJson::setJsonDouble(data->text, "w", a.area->getContentSize().width);
            NSUI::UIJson::setJsonDouble(data->text, "h", a.area->getContentSize().height);
            NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_VIEW_MAXIMIZE, data, 0, true);
            testsupport::stepFrames(2);
        };
        toggle();
        ASSERT_TRUE(view->isMaximised());

        for (SpyArea* resized : {a.area, reference.area}) resized->setContentSize(Size(500, 600));
        testsupport::stepFrames(2);
        ASSERT_TRUE(view->isMaximised());
        EXPECT_EQ(view->convertToWorldSpace(Vec2::ZERO), a.area->convertToWorldSpace(Vec2::ZERO));
        EXPECT_EQ(view->getContentSize(), Size(500, 600));

        toggle();
        EXPECT_FALSE(a.flat->browser()->hasMaximizedTile());
        const std::vector<isRenderWindow*> got = a.views(), want = reference.views();
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE("view " + std::to_string(k));
            EXPECT_FALSE(got[k]->isMaximised());
            EXPECT_EQ(got[k]->convertToWorldSpace(Vec2::ZERO), want[k]->convertToWorldSpace(Vec2::ZERO));
            EXPECT_EQ(got[k]->getContentSize(), want[k]->getContentSize());
        }
        a.area->removeFromParent();
        reference.area->removeFromParent();
    }
}

// Volume cells: routing, and the view kinds to and from volume rendering.
TEST_F(MultiTest, AVolumeCellTakesItsOwnCommandsAndTellsTheSceneItIsOne)
{
    SpyArea* a = area();
    isImageData* v = keep(volume(20));
    KeyViewProperty* axial = add(a, 1, Rect(0, 0, 500, 600), v);
    KeyViewProperty* vr = add(a, 5, Rect(500, 0, 500, 600), v);
    ASSERT_NE(vr, nullptr);
    ASSERT_NE(vr->volumeViewer(), nullptr);
    EXPECT_EQ(vr->getViewType(), 5u);
    // A second-kind cell keeps no view type until it is asked for.
    KeyViewProperty* second = add(a, 6, Rect(500, 0, 250, 300), v);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getViewType(), 7u);
    EXPECT_EQ(a->findCellOfViewer(vr->getViewer()), vr);

    owner.watch(NOTIFY_OBLIQUE_MODE, scene);
    owner.watch(NOTIFY_VIEWER_CMD_9126, scene);
    owner.watch(NOTIFY_ROI_TOOL_LENGTH, scene);
    a->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, vr->volumeViewer());
    EXPECT_EQ(a->getFocusedCell(), vr);
    EXPECT_EQ(a->count(axial, NOTIFY_VIEWER_CMD_9126), 1);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_VIEWER_CMD_9126) == 1; }, 100));
    ASSERT_EQ(owner.count(NOTIFY_OBLIQUE_MODE), 1);
    EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 1);

    // A measurement tool with the volume cell focused: the scene only.
    a->hands.clear();
    a->sendCommand(NOTIFY_ROI_TOOL_LENGTH, nullptr);
    EXPECT_TRUE(a->hands.empty());
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_ROI_TOOL_LENGTH) == 1; }, 100));
    // Volume commands reach the volume viewer; 2-D commands nobody.
    a->sendCommand(NOTIFY_VR_ORIENTATION, nullptr);
    a->sendCommand(NOTIFY_TILE_2X2, nullptr);
    a->sendCommand(NOTIFY_VIEWER_CMD_9022, nullptr);
    EXPECT_EQ(a->count(vr, NOTIFY_VR_ORIENTATION), 1);
    EXPECT_EQ(a->count(vr, NOTIFY_TILE_2X2), 0);
    EXPECT_EQ(a->count(vr, NOTIFY_VIEWER_CMD_9022), 1);
    EXPECT_EQ(a->count(axial, NOTIFY_VIEWER_CMD_9022), 0);
    int slice[2];
    EXPECT_FALSE(a->getCurrentSlice(slice));
    Rect r;
    ASSERT_TRUE(a->getCurrentViewRect(r));
    EXPECT_EQ(r, Rect(500, 0, 500, 600));
    EXPECT_EQ(a->getCurrentImage(), v);

    // From the 2-D cell the scene hears 0.
    owner.clear();
    a->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, axial->browser());
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_OBLIQUE_MODE) == 1; }, 100));
    EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 0);
    EXPECT_EQ(a->count(vr, NOTIFY_VIEWER_CMD_9126), 1);
}

// A cell's viewer replaced by another kind is freed with posts of its own to
// the area still queued (the browser's slice sync after a series step, the
// volume viewer's play state and activation): they are dropped, never
// delivered with the freed viewer as their sender. A recorder beside the
// area sees what reaches it; the poster is compared as an identity only.
TEST_F(MultiTest, AReplacedViewersQueuedPostsAreDropped)
{
    struct Case {
        const char* name;
        unsigned type;  // the cell's kind before
        std::function<void(SpyArea*, KeyViewProperty*)> post;
        int posted;       // what the viewer posts to the area
        unsigned change;  // the view-kind command
        unsigned after;   // the cell's kind after
    };
    const Case cases[] = {
        {"series step, then volume rendering", 1,
         [](SpyArea* a, KeyViewProperty*) { a->sendCommand(NOTIFY_SERIES_NEXT, nullptr); }, NOTIFY_SLICE_SYNC,
         NOTIFY_VIEW_3D, 5},
        {"series step, then the second volume kind", 4,
         [](SpyArea* a, KeyViewProperty*) { a->sendCommand(NOTIFY_SERIES_PRIOR, nullptr); }, NOTIFY_SLICE_SYNC,
         NOTIFY_VIEW_3D_SECOND, 6},
        {"rotation cine, then axial", 5,
         [](SpyArea* a, KeyViewProperty*) { a->sendCommand(NOTIFY_VIEWER_CMD_9068, nullptr); }, NOTIFY_PLAY_STATE,
         NOTIFY_VIEW_AXIAL, 1},
        {"activation, then oblique", 5,
         [](SpyArea*, KeyViewProperty* c) { c->volumeViewer()->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, nullptr); },
         NOTIFY_VIEWER_CMD_9126, NOTIFY_VIEW_OBLIQUE, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SpyArea* a = area();
        KeyViewProperty* cell = add(a, k.type, Rect(0, 0, 1000, 600), keep(volume(20)));
        ASSERT_NE(cell, nullptr);
        testsupport::stepFrames(2);  // the engine's pool lets go of the viewer
        owner.stop();
        owner.clear();
        owner.watch(k.posted, a);
        const cocos2d::Ref* replaced = dynamic_cast<cocos2d::Ref*>(cell->getViewer());
        k.post(a, cell);
        a->sendCommand(k.change, nullptr);
        testsupport::stepFrames(2);
        for (const auto& p : owner.posts) EXPECT_NE(p.poster, replaced);
        EXPECT_EQ(cell->getViewType(), k.after);
        EXPECT_EQ(a->getFocusedCell(), cell);
        EXPECT_EQ(a->findCellOfViewer(cell->getViewer()), cell);
        a->removeFromParent();
        testsupport::stepFrames(1);
    }
}

// Removing every view ends a cine of the area (a browser's slices, a volume
// viewer's rotation); the scene hears that it stopped, and hears nothing when
// none played.
TEST_F(MultiTest, RemovingAPlayingViewTellsTheSceneTheCineStopped)
{
    struct Case {
        unsigned type;
        bool play;
    };
    const Case cases[] = {{1, true}, {5, true}, {1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        SCOPED_TRACE(k.play);
        owner.stop();
        owner.clear();
        owner.watch(NOTIFY_PLAY_STATE, scene);
        SpyArea* a = area();
        add(a, k.type, Rect(0, 0, 1000, 600), keep(volume(30)));
        if (k.play) {
            a->sendCommand(NOTIFY_VIEWER_CMD_9068, nullptr);
            ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_PLAY_STATE) == 1; }, 100));
            ASSERT_EQ(owner.last(NOTIFY_PLAY_STATE)->data->intValue, 1);
        }
        a->removeAllViews();
        testsupport::stepFrames(10);
        EXPECT_EQ(owner.count(NOTIFY_PLAY_STATE), k.play ? 2 : 0);
        if (k.play) EXPECT_EQ(owner.last(NOTIFY_PLAY_STATE)->data->intValue, 0);
        a->removeFromParent();
    }
}

TEST_F(MultiTest, TheVolumeCellOfMpr3dTurnsAxialLikeTheAxialCellOfItsData)
{
    SpyArea* a = area();
    isImageData* v = keep(volume(30));
    KeyViewProperty* axial = add(a, 1, Rect(0, 300.5f, 499.5f, 299.5f), v);
    add(a, 3, Rect(500.5f, 300.5f, 499.5f, 299.5f), v);
    KeyViewProperty* vr = add(a, 5, Rect(500.5f, 0, 499.5f, 299.5f), v);
    add(a, 2, Rect(0, 0, 499.5f, 299.5f), v);
    ASSERT_NE(vr, nullptr);
    axial->browser()->setWindowLevel(300, 40);
    axial->browser()->setZoomFactor(1.7f);
    a->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
    a->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
    owner.watch(NOTIFY_OBLIQUE_MODE, scene);
    const uint32_t key = isViewerMulti::cellKey(v, nullptr);

    a->onCommand(NOTIFY_VIEW_AXIAL, nullptr, vr->volumeViewer());
    ASSERT_NE(vr->browser(), nullptr);
    EXPECT_EQ(vr->getViewType(), 1u);
    auto* node = dynamic_cast<cocos2d::Node*>(vr->getViewer());
    EXPECT_EQ(node->getPosition(), Vec2(500.5f, 0));
    EXPECT_EQ(node->getContentSize(), Size(499.5f, 299.5f));
    EXPECT_EQ(node->getParent(), a);
    EXPECT_EQ(firstSlice(vr), firstSlice(axial));
    EXPECT_FLOAT_EQ(vr->browser()->getZoomScale(), 1.7f);
    EXPECT_LT(inPlaneDistance(vr, vr->browser()->getFocalPoint(), axial->browser()->getFocalPoint()), 1e-3);
    float w = 0, l = 0;
    vr->browser()->getWindowLevel(w, l);
    EXPECT_FLOAT_EQ(w, 300);
    EXPECT_FLOAT_EQ(l, 40);
    // Same key, same place in the map, same focus.
    EXPECT_EQ(a->findCellOfViewer(vr->getViewer()), vr);
    EXPECT_EQ(a->getCells().at(key)[2], vr);
    EXPECT_EQ(a->getFocusedCell(), axial);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_OBLIQUE_MODE) == 1; }, 200));
    EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 0);

    // And back to volume rendering, of the second kind.
    owner.clear();
    a->onCommand(NOTIFY_VIEW_3D_SECOND, nullptr, vr->browser());
    ASSERT_NE(vr->volumeViewer(), nullptr);
    EXPECT_EQ(vr->getViewType(), 6u);
    EXPECT_EQ(a->findCellOfViewer(vr->getViewer()), vr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_OBLIQUE_MODE) == 1; }, 200));
    EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 1);
    // 9017 again: the kind stays, the scene still hears 1.
    owner.clear();
    a->onCommand(NOTIFY_VIEW_3D_SECOND, nullptr, vr->volumeViewer());
    EXPECT_EQ(vr->getViewType(), 6u);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_OBLIQUE_MODE) == 1; }, 200));
    EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 1);
}

TEST_F(MultiTest, TheObliqueKindOfAVolumeCellStartsFromTheCoronalPlane)
{
    SpyArea* a = area();
    isImageData* v = keep(volume(30));
    KeyViewProperty* coronal = add(a, 3, Rect(0, 0, 500, 600), v);
    KeyViewProperty* vr = add(a, 5, Rect(500, 0, 500, 600), v);
    a->onCommand(NOTIFY_VIEW_OBLIQUE, nullptr, vr->volumeViewer());
    ASSERT_NE(vr->browser(), nullptr);
    EXPECT_EQ(vr->getViewType(), 4u);
    auto* node = dynamic_cast<cocos2d::Node*>(vr->getViewer());
    EXPECT_EQ(node->getPosition(), Vec2(500, 0));
    // The oblique plane lies as the coronal one.
    isSliceInfo* shown = vr->browser()->getCurrentSliceInfo();
    isSliceInfo* reference = coronal->browser()->getCurrentSliceInfo();
    ASSERT_TRUE(shown && reference);
    const Vec3 n1(shown->imageMatrix.m[8], shown->imageMatrix.m[9], shown->imageMatrix.m[10]);
    const Vec3 n2(reference->imageMatrix.m[8], reference->imageMatrix.m[9], reference->imageMatrix.m[10]);
    EXPECT_NEAR(std::fabs(n1.dot(n2)), 1, 1e-4);
}

TEST_F(MultiTest, TheVolumeKindReplacesA2DCellInPlace)
{
    SpyArea* a = area();
    isImageData* v = keep(volume(20));
    KeyViewProperty* cell = add(a, 1, Rect(0, 0, 1000, 600), v);
    owner.watch(NOTIFY_OBLIQUE_MODE, scene);
    a->sendCommand(NOTIFY_VIEW_3D, nullptr);
    ASSERT_NE(cell->volumeViewer(), nullptr);
    EXPECT_EQ(cell->getViewType(), 5u);
    EXPECT_EQ(cell->volumeViewer()->getImageData(), v);
    EXPECT_EQ(a->getFocusedCell(), cell);
    EXPECT_EQ(a->findCellOfViewer(cell->getViewer()), cell);
    ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_OBLIQUE_MODE) == 1; }, 200));
    EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 1);
    // Resizing the area reaches the volume cell as well.
    a->setContentSize(Size(500, 300));
    auto* node = dynamic_cast<cocos2d::Node*>(cell->getViewer());
    EXPECT_EQ(node->getContentSize(), Size(500, 300));
    a->removeAllViews();
    EXPECT_EQ(a->getChildrenCount(), 0);
}

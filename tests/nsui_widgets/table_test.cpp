// The list's rows and cells: which rows have cells while it scrolls, where the
// cells lie, how rows are found, and what inserting, removing and resizing
// rows does to the rows on screen. Windowless, with a fixed frame time.
#include <cmath>

#include "table_fixture.h"

namespace tablerowstest {

using namespace tabletest;

// Independent model of a top-down list: prefix sums of the row heights.
struct Model {
    std::vector<float> offsets{0};
    void push(float h) { offsets.push_back(offsets.back() + h); }
    int rows() const { return int(offsets.size()) - 1; }
};

void checkFrame(NSUI::NSTableView* list, const Model& model, const std::string& when)
{
    const float viewH = list->getContentSize().height;
    const float innerH = list->getInnerContainerSize().height;
    const float top = list->getInnerContainer()->getPositionY() + innerH - viewH;  // content hidden above
    int visible = 0;
    for (int r = 0; r < model.rows(); ++r) {
        if (model.offsets[r] >= top + viewH) break;
        if (model.offsets[r + 1] <= top) continue;
        ++visible;
        ASSERT_NE(list->cellAtIndex(r), nullptr) << when << ": visible row " << r << " has no cell";
    }
    ASSERT_LE(int(list->getUsedCells().size()), visible + 1) << when;
    for (NSUI::NSTableViewCell* cell : list->getUsedCells()) {
        const int64_t r = cell->getIndex();
        ASSERT_GE(r, 0) << when;
        ASSERT_LT(r, model.rows()) << when;
        ASSERT_EQ(cell->getParent(), list->getInnerContainer()) << when;
        EXPECT_FLOAT_EQ(cell->getPositionX(), 0) << when;
        EXPECT_NEAR(cell->getPositionY(), innerH - model.offsets[r + 1], 0.01f) << when << " row " << r;
        EXPECT_FLOAT_EQ(cell->getCellSize().height, model.offsets[r + 1] - model.offsets[r]) << when;
    }
}

TEST_F(TableTest, TenThousandMixedRowsKeepCellsOnlyForTheRowsInViewWhileScrolled)
{
    Recorder& rec = newRecorder();
    rec.heightOf = [](int64_t row, Ref*) { return 20.0f + float(row % 7) * 5; };
    auto* list = makeList(&rec);
    Model model;
    for (int i = 0; i < 10000; ++i) {
        Row* row = Row::make(i);
        row->retain();
        list->getRowDatas().push_back(row);
        model.push(20.0f + float(i % 7) * 5);
    }
    list->reloadData();
    ASSERT_EQ(list->getRowCount(), 10000);
    EXPECT_FLOAT_EQ(list->getInnerContainerSize().height, model.offsets.back());
    checkFrame(list, model, "after reload");

    int frame = 0;
    auto step = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            director->stepFrames(1);
            checkFrame(list, model, "frame " + std::to_string(++frame));
        }
    };
    auto* glview = director->getOpenGLView();
    // Slow drags up (further down the list), then back.
    for (int k = 0; k < 3; ++k) {
        touch(GLView::TouchPhase::BEGAN, 250, 150);
        for (int i = 1; i <= 20; ++i) {
            step(1);
            touch(GLView::TouchPhase::MOVED, 250, 150 + i * 13.7f);
        }
        step(1);
        touch(GLView::TouchPhase::ENDED, 250, 150 + 20 * 13.7f);
        step(30);
    }
    // Flicks: 300 points in three frames, then inertia to its end.
    for (int k = 0; k < 4; ++k) {
        touch(GLView::TouchPhase::BEGAN, 250, 140);
        for (int i = 1; i <= 3; ++i) {
            step(1);
            touch(GLView::TouchPhase::MOVED, 250, 140 + i * 100.0f);
        }
        touch(GLView::TouchPhase::ENDED, 250, 440);
        for (int i = 0; i < 400 && list->isAutoScrolling(); ++i) step(1);
        EXPECT_FALSE(list->isAutoScrolling());
    }
    const float deep = list->getInnerContainer()->getPositionY();
    EXPECT_GT(deep - list->getMinContainerOffset().y, 3000) << "the flicks went far down";
    // Wheel steps both ways.
    glview->injectMouse(-1, GLView::TouchPhase::MOVED, 250, kH - 300);
    for (int i = 0; i < 30; ++i) {
        glview->injectScroll(i < 20 ? -3.0f : 2.0f);
        step(1);
    }
    // A drag back up the list.
    touch(GLView::TouchPhase::BEGAN, 250, 450);
    drag(Vec2(250, 450), Vec2(250, 130), 16);
    checkFrame(list, model, "after the last drag");
    touch(GLView::TouchPhase::ENDED, 250, 130);
    step(60);

    EXPECT_GT(rec.reused, 100) << "cells were reused";
    EXPECT_LE(rec.made, 22) << "a few cells were made, not one per row";
    EXPECT_EQ(int(list->getUsedCells().size() + list->getFreeCells().size()), rec.made);
}

TEST_F(TableTest, ARowLeavingTheViewHandsItsCellToTheRowComingIn)
{
    Recorder& rec = newRecorder();
    auto* list = makeList(&rec);
    fill(list, 100);
    ASSERT_EQ(list->getUsedCells().size(), 10u);
    NSUI::NSTableViewCell* first = list->cellAtIndex(0);
    ASSERT_NE(first, nullptr);
    rec.log.clear();
    scrollTo(list, 41);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"recycle 0", "hidden 0", "cell 10", "cell 11"}));
    EXPECT_EQ(list->cellAtIndex(10), first) << "the recycled cell went to the row coming in";
    EXPECT_EQ(first->getIndex(), 10);
    EXPECT_EQ(list->getVisibleFirst(), 1);
    EXPECT_EQ(list->getVisibleLast(), 11);
}

TEST_F(TableTest, TheRowAtAPointAsATable)
{
    struct Case {
        int fillOrder;
        int rows;       // of heights 10, 20, 30
        Vec2 point;     // in the inner container
        int64_t row;
    };
    // The vertical lists are 100 high, so the rows (60 in all) lie in
    // 40..100 of the inner container when filled top-down.
    const std::vector<Case> cases = {
        {0, 3, {5, 90}, 0},     // boundary of rows 0 and 1: the upper row
        {0, 3, {5, 70}, 1},     // boundary of rows 1 and 2
        {0, 3, {5, 89.9f}, 1},
        {0, 3, {5, 100.5f}, 0}, // before the first row
        {0, 3, {5, 40}, 2},     // the end of the last row
        {0, 3, {5, 39}, -1},    // after the last row
        {0, 0, {5, 90}, -1},    // no rows
        {1, 3, {5, 10}, 1},     // bottom-up: the following row
        {1, 3, {5, 30}, 2},
        {1, 3, {5, 0}, 0},
        {1, 3, {5, -3}, 0},
        {1, 3, {5, 60}, -1},
    };
    for (const Case& c : cases) {
        Recorder& rec = newRecorder();
        rec.heightOf = [](int64_t row, Ref*) { return 10.0f * float(row + 1); };
        auto* list = NSUI::NSListView::create();
        list->fillOrder = c.fillOrder;
        list->setDelegate(&rec);
        list->setContentSize(Size(100, 100));
        scene->addChild(list);
        fill(list, c.rows);
        EXPECT_EQ(list->indexFromOffset(c.point), c.row)
            << "fill " << c.fillOrder << " rows " << c.rows << " at " << c.point.x
            << "," << c.point.y;
        list->removeFromParent();
    }
}

// A delegate whose rows are 10, 20, 30 wide in a horizontal table.
class WideRecorder : public Recorder {
public:
    Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, Ref*) override
    {
        return Size(10.0f * float(row + 1), table->getContentSize().height);
    }
};

TEST_F(TableTest, TheColumnAtAPointOfAHorizontalTable)
{
    struct Case {
        int rows;
        float x;
        int64_t row;
    };
    for (const Case& c : std::vector<Case>{{3, 10, 1}, {3, 30, 2}, {3, 0, 0}, {3, -2, 0}, {3, 59.5f, 2},
                                            {3, 60, -1}, {3, 75, -1}, {0, 5, -1}}) {
        WideRecorder& rec = newRecorder<WideRecorder>();
        auto* list = NSUI::NSListView::create();
        list->setDirection(2);
        list->setDelegate(&rec);
        list->setContentSize(Size(100, 100));
        scene->addChild(list);
        fill(list, c.rows);
        EXPECT_EQ(list->indexFromOffset(Vec2(c.x, 5)), c.row) << "x " << c.x << " rows " << c.rows;
        if (c.rows) {
            // Columns lie left to right from the content's left edge.
            ASSERT_NE(list->cellAtIndex(1), nullptr);
            EXPECT_EQ(list->cellAtIndex(1)->getPosition(), Vec2(10, 0));
        }
        list->removeFromParent();
    }
}

TEST_F(TableTest, RowsThatDoNotFillTheViewStackFromTheTop)
{
    Recorder& rec = newRecorder();
    rec.heightOf = [](int64_t row, Ref*) { return row == 1 ? 50.0f : 30.0f; };
    auto* list = makeList(&rec);
    fill(list, 3);
    director->stepFrames(2);
    EXPECT_EQ(list->getInnerContainerSize(), Size(300, 400));
    ASSERT_EQ(list->getUsedCells().size(), 3u);
    EXPECT_FLOAT_EQ(list->cellAtIndex(0)->getPositionY(), 370);
    EXPECT_FLOAT_EQ(list->cellAtIndex(1)->getPositionY(), 320);
    EXPECT_FLOAT_EQ(list->cellAtIndex(2)->getPositionY(), 290);
    EXPECT_EQ(list->getVisibleFirst(), 0);
    EXPECT_EQ(list->getVisibleLast(), 2);
    ASSERT_NE(list->getScrollBar(), nullptr);
    EXPECT_FALSE(list->getScrollBar()->isVisible());
    // The wheel does not move it.
    director->getOpenGLView()->injectMouse(-1, GLView::TouchPhase::MOVED, 250, kH - 300);
    director->getOpenGLView()->injectScroll(-3);
    EXPECT_FLOAT_EQ(list->cellAtIndex(0)->convertToWorldSpace(Vec2::ZERO).y, 100 + 370);
}

TEST_F(TableTest, ReloadDataReturnsToTheTopAndEmptiesTheSelection)
{
    Recorder& rec = newRecorder();
    auto* list = makeList(&rec);
    fill(list, 50);
    scrollTo(list, 700);
    list->selectRow(20);
    ASSERT_EQ(list->getSelectedDatas().size(), 1u);
    const std::vector<Ref*> before = list->getRowDatas();
    list->reloadData();
    EXPECT_TRUE(list->getSelectedDatas().empty());
    EXPECT_FLOAT_EQ(list->getInnerContainer()->getPositionY(), list->getMinContainerOffset().y);
    EXPECT_EQ(list->getVisibleFirst(), 0);
    ASSERT_NE(list->cellAtIndex(0), nullptr);
    EXPECT_FLOAT_EQ(list->cellAtIndex(0)->convertToWorldSpace(Vec2::ZERO).y, 100 + 360);
    EXPECT_EQ(list->getRowDatas(), before) << "the rows stay";
}

// A row brought into view: the least scroll that shows all of it, none for
// a row in view or an index out of range; then the row can be selected.
TEST_F(TableTest, ShowRowScrollsTheLeastThatShowsTheRow)
{
    Recorder& rec = newRecorder();
    auto* list = makeList(&rec);  // 400 high: ten rows of 40
    fill(list, 50);
    // The content's distance above the view's top before and after.
    auto fromTop = [list] {
        return list->getInnerContainer()->getPositionY() - list->getMinContainerOffset().y;
    };
    struct Case {
        float before;
        int64_t row;
        float after;
    } cases[] = {
        {0, 30, 31 * 40 - 400},   // below: its bottom at the view's bottom
        {1000, 5, 5 * 40},        // above: its top at the view's top
        {1000, 30, 1000},         // in view: no scroll
        {1010, 25, 1000},         // cut at the top: shown whole
        {0, 49, 50 * 40 - 400},   // the last row: the content's end
        {0, 50, 0},               // out of range
        {0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        scrollTo(list, c.before);
        list->showRow(c.row);
        EXPECT_FLOAT_EQ(fromTop(), c.after);
        if (c.row < 0 || c.row >= 50) continue;
        ASSERT_NE(list->cellAtIndex(c.row), nullptr);
        list->selectRow(c.row);
        ASSERT_EQ(list->getSelectedDatas().size(), 1u);
        EXPECT_EQ(list->getSelectedDatas()[0], list->getRowData(c.row));
    }
    // Rows that fit in the view: nothing moves.
    Recorder& few = newRecorder();
    auto* shortList = makeList(&few);
    fill(shortList, 3);
    const float y = shortList->getInnerContainer()->getPositionY();
    shortList->showRow(2);
    EXPECT_FLOAT_EQ(shortList->getInnerContainer()->getPositionY(), y);
}

// A table refitted to a new size (its owner was resized) asks every row's
// size again and fills the cells in view at their new sizes, but keeps what
// reloadData drops: the selection, the touched row and the place scrolled to.
TEST_F(TableTest, RefitToANewSizeKeepsTheSelectionTheTouchedRowAndThePlace)
{
    struct Case {
        const char* what;
        Size size;
        float rowHeight;  // after the refit
        float fromTop;    // where the view is scrolled to, before
        float expectedFromTop;
    } const cases[] = {
        {"wider and lower", Size(500, 300), 40, 700, 700},
        {"taller rows", Size(200, 400), 60, 700, 700},
        {"near the end: as far as the content allows", Size(300, 600), 40, 1500, 2000 - 600},
        {"lower", Size(300, 250), 40, 700, 700},
        {"higher, with lower rows", Size(300, 700), 20, 700, 1000 - 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder& rec = newRecorder();
        rec.enableCellHighlight();
        float height = 40;
        rec.heightOf = [&height](int64_t, Ref*) { return height; };
        auto* list = makeList(&rec);
        list->multiSelect = true;
        fill(list, 50);
        scrollTo(list, c.fromTop);
        director->stepFrames(1);
        const int64_t first = int64_t(c.fromTop / 40) + 1, second = first + 3;
        list->selectRow(second);
        list->selectRow(first);  // touched last
        const std::vector<Ref*> selected = list->getSelectedDatas();
        ASSERT_EQ(selected.size(), 2u);

        height = c.rowHeight;
        list->refitTo(c.size);
        director->stepFrames(1);
        EXPECT_EQ(list->getContentSize(), c.size);
        EXPECT_EQ(list->getInnerContainerSize(), Size(c.size.width, std::max(50 * c.rowHeight, c.size.height)));
        const float fromTop =
            list->getInnerContainerSize().height - c.size.height + list->getInnerContainer()->getPositionY();
        EXPECT_FLOAT_EQ(fromTop, c.expectedFromTop);
        EXPECT_EQ(list->getSelectedDatas(), selected);
        ASSERT_NE(list->getSelectedCell(), nullptr);
        EXPECT_EQ(list->getRowData(list->getSelectedCell()->getIndex()), selected[1]) << "the touched row";
        ASSERT_FALSE(list->getUsedCells().empty());
        for (NSUI::NSTableViewCell* cell : list->getUsedCells()) {
            SCOPED_TRACE("row " + std::to_string(cell->getIndex()));
            EXPECT_EQ(cell->cellSize, Size(c.size.width, c.rowHeight));
            EXPECT_FLOAT_EQ(cell->getPositionY(), list->getInnerContainerSize().height -
                                                      float(cell->getIndex() + 1) * c.rowHeight);
            Node* highlight = cell->getChildByTag(NSUI::NSTableViewDelegate::kHighlightTag);
            EXPECT_EQ(highlight != nullptr, list->isSelected(list->getRowData(cell->getIndex())));
            if (highlight) EXPECT_EQ(highlight->getContentSize(), cell->cellSize);
        }
        list->removeFromParent();
    }
}

// Positions (world y) of the visible rows, by row object, before and after.
TEST_F(TableTest, InsertingRowsMovesOnlyTheRowsFromTheInsertionPointOn)
{
    struct Case {
        const char* what;
        float fromTop;      // scroll position before
        int at;             // insertion index (-1 appends)
        float height;       // the new row's height
        int firstMoved;     // the first id that moves down by the height; -1 none
    };
    const std::vector<Case> cases = {
        {"above the visible rows", 1000, 5, 60, -1},
        {"appended while the top shows", 0, -1, 60, -1},
        {"appended while scrolled", 1000, -1, 60, -1},
        {"among the visible rows", 1000, 28, 60, 28},
        {"at the first visible row", 1000, 25, 35, 25},
    };
    for (const Case& c : cases) {
        Recorder& rec = newRecorder();
        rec.heightOf = [&](int64_t, Ref* object) {
            return object && static_cast<Row*>(object)->id >= 1000 ? c.height : 40.0f;
        };
        auto* list = makeList(&rec);
        fill(list, 100);
        scrollTo(list, c.fromTop);
        const std::map<int, float> before = worldRows(list);
        list->insertRow(c.at, Row::make(1000));
        const std::map<int, float> after = worldRows(list);
        for (const auto& [id, y] : before) {
            if (!after.count(id)) continue;  // pushed out of view
            const float expected = c.firstMoved >= 0 && id >= c.firstMoved ? y - c.height : y;
            EXPECT_FLOAT_EQ(after.at(id), expected) << c.what << ": row " << id;
        }
        EXPECT_GE(after.size(), 9u) << c.what;
        if (c.firstMoved >= 0) {
            ASSERT_TRUE(after.count(1000)) << c.what;
            EXPECT_FLOAT_EQ(after.at(1000), before.at(c.firstMoved) + 40 - c.height) << c.what;
        }
        EXPECT_EQ(list->getRowCount(), 101) << c.what;
        list->removeFromParent();
    }
}

TEST_F(TableTest, RemovingRowsKeepsTheRowsOnScreenWhereTheRulesSay)
{
    struct Case {
        const char* what;
        float fromTop;
        int row;
        int firstMoved;  // rows from here move... (see below)
        float dy;        // ... by this; the others stay
        int upTo;        // rows below this index move (-1: from firstMoved on)
    };
    const std::vector<Case> cases = {
        {"before the visible rows", 1000, 3, -1, 0, -1},
        {"after the visible rows", 1000, 80, -1, 0, -1},
        {"a visible row: the rows above move down", 1000, 30, 0, -40, 30},
        {"a visible row at the top: the clamp keeps the top", 0, 3, 4, 40, -1},
    };
    for (const Case& c : cases) {
        Recorder& rec = newRecorder();
        auto* list = makeList(&rec);
        fill(list, 100);
        scrollTo(list, c.fromTop);
        const std::map<int, float> before = worldRows(list);
        list->removeRow(c.row);
        const std::map<int, float> after = worldRows(list);
        EXPECT_FALSE(after.count(c.row)) << c.what;
        for (const auto& [id, y] : before) {
            if (!after.count(id) || id == c.row) continue;
            const bool moves = c.firstMoved >= 0 && id >= c.firstMoved && (c.upTo < 0 || id < c.upTo);
            EXPECT_FLOAT_EQ(after.at(id), moves ? y + c.dy : y) << c.what << ": row " << id;
        }
        EXPECT_EQ(list->getRowCount(), 99);
        list->removeFromParent();
    }
}

TEST_F(TableTest, RemovingTheLastRowInViewRecyclesItsCell)
{
    Recorder& rec = newRecorder();
    auto* list = makeList(&rec);
    fill(list, 30);
    list->setInnerContainerPosition(Vec2(0, 0));  // the bottom shows
    NSUI::NSTableViewCell* cell = list->cellAtIndex(29);
    ASSERT_NE(cell, nullptr);
    rec.log.clear();
    list->removeRow(29);
    ASSERT_GE(rec.log.size(), 2u);
    EXPECT_EQ(rec.log[0], "recycle 29");
    EXPECT_EQ(rec.log[1], "hidden 29");
    EXPECT_EQ(list->cellAtIndex(29), nullptr);
    // The rows came down by one row, and the row that came in at the top
    // (18, just touching the view's top edge) took the freed cell.
    EXPECT_EQ(list->cellAtIndex(18), cell);
    ASSERT_NE(list->cellAtIndex(28), nullptr);
    EXPECT_FLOAT_EQ(list->cellAtIndex(28)->convertToWorldSpace(Vec2::ZERO).y, 100);
    // An index out of range does nothing.
    rec.log.clear();
    list->removeRow(29);
    list->removeRow(-1);
    EXPECT_TRUE(rec.log.empty());
    EXPECT_EQ(list->getRowCount(), 29);
}

TEST_F(TableTest, ResizingAVisibleRowKeepsTheTopAndARowOutOfViewIsLeftAlone)
{
    for (bool viaReload : {false, true}) {
        Recorder& rec = newRecorder();
        std::map<int, float> heights;
        rec.heightOf = [&](int64_t, Ref* object) {
            const int id = static_cast<Row*>(object)->id;
            return heights.count(id) ? heights[id] : 40.0f;
        };
        auto* list = makeList(&rec);
        fill(list, 100);
        scrollTo(list, 1000);  // rows 25..35
        const std::map<int, float> before = worldRows(list);
        const std::vector<float> offsets = list->getRowOffsets();
        // Out of view: nothing changes.
        heights[5] = 90;
        if (viaReload)
            list->reloadRow(5);
        else
            list->setRowSize(5, Size(300, 90));
        EXPECT_EQ(list->getRowOffsets(), offsets);
        EXPECT_EQ(worldRows(list), before);
        // In view: the rows above stay, the rows below move by the growth.
        heights[28] = 100;
        rec.log.clear();
        if (viaReload)
            list->reloadRow(28);
        else
            list->setRowSize(28, Size(300, 100));
        EXPECT_FALSE(rec.calls("cell 28").empty()) << "the row was refilled";
        EXPECT_FLOAT_EQ(list->cellAtIndex(28)->getCellSize().height, 100);
        const std::map<int, float> after = worldRows(list);
        for (const auto& [id, y] : before) {
            if (!after.count(id)) continue;
            EXPECT_FLOAT_EQ(after.at(id), id >= 28 ? y - 60 : y) << (viaReload ? "reload" : "size") << " row " << id;
        }
        EXPECT_FLOAT_EQ(list->getRowOffsets().back(), offsets.back() + 60);
        list->removeFromParent();
    }
}

TEST_F(TableTest, RowsAreFoundByTheirObjects)
{
    Recorder& rec = newRecorder();
    std::map<int, float> heights;
    rec.heightOf = [&](int64_t, Ref* object) {
        const int id = static_cast<Row*>(object)->id;
        return heights.count(id) ? heights[id] : 40.0f;
    };
    auto* list = makeList(&rec);
    fill(list, 10);
    Ref* third = list->getRowData(2);
    Row* stranger = Row::make(99);
    list->removeItemByData(stranger);
    EXPECT_EQ(list->getRowCount(), 10);
    heights[2] = 70;
    list->reloadRowForData(third);
    EXPECT_FLOAT_EQ(list->getRowOffsets()[3] - list->getRowOffsets()[2], 70);
    list->reloadRowForData(stranger);
    list->removeItemByData(third);
    EXPECT_EQ(list->getRowCount(), 9);
    EXPECT_EQ(static_cast<Row*>(list->getRowData(2))->id, 3);
    EXPECT_EQ(list->getRowData(9), nullptr);
    EXPECT_EQ(list->getRowData(-1), nullptr);
    list->removeItem(0);
    EXPECT_EQ(static_cast<Row*>(list->getRowData(0))->id, 1);
    list->insertItem(1, Row::make(50));
    EXPECT_EQ(static_cast<Row*>(list->getRowData(1))->id, 50);
    list->insertItem(-5, Row::make(51));  // appends
    EXPECT_EQ(static_cast<Row*>(list->getRowData(list->getRowCount() - 1))->id, 51);
}

TEST_F(TableTest, CellForRowOutOfViewComesFromTheDelegateAndStaysOutside)
{
    Recorder& rec = newRecorder();
    auto* list = makeList(&rec);
    fill(list, 100);
    NSUI::NSTableViewCell* visible = list->cellAtIndex(3);
    EXPECT_EQ(list->cellForRow(3), visible);
    rec.log.clear();
    NSUI::NSTableViewCell* outside = list->cellForRow(70);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(rec.log, std::vector<std::string>{"cell 70"});
    EXPECT_NE(outside->getParent(), list->getInnerContainer());
    for (NSUI::NSTableViewCell* used : list->getUsedCells()) EXPECT_NE(used, outside);
    EXPECT_EQ(list->cellAtIndex(70), nullptr);
    EXPECT_EQ(list->cellForRow(100), nullptr);
    EXPECT_EQ(list->cellForRow(-1), nullptr);
}

TEST_F(TableTest, WithoutADelegateNothingBreaksAndNoCellsAreMade)
{
    auto* list = NSUI::NSListView::create();
    list->setContentSize(Size(300, 400));
    list->setPosition(Vec2(100, 100));
    scene->addChild(list);
    fill(list, 40);
    list->insertRow(3, Row::make(99));
    list->reloadRow(3);
    list->setRowSize(3, Size(300, 80));
    list->removeRow(0);
    list->reloadData();
    list->selectRow(2);
    touch(GLView::TouchPhase::BEGAN, 250, 300);
    drag(Vec2(250, 300), Vec2(250, 350), 5);
    touch(GLView::TouchPhase::ENDED, 250, 350);
    director->getOpenGLView()->injectMouse(-1, GLView::TouchPhase::MOVED, 250, kH - 300);
    director->getOpenGLView()->injectScroll(-3);
    director->getOpenGLView()->injectMouse(1, GLView::TouchPhase::BEGAN, 250, kH - 300);
    director->getOpenGLView()->injectMouse(1, GLView::TouchPhase::ENDED, 250, kH - 300);
    director->stepFrames(10);
    EXPECT_EQ(list->getRowCount(), 40);
    EXPECT_TRUE(list->getUsedCells().empty());
    EXPECT_TRUE(list->getFreeCells().empty());
    EXPECT_EQ(list->cellForRow(1), nullptr);
    EXPECT_FLOAT_EQ(list->getRowOffsets().back(), 0);
}

TEST_F(TableTest, RemovingAllRowsAndCleaningUpReleaseEverything)
{
    Recorder& rec = newRecorder();
    auto* list = makeList(&rec);
    list->multiSelect = true;
    std::vector<Row*> rows;
    for (int i = 0; i < 30; ++i) {
        rows.push_back(Row::make(i));
        rows.back()->retain();  // the probe's own reference
        list->pushBackItem(rows.back());
    }
    director->stepFrames(1);  // the autorelease pool lets go of the new rows
    list->selectRow(1);
    list->selectRow(2);
    EXPECT_EQ(rows[1]->getReferenceCount(), 3u) << "probe, row list, selection";
    list->removeAllRows();
    for (Row* row : rows) EXPECT_EQ(row->getReferenceCount(), 1u) << "row " << row->id;
    EXPECT_EQ(list->getRowCount(), 0);
    EXPECT_TRUE(list->getUsedCells().empty());
    EXPECT_FALSE(list->getFreeCells().empty());

    // Cells and rows again, then the list leaves the scene.
    for (Row* row : rows) list->pushBackItem(row);
    list->selectRow(4);
    director->stepFrames(1);  // dequeued cells leave the autorelease pool
    std::vector<NSUI::NSTableViewCell*> cells = list->getUsedCells();
    for (NSUI::NSTableViewCell* cell : list->getFreeCells()) cells.push_back(cell);
    for (NSUI::NSTableViewCell* cell : cells) cell->retain();
    list->retain();
    list->removeFromParent();  // cleans up
    for (Row* row : rows) EXPECT_EQ(row->getReferenceCount(), 1u) << "row " << row->id;
    for (NSUI::NSTableViewCell* cell : cells) {
        EXPECT_EQ(cell->getReferenceCount(), 1u);
        cell->release();
    }
    EXPECT_TRUE(list->getFreeCells().empty());
    list->release();
    for (Row* row : rows) row->release();
}

}  // namespace tablerowstest

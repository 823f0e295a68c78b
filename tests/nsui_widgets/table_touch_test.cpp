// Fingers and the mouse on a list: selection with its highlight, which
// touches count as taps, the swipe strips with their slide times, and right
// clicks. Windowless, with injected touches and a fixed frame time.
#include <cmath>

#include "table_fixture.h"

namespace tabletouchtest {

using namespace tabletest;

// The list is 300 x 400 at (100, 100) with rows 40 high: row r spans world
// y 500 - 40 (r + 1) .. 500 - 40 r.
float rowY(int row) { return 500.0f - 40.0f * float(row) - 20.0f; }

class TableTouchTest : public TableTest {
protected:
    NSUI::NSListView* makeFilled(Recorder& rec, int rows = 20)
    {
        rec.setCellHighlightColor(Color4B(10, 20, 30, 200));
        auto* list = makeList(&rec);
        fill(list, rows);
        director->stepFrames(1);
        return list;
    }
    static std::vector<int> selectedIds(NSUI::NSTableView* list)
    {
        std::vector<int> ids;
        for (Ref* object : list->getSelectedDatas()) ids.push_back(static_cast<Row*>(object)->id);
        return ids;
    }
    static bool highlighted(NSUI::NSTableView* list, int row)
    {
        NSUI::NSTableViewCell* cell = list->cellAtIndex(row);
        return cell && cell->getChildByTag(NSUI::NSTableViewDelegate::kHighlightTag);
    }
    // Steps frames of 1/1024 s until the cell's x is the target; the time
    // its slide took, from the frame the action started.
    float slideSeconds(Node* cell, float target)
    {
        director->setFixedDeltaTime(1.0f / 1024);
        for (int n = 1; n <= 2000; ++n) {
            director->stepFrames(1);
            if (std::fabs(cell->getPositionX() - target) < 1e-3f) return float(n - 1) / 1024;
        }
        return -1;
    }
};

TEST_F(TableTouchTest, SingleSelectionMovesTheHighlight)
{
    Recorder& rec = newRecorder();
    auto* list = makeFilled(rec);
    tap(250, rowY(3));
    EXPECT_EQ(selectedIds(list), std::vector<int>{3});
    ASSERT_TRUE(highlighted(list, 3));
    auto* layer = dynamic_cast<LayerColor*>(list->cellAtIndex(3)->getChildByTag(10000));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getColor(), Color3B(10, 20, 30));
    EXPECT_EQ(layer->getOpacity(), 200);
    EXPECT_EQ(layer->getContentSize(), Size(300, 40));
    EXPECT_EQ(layer->getPosition(), Vec2::ZERO);
    tap(250, rowY(5));
    EXPECT_EQ(selectedIds(list), std::vector<int>{5});
    EXPECT_FALSE(highlighted(list, 3));
    EXPECT_TRUE(highlighted(list, 5));
    EXPECT_EQ(rec.calls("touched"), (std::vector<std::string>{"touched 3", "touched 5"}));
    // The tap's point is in the cell's space.
    EXPECT_EQ(rec.touchedAt, Vec2(150, 20));
    EXPECT_EQ(list->getSelectedCell(), list->cellAtIndex(5));
}

TEST_F(TableTouchTest, MultipleSelectionTogglesButKeepsTheLastSelectedRow)
{
    Recorder& rec = newRecorder();
    auto* list = makeFilled(rec);
    list->multiSelect = true;
    tap(250, rowY(2));
    tap(250, rowY(4));
    tap(250, rowY(6));
    EXPECT_EQ(selectedIds(list), (std::vector<int>{2, 4, 6}));
    EXPECT_TRUE(highlighted(list, 2) && highlighted(list, 4) && highlighted(list, 6));
    rec.log.clear();
    tap(250, rowY(4));  // deselects, no tap
    EXPECT_EQ(selectedIds(list), (std::vector<int>{2, 6}));
    EXPECT_FALSE(highlighted(list, 4));
    EXPECT_TRUE(rec.calls("touched").empty());
    tap(250, rowY(6));
    EXPECT_EQ(selectedIds(list), std::vector<int>{2});
    EXPECT_TRUE(rec.calls("touched").empty());
    tap(250, rowY(2));  // the only one: stays, and is a tap
    EXPECT_EQ(selectedIds(list), std::vector<int>{2});
    EXPECT_TRUE(highlighted(list, 2));
    EXPECT_EQ(rec.calls("touched"), std::vector<std::string>{"touched 2"});
}

TEST_F(TableTouchTest, ARowWithoutAnObjectIsTouchedButNeverSelected)
{
    for (bool multi : {false, true}) {
        Recorder& rec = newRecorder();
        auto* list = makeFilled(rec, 5);
        list->multiSelect = multi;
        list->insertRow(2, nullptr);
        tap(250, rowY(2));
        EXPECT_EQ(rec.calls("touched"), std::vector<std::string>{"touched 2"});
        EXPECT_TRUE(list->getSelectedDatas().empty());
        EXPECT_FALSE(highlighted(list, 2)) << "a row that cannot be selected does not look selected";
        list->selectRow(2);
        EXPECT_TRUE(list->getSelectedDatas().empty());
        list->removeFromParent();
    }
}

TEST_F(TableTouchTest, OnlyTouchesThatStayAndEndInsideAreTaps)
{
    struct Case {
        const char* what;
        Vec2 from, to;
        bool tap;
    };
    const std::vector<Case> cases = {
        {"still", {250, rowY(3)}, {250, rowY(3)}, true},
        {"6 points down, ending on the row", {250, rowY(3) + 3}, {250, rowY(3) - 3}, false},
        {"4 points down", {250, rowY(3) + 2}, {250, rowY(3) - 2}, true},
        {"30 points sideways", {250, rowY(3)}, {280, rowY(3)}, true},
        {"sideways out of the table", {380, rowY(3)}, {420, rowY(3)}, false},
    };
    for (const Case& c : cases) {
        Recorder& rec = newRecorder();
        auto* list = makeFilled(rec);
        touch(GLView::TouchPhase::BEGAN, c.from.x, c.from.y);
        drag(c.from, c.to, 6);
        touch(GLView::TouchPhase::ENDED, c.to.x, c.to.y);
        EXPECT_EQ(rec.calls("touched").size(), c.tap ? 1u : 0u) << c.what;
        list->removeFromParent();
    }
}

TEST_F(TableTouchTest, ALeftStripFollowsTheFingerThenSettlesOpenOrSlidesBack)
{
    struct Case {
        float release;  // the finger's last x offset
        float rest;     // where the row ends
        bool stripStays;
    };
    for (const Case& c : std::vector<Case>{{80, 150, true}, {70, 0, false}}) {
        director->setFixedDeltaTime(1.0f / 64);
        Recorder& rec = newRecorder();
        rec.leftStrip = 150;
        auto* list = makeFilled(rec);
        NSUI::NSTableViewCell* cell = list->cellAtIndex(3);
        const float x0 = 100 + 0.4f * 300;  // 40 % of the width
        touch(GLView::TouchPhase::BEGAN, x0, rowY(3));
        drag(Vec2(x0, rowY(3)), Vec2(x0 + 200, rowY(3)), 8);
        EXPECT_EQ(rec.calls("leftMenu"), std::vector<std::string>{"leftMenu 3"}) << "offered once";
        Node* strip = cell->getChildByName("leftMenu");
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->getPosition(), Vec2(-150, 0));
        EXPECT_FLOAT_EQ(cell->getPositionX(), 150) << "a 200-point move gives the strip's width";
        drag(Vec2(x0 + 200, rowY(3)), Vec2(x0 + c.release, rowY(3)), 4);
        EXPECT_FLOAT_EQ(cell->getPositionX(), c.release);
        touch(GLView::TouchPhase::ENDED, x0 + c.release, rowY(3));
        EXPECT_TRUE(rec.calls("touched").empty());
        const float expected = (c.stripStays ? 150 - c.release : c.release) / 150 * 0.1f;
        EXPECT_NEAR(slideSeconds(cell, c.rest), expected, 1.5f / 1024) << "released at " << c.release;
        director->stepFrames(2);
        EXPECT_FLOAT_EQ(cell->getPositionX(), c.rest);
        EXPECT_EQ(cell->getChildByName("leftMenu") != nullptr, c.stripStays);
        EXPECT_EQ(list->getOpenMenuCell(), c.stripStays ? cell : nullptr);
        if (c.stripStays) {
            list->closeSwipeMenu(true);
            EXPECT_FLOAT_EQ(cell->getPositionX(), 0) << "closed at once";
            EXPECT_EQ(list->getOpenMenuCell(), nullptr);
            director->stepFrames(5);
            EXPECT_FLOAT_EQ(cell->getPositionX(), 0);
        }
        list->removeFromParent();
    }
}

TEST_F(TableTouchTest, TheRightStripIsTheMirror)
{
    Recorder& rec = newRecorder();
    rec.rightStrip = 150;
    auto* list = makeFilled(rec);
    NSUI::NSTableViewCell* cell = list->cellAtIndex(3);
    const float x0 = 100 + 0.6f * 300;
    touch(GLView::TouchPhase::BEGAN, x0, rowY(3));
    drag(Vec2(x0, rowY(3)), Vec2(x0 - 200, rowY(3)), 8);
    EXPECT_EQ(rec.calls("rightMenu"), std::vector<std::string>{"rightMenu 3"});
    ASSERT_NE(cell->getChildByName("rightMenu"), nullptr);
    EXPECT_EQ(cell->getChildByName("rightMenu")->getPosition(), Vec2(300, 0));
    EXPECT_FLOAT_EQ(cell->getPositionX(), -150);
    drag(Vec2(x0 - 200, rowY(3)), Vec2(x0 - 100, rowY(3)), 4);
    touch(GLView::TouchPhase::ENDED, x0 - 100, rowY(3));
    EXPECT_NEAR(slideSeconds(cell, -150), 50.0f / 150 * 0.1f, 1.5f / 1024);
    EXPECT_TRUE(rec.calls("leftMenu").empty());
}

TEST_F(TableTouchTest, ARowSlidingAfterASwipeFollowsItsRowWhenRowsChange)
{
    struct Case {
        const char* name;
        float release;  // below 75 the row slides back, above it opens
        bool insert;    // a row inserted below it, or one removed
    };
    for (const Case& c : std::vector<Case>{{"sliding back, a row inserted", 70, true},
                                           {"sliding back, a row removed", 70, false},
                                           {"opening, a row inserted", 100, true},
                                           {"opening, a row removed", 100, false}}) {
        director->setFixedDeltaTime(1.0f / 64);
        Recorder& rec = newRecorder();
        rec.leftStrip = 150;
        auto* list = makeFilled(rec);
        NSUI::NSTableViewCell* cell = list->cellAtIndex(3);
        const float x0 = 100 + 0.4f * 300;
        touch(GLView::TouchPhase::BEGAN, x0, rowY(3));
        drag(Vec2(x0, rowY(3)), Vec2(x0 + c.release, rowY(3)), 4);
        touch(GLView::TouchPhase::ENDED, x0 + c.release, rowY(3));
        director->stepFrames(2);
        ASSERT_GT(cell->getNumberOfRunningActions(), 0) << c.name << ": the slide is under way";
        const float onScreen = cell->convertToWorldSpace(Vec2::ZERO).y;
        if (c.insert)
            list->insertItem(5, Row::make(100));
        else
            list->removeItem(8);
        ASSERT_EQ(cell->getIndex(), 3) << c.name;
        director->stepFrames(30);
        EXPECT_EQ(cell->getNumberOfRunningActions(), 0) << c.name;
        EXPECT_FLOAT_EQ(cell->getPositionX(), c.release < 75 ? 0 : 150) << c.name;
        EXPECT_FLOAT_EQ(cell->convertToWorldSpace(Vec2::ZERO).y, onScreen) << c.name << ": row 3 stays on screen";
        for (NSUI::NSTableViewCell* used : list->getUsedCells())
            EXPECT_FLOAT_EQ(used->getPositionY(), list->offsetFromIndex(used->getIndex()).y)
                << c.name << ": the cell of row " << used->getIndex();
        list->removeFromParent();
    }
}

TEST_F(TableTouchTest, TheMiddleAndDefaultDelegatesOfferNoStrip)
{
    // The patient list's parameters: a swipe from 30 % is in neither zone.
    {
        Recorder& rec = newRecorder();
        rec.leftStrip = rec.rightStrip = 150;
        auto* list = makeFilled(rec);
        list->setSwipeParams(0.2f, 0.4f, 0.5f);
        const float x0 = 100 + 0.3f * 300;
        touch(GLView::TouchPhase::BEGAN, x0, rowY(3));
        drag(Vec2(x0, rowY(3)), Vec2(x0 + 120, rowY(3)), 6);
        touch(GLView::TouchPhase::ENDED, x0 + 120, rowY(3));
        EXPECT_TRUE(rec.calls("leftMenu").empty());
        EXPECT_TRUE(rec.calls("rightMenu").empty());
        EXPECT_FLOAT_EQ(list->cellAtIndex(3)->getPositionX(), 0);
        list->removeFromParent();
    }
    // The default slots hide every strip offered.
    {
        Recorder& rec = newRecorder();
        auto* list = makeFilled(rec);
        touch(GLView::TouchPhase::BEGAN, 130, rowY(3));
        drag(Vec2(130, rowY(3)), Vec2(330, rowY(3)), 6);
        touch(GLView::TouchPhase::ENDED, 330, rowY(3));
        EXPECT_EQ(rec.calls("leftMenu").size(), 6u) << "each move offers a strip until one is taken";
        EXPECT_FLOAT_EQ(list->cellAtIndex(3)->getPositionX(), 0);
        EXPECT_EQ(list->cellAtIndex(3)->getChildByName("leftMenu"), nullptr);
        EXPECT_EQ(list->getOpenMenuCell(), nullptr);
        list->removeFromParent();
    }
}

TEST_F(TableTouchTest, ATouchWhileAStripIsOpenClosesItAndIsNoTap)
{
    Recorder& rec = newRecorder();
    rec.leftStrip = 150;
    auto* list = makeFilled(rec);
    NSUI::NSTableViewCell* cell = list->cellAtIndex(3);
    touch(GLView::TouchPhase::BEGAN, 200, rowY(3));
    drag(Vec2(200, rowY(3)), Vec2(330, rowY(3)), 6);
    touch(GLView::TouchPhase::ENDED, 330, rowY(3));
    director->stepFrames(20);
    ASSERT_FLOAT_EQ(cell->getPositionX(), 150);
    ASSERT_EQ(list->getSelectedDatas(), std::vector<Ref*>{list->getRowData(3)});
    tap(350, rowY(6));
    EXPECT_TRUE(rec.calls("touched").empty());
    EXPECT_EQ(list->getOpenMenuCell(), nullptr);
    // The closing touch selects nothing: the swiped row stays the selection.
    EXPECT_EQ(list->getSelectedDatas(), std::vector<Ref*>{list->getRowData(3)});
    EXPECT_EQ(list->getSelectedCell(), cell);
    director->stepFrames(20);
    EXPECT_FLOAT_EQ(cell->getPositionX(), 0);
    EXPECT_EQ(cell->getChildByName("leftMenu"), nullptr);
    // The next tap is a tap again.
    tap(350, rowY(6));
    EXPECT_EQ(rec.calls("touched"), std::vector<std::string>{"touched 6"});
}

TEST_F(TableTouchTest, AnOpenStripSlidesBackWhenClosedOrTheTouchIsCancelled)
{
    for (int way : {0, 1}) {
        director->setFixedDeltaTime(1.0f / 64);
        Recorder& rec = newRecorder();
        rec.leftStrip = 150;
        auto* list = makeFilled(rec);
        NSUI::NSTableViewCell* cell = list->cellAtIndex(3);
        touch(GLView::TouchPhase::BEGAN, 200, rowY(3));
        drag(Vec2(200, rowY(3)), Vec2(290, rowY(3)), 6);
        ASSERT_FLOAT_EQ(cell->getPositionX(), 90);
        if (way == 0) {
            touch(GLView::TouchPhase::ENDED, 290, rowY(3));
            director->stepFrames(20);
            ASSERT_FLOAT_EQ(cell->getPositionX(), 150);
            list->closeSwipeMenu(false);
            EXPECT_FLOAT_EQ(cell->getPositionX(), 150) << "it slides, not jumps";
            EXPECT_NEAR(slideSeconds(cell, 0), 0.1f, 1.5f / 1024) << "a whole strip width in the full time";
        } else {
            touch(GLView::TouchPhase::CANCELLED, 290, rowY(3));
            EXPECT_NEAR(slideSeconds(cell, 0), 90.0f / 150 * 0.1f, 1.5f / 1024);
        }
        director->stepFrames(2);
        EXPECT_EQ(cell->getChildByName("leftMenu"), nullptr);
        EXPECT_EQ(list->getOpenMenuCell(), nullptr);
        EXPECT_TRUE(rec.calls("touched").empty());
        list->removeFromParent();
    }
}

TEST_F(TableTouchTest, ARightClickIsReportedAndNeverReachesWhatLiesBehind)
{
    Recorder& rec = newRecorder();
    int behind = 0;
    auto* back = Layer::create();
    scene->addChild(back, -1);
    auto* listener = EventListenerMouse::create();
    listener->onMouseUp = [&](EventMouse*) { ++behind; };
    director->getEventDispatcher()->addEventListenerWithSceneGraphPriority(listener, back);
    auto* list = makeFilled(rec);
    auto* glview = director->getOpenGLView();
    glview->injectMouse(1, GLView::TouchPhase::BEGAN, 170, kH - rowY(4));
    glview->injectMouse(1, GLView::TouchPhase::ENDED, 170, kH - rowY(4));
    EXPECT_EQ(rec.calls("right"), std::vector<std::string>{"right 4 70,220"});
    EXPECT_EQ(behind, 0);
    EXPECT_TRUE(rec.calls("touched").empty());
    // Outside the table the release goes on to what lies behind.
    glview->injectMouse(1, GLView::TouchPhase::BEGAN, 50, 50);
    glview->injectMouse(1, GLView::TouchPhase::ENDED, 50, 50);
    EXPECT_EQ(behind, 1);
    EXPECT_EQ(rec.calls("right").size(), 1u);
    (void)list;
}

}  // namespace tabletouchtest

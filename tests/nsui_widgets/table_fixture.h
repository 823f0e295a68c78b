// Shared by the table tests: a windowless director stepped with a fixed frame
// time, row objects that can be counted, and a delegate that records every
// call it gets with its arguments.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/widgets/NSListView.h"
#include "widget_scene.h"

namespace tabletest {

using namespace cocos2d;

constexpr int kW = 960, kH = 640;

// A row object with a number.
class Row : public Ref {
public:
    static Row* make(int id)
    {
        auto* row = new Row();
        row->id = id;
        row->autorelease();
        return row;
    }
    int id = 0;
};

class Recorder : public NSUI::NSTableViewDelegate {
public:
    Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, Ref* object) override
    {
        ++sizeCalls;
        return Size(table->getContentSize().width, heightOf ? heightOf(row, object) : 40.0f);
    }
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size size) override
    {
        log.push_back("cell " + std::to_string(row));
        if (NSUI::NSTableViewCell* cell = table->cellAtIndex(row)) return cell;
        NSUI::NSTableViewCell* cell = table->dequeueCell();
        if (cell) {
            // Free cells come back oldest first.
            if (recycled.empty())
                ADD_FAILURE() << "a cell came back that was never recycled";
            else {
                EXPECT_EQ(cell, recycled.front()) << "row " << row;
                recycled.pop_front();
            }
            ++reused;
        } else {
            cell = NSUI::NSTableViewCell::create();
            ++made;
        }
        return cell;
    }
    void tableCellWillRecycle(NSUI::NSTableView*, NSUI::NSTableViewCell* cell) override
    {
        log.push_back("recycle " + std::to_string(cell->getIndex()));
        recycled.push_back(cell);
    }
    void tableRowHidden(int64_t row) override { log.push_back("hidden " + std::to_string(row)); }
    void tableCellTouched(NSUI::NSTableView*, NSUI::NSTableViewCell* cell, Vec2 point) override
    {
        log.push_back("touched " + std::to_string(cell->getIndex()));
        touchedAt = point;
        if (onTouched) onTouched();
    }
    void tableCellRightClicked(NSUI::NSTableView*, NSUI::NSTableViewCell* cell, Vec2 point) override
    {
        log.push_back("right " + std::to_string(cell->getIndex()) + " " + std::to_string(int(point.x)) + "," +
                      std::to_string(int(point.y)));
    }
    void tableLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override
    {
        log.push_back("leftMenu " + std::to_string(menu->index));
        if (leftStrip > 0)
            menu->setContentSize(Size(leftStrip, menu->getContentSize().height));
        else
            NSTableViewDelegate::tableLeftMenu(table, menu);
    }
    void tableRightMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override
    {
        log.push_back("rightMenu " + std::to_string(menu->index));
        if (rightStrip > 0)
            menu->setContentSize(Size(rightStrip, menu->getContentSize().height));
        else
            NSTableViewDelegate::tableRightMenu(table, menu);
    }
    // The calls whose text starts with the prefix.
    std::vector<std::string> calls(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        return out;
    }

    std::function<float(int64_t, Ref*)> heightOf;
    std::function<void()> onTouched;
    std::vector<std::string> log;
    std::deque<NSUI::NSTableViewCell*> recycled;  // not retained; only compared
    int made = 0, reused = 0, sizeCalls = 0;
    float leftStrip = 0, rightStrip = 0;
    Vec2 touchedAt;
};

class TableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("table", Rect(0, 0, kW, kH), RenderMode::None);
        ASSERT_NE(view, nullptr);
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 64);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
        scene = Scene::create();
        director->runWithScene(scene);
        director->stepFrames(1);
    }
    void TearDown() override
    {
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }

    // A list of the size at (100, 100) with the delegate, added to the scene.
    NSUI::NSListView* makeList(Recorder* delegate, Size size = Size(300, 400))
    {
        auto* list = NSUI::NSListView::create();
        list->setDelegate(delegate);
        list->setContentSize(size);
        list->setPosition(Vec2(100, 100));
        scene->addChild(list);
        return list;
    }
    static void fill(NSUI::NSListView* list, int count, int firstId = 0)
    {
        for (int i = 0; i < count; ++i) list->pushBackItem(Row::make(firstId + i));
    }
    // The id of each visible row object with its cell's world y.
    static std::map<int, float> worldRows(NSUI::NSTableView* table)
    {
        std::map<int, float> out;
        for (NSUI::NSTableViewCell* cell : table->getUsedCells()) {
            auto* row = static_cast<Row*>(table->getRowData(cell->getIndex()));
            if (row) out[row->id] = cell->convertToWorldSpace(Vec2::ZERO).y;
        }
        return out;
    }
    // Scrolls a top-down list so that the content's top lies the distance
    // above the view's top.
    static void scrollTo(NSUI::NSTableView* table, float fromTop)
    {
        const float innerH = table->getInnerContainerSize().height;
        table->setInnerContainerPosition(Vec2(0, table->getContentSize().height - innerH + fromTop));
    }
    void touch(GLView::TouchPhase phase, float x, float y)
    {
        director->getOpenGLView()->injectTouch(phase, 0, x, kH - y);
    }
    void drag(Vec2 a, Vec2 b, int steps)
    {
        for (int i = 1; i <= steps; ++i) {
            director->stepFrames(1);
            const Vec2 p = a + (b - a) * (float(i) / steps);
            touch(GLView::TouchPhase::MOVED, p.x, p.y);
        }
    }
    void tap(float x, float y)
    {
        touch(GLView::TouchPhase::BEGAN, x, y);
        touch(GLView::TouchPhase::ENDED, x, y);
    }

    // Delegates live as long as the fixture, past the scene's clean-up.
    template <typename T = Recorder>
    T& newRecorder()
    {
        recorders.push_back(std::make_unique<T>());
        return static_cast<T&>(*recorders.back());
    }

    Director* director = nullptr;
    Scene* scene = nullptr;
    std::vector<std::unique_ptr<Recorder>> recorders;
};

}  // namespace tabletest

// The table behind every list: a scroll view that holds one retained row
// object per row, keeps the prefix sums of the row extents, and makes cells
// only for the rows in view, reusing the cells of rows that scrolled away
// (oldest first). What a row looks like and how tall it is come from a
// delegate, a mixin of the owning screen class, which also hears of taps,
// right clicks, highlights, swipe strips, recycled cells and scrolling.
//
// Touches select row objects (one, or several with multiSelect), highlight
// them through the delegate and report taps; rows of vertical tables can be
// swiped sideways to uncover a strip the delegate fills.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "CCLayer.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "ui/UIWidget.h"

namespace NSUI {

class NSTableView;
class NSTableViewMenu;

// A node that shows one row; delegates add the row's content as children.
class NSTableViewCell : public cocos2d::Node {
public:
    static NSTableViewCell* create();
    int64_t getIndex() const { return index; }
    void setIndex(int64_t value) { index = value; }
    const cocos2d::Size& getCellSize() const { return cellSize; }
    void setCellSize(const cocos2d::Size& size) { cellSize = size; }

    int64_t index = -1;  // -1 while the cell shows no row
    cocos2d::Size cellSize;
};

// The swipe strip offered to the delegate; attached to its cell as
// "leftMenu" or "rightMenu".
class NSTableViewMenu : public cocos2d::ui::Widget {
public:
    static NSTableViewMenu* create();
    bool init() override;

    int64_t index = -1;
    NSTableViewCell* cell = nullptr;  // not retained
};

class NSTableViewDelegate {
public:
    static constexpr int kHighlightTag = 10000;

    virtual ~NSTableViewDelegate() = default;
    virtual void tableCellRightClicked(NSTableView* table, NSTableViewCell* cell, cocos2d::Vec2 point) {}
    virtual void tableCellTouched(NSTableView* table, NSTableViewCell* cell, cocos2d::Vec2 point) {}
    // Default: a layer of highlightColor (tag 10000) under the cell's content.
    virtual void tableCellHighlight(NSTableView* table, NSTableViewCell* cell, cocos2d::Vec2 point, cocos2d::Size size);
    virtual void tableCellUnhighlight(NSTableView* table, NSTableViewCell* cell, cocos2d::Vec2 point,
                                      cocos2d::Size size);
    virtual void tableCellWillRecycle(NSTableView* table, NSTableViewCell* cell) {}
    virtual void tableVisibleRangeChanged(int first, int last) {}
    virtual void tableRowHidden(int64_t row) {}
    virtual void tableViewDidScroll(NSTableView* table) {}
    // Both default to hideSwipeMenu: no swipe strip.
    virtual void tableLeftMenu(NSTableView* table, NSTableViewMenu* menu) { hideSwipeMenu(table, menu); }
    virtual void tableRightMenu(NSTableView* table, NSTableViewMenu* menu) { hideSwipeMenu(table, menu); }
    virtual cocos2d::Size tableCellSizeForRow(NSTableView* table, int64_t row, cocos2d::Ref* object) = 0;
    // For a row with a visible cell the table keeps that cell, so the
    // delegate must refill exactly it (cellAtIndex gives it).
    virtual NSTableViewCell* tableCellAtIndex(NSTableView* table, int64_t row, cocos2d::Size size) = 0;

    void hideSwipeMenu(NSTableView* table, NSTableViewMenu* menu);
    void enableCellHighlight() { highlightEnabled = true; }
    void setCellHighlightColor(const cocos2d::Color4B& color)
    {
        highlightColor = color;
        highlightEnabled = true;
    }

    cocos2d::Color4B highlightColor;
    bool highlightEnabled = false;
};

class NSTableView : public UIScrollViewBase {
public:
    void setDelegate(NSTableViewDelegate* value) { delegate = value; }
    NSTableViewDelegate* getDelegate() const { return delegate; }

    virtual void reloadData();
    // The view takes a new size (its owner was resized): every row's size is
    // asked again and the cells in view are filled again at their sizes.
    // Unlike reloadData, the rows stay selected, the touched row stays the
    // touched one, and the view keeps its distance from the content's start
    // as far as the new content allows.
    void refitTo(const cocos2d::Size& size);
    virtual void removeAllRows();
    // An index below 0 or above the row count appends.
    virtual void insertRow(int64_t row, cocos2d::Ref* object);
    virtual void removeRow(int64_t row);
    // Only rows in view; the others are ignored.
    virtual void reloadRow(int64_t row);
    void reloadRowForData(cocos2d::Ref* object);
    virtual void setRowSize(int64_t row, const cocos2d::Size& size);

    NSTableViewCell* cellAtIndex(int64_t row) const;
    // The oldest free cell, autoreleased; null when none waits.
    NSTableViewCell* dequeueCell();
    cocos2d::Ref* getRowData(int64_t row) const;
    // Owners may fill this (with retained objects) before reloadData.
    std::vector<cocos2d::Ref*>& getRowDatas() { return rowDatas; }
    int64_t getRowCount() const { return int64_t(rowDatas.size()); }
    void refreshCellHighlight(NSTableViewCell* cell);

    cocos2d::Vec2 getContentOffset() const;
    cocos2d::Vec2 getMinContainerOffset() const;
    // The row at a point of the inner container; -1 past the last row or
    // without rows.
    int64_t indexFromOffset(cocos2d::Vec2 point) const;
    cocos2d::Vec2 offsetFromIndex(int64_t row) const;
    // Scrolls the least that brings the whole row into view (its start when
    // the row is larger than the view); nothing for a row already in view
    // or an index out of range.
    void showRow(int64_t row);

    // Selection.
    void selectRow(int64_t row);
    void clearSelection();
    NSTableViewCell* getSelectedCell() const;
    const std::vector<cocos2d::Ref*>& getSelectedDatas() const { return selectedDatas; }
    bool isSelected(cocos2d::Ref* object) const;

    // Swipe strips.
    void setSwipeParams(float zone, float openThreshold, float fullTime);
    void closeSwipeMenu(bool immediately);
    void animateSwipeMenu(bool closing, bool left, NSTableViewCell* cell);

    int getVisibleFirst() const { return visibleFirst; }
    int getVisibleLast() const { return visibleLast; }
    const std::vector<NSTableViewCell*>& getUsedCells() const { return usedCells; }
    const std::vector<NSTableViewCell*>& getFreeCells() const { return freeCells; }
    const std::vector<float>& getRowOffsets() const { return rowOffsets; }
    NSTableViewCell* getOpenMenuCell() const { return openMenuCell; }

    void setContentSize(const cocos2d::Size& size) override;
    void cleanup() override;
    void scrollViewDidScroll() override;

    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchMoved(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event) override;
    bool onMouseUpAt(float x, float y) override;

    // 0 top-down (row 0 at the top; every list), 1 bottom-up.
    int fillOrder = 0;
    bool multiSelect = false;

protected:
    NSTableView() = default;
    ~NSTableView() override;

    bool topDownVertical() const { return direction == 1 && fillOrder == 0; }
    float rowExtent(const cocos2d::Size& size) const { return direction == 2 ? size.width : size.height; }
    cocos2d::Size cellSizeFor(int64_t row) const;
    void updateCellPositions();
    void updateContentSize();
    void moveToStart();
    void setClampedContainerPosition(cocos2d::Vec2 at);
    void placeCell(NSTableViewCell* cell, int64_t row);
    void updateCellAtIndex(int64_t row);
    void addCell(NSTableViewCell* cell);
    void recycleCell(NSTableViewCell* cell);
    void releaseUsedCells();
    void sortUsedCells();
    bool ancestorsVisible() const;
    void closeOpenMenuAnimated();

    NSTableViewCell* touchedCell = nullptr;   // not retained
    NSTableViewDelegate* delegate = nullptr;  // not retained
    int lastDirection = 0;
    bool usedCellsDirty = false;
    int visibleFirst = 0, visibleLast = 0;
    std::set<int64_t> visibleIndices;
    std::vector<float> rowOffsets{0.0f};
    std::vector<NSTableViewCell*> usedCells;  // retained
    std::vector<NSTableViewCell*> freeCells;  // retained, oldest first
    int64_t rowCount = 0;
    bool touchMoved = false;
    NSTableViewCell* openMenuCell = nullptr;  // not retained
    bool leftMenuOpen = false, rightMenuOpen = false;
    float swipeZone = 0.5f, swipeOpenThreshold = 0.5f, swipeAnimationTime = 0.1f;
    std::vector<cocos2d::Ref*> rowDatas;       // retained, may hold null
    std::vector<cocos2d::Ref*> selectedDatas;  // retained
};

}  // namespace NSUI

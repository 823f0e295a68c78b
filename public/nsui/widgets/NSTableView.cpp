#include "nsui/widgets/NSTableView.h"

#include <algorithm>
#include <cmath>

#include "CCAction.h"
#include "nsui/widgets/NSListView.h"

namespace NSUI {

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr float kTapSlop = 5.0f;
constexpr float kDefaultStripWidth = 150.0f;
const char* const kLeftMenu = "leftMenu";
const char* const kRightMenu = "rightMenu";

}  // namespace

// --- cell, strip, delegate defaults -------------------------------------------

NSTableViewCell* NSTableViewCell::create()
{
    auto* cell = new (std::nothrow) NSTableViewCell();
    if (cell && cell->init()) {
        cell->autorelease();
        return cell;
    }
    delete cell;
    return nullptr;
}

NSTableViewMenu* NSTableViewMenu::create()
{
    auto* menu = new (std::nothrow) NSTableViewMenu();
    if (menu && menu->init()) {
        menu->autorelease();
        return menu;
    }
    delete menu;
    return nullptr;
}

bool NSTableViewMenu::init()
{
    if (!Widget::init()) return false;
    setTouchEnabled(true);
    return true;
}

void NSTableViewDelegate::tableCellHighlight(NSTableView*, NSTableViewCell* cell, Vec2, Size size)
{
    if (!cell || !highlightEnabled || cell->getChildByTag(kHighlightTag)) return;
    auto* layer = cocos2d::LayerColor::create(highlightColor);
    layer->setContentSize(size);
    layer->setAnchorPoint(Vec2::ZERO);
    layer->setPosition(Vec2::ZERO);
    cell->addChild(layer, cell->getLocalZOrder() - 1, kHighlightTag);
}

void NSTableViewDelegate::tableCellUnhighlight(NSTableView*, NSTableViewCell* cell, Vec2, Size)
{
    if (!cell || !highlightEnabled) return;
    cell->removeChildByTag(kHighlightTag, true);
}

void NSTableViewDelegate::hideSwipeMenu(NSTableView*, NSTableViewMenu* menu)
{
    if (menu) menu->setVisible(false);
}

// --- rows and cells -----------------------------------------------------------

NSTableView::~NSTableView()
{
    // The delegate may already be gone when the table goes last, and a
    // dying table moves no content: only what the table holds is freed.
    delegate = nullptr;
    for (NSTableViewCell* cell : usedCells) {
        cell->stopAllActions();
        cell->index = -1;
        if (innerContainer && cell->getParent() == innerContainer) innerContainer->removeChild(cell, true);
        cell->release();
    }
    for (NSTableViewCell* cell : freeCells) {
        cell->stopAllActions();
        cell->cleanup();
        cell->release();
    }
    for (cocos2d::Ref* object : rowDatas)
        if (object) object->release();
    for (cocos2d::Ref* object : selectedDatas) object->release();
}

Size NSTableView::cellSizeFor(int64_t row) const
{
    const float extent = rowOffsets[row + 1] - rowOffsets[row];
    const Size view = getContentSize();
    return direction == 2 ? Size(extent, view.height) : Size(view.width, extent);
}

void NSTableView::updateCellPositions()
{
    rowOffsets.assign(size_t(rowCount) + 1, 0.0f);
    float sum = 0;
    for (int64_t i = 0; i < rowCount; ++i) {
        rowOffsets[i] = sum;
        Size size;
        if (delegate) size = delegate->tableCellSizeForRow(this, i, rowDatas[i]);
        if (NSTableViewCell* cell = cellAtIndex(i)) cell->cellSize = size;
        sum += std::max(0.0f, rowExtent(size));
    }
    rowOffsets[rowCount] = sum;
}

void NSTableView::moveToStart()
{
    if (direction == 2)
        setInnerContainerPosition(Vec2::ZERO);
    else
        setInnerContainerPosition(Vec2(0, getMinContainerOffset().y));
}

void NSTableView::updateContentSize()
{
    const Size view = getContentSize();
    const float total = rowOffsets[rowCount];
    if (direction == 2)
        setInnerContainerSize(Size(std::max(total, view.width), view.height));
    else
        setInnerContainerSize(Size(view.width, std::max(total, view.height)));
    if (direction != lastDirection) {
        moveToStart();
        lastDirection = direction;
    }
}

void NSTableView::setClampedContainerPosition(Vec2 at)
{
    const Vec2 lowest = getMinContainerOffset();
    if (direction == 2)
        at.x = std::min(0.0f, std::max(at.x, lowest.x));
    else
        at.y = std::min(0.0f, std::max(at.y, lowest.y));
    setInnerContainerPosition(at);
}

Vec2 NSTableView::offsetFromIndex(int64_t row) const
{
    if (row < 0 || row >= rowCount) return Vec2::ZERO;
    Vec2 at = direction == 2 ? Vec2(rowOffsets[row], 0) : Vec2(0, rowOffsets[row]);
    if (fillOrder == 0 && direction != 2)
        at.y = innerContainer->getContentSize().height - at.y - (rowOffsets[row + 1] - rowOffsets[row]);
    return at;
}

void NSTableView::showRow(int64_t row)
{
    if (row < 0 || row >= rowCount || !innerContainer) return;
    const bool across = direction == 2;
    const float view = across ? getContentSize().width : getContentSize().height;
    const float inner = across ? innerContainer->getContentSize().width : innerContainer->getContentSize().height;
    if (inner <= view) return;
    // The distance of the view's leading edge from the content's start.
    const Vec2 at = innerContainer->getPosition();
    const bool fromTop = !across && fillOrder == 0;
    float lead = across ? -at.x : fromTop ? inner - view + at.y : -at.y;
    const float start = rowOffsets[row], end = rowOffsets[row + 1];
    if (end > lead + view) lead = end - view;
    if (start < lead) lead = start;
    lead = std::min(std::max(lead, 0.0f), inner - view);
    if (across)
        setInnerContainerPosition(Vec2(-lead, at.y));
    else
        setInnerContainerPosition(Vec2(at.x, fromTop ? lead - inner + view : -lead));
}

int64_t NSTableView::indexFromOffset(Vec2 point) const
{
    if (rowCount <= 0) return -1;
    if (fillOrder == 0 && direction != 2) point.y = innerContainer->getContentSize().height - point.y;
    const float s = direction == 2 ? point.x : point.y;
    // A point on a boundary belongs to the upper row of a top-down list and
    // to the following row otherwise.
    const float a = topDownVertical() ? 0.0001f : 0.0f;
    const float b = topDownVertical() ? 0.0f : -0.0001f;
    int64_t lo = 0, hi = rowCount - 1;
    while (lo <= hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (rowOffsets[mid] + a <= s && s <= rowOffsets[mid + 1] + b) return mid;
        if (s < rowOffsets[mid] + a)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return lo <= 0 ? 0 : -1;
}

void NSTableView::placeCell(NSTableViewCell* cell, int64_t row)
{
    cell->setAnchorPoint(Vec2::ZERO);
    cell->setPosition(offsetFromIndex(row));
    cell->index = row;
}

NSTableViewCell* NSTableView::cellAtIndex(int64_t row) const
{
    if (!visibleIndices.count(row)) return nullptr;
    for (NSTableViewCell* cell : usedCells)
        if (cell->index == row) return cell;
    return nullptr;
}

NSTableViewCell* NSTableView::dequeueCell()
{
    if (freeCells.empty()) return nullptr;
    NSTableViewCell* cell = freeCells.front();
    freeCells.erase(freeCells.begin());
    cell->autorelease();
    return cell;
}

cocos2d::Ref* NSTableView::getRowData(int64_t row) const
{
    if (row < 0 || row >= int64_t(rowDatas.size())) return nullptr;
    return rowDatas[row];
}

bool NSTableView::isSelected(cocos2d::Ref* object) const
{
    return object && std::find(selectedDatas.begin(), selectedDatas.end(), object) != selectedDatas.end();
}

void NSTableView::refreshCellHighlight(NSTableViewCell* cell)
{
    if (!cell || !delegate) return;
    cocos2d::Ref* object = getRowData(cell->index);
    if (!object) return;
    if (isSelected(object))
        delegate->tableCellHighlight(this, cell, Vec2::ZERO, cell->cellSize);
    else
        delegate->tableCellUnhighlight(this, cell, Vec2::ZERO, cell->cellSize);
}

void NSTableView::addCell(NSTableViewCell* cell)
{
    if (cell->getParent() != innerContainer) {
        if (cell->getParent()) cell->removeFromParentAndCleanup(false);
        innerContainer->addChild(cell);
    }
    cell->retain();
    usedCells.push_back(cell);
    visibleIndices.insert(cell->index);
    usedCellsDirty = true;
}

void NSTableView::updateCellAtIndex(int64_t row)
{
    if (row < 0 || row < visibleFirst || row > visibleLast || rowCount == 0 || row >= rowCount) return;
    if (!delegate) return;
    const Size size = cellSizeFor(row);
    if (NSTableViewCell* cell = cellAtIndex(row)) {
        delegate->tableCellAtIndex(this, row, size);
        cell->cellSize = size;
        placeCell(cell, row);
        refreshCellHighlight(cell);
        return;
    }
    NSTableViewCell* cell = delegate->tableCellAtIndex(this, row, size);
    if (!cell) return;
    // A delegate that handed back a cell already in use gets nothing twice.
    if (std::find(usedCells.begin(), usedCells.end(), cell) != usedCells.end()) return;
    cell->cellSize = size;
    placeCell(cell, row);
    refreshCellHighlight(cell);
    addCell(cell);
}

void NSTableView::recycleCell(NSTableViewCell* cell)
{
    if (delegate) delegate->tableCellWillRecycle(this, cell);
    cell->stopAllActions();
    cell->retain();
    freeCells.push_back(cell);
    auto at = std::find(usedCells.begin(), usedCells.end(), cell);
    if (at != usedCells.end()) {
        usedCells.erase(at);
        cell->release();
    }
    usedCellsDirty = true;
    if (cell == openMenuCell) openMenuCell = nullptr;
    if (cell == touchedCell) touchedCell = nullptr;
    visibleIndices.erase(cell->index);
    cell->index = -1;
    if (cell->getParent() == innerContainer) innerContainer->removeChild(cell, false);
}

void NSTableView::sortUsedCells()
{
    std::stable_sort(usedCells.begin(), usedCells.end(),
                     [](const NSTableViewCell* a, const NSTableViewCell* b) { return a->index < b->index; });
    usedCellsDirty = false;
}

// Steps shared by reloadData and removeAllRows: every used cell to the free
// list, the content back to its start at the next content update.
void NSTableView::releaseUsedCells()
{
    lastDirection = 0;
    std::vector<NSTableViewCell*> cells;
    cells.swap(usedCells);
    for (NSTableViewCell* cell : cells) {
        if (delegate) delegate->tableCellWillRecycle(this, cell);
        cell->stopAllActions();
        freeCells.push_back(cell);  // the reference moves from the used list
        cell->index = -1;
        if (cell->getParent() == innerContainer) innerContainer->removeChild(cell, false);
    }
    visibleIndices.clear();
}

void NSTableView::reloadData()
{
    releaseUsedCells();
    for (cocos2d::Ref* object : selectedDatas) object->release();
    selectedDatas.clear();
    openMenuCell = nullptr;
    touchedCell = nullptr;
    rowCount = int64_t(rowDatas.size());
    visibleFirst = visibleLast = 0;
    updateCellPositions();
    updateContentSize();
    if (rowCount >= 1) scrollViewDidScroll();
}

void NSTableView::refitTo(const Size& size)
{
    if (!innerContainer) {
        UIScrollViewBase::setContentSize(size);
        return;
    }
    // How far the view has moved from the content's start (moveToStart).
    const Vec2 at = innerContainer->getPosition();
    const float fromStart = direction == 2 ? -at.x : at.y - getMinContainerOffset().y;
    const int64_t touched = touchedCell ? touchedCell->index : -1;
    // The resize itself may fill the view by the old row sizes: every cell
    // is made again below.
    UIScrollViewBase::setContentSize(size);
    // The cells' highlights were made at their old sizes.
    if (delegate)
        for (NSTableViewCell* cell : usedCells) delegate->tableCellUnhighlight(this, cell, Vec2::ZERO, cell->cellSize);
    releaseUsedCells();
    openMenuCell = nullptr;
    touchedCell = nullptr;
    visibleFirst = visibleLast = 0;
    updateCellPositions();
    updateContentSize();
    if (direction == 2)
        setClampedContainerPosition(Vec2(-fromStart, 0));
    else
        setClampedContainerPosition(Vec2(0, getMinContainerOffset().y + fromStart));
    if (rowCount >= 1) scrollViewDidScroll();
    if (touched >= 0) touchedCell = cellAtIndex(touched);
}

void NSTableView::removeAllRows()
{
    releaseUsedCells();
    usedCellsDirty = false;
    openMenuCell = nullptr;
    touchedCell = nullptr;
    std::vector<cocos2d::Ref*> rows, selected;
    rows.swap(rowDatas);
    selected.swap(selectedDatas);
    for (cocos2d::Ref* object : rows)
        if (object) object->release();
    for (cocos2d::Ref* object : selected) object->release();
    rowCount = 0;
    visibleFirst = visibleLast = 0;
    updateCellPositions();
    if (innerContainer) updateContentSize();
}

void NSTableView::insertRow(int64_t row, cocos2d::Ref* object)
{
    if (row < 0 || row > rowCount) row = rowCount;
    if (object) object->retain();
    rowDatas.insert(rowDatas.begin() + row, object);
    float e = 0;
    if (delegate) e = std::max(0.0f, rowExtent(delegate->tableCellSizeForRow(this, row, object)));
    ++rowCount;
    rowOffsets.resize(size_t(rowCount) + 1);
    for (int64_t k = rowCount; k >= row + 2; --k) rowOffsets[k] = rowOffsets[k - 1] + e;
    rowOffsets[row + 1] = rowOffsets[row] + e;

    sortUsedCells();
    const int64_t last = usedCells.empty() ? -1 : usedCells.back()->index;
    float c = 0;
    size_t firstShifted = usedCells.size();
    if (last < row) {
        c = topDownVertical() ? e : 0;
    } else if (visibleIndices.count(row)) {
        c = topDownVertical() ? e : 0;
        for (size_t k = 0; k < usedCells.size(); ++k)
            if (usedCells[k]->index >= row) {
                firstShifted = k;
                break;
            }
    } else {
        c = topDownVertical() ? 0 : e;
        firstShifted = 0;
    }
    for (size_t k = firstShifted; k < usedCells.size(); ++k) visibleIndices.erase(usedCells[k]->index);
    for (size_t k = usedCells.size(); k-- > firstShifted;) {
        placeCell(usedCells[k], usedCells[k]->index + 1);
        visibleIndices.insert(usedCells[k]->index);
    }

    const Vec2 before = innerContainer->getPosition();
    updateContentSize();
    Vec2 at = before;
    if (direction == 2) {
        at.x -= c;
        if (innerContainer->getContentSize().width <= getContentSize().width && at.x < 0) at.x = 0;
    } else {
        at.y -= c;
    }
    setClampedContainerPosition(at);
    for (NSTableViewCell* cell : usedCells) placeCell(cell, cell->index);
}

void NSTableView::removeRow(int64_t row)
{
    if (row < 0 || row >= rowCount) return;
    cocos2d::Ref* object = rowDatas[row];
    if (object) {
        auto at = std::find(selectedDatas.begin(), selectedDatas.end(), object);
        if (at != selectedDatas.end()) {
            selectedDatas.erase(at);
            object->release();
        }
    }
    rowDatas.erase(rowDatas.begin() + row);
    if (object) object->release();

    const float e = rowOffsets[row + 1] - rowOffsets[row];
    for (int64_t k = row + 1; k < rowCount; ++k) rowOffsets[k] = rowOffsets[k + 1] - e;
    --rowCount;
    rowOffsets.resize(size_t(rowCount) + 1);

    sortUsedCells();
    float c = 0;
    size_t firstShifted = usedCells.size();
    if (usedCells.empty() || usedCells.back()->index < row) {
        c = topDownVertical() ? e : 0;
    } else if (NSTableViewCell* cell = cellAtIndex(row)) {
        recycleCell(cell);
        if (delegate) delegate->tableRowHidden(row);
        c = 0;
        for (size_t k = 0; k < usedCells.size(); ++k)
            if (usedCells[k]->index > row) {
                firstShifted = k;
                break;
            }
    } else {
        c = topDownVertical() ? 0 : -e;
        firstShifted = 0;
    }
    for (size_t k = firstShifted; k < usedCells.size(); ++k) visibleIndices.erase(usedCells[k]->index);
    for (size_t k = usedCells.size(); k-- > firstShifted;) {
        placeCell(usedCells[k], usedCells[k]->index - 1);
        visibleIndices.insert(usedCells[k]->index);
    }

    const Vec2 before = innerContainer->getPosition();
    updateContentSize();
    Vec2 at = before;
    if (direction == 2) {
        at.x -= c;
        if (innerContainer->getContentSize().width <= getContentSize().width && at.x < 0) at.x = 0;
    } else {
        at.y += c;
    }
    setClampedContainerPosition(at);
    if (topDownVertical())
        for (NSTableViewCell* cell : usedCells) placeCell(cell, cell->index);
}

void NSTableView::setRowSize(int64_t row, const Size& size)
{
    if (rowCount == 0 || row < visibleFirst || row > visibleLast || row < 0 || row >= rowCount) return;
    const float d = std::max(0.0f, rowExtent(size)) - (rowOffsets[row + 1] - rowOffsets[row]);
    for (int64_t k = rowCount; k >= row + 1; --k) rowOffsets[k] += d;
    NSTableViewCell* cell = cellAtIndex(row);
    if (cell && delegate) {
        const Size given = cellSizeFor(row);
        delegate->tableCellAtIndex(this, row, given);
        cell->cellSize = given;
        refreshCellHighlight(cell);
    }
    const Vec2 before = innerContainer->getPosition();
    updateContentSize();
    if (topDownVertical()) setClampedContainerPosition(Vec2(before.x, before.y - d));
    for (NSTableViewCell* used : usedCells) placeCell(used, used->index);
}

void NSTableView::reloadRow(int64_t row)
{
    if (row < visibleFirst || row > visibleLast || row < 0 || row >= rowCount || !delegate) return;
    const Size size = delegate->tableCellSizeForRow(this, row, rowDatas[row]);
    if (NSTableViewCell* cell = cellAtIndex(row)) cell->cellSize = size;
    setRowSize(row, size);
}

void NSTableView::reloadRowForData(cocos2d::Ref* object)
{
    auto at = std::find(rowDatas.begin(), rowDatas.end(), object);
    if (at != rowDatas.end()) reloadRow(at - rowDatas.begin());
}

Vec2 NSTableView::getContentOffset() const { return innerContainer->getPosition(); }

Vec2 NSTableView::getMinContainerOffset() const
{
    const Size view = getContentSize();
    const Size inner = innerContainer->getContentSize();
    return Vec2(view.width - inner.width * innerContainer->getScaleX(),
                view.height - inner.height * innerContainer->getScaleY());
}

// --- engine overrides -----------------------------------------------------------

void NSTableView::setContentSize(const Size& size)
{
    if (size.equals(getContentSize())) return;
    UIScrollViewBase::setContentSize(size);
    if (!innerContainer) return;
    updateContentSize();
    moveToStart();
    if (rowCount > 0) scrollViewDidScroll();
}

void NSTableView::cleanup()
{
    UIScrollViewBase::cleanup();
    removeAllRows();
    std::vector<NSTableViewCell*> cells;
    cells.swap(freeCells);
    for (NSTableViewCell* cell : cells) {
        cell->stopAllActions();
        cell->cleanup();
        cell->release();
    }
    openMenuCell = nullptr;
    touchedCell = nullptr;
    leftMenuOpen = rightMenuOpen = false;
}

void NSTableView::scrollViewDidScroll()
{
    UIScrollViewBase::scrollViewDidScroll();
    if (rowCount == 0 || !innerContainer) return;
    if (usedCellsDirty) sortUsedCells();
    if (delegate) delegate->tableViewDidScroll(this);

    const Size view = getContentSize();
    const float sx = innerContainer->getScaleX() != 0 ? innerContainer->getScaleX() : 1.0f;
    const float sy = innerContainer->getScaleY() != 0 ? innerContainer->getScaleY() : 1.0f;
    Vec2 p = -innerContainer->getPosition();
    if (fillOrder == 0) p.y += view.height / sy;
    int64_t first = indexFromOffset(p);
    if (first < 0) first = rowCount - 1;
    if (fillOrder == 0)
        p.y -= view.height / sy;
    else
        p.y += view.height / sy;
    p.x += view.width / sx;
    int64_t last = indexFromOffset(p);
    if (last < 0) last = rowCount - 1;

    while (!usedCells.empty() && usedCells.front()->index < first) {
        const int64_t row = usedCells.front()->index;
        recycleCell(usedCells.front());
        if (delegate) delegate->tableRowHidden(row);
    }
    while (!usedCells.empty() && usedCells.back()->index > last) {
        const int64_t row = usedCells.back()->index;
        recycleCell(usedCells.back());
        if (delegate) delegate->tableRowHidden(row);
    }
    visibleFirst = int(first);
    visibleLast = int(last);
    for (int64_t i = first; i <= last; ++i) {
        if (visibleIndices.count(i)) continue;
        updateCellAtIndex(i);
        if (NSTableViewCell* cell = cellAtIndex(i)) cell->removeChildByName("tableMenu", true);
    }
    if (usedCellsDirty) sortUsedCells();
    if (delegate) delegate->tableVisibleRangeChanged(int(first), int(last));
}

// --- selection ------------------------------------------------------------------

void NSTableView::selectRow(int64_t row)
{
    touchedCell = cellAtIndex(row);
    if (!touchedCell || !delegate) return;
    cocos2d::Ref* object = getRowData(row);
    if (multiSelect) {
        if (object && !isSelected(object)) {
            object->retain();
            selectedDatas.push_back(object);
        }
    } else {
        clearSelection();
        if (object) {
            object->retain();
            selectedDatas.push_back(object);
        }
    }
    delegate->tableCellHighlight(this, touchedCell, Vec2::ZERO, touchedCell->cellSize);
}

void NSTableView::clearSelection()
{
    std::vector<cocos2d::Ref*> selected;
    selected.swap(selectedDatas);
    for (cocos2d::Ref* object : selected) {
        auto at = std::find(rowDatas.begin(), rowDatas.end(), object);
        if (delegate && at != rowDatas.end())
            if (NSTableViewCell* cell = cellAtIndex(at - rowDatas.begin()))
                delegate->tableCellUnhighlight(this, cell, Vec2::ZERO, cell->cellSize);
        object->release();
    }
}

NSTableViewCell* NSTableView::getSelectedCell() const
{
    if (touchedCell) return touchedCell;
    if (selectedDatas.empty()) return nullptr;
    auto at = std::find(rowDatas.begin(), rowDatas.end(), selectedDatas.front());
    if (at == rowDatas.end()) return nullptr;
    return cellAtIndex(at - rowDatas.begin());
}

// --- swipe strips ---------------------------------------------------------------

void NSTableView::setSwipeParams(float zone, float openThreshold, float fullTime)
{
    swipeZone = zone;
    swipeOpenThreshold = openThreshold;
    swipeAnimationTime = fullTime;
}

void NSTableView::animateSwipeMenu(bool closing, bool left, NSTableViewCell* cell)
{
    if (!cell) return;
    cell->stopAllActions();
    if (cell->index < 0) return;
    cocos2d::Node* strip = cell->getChildByName(left ? kLeftMenu : kRightMenu);
    // Only x slides: a row inserted or removed meanwhile moves the cell's y.
    const float x = cell->getPositionX();
    if (closing) {
        const float width = strip ? strip->getContentSize().width : 0;
        const float fraction = width > 0 ? std::fabs(x) / width : 1.0f;
        cell->runAction(cocos2d::Sequence::create(cocos2d::MoveToX::create(fraction * swipeAnimationTime, 0),
                                                  cocos2d::CallFunc::create([cell] {
                                                      cell->removeChildByName(kLeftMenu, true);
                                                      cell->removeChildByName(kRightMenu, true);
                                                  }),
                                                  nullptr));
        return;
    }
    if (!strip) return;
    const float w = strip->getContentSize().width;
    const float fraction = w > 0 ? (w - std::fabs(x)) / w : 0.0f;
    cell->runAction(cocos2d::MoveToX::create(std::max(0.0f, fraction) * swipeAnimationTime, left ? w : -w));
}

void NSTableView::closeOpenMenuAnimated()
{
    if (direction == 1 && (leftMenuOpen || rightMenuOpen)) {
        if (leftMenuOpen) animateSwipeMenu(true, true, openMenuCell);
        if (rightMenuOpen) animateSwipeMenu(true, false, openMenuCell);
    }
    openMenuCell = nullptr;
    leftMenuOpen = rightMenuOpen = false;
}

void NSTableView::closeSwipeMenu(bool immediately)
{
    if (!(leftMenuOpen || rightMenuOpen) || direction != 1) return;
    if (immediately) {
        if (openMenuCell) {
            openMenuCell->stopAllActions();
            openMenuCell->setPositionX(0);
        }
        openMenuCell = nullptr;
        leftMenuOpen = rightMenuOpen = false;
        return;
    }
    closeOpenMenuAnimated();
}

// --- touches ----------------------------------------------------------------------

bool NSTableView::ancestorsVisible() const
{
    for (const cocos2d::Node* node = this; node; node = node->getParent())
        if (!node->isVisible()) return false;
    return true;
}

bool NSTableView::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event)
{
    if (!ancestorsVisible()) return false;
    const bool claimed = UIScrollViewBase::onTouchBegan(touch, event);
    if (!isTouchHitted()) return false;
    touchMoved = false;
    const int64_t row = indexFromOffset(innerContainer->convertToNodeSpace(touch->getLocation()));
    if (direction == 1 && (leftMenuOpen || rightMenuOpen)) {
        // This touch only closes the open strip: no selection, no highlight,
        // no tap. Selecting the row under it while reporting no tap (or
        // reporting one, since the strip is already shut when the touch ends)
        // would leave a highlighted row its owner was never told about, or
        // act on a row the user only meant to dismiss the strip over; the
        // swiped row stays the selection.
        closeOpenMenuAnimated();
        touchedCell = nullptr;
        return claimed;
    }
    if (row < 0) {
        touchedCell = nullptr;
        return claimed;
    }
    NSTableViewCell* cell = cellAtIndex(row);
    cocos2d::Ref* object = getRowData(row);
    if (delegate) {
        if (!multiSelect) {
            clearSelection();
        } else if (cell && object && isSelected(object) && selectedDatas.size() >= 2) {
            delegate->tableCellUnhighlight(this, cell, Vec2::ZERO, cell->cellSize);
            selectedDatas.erase(std::find(selectedDatas.begin(), selectedDatas.end(), object));
            object->release();
            // The deselecting touch reports no tap.
            touchedCell = nullptr;
            onTouchEnded(touch, event);
            cell = nullptr;
        }
    }
    touchedCell = cell;
    if (cell && delegate && object) {
        if (!multiSelect) {
            object->retain();
            selectedDatas.push_back(object);
        } else if (!isSelected(object)) {
            object->retain();
            selectedDatas.push_back(object);
        }
        delegate->tableCellHighlight(this, cell, cell->convertToNodeSpace(touch->getLocation()), cell->cellSize);
    }
    return claimed;
}

void NSTableView::onTouchMoved(cocos2d::Touch* touch, cocos2d::Event* event)
{
    UIScrollViewBase::onTouchMoved(touch, event);
    if (!touchedCell || direction != 1) return;
    const Vec2 startWorld = touch->getStartLocation();
    const Vec2 nowWorld = touch->getLocation();
    const Vec2 start = innerContainer->convertToNodeSpace(startWorld);
    const Vec2 now = innerContainer->convertToNodeSpace(nowWorld);
    if (std::fabs(nowWorld.y - startWorld.y) > kTapSlop) touchMoved = true;
    const float width = getContentSize().width;
    const bool left = start.x < width * swipeZone;
    const bool right = start.x > (1 - swipeZone) * width;
    if (!left && !right) return;
    const char* name = left ? kLeftMenu : kRightMenu;
    bool& open = left ? leftMenuOpen : rightMenuOpen;
    if (!open && touchedCell->index >= 0) {
        auto* strip = NSTableViewMenu::create();
        strip->setAnchorPoint(Vec2::ZERO);
        strip->setContentSize(Size(kDefaultStripWidth, touchedCell->cellSize.height));
        strip->cell = touchedCell;
        strip->index = touchedCell->index;
        if (delegate) {
            retain();
            if (left)
                delegate->tableLeftMenu(this, strip);
            else
                delegate->tableRightMenu(this, strip);
            release();
        }
        if (strip->isVisible() && touchedCell && touchedCell->index >= 0) {
            strip->setName(name);
            strip->setPosition(Vec2(left ? -strip->getContentSize().width : width, 0));
            touchedCell->addChild(strip);
            open = true;
            openMenuCell = touchedCell;
        }
    }
    if (!open || !openMenuCell) return;
    cocos2d::Node* strip = openMenuCell->getChildByName(name);
    if (!strip) return;
    const float d = now.x - start.x;
    const float stripWidth = strip->getContentSize().width;
    openMenuCell->setPositionX(left ? std::min(d, stripWidth) : std::max(d, -stripWidth));
}

void NSTableView::onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event)
{
    UIScrollViewBase::onTouchEnded(touch, event);
    if (!ancestorsVisible()) return;
    if (direction != 1 || !(leftMenuOpen || rightMenuOpen)) {
        if (touchMoved || !touchedCell || !delegate || !getParent()) return;
        cocos2d::Rect box = getBoundingBox();
        box.origin = getParent()->convertToWorldSpace(box.origin);
        const Vec2 end = touch->getLocation();
        if (!box.containsPoint(end)) return;
        // The delegate may remove the table (a chosen menu item closes its
        // menu); the table stays alive until the call returns.
        retain();
        delegate->tableCellTouched(this, touchedCell, touchedCell->convertToNodeSpace(end));
        release();
        return;
    }
    const bool left = leftMenuOpen;
    cocos2d::Node* strip = openMenuCell ? openMenuCell->getChildByName(left ? kLeftMenu : kRightMenu) : nullptr;
    const float x = openMenuCell ? openMenuCell->getPositionX() : 0;
    const bool settle = strip && swipeOpenThreshold * strip->getContentSize().width < (left ? x : -x);
    if (settle) {
        animateSwipeMenu(false, left, openMenuCell);
        return;
    }
    animateSwipeMenu(true, left, openMenuCell);
    openMenuCell = nullptr;
    leftMenuOpen = rightMenuOpen = false;
}

void NSTableView::onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event)
{
    UIScrollViewBase::onTouchCancelled(touch, event);
    if (touchedCell && direction == 1 && (leftMenuOpen || rightMenuOpen)) closeOpenMenuAnimated();
}

bool NSTableView::onMouseUpAt(float x, float y)
{
    if (delegate && rightButtonDown) {
        const Vec2 inner = innerContainer->convertToNodeSpace(convertToWorldSpace(Vec2(x, y)));
        const int64_t row = indexFromOffset(inner);
        if (NSTableViewCell* cell = cellAtIndex(row)) {
            retain();
            delegate->tableCellRightClicked(this, cell, Vec2(x, y));
            release();
        }
    }
    return true;
}

// --- list -------------------------------------------------------------------------

NSListView* NSListView::create()
{
    auto* list = new (std::nothrow) NSListView();
    if (list && list->init()) {
        list->autorelease();
        return list;
    }
    delete list;
    return nullptr;
}

bool NSListView::init()
{
    if (!UIScrollViewBase::init()) return false;
    UIScrollViewBase::setContentSize(Size::ZERO);
    visibleIndices.clear();
    setDirection(1);
    fillOrder = 0;
    return true;
}

void NSListView::removeItemByData(cocos2d::Ref* object)
{
    auto at = std::find(rowDatas.begin(), rowDatas.end(), object);
    if (at != rowDatas.end()) removeRow(at - rowDatas.begin());
}

NSTableViewCell* NSListView::cellForRow(int64_t row)
{
    if (row < 0 || row >= rowCount) return nullptr;
    if (NSTableViewCell* cell = cellAtIndex(row)) return cell;
    if (!delegate) return nullptr;
    return delegate->tableCellAtIndex(this, row, cellSizeFor(row));
}

}  // namespace NSUI

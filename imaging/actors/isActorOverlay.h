// The overlay of a 2-D view: four corner columns of rows holding text and
// cine-button items, and four edge texts (the orientation labels). The
// viewer adds the items; the items refill themselves from notifications
// addressed to the render window. The actor itself observes, with its
// window as addressee filter, NOTIFY_OVERLAY_UPDATE (9089: edge texts "t",
// "r", "b", "l") and NOTIFY_OVERLAY_DICOM_INFO (9104: setDicomInfo).
// Engine thread only.
#pragma once

#include <string>
#include <vector>

#include "imaging/actors/isActorObject.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace NSUI {
class NSLayout;
}

namespace isImageSDK {

class isNodeOverlay;
class isNodeOverlayText;
class isNodeOverlaySprite;

// The bookkeeping of one corner.
struct isActorOverlayCorner {
    int rowIndex = 0;
    int itemsInRow = 0;
    NSUI::NSLayout* column = nullptr;
    std::vector<NSUI::NSLayout*> rows;
    NSUI::NSLayout* currentRow = nullptr;
};

class isActorOverlay : public isActorObject {
public:
    // Corners by relative-layout align code; any other code is bottom-right.
    enum Corner { kTopLeft = 1, kTopRight = 3, kBottomLeft = 7, kBottomRight = 9 };

    static isActorOverlay* create();
    ~isActorOverlay() override;

    void cleanup() override;
    bool init() override;
    void setInput(isActorHost* window) override;

    // Forgets the items, takes every node out of the window and resets the
    // corners.
    void clear();
    isNodeOverlayText* addTopLeftText(const std::string& value) { return addText(kTopLeft, value); }
    isNodeOverlayText* addTopRightText(const std::string& value) { return addText(kTopRight, value); }
    isNodeOverlayText* addBottomLeftText(const std::string& value) { return addText(kBottomLeft, value); }
    isNodeOverlayText* addText(int code, const std::string& value);
    // A button in the top-right corner, made into one with setButton.
    isNodeOverlaySprite* addPlayButton();
    isActorOverlayCorner& getCorner(int code);
    // A new current row in corner 1, 3 or 7; the corner must hold an item.
    void addRow(int code);
    void addBottomLeftRow() { addRow(kBottomLeft); }
    void setEdgeTexts(const std::string& top, const std::string& bottom, const std::string& left,
                      const std::string& right);
    // Fills the items whose id names a DICOM-information key.
    void setDicomInfo(const std::string& json);
    // Gives every text item that follows id the payload at once, as the
    // notification's delivery would (a text known when the overlay is made
    // need not wait for the queue).
    void showValue(int id, const NSUI::NSNotificationData* data);
    // Sizes from the window's width and the screen's DPI.
    void updateLayout();
    // Moves the top and bottom letters off the corner rows that reach the
    // middle of their edge (a narrow cell, a long date); the render window
    // calls it before it arranges its children.
    void fitEdgeTexts();
    void setOverlayVisible(bool visible);
    // Looks only in the first existing column.
    void setItemVisible(const std::string& name, bool visible);
    cocos2d::Node* findItem(const std::string& name) const;

    int getColumnWidth() const { return columnWidth; }
    int getFontSize() const { return fontSize; }
    int getRowHeight() const { return rowHeight; }
    const std::vector<isNodeOverlay*>& getItems() const { return items; }
    // 0 top, 1 bottom, 2 left, 3 right; null until set.
    isNodeOverlayText* getEdgeText(int edge) const { return edges[edge]; }
    NSUI::NSLayout* getColumn(int code) const;

protected:
    isActorOverlay() = default;
    // The columns in lookup order: top-left, bottom-left, top-right,
    // bottom-right.
    std::vector<NSUI::NSLayout*> columnsInOrder() const;

    isActorOverlayCorner topLeft, topRight, bottomLeft, bottomRight;
    std::vector<isNodeOverlay*> items;  // not retained: children of the rows
    isNodeOverlayText* edges[4] = {nullptr, nullptr, nullptr, nullptr};
    float edgeOffsets[2] = {0, 0};  // the top and bottom letters' distance from their edge
    int columnWidth = 100;
    int fontSize = 10;
    int rowHeight = 10;
};

}  // namespace isImageSDK

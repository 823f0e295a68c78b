// One viewer area: the cells that share an area of a viewer scene. A cell is
// one viewer with the image data it shows (and optionally a second, fused
// layer). The area keeps the focused cell, lays its cells out again when it
// is resized, answers the scene's queries about the focused cell, routes
// every command to the cells it concerns, keeps linked cells in step and
// turns a cell into another view kind in place. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isNodeObject.h"
#include "imaging/data/isObject.h"
#include "imaging/viewers/isViewer.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "ui/UILayout.h"

namespace isImageSDK {

class isImageData;
class isViewerBrowser;
class isViewerVR;

// Kinds of view types: 2-D (0 to 4), plane (1 to 3), volume (5 and 6).
inline bool isFlat(uint32_t type) { return type <= isViewer::kOblique; }
inline bool isPlane(uint32_t type) { return type >= isViewer::kAxial && type <= isViewer::kCoronal; }
inline bool isVolume(uint32_t type) { return type == isViewer::kVolume || type == isViewer::kVolume2; }

// The owner of an area tells it the display mode it lays out (the fusion
// modes 10 and 11 keep zoom and pan of linked cells together).
class isViewerAreaOwner {
public:
    virtual ~isViewerAreaOwner() = default;
    virtual int getDisplayMode() const = 0;
};

// One cell: a viewer and the image data it shows. The cell retains all three.
class KeyViewProperty : public isObject {
public:
    static KeyViewProperty* create();
    ~KeyViewProperty() override;

    void cleanup() override;
    bool init() override;
    virtual void cellHook() {}

    void setViewer(isViewer* value);
    isViewer* getViewer() const { return viewer; }
    // 7 without a viewer.
    uint32_t getViewType() const;
    void setViewType(uint32_t type);
    bool isLinked() const { return viewer && viewer->isLinked(); }
    // The 2-D viewer of a cell of view type 0 to 4, else null.
    isViewerBrowser* browser() const;
    // The volume viewer of a cell of view type 5 or 6, else null.
    isViewerVR* volumeViewer() const;

    // Working storage of the area's resize (relative, then absolute units).
    cocos2d::Rect rect;
    isImageData* primary = nullptr;    // retained; never null in a stored cell
    isImageData* secondary = nullptr;  // retained; the fused layer or null
    isViewer* viewer = nullptr;        // retained

protected:
    KeyViewProperty() = default;
};

class isViewerMulti : public cocos2d::ui::Layout,
                      public isNodeObject,
                      public NSUI::UIJson,
                      public NSUI::NSNotificationKey {
public:
    struct currentViewInfo {
        int viewType = 7;
        int modality = 0;
        unsigned cellId = 0;
    };
    // Which aspects syncCell copies.
    struct syncFlags {
        uint8_t position = 0;
        uint8_t zoom = 0;
        uint8_t pan = 0;
        uint8_t window = 0;
    };
    using CellList = std::vector<KeyViewProperty*>;

    static isViewerMulti* create();
    ~isViewerMulti() override;

    bool init() override;
    void cleanup() override;
    void setContentSize(const cocos2d::Size& size) override;
    void onEnterTransitionDidFinish() override;

    // Commands and the notifications addressed to the area.
    virtual void onCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender);
    virtual void sendCommand(unsigned id, NSUI::NSNotificationData* data);
    virtual void sendCommandInt(unsigned id, int value);
    virtual void sendCommandFloat(unsigned id, float value);
    virtual void addObservers();
    virtual void onNotification(cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data);

    // Cells.
    void addView(unsigned viewType, bool linked, const cocos2d::Rect& rect, isImageData* primary,
                 isImageData* secondary);
    void removeAllViews();
    static void createAddSeriesButton(isViewerMulti* container);

    // Queries about the focused cell.
    unsigned getCurrentViewType();
    bool getCurrentViewRect(cocos2d::Rect& out);
    void setWindowLevel(float width, float level);
    bool getWindowLevel(float& width, float& level);
    bool getCurrentViewInfo(currentViewInfo& out);
    bool getCurrentSlice(int out[2]);
    // Where the focused oblique view's plane lies along its normal, from 0
    // (the volume's nearest corner) to 1 (its farthest); false when the
    // focused cell is not an oblique view with a volume.
    bool getCurrentObliquePosition(float& fraction);
    isImageData* getCurrentImage();
    std::string getCurrentFilePath();
    bool hasSelectedROI();
    void setPhase(int n);

    void syncCell(KeyViewProperty* target, KeyViewProperty* source, syncFlags flags);

    // The key under which a cell of these image data is filed.
    static uint32_t cellKey(const isImageData* primary, const isImageData* secondary);

    // Cell selections, in map order (a cell that is not linked selects
    // itself alone).
    CellList collectLinkedCells(KeyViewProperty* cell) const;
    CellList collectPlaneCells(KeyViewProperty* cell) const;
    CellList collectOrthogonalCells(KeyViewProperty* cell) const;
    CellList collectSameTypeCells(KeyViewProperty* cell) const;
    CellList collectSamePrimaryCells(KeyViewProperty* cell, isImageData* data) const;
    CellList collectSecondaryCells(KeyViewProperty* cell, isImageData* data) const;
    CellList collectLinkedCellsOfType(uint32_t type) const;
    KeyViewProperty* findCellOfViewer(isViewer* viewer) const;
    KeyViewProperty* findFirstLinkedFlatCell(KeyViewProperty* cell) const;

    // Every cell in map order.
    CellList allCells() const;
    const std::map<uint32_t, CellList>& getCells() const { return cells; }
    KeyViewProperty* getFocusedCell() const { return focusedCell; }
    void setOwner(cocos2d::Ref* value) { owner = value; }
    cocos2d::Ref* getOwner() const { return owner; }

protected:
    isViewerMulti() = default;

    template <class Pred>
    CellList select(KeyViewProperty* cell, Pred pred) const;
    void alignNewCell(KeyViewProperty* cell);
    isViewerBrowser* makeBrowser(const cocos2d::Vec2& position, const cocos2d::Size& size);
    isViewerVR* makeVolumeViewer(const cocos2d::Vec2& position, const cocos2d::Size& size);
    // Replaces the cell's viewer by a new browser or volume viewer at the
    // same place; the cell keeps its key, its place and the focus.
    isViewerBrowser* replaceByBrowser(KeyViewProperty* cell);
    isViewerVR* replaceByVolumeViewer(KeyViewProperty* cell);
    int ownerDisplayMode() const;
    void onAddSeriesClicked(cocos2d::Ref* sender);

    // Forwarding: every command handed to a viewer passes these two.
    virtual void toBrowser(KeyViewProperty* cell, unsigned id, NSUI::NSNotificationData* data);
    virtual void toVolume(KeyViewProperty* cell, unsigned id, NSUI::NSNotificationData* data);
    void toCell(KeyViewProperty* cell, unsigned id, NSUI::NSNotificationData* data);
    void toParent(unsigned id, NSUI::NSNotificationData* data);
    void toParentInt(unsigned id, int value, bool nextDispatch);
    void positionFanOut(KeyViewProperty* target);
    void stepSlices(KeyViewProperty* target, unsigned id, NSUI::NSNotificationData* data);
    void activate(KeyViewProperty* target);

    // View kinds and the oblique exchange.
    void changePlane(KeyViewProperty* target, uint32_t kind);
    void changeToOblique(KeyViewProperty* target);
    void changeToVolume(KeyViewProperty* target, unsigned id);
    void reportObliquePlane(KeyViewProperty* target);
    void obliqueSyncA(KeyViewProperty* target, NSUI::NSNotificationData* data);
    void obliqueSyncB(KeyViewProperty* target, NSUI::NSNotificationData* data);
    void locatePointRelay(KeyViewProperty* target, NSUI::NSNotificationData* data);

    std::map<uint32_t, CellList> cells;
    KeyViewProperty* focusedCell = nullptr;  // not retained
    cocos2d::Ref* owner = nullptr;           // not retained
};

// Two points of the line where the plane (centre, normal) meets the slice
// plane (point, slice normal), one on each side of the point nearest to
// sliceCentre, halfLength apart from it. False when the planes are parallel.
bool planeCutLine(const cocos2d::Vec3& centre, const cocos2d::Vec3& normal, const cocos2d::Vec3& slicePoint,
                  const cocos2d::Vec3& sliceNormal, float halfLength, cocos2d::Vec3& a, cocos2d::Vec3& b);

}  // namespace isImageSDK

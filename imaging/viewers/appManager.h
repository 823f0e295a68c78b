// One viewer area and its display mode: the list of image data shown in the
// area, and the layout of the area's cells for the mode (one view, a
// browser, MPR with and without volume rendering, a slice stack, side by
// side comparison, 4-D phases, volume rendering, the PET-CT fusion
// layouts). Also the shared protocol list, the summary of the loaded series
// and the rules that decide which protocols suit them. Engine thread only.
#pragma once

#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

class isImageData;
class isSliceInfo;

// One display protocol of the protocol menu.
struct protocalRecord {
    std::string file;  // "app/" + the icon path; empty when the record has no icon
    std::string title;
    std::string type;  // the protocol name
    bool complex = false;
};

struct seriesSummary {
    int32_t seriesCount = 0;
    int32_t totalSlices = 0;
    bool volumeCapable = true;
    bool multiPhase = true;
    bool hasCT = false;
    bool hasMR = false;
    bool hasPET = false;
};

class appManager : public cocos2d::Ref, public NSUI::UIJson, public NSUI::NSNotificationKey, public isViewerAreaOwner {
public:
    // Display modes.
    enum : int {
        kNone = 0,
        k2DView = 1,
        kBrowser2D = 2,
        kMpr3D = 3,
        kMpr = 4,
        kMpr2 = 5,
        k2DSlice = 6,
        kCompare2D = 7,
        kCompare4D = 8,
        kVolume = 9,
        kFusionSimple = 10,
        kFusion = 11
    };

    static appManager* create();
    ~appManager() override;
    virtual void managerHook() {}
    virtual bool init();
    virtual void dispose();

    isViewerMulti* getViewerMulti() const { return multi; }
    const cocos2d::Rect& getViewRect() const { return viewRect; }
    // The grid of areas places the area here.
    void setViewRect(const cocos2d::Rect& rect) { viewRect = rect; }
    int getDisplayMode() const override { return displayMode; }
    const std::vector<isImageData*>& getImages() const { return images; }

    void setImage(isImageData* data, const cocos2d::Rect& rect, int mode);
    void setSingleImage(isImageData* data);
    void setFusionImages(isImageData* first, isImageData* second, const cocos2d::Rect& rect, int mode);
    void setCompareImages(const std::vector<isImageData*>& list, const cocos2d::Rect& rect);
    void setDisplayMode(int mode);

    const seriesSummary* getSeriesSummary();
    static void getAvailableProtocols(std::vector<protocalRecord*>& out, const seriesSummary& summary);
    static int getModeOfProtocol(const std::string& name);

    // The shared protocol list, loaded on first use (again while empty).
    static std::vector<protocalRecord*>& loadProtocolList();
    // Records of a protocol file's text, in file order. A record lacking its
    // type, title or file is left out; an icon path that is absolute or
    // climbs out of "app/" gives its record no icon.
    static std::vector<protocalRecord*> parseProtocolRecords(const std::string& plistText);
    // Frees the shared list (the imaging SDK's shutdown).
    static void releaseProtocolList();

    int getCurrentPhase();
    bool hasNextPhase();
    int getPhaseCount();

    void onNotification(cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data);

protected:
    appManager() = default;

    void prelude(const cocos2d::Rect& rect);
    void singleStack(isImageData* data);
    void layoutMode(int mode);
    void fusionLayout(int mode);
    void compareGrid();
    void phaseGrid();
    void gridCells(const std::vector<isImageData*>& list, bool linked, bool phases);
    isImageData* singlePhased();
    // Makes list (null entries left out) the area's image data: retains the
    // new entries, then releases the ones held before.
    void holdImages(const std::vector<isImageData*>& list);

    cocos2d::Rect viewRect;
    // Retained: a layout change empties the cells before it reads these, and
    // the cells may have held the last other references (a series whose
    // reader is already gone).
    std::vector<isImageData*> images;
    isViewerMulti* multi = nullptr;  // retained
    int displayMode = 0;
    seriesSummary summary;
};

// Columns and rows of the compare grid for n cells in an area whose height
// over width is ratio.
void compareGridSize(int n, double ratio, int& columns, int& rows);

}  // namespace isImageSDK

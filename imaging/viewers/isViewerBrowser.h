// One image data in one 2-D view type, shown through a grid of 2-D cells
// (tiles). With several tiles it browses: tile k shows slice firstIndex + k,
// or in the oblique view a plane k steps further along the normal. It plays
// a cine loop, keeps its tiles on a common focal point, and routes commands
// between its tiles (which relay their gestures to it) and its owner, the
// viewer area. Engine thread only.
#pragma once

#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/viewers/isViewer.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

class isSliceInfo;
class isViewerImage;

class isViewerBrowser : public isViewer, public cocos2d::Node, public NSUI::UIJson, public NSUI::NSNotificationKey {
public:
    // Null when init fails; autoreleased otherwise.
    static isViewerBrowser* create();
    ~isViewerBrowser() override;

    // The viewer interface.
    void setViewType(uint32_t type) override;
    void retain() override { cocos2d::Node::retain(); }
    void release() override { cocos2d::Node::release(); }
    void setImageData(isImageData* primary) override;
    isImageData* getImageData() override;
    void setFusionData(isImageData* secondary) override;
    isImageData* getFusionData() override;
    void setVisible(bool visible) override { cocos2d::Node::setVisible(visible); }

    // The command switch; onNotification calls it with the posting tile as
    // sender.
    virtual void onCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender);
    virtual void onNotification(cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data);

    bool init() override;
    void cleanup() override;
    void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t flags) override;
    // Stores the key and context and hands both to every tile.
    void setKey(int key, void* context) override;

    // Not retained.
    void setOwner(cocos2d::Ref* value) { owner = value; }
    cocos2d::Ref* getOwner() const { return owner; }

    // The grid.
    void setTile(int rows, int columns);
    void autoTile();
    void requestLayout();
    void layoutTiles();

    // Browsing.
    void setFirstIndex(int index);
    void refreshSlices();
    void centerSlices();
    int getSliceCount();
    bool hasNextSlice();
    bool hasPriorSlice();
    void setObliquePlane(const cocos2d::Mat4& plane);
    void placeObliqueTiles(const cocos2d::Mat4& plane, float step);
    void setFocalPoint(const cocos2d::Vec3& point);
    void locateTiles(const cocos2d::Vec3& point, const cocos2d::Vec3& step);
    void updateViews();
    void clearOverlays();
    // Takes every tile's measurements out of view for good: slice changes
    // recreate none (their records stay).
    void clearROIs();
    bool hasSelectedROI();
    // The reference id of the record of the measurement selected in the
    // focused tile (0 for none): the record is what every cell showing that
    // measurement shares, so the remove command names it by this id.
    unsigned getSelectedROIId();
    bool getFocusedTileRect(cocos2d::Rect* out);

    // Cine.
    void stopPlaying();
    void changePlaySpeed(bool faster);
    bool hasMaximizedTile();
    void hidePriorNext();

    // Delegations to the first, the focused or every tile.
    isSliceInfo* getCurrentSliceInfo();
    void getCameraPosition(float out[3]);
    void getFocalPointAndViewUp(cocos2d::Vec3& focalPoint, cocos2d::Vec3& viewUp);
    cocos2d::Vec3 getFocalPoint();
    bool getCursorPoint(cocos2d::Vec3& out);
    void getCursorPosition(float out[3]);
    float getZoomScale();
    void getWindowLevel(float& width, float& level);
    std::string getFilePath();
    void centerOn(const cocos2d::Vec3& point);
    void setZoomFactor(float factor);
    void setWindowLevel(float width, float level);

    const std::vector<isViewerImage*>& getTiles() const { return tiles; }
    isViewerImage* getFocusedTile() const { return focusedTile; }
    int getRows() const { return rows; }
    int getColumns() const { return columns; }
    int getFirstIndex() const { return firstIndex; }
    bool isPlaying() const { return playing; }
    int getTickCount() const { return tickCount; }
    int getPlayInterval() const { return playInterval; }
    bool isRelayoutPending() const { return relayoutPending; }

protected:
    isViewerBrowser() = default;

    isViewerImage* makeTile();
    isViewerImage* firstTile() const { return tiles.empty() ? nullptr : tiles.front(); }
    bool fromTile(cocos2d::Ref* sender) const { return owner && sender != owner; }
    bool down(cocos2d::Ref* sender) const { return sender == owner || !owner; }
    void relay(unsigned id, NSUI::NSNotificationData* data, bool nextDispatch);
    void fanOut(unsigned id, NSUI::NSNotificationData* data);
    void startOrStopPlaying();
    void postPlayState();
    void onPlayTick(float dt);
    std::string playKey() const;
    void stepSlices(unsigned id, NSUI::NSNotificationData* data);
    void scroll(int k);
    void activate(NSUI::NSNotificationData* data, cocos2d::Ref* sender);
    void tileCheckThen(int rows, int columns);

    cocos2d::Ref* owner = nullptr;
    std::vector<isViewerImage*> tiles;  // retained, children
    isViewerImage* focusedTile = nullptr;
    int rows = 1;
    int columns = 1;
    int firstIndex = 0;
    bool playing = false;
    int tickCount = 0;
    int playInterval = 60;
    bool relayoutPending = false;
};

}  // namespace isImageSDK

// The oblique locator: a small square beside the oblique views that shows
// the current series in one axial view of its own. It passes the oblique
// plane's messages of the main area on to its private area, keeps the
// cut-plane tool selected there, and hands the points picked in it back to
// its owner scene, carrying the scene's key. Engine thread only.
#pragma once

#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {
class isImageData;
class isViewerMulti;
}  // namespace isImageSDK

class obliqueLocator : public cocos2d::Node, public NSUI::NSNotificationKey {
public:
    // The owner scene's child name of the locator.
    static const char* const kName;

    static obliqueLocator* create();
    bool init() override;
    void cleanup() override;
    void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t parentFlags) override;

    // Shows the series in the locator's axial view; the view is kept when
    // it already shows that series.
    void setImage(isImageSDK::isImageData* data);
    void onNotification(cocos2d::Ref* sender, unsigned int id, NSUI::NSNotificationData* data);

    // The scene's side of the oblique tool panel, whose square for the
    // locator is `square` points wide: the scene's locator (made once, keyed
    // by the scene, square - 20 wide and high, bottom-left at (10, 10), or in
    // portrait at (scene width - square, 0), z-order 200) shown with the
    // focused image of the scene's area and that cell's key-view id.
    static obliqueLocator* showIn(cocos2d::Node* scene, int sceneKey, float square, bool portrait,
                                  isImageSDK::isViewerMulti* area);
    // Any other tool panel: the scene's locator goes.
    static void removeFrom(cocos2d::Node* scene);

    isImageSDK::isViewerMulti* getViewGrid() const { return viewGrid; }

    // The key-view id of the main area's cell whose image the locator shows;
    // kept for the owner, which compares it to decide when to call setImage.
    int keyViewId = 0;

protected:
    obliqueLocator() = default;
    ~obliqueLocator() override;

    void dropGrid();
    void startView(isImageSDK::isImageData* data);

    isImageSDK::isViewerMulti* viewGrid = nullptr;  // retained
};

// The interactive render window: the base window with an actor manager, an
// interactor fed by all touches, right-button zoom and middle-button pan
// through the mouse hooks, and a command handler fed by the notifications
// addressed to the window. Drags are applied at once (9076, 9077) and their
// totals (9083, 9084) and the end of the gesture (9126) are relayed to the
// owner, which sends them back to the linked views it picks; a view applies
// a sync only when it comes from its owner. A right or middle drag ends
// when its button goes up, inside the window or anywhere else. The 2-D cell
// and the volume viewer derive from it. Engine thread only.
#pragma once

#include <functional>
#include <vector>

#include "imaging/render/isRenderWindowBase.h"

namespace isImageSDK {

class isActorManager;
class isImageData;
class isInteractorBase;

class isRenderWindow : public isRenderWindowBase {
public:
    ~isRenderWindow() override;

    bool init() override;
    void cleanup() override;
    // Then updateView (0) when the size changed.
    void setContentSize(const cocos2d::Size& size) override;
    using isRenderWindowBase::setContentSize;
    // Then the overlay (made on first use) follows.
    void setVisible(bool visible) override;
    // The engine layout's, then makes the cross-line actor when missing and
    // hides the focus frame.
    void onSizeChanged() override;
    // Then places the children that carry a relative layout parameter (the
    // overlay's corner columns and edge letters) by their alignment: the
    // window's own layout type arranges nothing.
    void onBeforeVisit() override;
    // Hands the key on to the actor manager.
    void setKey(int key, void* context) override;

    bool onMouseScrollAt(float x, float y, float scrollY) override;
    bool onMouseDownAt(float x, float y) override;
    bool onMouseUpAt(float x, float y) override;
    bool onMouseMoveAt(float x, float y) override;

    virtual void onCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender);
    // Not retained.
    virtual void setOwner(cocos2d::Ref* owner);
    // Posts NOTIFY_CROSSLINE_UPDATE to the window.
    virtual void updateView(int flag);
    virtual void buildOverlay(int withButtons) {}
    // Subclasses append the ids observed addressed to the window.
    virtual void collectCommandIds() {}
    virtual void onNotification(cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data);
    virtual void onTouchesBegan(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event* event);
    virtual void onTouchesMoved(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event* event);
    virtual void onTouchesEnded(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event* event);
    virtual void onTouchesCancelled(const std::vector<cocos2d::Touch*>& touches, cocos2d::Event* event);

    // Posts the patient directions at the four edges (NOTIFY_OVERLAY_UPDATE,
    // JSON "t", "r", "b", "l", one letter each); nothing without image data.
    void onCameraChanged() override;
    // Retained; clears the actors, resets the measurements of another image,
    // rebuilds the overlay and the edge letters. Nothing for the data shown.
    void setImageData(isImageData* data);
    isImageData* getImageData() const { return imageData; }
    // Which pair of the data's axes spans the wanted plane (0 axial,
    // 1 sagittal, 2 coronal): 0 for (x, y), 1 for (y, slice), 2 for
    // (x, slice); 0 without data or when no pair fits.
    int findPlaneOrientation(int kind);

    // Whether a zoom step by factor keeps the magnification within 0.1..10:
    // a zoom-in step whose result exceeds 10 and a zoom-out step whose result
    // falls below 0.1 are refused.
    static bool isZoomStepAllowed(float magnification, float factor);

    // The zoom steps of one gesture (a right-button drag, a zoom-tool drag,
    // a pinch) and their product, the total the linked views are told. The
    // view may apply a step only at a later dispatch (the interactor posts
    // it, the 2-D cell relays it through its owner), so each step is
    // checked against the magnification the view will have once the
    // gesture's earlier steps are applied, worked out as zoomBy does: the
    // total holds exactly the steps the view takes.
    class ZoomGesture {
    public:
        // A step by factor when the limits allow it after the steps taken
        // so far: true, and the total includes it.
        bool take(const isRenderWindowBase& window, float factor);
        float total() const { return product; }
        void reset()
        {
            product = 1;
            cameraZoom = 0;
        }

    private:
        float product = 1;
        // The main camera's zoom once the steps taken are applied; 0 before
        // the first step, which starts from the camera's zoom then.
        float cameraZoom = 0;
    };

    // Retained; released in cleanup.
    void setInteractor(isInteractorBase* interactor);
    isInteractorBase* getInteractor() const { return interactor; }
    isActorManager* getActorManager() const { return actorManager; }
    cocos2d::Ref* getOwner() const { return owner; }
    bool isMaximised() const { return maximised; }
    // Where the maximise toggle puts the window back.
    const cocos2d::Vec2& getSavedPosition() const { return savedPosition; }
    const cocos2d::Size& getSavedSize() const { return savedSize; }
    // The area of a maximised window was laid out again: restore is where
    // the layout now puts the window, so the toggle's return goes there. The
    // window that fills the area is given area (in the parent's
    // coordinates); one parked out of sight stays there, at restore's size.
    void relayoutMaximised(const cocos2d::Rect& restore, const cocos2d::Rect& area);
    // Tells the owner that this viewer has gone (NOTIFY_VIEWER_CLEANUP with
    // its key and reference id); nothing once the centre is gone.
    void postCleanupNotice();
    bool isInputEnabled() const { return inputEnabled; }
    float getZoomAccumulated() const { return mouseZoom.total(); }
    const cocos2d::Vec2& getPanAccumulated() const { return panAccumulated; }
    const std::vector<unsigned>& getCommandIds() const { return commandIds; }

protected:
    isRenderWindow() = default;

    // The window and every ancestor are visible.
    bool isShownUpToRoot() const;
    void relay(unsigned id, NSUI::NSNotificationData* data, bool nextDispatch);
    // Applies a zoom step when the limits allow it; true when taken.
    bool applyZoom(float factor);
    // The end of a right- or middle-button drag, as a release inside the
    // window has it: the total (unless it changed nothing) and 9126 to the
    // owner, then the sums cleared and NOTIFY_VR_ACTOR_EVENT_9115 posted.
    // True when a right or middle drag ended.
    bool endMouseDrag();
    // Every mouse event, before any panel's: the layout hears a release
    // only inside the window and then keeps its button flags, so a drag
    // whose button went up elsewhere (or over a panel in front that took
    // the release: seen at the next move with no button down) ends here.
    void endDragReleasedElsewhere(cocos2d::EventMouse* event);
    void panFromJson(const std::string& text);
    // A viewer's last clean-up steps: it stops observing and tells its owner
    // once that it has gone. Nothing in the process's final clean-up, when
    // the centre has been destroyed (none may be made from here).
    void endViewerCleanup();
    // The maximise toggle of a viewer (NOTIFY_VIEW_MAXIMIZE; data->text
    // holds the area's "w" and "h"). Another window's toggle moves this one
    // out of sight, or back: false. Its own toggle fills the area from
    // origin (in the parent's coordinates) or returns to the saved place and
    // size, keeping the camera; then resized() runs, the overlay is laid out
    // again and NOTIFY_VIEW_MAXIMIZED_STATE tells the state: true. Another
    // key or context: nothing, false.
    bool toggleMaximised(NSUI::NSNotificationData* data, const cocos2d::Vec2& origin,
                         const std::function<void()>& resized);

    isActorManager* actorManager = nullptr;
    isImageData* imageData = nullptr;
    isImageData* secondImageData = nullptr;
    cocos2d::Ref* owner = nullptr;
    std::vector<unsigned> commandIds;
    isInteractorBase* interactor = nullptr;
    cocos2d::EventListenerTouchAllAtOnce* touchListener = nullptr;
    // Hears every mouse event, at a fixed priority ahead of the scene.
    cocos2d::EventListenerMouse* dragEndListener = nullptr;
    cocos2d::Vec2 panAccumulated;
    // The right-button zoom since the last button press.
    ZoomGesture mouseZoom;
    bool maximised = false;
    // Set while this window is the maximised one (not one parked aside).
    bool fillsArea = false;
    // Its place in the layout changed size while it was maximised: the
    // restore fits the view to the new place instead of keeping its camera.
    bool refitOnRestore = false;
    bool cleanupPosted = false;
    cocos2d::Vec2 savedPosition;
    cocos2d::Size savedSize;
    bool inputEnabled = true;
    bool overlayOff = false;
};

}  // namespace isImageSDK

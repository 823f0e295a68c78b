// The interactors of the views. isInteractorImage serves the 2-D image cell:
// by its mode one finger pages through slices (the default), pans, zooms,
// windows, rotates the image plane, counts 80-point steps, probes the world
// point under the finger, or draws and edits measurements through the
// window's measurement container; in every mode a pinch zooms and a
// two-finger drag pans. It changes no view itself: it posts commands to its
// render window, whose command handler applies them and relays the totals
// to linked views at the end of the gesture.
//
// isInteractorTrackVR serves the volume viewer: the same interactor in
// trackball mode, which orbits the camera about its focal point as the
// finger drags (122 points turn the view by 90 degrees) and reports a
// two-finger rotation as an angle.
//
// Modes: isInteractorMode below. Engine thread only.
#pragma once

#include <string>

#include "imaging/render/isInteractorBase.h"
#include "imaging/render/isRenderWindow.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

// What one finger does. The measurement modes run from kModeEditHandles to
// kModeSelect, in the order of the measurement tools' notifications.
enum isInteractorMode : int32_t {
    kModeProbe = 0,
    kModeTrackball = 1,
    kModeRotatePlane = 3,
    kModeWindow = 4,
    kModePan = 5,
    kModeZoom = 6,
    kModePaging = 7,
    kModeSteps = 8,
    kModeEditHandles = 10,  // measurement handles; cut planes report their ends
    kModeLine = 11,
    kModePoint = 12,
    kModeAngle = 13,
    kModeCircle = 14,
    kModePolygon = 15,
    kModeLabel = 16,
    kModeSelect = 17,
};

class isActorROI;
class isActorROIBase;
class isRenderWindow;

class isInteractorImage : public isInteractorBase {
public:
    // Initialised and autoreleased; null when init fails.
    static isInteractorImage* create();
    ~isInteractorImage() override;

    // Also stops every observation and forgets the current measurement.
    void detach() override;
    // Mode 7 (paging), no measurement, sums reset.
    bool init() override;
    void onMultiTouchEnded(const std::vector<cocos2d::Touch*>& touches) override;
    void onMultiTouchCancelled(const std::vector<cocos2d::Touch*>& touches) override;
    // With a window: observes its image actor's slice (9121) and orientation
    // (9122) reports, both of which drop the selected measurement.
    void setWindow(isRenderWindowBase* window) override;
    void onTouchBegan(cocos2d::Touch* touch) override;
    void onTouchMoved(cocos2d::Touch* touch) override;
    void onTouchEnded(cocos2d::Touch* touch) override;
    void onTouchCancelled(cocos2d::Touch* touch) override;
    // Closes a valid polygon of at least 5 points being drawn.
    void onDoubleTap(const cocos2d::Vec2& point) override;
    void onTwoFingerPan(const cocos2d::Vec2& delta) override;
    void onPinch(float factor) override;
    void onDrag(const cocos2d::Vec2& delta, float speed) override;

    // Choosing the mode in use again closes a valid open polygon. Another
    // mode finishes a valid open polygon, removes any other unfinished or
    // invalid measurement, and drops the selection.
    void setMode(int value);
    int getMode() const { return mode; }
    // Lets go of the selected handle (9124 with -1) and forgets the
    // current measurement.
    void deselect();
    // Reports the totals of the gesture that just ended by mode (9083 pan,
    // 9084 zoom, 9085 window, 9087 probe, 9081 paging) and resets them.
    void reportGestureEnd();

    // The measurement being drawn or last picked (kept alive while it is
    // current); the 2-D cell sets it when a label opens its editor.
    isActorROIBase* getCurrentMeasurement() const { return currentMeasurement; }
    void setCurrentMeasurement(isActorROIBase* measurement);

    const cocos2d::Vec2& getPanSum() const { return panSum; }
    float getZoomSum() const { return zoomSteps.total(); }
    bool isWindowChanged() const { return windowChanged; }
    bool isPicked() const { return picked; }
    const cocos2d::Vec2& getPageSum() const { return pageSum; }

protected:
    isInteractorImage() = default;

    // The window as a render window; null for any other window.
    isRenderWindow* renderWindow() const;
    // The window's measurement container, made on first use.
    isActorROI* measurements() const;
    // Posts with the interactor as poster, addressed to the window.
    void post(int id, NSUI::NSNotificationData* data, bool nextDispatch);
    void postFloat(int id, float value);
    void postInt(int id, int value);
    void postText(int id, const std::string& text, bool nextDispatch = true);
    // Mode 0: the world point under a GL location, as 9105 and 9090 (in
    // that order when syncFirst), replacing this frame's pending copies.
    void postProbe(const cocos2d::Vec2& location, bool syncFirst);
    void removeCurrent();
    bool isMeasurementMode() const { return mode >= kModeEditHandles && mode <= kModeSelect; }

    int32_t mode = kModePaging;
    isActorROIBase* currentMeasurement = nullptr;
    cocos2d::Vec2 panSum;
    // The zoom drag and pinch steps of the current gesture.
    isRenderWindow::ZoomGesture zoomSteps;
    bool windowChanged = false;
    bool picked = false;
    cocos2d::Vec2 pageSum;
};

class isInteractorTrackVR : public isInteractorImage {
public:
    // Initialised (mode 1) and autoreleased; null when init fails.
    static isInteractorTrackVR* create();
    ~isInteractorTrackVR() override;

    void detach() override;
    bool init() override;
    // Posts NOTIFY_ROTATE_ANGLE with the angle.
    void onRotate(float angle) override;

protected:
    isInteractorTrackVR() = default;
};

}  // namespace isImageSDK

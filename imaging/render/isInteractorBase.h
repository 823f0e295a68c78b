// Turns the raw touches a render window receives into gestures: one finger
// (touch-down, drag, end, tap, swipe, double tap) and two fingers (rotation,
// pinch, two-finger pan), reported to virtual hooks that subclasses fill in;
// the base changes no view.
//
// Every render window listens to all touches. The first touch that lands
// inside a window captures all touches for that window's interactor until
// every finger is lifted; the other interactors ignore them meanwhile. The
// capture is process-wide state of the engine thread, freed as well when its
// holder is detached or destroyed. Taking it posts NOTIFY_VIEWER_CMD_9126 to
// the window at the next dispatch.
//
// Times come from the engine's clock (cocos2d::gettimeofday), so tests can
// stop and advance it. Engine thread only.
#pragma once

#include <sys/time.h>

#include <vector>

#include "cocos2d.h"
#include "imaging/data/isObject.h"

namespace isImageSDK {

class isRenderWindowBase;

class isInteractorBase : public isObject {
public:
    ~isInteractorBase() override;

    // Releases the window and frees the capture when this interactor holds it.
    virtual void detach();
    bool init() override;

    virtual void onMultiTouchBegan(const std::vector<cocos2d::Touch*>& touches);
    virtual void onMultiTouchMoved(const std::vector<cocos2d::Touch*>& touches);
    // Both drop the stored copies of the given touches and restart the
    // two-finger gesture from what is left.
    virtual void onMultiTouchEnded(const std::vector<cocos2d::Touch*>& touches);
    virtual void onMultiTouchCancelled(const std::vector<cocos2d::Touch*>& touches);
    virtual void setWindow(isRenderWindowBase* window);
    virtual void onTouchBegan(cocos2d::Touch* touch) {}
    // The one-finger drag: onDrag with the step and the average speed since
    // the touch-down; clears the tap candidate beyond 2 points.
    virtual void onTouchMoved(cocos2d::Touch* touch);
    // Swipe or tap, by time and distance since the touch-down.
    virtual void onTouchEnded(cocos2d::Touch* touch);
    virtual void onTouchCancelled(cocos2d::Touch* touch) {}
    virtual void onDoubleTap(const cocos2d::Vec2& point) {}
    virtual void onTwoFingerPan(const cocos2d::Vec2& delta) {}
    // Finger distance now / at the last report.
    virtual void onPinch(float factor) {}
    // Radians since the last report.
    virtual void onRotate(float angle) {}
    virtual void onSwipe(const cocos2d::Vec2& point, const cocos2d::Vec2& vector) {}
    virtual void onTap(const cocos2d::Vec2& point) {}
    // delta: points since the last report; speed: points per millisecond,
    // averaged since the touch-down.
    virtual void onDrag(const cocos2d::Vec2& delta, float speed) {}

    // The window's entry points, with the engine's touch list of the event
    // (GL locations).
    void touchesBegan(const std::vector<cocos2d::Touch*>& touches);
    void touchesMoved(const std::vector<cocos2d::Touch*>& touches);
    void touchesEnded(const std::vector<cocos2d::Touch*>& touches);
    void touchesCancelled(const std::vector<cocos2d::Touch*>& touches);

    isRenderWindowBase* getWindow() const { return window; }
    bool isSingleTouchMode() const { return singleTouchMode; }
    bool isTapCandidate() const { return tapCandidate; }
    size_t getTouchCount() const { return touches.size(); }
    bool holdsCapture() const;
    // Whether any interactor holds the capture.
    static bool isCaptureActive();

protected:
    isInteractorBase() = default;

    // Milliseconds since touchDownTime, truncated.
    int elapsedMilliseconds() const;
    bool isInside(const cocos2d::Touch* touch) const;
    void beginSingleTouch(cocos2d::Touch* touch);
    void prepareTwoFingers();
    void storeCopies(const std::vector<cocos2d::Touch*>& list);
    void dropCopies();
    void releaseCapture();
    void endTouches(const std::vector<cocos2d::Touch*>& list, bool cancelled);
    cocos2d::Touch* findCopy(int id) const;

    isRenderWindowBase* window = nullptr;
    struct timeval touchDownTime = {0, 0};
    cocos2d::Vec2 touchDownLocation;
    bool singleTouchMode = true;
    std::vector<cocos2d::Touch*> touches;
    bool pinchEnabled = true;
    bool dragEnabled = true;
    bool rotateEnabled = true;
    float pinchScale = 1;
    float pinchStartDistance = 0;
    cocos2d::Vec2 dragSum;
    cocos2d::Vec2 rotateReference;
    float rotateAngle = 0;
    bool tapCandidate = false;
};

}  // namespace isImageSDK

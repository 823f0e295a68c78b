// A small touch-gesture recogniser for one node (its target): one-finger
// drags, taps, double taps and swipes, two-finger pinches and moves. One
// gesture runs at a time in the whole program: the interactor whose target
// a gesture begins in owns it until its last touch ends, and every other
// interactor ignores touches meanwhile. Subclasses act on the gestures
// through the on... hooks, which do nothing here. Engine thread only.
#pragma once

#include <sys/time.h>

#include <vector>

#include "CCEvent.h"
#include "CCNode.h"
#include "CCRef.h"

namespace NSUI {

// Keeps an object alive while a handler of it runs: a hook may remove the
// picture view, which lets the view and its interactor go.
struct ScopedRetain {
    explicit ScopedRetain(cocos2d::Ref* r) : ref(r) { ref->retain(); }
    ~ScopedRetain() { ref->release(); }
    ScopedRetain(const ScopedRetain&) = delete;
    ScopedRetain& operator=(const ScopedRetain&) = delete;
    cocos2d::Ref* ref;
};

class NSInteractorBase : public cocos2d::Ref {
public:
    ~NSInteractorBase() override;

    // Two or more fingers: a touch began, fingers moved, touches ended or
    // were cancelled.
    virtual void beginMultiTouch(const std::vector<cocos2d::Touch*>& touches);
    virtual void moveMultiTouch(const std::vector<cocos2d::Touch*>& touches);
    virtual void endMultiTouch(const std::vector<cocos2d::Touch*>& touches);
    virtual void cancelMultiTouch(const std::vector<cocos2d::Touch*>& touches);
    // The node the gestures act on (retained).
    virtual void setTarget(cocos2d::Node* node);
    virtual void clearTarget();
    // Idle, one-finger mode, pinch and pan on; ends any running gesture.
    virtual bool init();
    // One finger.
    virtual void onSingleTouchBegan(cocos2d::Touch* touch);
    virtual void onSingleTouchMoved(cocos2d::Touch* touch);
    virtual void onSingleTouchEnded(cocos2d::Touch* touch);
    virtual void onSingleTouchCancelled(cocos2d::Touch* touch);
    // The gestures (points in the target's node space).
    virtual void onDoubleTap(const cocos2d::Vec2& point);
    virtual void onTwoFingerMove(const cocos2d::Vec2& offset);
    virtual void onPinch(float ratio);
    virtual void onSwipe(const cocos2d::Vec2& point, const cocos2d::Vec2& vector);
    virtual void onTap(const cocos2d::Vec2& point);
    virtual void onPan(const cocos2d::Vec2& offset);

    // Fed by the target's all-at-once touch listener.
    void handleTouchesBegan(const std::vector<cocos2d::Touch*>& touches);
    // Only while this interactor owns the running gesture: in one-finger
    // mode the move of the gesture's finger, else the touches together.
    void handleTouchesMoved(const std::vector<cocos2d::Touch*>& touches);
    void handleTouchesEnded(const std::vector<cocos2d::Touch*>& touches);
    void handleTouchesCancelled(const std::vector<cocos2d::Touch*>& touches);
    // Ends the gesture this interactor owns, if any, as if its touches had
    // gone without an end: no hook runs, and other interactors answer
    // touches again.
    void abandonGesture();

    cocos2d::Node* getTarget() const { return target; }
    bool isCaptured() const { return captured; }
    bool isSingleTouchMode() const { return singleTouchMode; }
    const std::vector<cocos2d::Touch*>& getStoredTouches() const { return touches; }
    void setPinchEnabled(bool enabled) { pinchEnabled = enabled; }
    void setPanEnabled(bool enabled) { panEnabled = enabled; }
    // Whether a gesture runs anywhere in the program.
    static bool isGestureActive();

protected:
    NSInteractorBase() = default;

    cocos2d::Node* target = nullptr;
    struct timeval touchBeganTime = {0, 0};
    cocos2d::Vec2 beganLocation;
    bool singleTouchMode = true;
    std::vector<cocos2d::Touch*> touches;  // copies, retained
    bool captured = false;
    bool pinchEnabled = true;
    bool panEnabled = true;
    float pinchScale = 1.0f;
    float pinchStartDistance = 0.0f;
    cocos2d::Vec2 panOffset;

private:
    void handleTouchesFinished(const std::vector<cocos2d::Touch*>& ended, bool cancelled);
    void beginSingleTouch(cocos2d::Touch* touch);
    void rebaseline();
    void storeTouch(cocos2d::Touch* touch);
    void dropTouches(const std::vector<cocos2d::Touch*>& gone);
    void dropAllTouches();
    void endGesture();
    bool targetInRunningScene() const;
};

}  // namespace NSUI

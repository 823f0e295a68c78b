#include "imaging/render/isInteractorBase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "CCClock.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/render/isRenderWindowBase.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Touch;
using cocos2d::Vec2;

namespace isImageSDK {

namespace {

// The gesture capture: which interactor receives the touches until its
// last finger is lifted. Engine thread only.
struct TouchCapture {
    bool active = false;
    unsigned int holder = 0;  // reference id of the interactor
} touchCapture;

// Two touch-downs this close (milliseconds) make a double tap.
constexpr int kDoubleTapMs = 180;

}  // namespace

isInteractorBase::~isInteractorBase()
{
    if (window) window->release();
    window = nullptr;
    releaseCapture();
    dropCopies();
}

void isInteractorBase::detach()
{
    if (window) window->release();
    window = nullptr;
    releaseCapture();
}

bool isInteractorBase::init()
{
    isObject::init();
    singleTouchMode = true;
    if (window) window->release();
    window = nullptr;
    touchDownTime = {0, 0};
    pinchEnabled = dragEnabled = rotateEnabled = true;
    return true;
}

void isInteractorBase::setWindow(isRenderWindowBase* newWindow)
{
    if (newWindow == window) return;
    if (newWindow) newWindow->retain();
    if (window) window->release();
    window = newWindow;
}

bool isInteractorBase::holdsCapture() const { return touchCapture.active && touchCapture.holder == getRefID(); }

bool isInteractorBase::isCaptureActive() { return touchCapture.active; }

void isInteractorBase::releaseCapture()
{
    if (holdsCapture()) {
        touchCapture.active = false;
        touchCapture.holder = 0;
    }
}

int isInteractorBase::elapsedMilliseconds() const
{
    struct timeval now;
    cocos2d::gettimeofday(&now, nullptr);
    // 64-bit: the first touch-down measures from 0 (the epoch), far beyond
    // what 32 bits of microseconds hold.
    const int64_t us = (int64_t(now.tv_sec) - int64_t(touchDownTime.tv_sec)) * 1000000 +
                       (int64_t(now.tv_usec) - int64_t(touchDownTime.tv_usec));
    const int64_t ms = us / 1000;
    return int(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

bool isInteractorBase::isInside(const Touch* touch) const
{
    if (!window) return false;
    const Vec2 p = window->convertToNodeSpace(touch->getLocation());
    const cocos2d::Size size = window->getContentSize();
    return p.x > 0 && p.x < size.width && p.y > 0 && p.y < size.height;
}

Touch* isInteractorBase::findCopy(int touchId) const
{
    for (Touch* t : touches)
        if (t->getID() == touchId) return t;
    return nullptr;
}

void isInteractorBase::storeCopies(const std::vector<Touch*>& list)
{
    for (Touch* t : list) {
        const Vec2 p = t->getLocation();
        if (Touch* copy = findCopy(t->getID())) {
            copy->setTouchInfo(t->getID(), p.x, p.y);
        } else {
            copy = new Touch();  // one reference, ours
            copy->setTouchInfo(t->getID(), p.x, p.y);
            touches.push_back(copy);
        }
    }
}

void isInteractorBase::dropCopies()
{
    for (Touch* t : touches) t->release();
    touches.clear();
}

void isInteractorBase::touchesBegan(const std::vector<Touch*>& list)
{
    if (touchCapture.active && touchCapture.holder != getRefID()) return;
    if (!window || window->getScene() != cocos2d::Director::getInstance()->getRunningScene()) return;
    if (holdsCapture()) {
        storeCopies(list);
    } else {
        const bool inside = std::any_of(list.begin(), list.end(), [this](Touch* t) { return isInside(t); });
        storeCopies(list);
        if (!inside) {
            dropCopies();
            return;
        }
        touchCapture.active = true;
        touchCapture.holder = getRefID();
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_VIEWER_CMD_9126, nullptr, window,
                                                                      true);
    }
    if (singleTouchMode && touches.size() >= 2) {
        // The one-finger gesture ends before the two-finger one starts, also
        // when both fingers landed in the same event.
        singleTouchMode = false;
        onTouchEnded(touches.front());
    }
    tapCandidate = true;
    if (singleTouchMode)
        beginSingleTouch(touches.front());
    else
        onMultiTouchBegan(list);
}

void isInteractorBase::beginSingleTouch(Touch* touch)
{
    dragSum = Vec2::ZERO;
    touchDownLocation = touch->getLocation();
    const int elapsed = elapsedMilliseconds();
    cocos2d::gettimeofday(&touchDownTime, nullptr);
    if (elapsed > kDoubleTapMs)
        onTouchBegan(touch);
    else if (window)
        onDoubleTap(window->convertToNodeSpace(touch->getLocation()));
}

void isInteractorBase::touchesMoved(const std::vector<Touch*>& list)
{
    if (!holdsCapture()) {
        dropCopies();
        return;
    }
    if (singleTouchMode) {
        if (touches.empty()) return;
        const int first = touches.front()->getID();
        for (Touch* t : list)
            if (t->getID() == first) {
                onTouchMoved(t);
                break;
            }
    } else {
        onMultiTouchMoved(list);
    }
}

void isInteractorBase::touchesEnded(const std::vector<Touch*>& list) { endTouches(list, false); }

void isInteractorBase::touchesCancelled(const std::vector<Touch*>& list) { endTouches(list, true); }

void isInteractorBase::endTouches(const std::vector<Touch*>& list, bool cancelled)
{
    if (!holdsCapture()) {
        dropCopies();
        return;
    }
    // Keeps this interactor alive through the hooks, which may end the view.
    retain();
    if (singleTouchMode) {
        if (!touches.empty()) {
            const int first = touches.front()->getID();
            for (Touch* t : list)
                if (t->getID() == first) {
                    if (cancelled)
                        onTouchCancelled(t);
                    else
                        onTouchEnded(t);
                    break;
                }
        }
        dropCopies();
    } else if (cancelled) {
        onMultiTouchCancelled(list);
    } else {
        onMultiTouchEnded(list);
    }
    if (touches.empty()) {
        releaseCapture();
        singleTouchMode = true;
    }
    release();
}

void isInteractorBase::onTouchMoved(Touch* touch)
{
    if (dragEnabled) {
        const int elapsed = elapsedMilliseconds();
        const Vec2 d = touch->getLocation() - touchDownLocation;
        const float distance = d.length();
        const Vec2 delta = d - dragSum;
        dragSum += delta;
        const float speed = elapsed < 1 ? 0.0f : distance / float(elapsed);
        onDrag(delta, speed);
    }
    if (touch->getLocation().distance(touch->getStartLocation()) > 2) tapCandidate = false;
}

void isInteractorBase::onTouchEnded(Touch* touch)
{
    const int elapsed = elapsedMilliseconds();
    const Vec2 d = touch->getLocation() - touchDownLocation;
    const float distance = d.length();
    const Vec2 p = window ? window->convertToNodeSpace(touch->getLocation()) : touch->getLocation();
    if (elapsed >= 26 && elapsed <= 129 && distance > 150 && distance < 400)
        onSwipe(p, d);
    else if (elapsed < 100 && distance < 50)
        onTap(p);
}

void isInteractorBase::onMultiTouchBegan(const std::vector<Touch*>&) { prepareTwoFingers(); }

void isInteractorBase::onMultiTouchEnded(const std::vector<Touch*>& list)
{
    for (Touch* t : list) {
        auto it = std::find_if(touches.begin(), touches.end(), [t](Touch* c) { return c->getID() == t->getID(); });
        if (it != touches.end()) {
            (*it)->release();
            touches.erase(it);
        }
    }
    prepareTwoFingers();
}

void isInteractorBase::onMultiTouchCancelled(const std::vector<Touch*>& list)
{
    isInteractorBase::onMultiTouchEnded(list);
}

void isInteractorBase::prepareTwoFingers()
{
    if (touches.size() != 2) return;
    const Vec2 t0 = touches[0]->getLocation();
    const Vec2 t1 = touches[1]->getLocation();
    if (dragEnabled) dragSum = Vec2::ZERO;
    if (pinchEnabled) {
        pinchStartDistance = t0.distance(t1);
        pinchScale = 1;
    }
    if (rotateEnabled) {
        rotateReference = (t0 - t1).getNormalized();
        rotateAngle = 0;
    }
}

void isInteractorBase::onMultiTouchMoved(const std::vector<Touch*>& list)
{
    if (list.size() != 2 || touches.size() != 2) return;
    Touch* a = list[0];
    Touch* b = list[1];
    if (rotateEnabled) {
        if (a->getID() != touches[0]->getID() || b->getID() != touches[1]->getID()) {
            std::swap(a, b);
            if (a->getID() != touches[0]->getID() || b->getID() != touches[1]->getID()) return;
        }
        const Vec2 v = (a->getLocation() - b->getLocation()).getNormalized();
        // The unsigned angle between v and the reference, negative when
        // v x reference points down.
        const float cross = v.x * rotateReference.y - v.y * rotateReference.x;
        const float unsignedAngle = std::atan2(std::fabs(cross), v.dot(rotateReference));
        const float angle = cross < 0 ? -unsignedAngle : unsignedAngle;
        onRotate(angle - rotateAngle);
        rotateAngle = angle;
    }
    if (pinchEnabled) {
        const float d = a->getLocation().distance(b->getLocation());
        const float previous = pinchScale;
        // Fingers that landed on one point give no scale to compare with.
        if (pinchStartDistance > 0 && previous > 0) {
            pinchScale = d / pinchStartDistance;
            onPinch(d / (pinchStartDistance * previous));
        }
    }
    if (dragEnabled) {
        Touch* copyA = findCopy(a->getID());
        Touch* copyB = findCopy(b->getID());
        if (copyA && copyB) {
            const Vec2 m = ((a->getLocation() - copyA->getLocation()) + (b->getLocation() - copyB->getLocation())) / 2;
            const Vec2 delta = m - dragSum;
            dragSum += delta;
            onTwoFingerPan(delta);
        }
    }
}

}  // namespace isImageSDK

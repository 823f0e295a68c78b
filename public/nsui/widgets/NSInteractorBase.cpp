#include "nsui/widgets/NSInteractorBase.h"

#include <algorithm>

#include "CCClock.h"
#include "CCDirector.h"
#include "CCScene.h"

namespace NSUI {

using cocos2d::Touch;
using cocos2d::Vec2;

namespace {

// The one running gesture of the program and the interactor that owns it.
bool gestureActive = false;
NSInteractorBase* gestureOwner = nullptr;

constexpr int64_t kDoubleTapMicros = 180000;

int64_t microsSince(const struct timeval& then)
{
    struct timeval now;
    cocos2d::gettimeofday(&now, nullptr);
    return (static_cast<int64_t>(now.tv_sec) - then.tv_sec) * 1000000 + (now.tv_usec - then.tv_usec);
}

}  // namespace

NSInteractorBase::~NSInteractorBase()
{
    abandonGesture();
    if (target) target->release();
    target = nullptr;
}

bool NSInteractorBase::isGestureActive() { return gestureActive; }

bool NSInteractorBase::init()
{
    dropAllTouches();
    singleTouchMode = true;
    captured = false;
    pinchEnabled = true;
    panEnabled = true;
    clearTarget();
    touchBeganTime = {0, 0};
    gestureActive = false;
    gestureOwner = nullptr;
    return true;
}

void NSInteractorBase::setTarget(cocos2d::Node* node)
{
    if (node) node->retain();
    if (target) target->release();
    target = node;
}

void NSInteractorBase::clearTarget()
{
    if (target) target->release();
    target = nullptr;
}

bool NSInteractorBase::targetInRunningScene() const
{
    if (!target || !cocos2d::Director::hasInstance()) return false;
    cocos2d::Scene* running = cocos2d::Director::getInstance()->getRunningScene();
    const cocos2d::Node* root = target;
    while (root->getParent()) root = root->getParent();
    return running && root == running;
}

void NSInteractorBase::storeTouch(Touch* touch)
{
    for (Touch* copy : touches) {
        if (copy->getID() == touch->getID()) {
            copy->setLocation(touch->getLocation());
            return;
        }
    }
    auto* copy = new Touch();
    copy->setTouchInfo(touch->getID(), touch->getLocation().x, touch->getLocation().y);
    touches.push_back(copy);
}

void NSInteractorBase::dropTouches(const std::vector<Touch*>& gone)
{
    for (auto it = touches.begin(); it != touches.end();) {
        const int id = (*it)->getID();
        if (std::any_of(gone.begin(), gone.end(), [id](Touch* t) { return t->getID() == id; })) {
            (*it)->release();
            it = touches.erase(it);
        } else {
            ++it;
        }
    }
}

void NSInteractorBase::dropAllTouches()
{
    for (Touch* copy : touches) copy->release();
    touches.clear();
}

void NSInteractorBase::endGesture()
{
    singleTouchMode = true;
    captured = false;
    if (gestureOwner == this) {
        gestureActive = false;
        gestureOwner = nullptr;
    }
}

void NSInteractorBase::abandonGesture()
{
    dropAllTouches();
    endGesture();
}

void NSInteractorBase::handleTouchesBegan(const std::vector<Touch*>& began)
{
    if (began.empty()) return;
    if (gestureActive && !captured) return;
    if (!targetInRunningScene()) return;
    ScopedRetain hold(this);
    if (gestureActive) {
        if (gestureOwner != this) {
            // Ours ended without its touches (a new interactor's init).
            dropAllTouches();
            captured = false;
            return;
        }
        for (Touch* t : began) storeTouch(t);
    } else {
        const cocos2d::Size size = target->getContentSize();
        const bool inside = std::any_of(began.begin(), began.end(), [&](Touch* t) {
            const Vec2 p = target->convertToNodeSpace(t->getLocation());
            return p.x > 0 && p.x < size.width && p.y > 0 && p.y < size.height;
        });
        // Only the owner of a gesture keeps copies of touches: a copy left
        // behind here would count as a finger in this target's next gesture.
        dropAllTouches();
        if (!inside) {
            captured = false;
            return;
        }
        for (Touch* t : began) storeTouch(t);
        gestureActive = true;
        gestureOwner = this;
        captured = true;
    }
    if (singleTouchMode && touches.size() >= 2) {
        singleTouchMode = false;
        onSingleTouchEnded(touches.front());
    }
    if (touches.empty()) return;  // a hook ended the gesture
    if (singleTouchMode)
        beginSingleTouch(touches.front());
    else
        beginMultiTouch(began);
}

void NSInteractorBase::handleTouchesMoved(const std::vector<Touch*>& moved)
{
    if (!captured || !gestureActive || touches.empty()) return;
    ScopedRetain hold(this);
    if (singleTouchMode) {
        const int id = touches.front()->getID();
        for (Touch* t : moved) {
            if (t->getID() == id) {
                onSingleTouchMoved(t);
                return;
            }
        }
    } else {
        moveMultiTouch(moved);
    }
}

void NSInteractorBase::handleTouchesEnded(const std::vector<Touch*>& ended) { handleTouchesFinished(ended, false); }

void NSInteractorBase::handleTouchesCancelled(const std::vector<Touch*>& ended) { handleTouchesFinished(ended, true); }

void NSInteractorBase::handleTouchesFinished(const std::vector<Touch*>& ended, bool cancelled)
{
    if (!captured) {
        dropAllTouches();
        return;
    }
    ScopedRetain hold(this);
    if (singleTouchMode) {
        // Only the gesture's own finger ends it: a finger of a gesture that
        // was ended for it (a new interactor, a removed view) lifting later
        // must not end this one.
        if (!touches.empty()) {
            const int id = touches.front()->getID();
            for (Touch* t : ended) {
                if (t->getID() != id) continue;
                if (cancelled)
                    onSingleTouchCancelled(t);
                else
                    onSingleTouchEnded(t);
                dropAllTouches();
                break;
            }
        }
    } else if (cancelled) {
        cancelMultiTouch(ended);
    } else {
        endMultiTouch(ended);
    }
    if (touches.empty()) endGesture();
}

void NSInteractorBase::beginSingleTouch(Touch* touch)
{
    panOffset = Vec2::ZERO;
    beganLocation = touch->getLocation();
    const int64_t since = microsSince(touchBeganTime);
    cocos2d::gettimeofday(&touchBeganTime, nullptr);
    if (since > kDoubleTapMicros)
        onSingleTouchBegan(touch);
    else
        onDoubleTap(target ? target->convertToNodeSpace(touch->getLocation()) : touch->getLocation());
}

void NSInteractorBase::rebaseline()
{
    if (touches.size() != 2) return;
    if (panEnabled) panOffset = Vec2::ZERO;
    if (pinchEnabled) {
        pinchStartDistance = touches[0]->getLocation().distance(touches[1]->getLocation());
        pinchScale = 1.0f;
    }
}

void NSInteractorBase::beginMultiTouch(const std::vector<Touch*>&) { rebaseline(); }

void NSInteractorBase::moveMultiTouch(const std::vector<Touch*>& moved)
{
    if (moved.size() != 2 || touches.size() != 2) return;
    if (pinchEnabled) {
        const float distance = moved[0]->getLocation().distance(moved[1]->getLocation());
        const float previous = pinchScale;
        // Fingers on one point give no ratio (and a zero scale would never
        // grow again).
        if (pinchStartDistance > 0 && distance > 0) {
            pinchScale = distance / pinchStartDistance;
            if (previous > 0) onPinch(distance / (pinchStartDistance * previous));
        }
    }
    if (panEnabled) {
        Touch* first = nullptr;
        Touch* second = nullptr;
        for (Touch* copy : touches) {
            if (copy->getID() == moved[0]->getID()) first = copy;
            if (copy->getID() == moved[1]->getID()) second = copy;
        }
        if (first && second && first != second) {
            const Vec2 mean =
                ((moved[0]->getLocation() - first->getLocation()) + (moved[1]->getLocation() - second->getLocation())) *
                0.5f;
            const Vec2 offset = mean - panOffset;
            panOffset = mean;
            onTwoFingerMove(offset);
        }
    }
}

void NSInteractorBase::endMultiTouch(const std::vector<Touch*>& ended)
{
    dropTouches(ended);
    rebaseline();
}

void NSInteractorBase::cancelMultiTouch(const std::vector<Touch*>& ended)
{
    dropTouches(ended);
    rebaseline();
}

void NSInteractorBase::onSingleTouchBegan(Touch*) {}

void NSInteractorBase::onSingleTouchMoved(Touch* touch)
{
    if (!panEnabled) return;
    const Vec2 offset = (touch->getLocation() - beganLocation) - panOffset;
    panOffset += offset;
    onPan(offset);
}

void NSInteractorBase::onSingleTouchEnded(Touch* touch)
{
    const double ms = static_cast<double>(microsSince(touchBeganTime)) / 1000.0;
    const Vec2 moved = touch->getLocation() - beganLocation;
    const float length = moved.length();
    const Vec2 point = target ? target->convertToNodeSpace(touch->getLocation()) : touch->getLocation();
    if (ms >= 26 && ms <= 129 && length > 150 && length < 400)
        onSwipe(point, moved);
    else if (ms < 100 && length < 50)
        onTap(point);
}

void NSInteractorBase::onSingleTouchCancelled(Touch*) {}
void NSInteractorBase::onDoubleTap(const Vec2&) {}
void NSInteractorBase::onTwoFingerMove(const Vec2&) {}
void NSInteractorBase::onPinch(float) {}
void NSInteractorBase::onSwipe(const Vec2&, const Vec2&) {}
void NSInteractorBase::onTap(const Vec2&) {}
void NSInteractorBase::onPan(const Vec2&) {}

}  // namespace NSUI

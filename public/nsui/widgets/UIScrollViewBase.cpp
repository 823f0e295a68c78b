#include "nsui/widgets/UIScrollViewBase.h"

#include <algorithm>
#include <cmath>

#include "CCAction.h"
#include "CCCamera.h"
#include "CCDirector.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSLayout.h"

namespace NSUI {

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr float kAxisLockDistance = 1.5f;
constexpr float kWheelStep = 20.0f;
constexpr float kMinimumSlideTime = 0.016f;
constexpr float kBounceSeconds = 0.2f;
constexpr float kScrollBarWidth = 5.0f;
constexpr int kInnerContainerTag = 1;

}  // namespace

UIScrollViewBase::UIScrollViewBase()
{
    owner = this;
    enableInterceptTouchRegion(true);
}

UIScrollViewBase::~UIScrollViewBase()
{
    if (scrollBar) scrollBar->release();
    if (mouseListener) {
        _eventDispatcher->removeEventListener(mouseListener);
        mouseListener->release();
    }
}

UIScrollViewBase* UIScrollViewBase::create()
{
    auto* view = new (std::nothrow) UIScrollViewBase();
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    delete view;
    return nullptr;
}

void UIScrollViewBase::initRenderer()
{
    Layout::initRenderer();
    innerContainer = cocos2d::ui::Layout::create();
    innerContainer->enableInterceptTouchRegion(true);
    addProtectedChild(innerContainer, 1, kInnerContainerTag);
}

bool UIScrollViewBase::init()
{
    if (!Layout::init()) return false;
    setClippingEnabled(true);
    innerContainer->setTouchEnabled(false);
    setTouchEnabled(true);
    leftButtonDown = rightButtonDown = middleButtonDown = false;
    return true;
}

void UIScrollViewBase::onEnter()
{
    Layout::onEnter();
    scheduleUpdate();
}

void UIScrollViewBase::setDirection(int value) { direction = value; }

void UIScrollViewBase::addEventListener(const EventCallback& callback) { eventCallback = callback; }

void UIScrollViewBase::fire(int type)
{
    if (!eventCallback) return;
    retain();
    EventCallback callback = eventCallback;
    callback(this, type);
    release();
}

// --- children ----------------------------------------------------------------

void UIScrollViewBase::addChild(cocos2d::Node* child) { addChild(child, child->getLocalZOrder(), child->getTag()); }

void UIScrollViewBase::addChild(cocos2d::Node* child, int localZOrder)
{
    addChild(child, localZOrder, child->getTag());
}

void UIScrollViewBase::addChild(cocos2d::Node* child, int localZOrder, int tag)
{
    innerContainer->addChild(child, localZOrder, tag);
}

void UIScrollViewBase::addChild(cocos2d::Node* child, int localZOrder, const std::string& name)
{
    innerContainer->addChild(child, localZOrder, name);
}

cocos2d::Node* UIScrollViewBase::getChildByTag(int tag) const { return innerContainer->getChildByTag(tag); }

cocos2d::Node* UIScrollViewBase::getChildByName(const std::string& name) const
{
    return innerContainer->getChildByName(name);
}

cocos2d::Vector<cocos2d::Node*>& UIScrollViewBase::getChildren() { return innerContainer->getChildren(); }

const cocos2d::Vector<cocos2d::Node*>& UIScrollViewBase::getChildren() const
{
    return static_cast<const cocos2d::ui::Layout*>(innerContainer)->getChildren();
}

ssize_t UIScrollViewBase::getChildrenCount() const { return innerContainer->getChildrenCount(); }

void UIScrollViewBase::removeChild(cocos2d::Node* child, bool cleanup) { innerContainer->removeChild(child, cleanup); }

void UIScrollViewBase::removeAllChildren() { innerContainer->removeAllChildrenWithCleanup(true); }

void UIScrollViewBase::removeAllChildrenWithCleanup(bool cleanup)
{
    innerContainer->removeAllChildrenWithCleanup(cleanup);
}

void UIScrollViewBase::setLayoutType(Type type) { innerContainer->setLayoutType(type); }

cocos2d::ui::Layout::Type UIScrollViewBase::getLayoutType() const { return innerContainer->getLayoutType(); }

void UIScrollViewBase::doLayout() { _doLayoutDirty = false; }

bool UIScrollViewBase::isVisitableByVisitingCamera() const
{
    return innerContainer->isVisitableByVisitingCamera() || Layout::isVisitableByVisitingCamera();
}

void UIScrollViewBase::setLocalZOrder(int z)
{
    Layout::setLocalZOrder(z);
    if (innerContainer) innerContainer->setLocalZOrder(z);
}

// --- cloning -----------------------------------------------------------------

cocos2d::ui::Widget* UIScrollViewBase::createCloneInstance() { return UIScrollViewBase::create(); }

void UIScrollViewBase::copySpecialProperties(cocos2d::ui::Widget* model)
{
    auto* other = dynamic_cast<UIScrollViewBase*>(model);
    if (!other) return;
    Layout::copySpecialProperties(model);
    setInnerContainerSize(other->getInnerContainerSize());
    setDirection(other->direction);
    bounceEnabled = other->bounceEnabled;
    inertiaScrollEnabled = other->inertiaScrollEnabled;
    eventCallback = other->eventCallback;
}

void UIScrollViewBase::copyClonedWidgetChildren(cocos2d::ui::Widget* model) { Layout::copyClonedWidgetChildren(model); }

// --- sizing ------------------------------------------------------------------

void UIScrollViewBase::setContentSize(const Size& size) { Layout::setContentSize(size); }

void UIScrollViewBase::onSizeChanged()
{
    Layout::onSizeChanged();
    const Size view = getContentSize();
    topBoundary = view.height;
    rightBoundary = view.width;
    bottomBoundary = leftBoundary = 0;
    bounceTopBoundary = view.height - view.height / 3;
    bounceBottomBoundary = view.height / 3;
    bounceLeftBoundary = view.width / 3;
    bounceRightBoundary = view.width - view.width / 3;
    const Size inner = innerContainer->getContentSize();
    innerContainer->setContentSize(Size(std::max(inner.width, view.width), std::max(inner.height, view.height)));
    innerContainer->setPosition(Vec2(0, view.height - innerContainer->getContentSize().height));
    scrollViewDidScroll();
}

void UIScrollViewBase::setInnerContainerSize(const Size& requested)
{
    const Size view = getContentSize();
    const Size old = innerContainer->getContentSize();
    const Size size(std::max(requested.width, view.width), std::max(requested.height, view.height));
    innerContainer->setContentSize(size);
    const bool rightEdgeInside = innerContainer->getPosition().x + old.width <= view.width;
    switch (direction) {
    case 1: scrollChildren(0, old.height - size.height); break;
    case 2:
        if (rightEdgeInside) scrollChildren(old.width - size.width, 0);
        break;
    case 3: scrollChildren(rightEdgeInside ? old.width - size.width : 0, old.height - size.height); break;
    default: break;
    }
    const Vec2 anchor = innerContainer->getAnchorPoint();
    Vec2 at = innerContainer->getPosition();
    if (at.x - anchor.x * size.width > 0) {
        innerContainer->setPositionX(anchor.x * size.width);
        scrollViewDidScroll();
    }
    at = innerContainer->getPosition();
    if (at.x - anchor.x * size.width + size.width < view.width) {
        innerContainer->setPositionX(view.width - (1 - anchor.x) * size.width);
        scrollViewDidScroll();
    }
    at = innerContainer->getPosition();
    if (at.y > 0) {
        innerContainer->setPositionY(anchor.y * size.height);
        scrollViewDidScroll();
    }
    at = innerContainer->getPosition();
    if (at.y - anchor.y * size.height + size.height < view.height) {
        innerContainer->setPositionY(view.height - (1 - anchor.y) * size.height);
        scrollViewDidScroll();
    }
}

// --- moving ------------------------------------------------------------------

void UIScrollViewBase::moveChildren(float dx, float dy)
{
    innerContainer->setPosition(innerContainer->getPosition() + Vec2(dx, dy));
    scrollViewDidScroll();
}

void UIScrollViewBase::setInnerContainerPosition(const Vec2& destination)
{
    const Size view = getContentSize();
    const Size inner = innerContainer->getContentSize();
    Vec2 to = destination;
    if ((direction == 1 || direction == 3) && to.y <= 0) to.y = std::max(to.y, view.height - inner.height);
    if ((direction == 2 || direction == 3) && to.x <= 0) to.x = std::max(to.x, view.width - inner.width);
    if (to != innerContainer->getPosition()) innerContainer->setPosition(to);
    scrollViewDidScroll();
}

void UIScrollViewBase::jumpToBottom() { setInnerContainerPosition(Vec2(innerContainer->getPositionX(), 0)); }

bool UIScrollViewBase::scrollChildren(float dx, float dy)
{
    fire(4);
    switch (direction) {
    case 1: return scrollChildrenVertical(dy);
    case 2: return scrollChildrenHorizontal(dx);
    case 3: return scrollChildrenBoth(dx, dy);
    default: return true;
    }
}

bool UIScrollViewBase::scrollChildrenVertical(float dy)
{
    const float lower = bounceEnabled ? bounceBottomBoundary : bottomBoundary;
    const float upper = bounceEnabled ? bounceTopBoundary : topBoundary;
    const float bottom = innerContainer->getBoundingBox().getMinY();
    const float top = innerContainer->getBoundingBox().getMaxY();
    float step = dy;
    bool free = true;
    if (bottom + dy >= lower) {
        step = lower - bottom;
        fire(1);
        free = false;
    }
    if (top + dy <= upper) {
        step = upper - top;
        fire(0);
        free = false;
    }
    moveChildren(0, step);
    return free;
}

bool UIScrollViewBase::scrollChildrenHorizontal(float dx)
{
    const float rightBound = bounceEnabled ? bounceRightBoundary : rightBoundary;
    const float leftBound = bounceEnabled ? bounceLeftBoundary : leftBoundary;
    const float left = innerContainer->getBoundingBox().getMinX();
    const float right = innerContainer->getBoundingBox().getMaxX();
    float step = dx;
    bool free = true;
    if (right + dx <= rightBound) {
        step = rightBound - right;
        fire(3);
        free = false;
    }
    if (left + dx >= leftBound) {
        step = leftBound - left;
        fire(2);
        free = false;
    }
    moveChildren(step, 0);
    return free;
}

bool UIScrollViewBase::scrollChildrenBoth(float dx, float dy)
{
    const cocos2d::Rect box = innerContainer->getBoundingBox();
    const float leftBound = bounceEnabled ? bounceLeftBoundary : leftBoundary;
    const float rightBound = bounceEnabled ? bounceRightBoundary : rightBoundary;
    const float lower = bounceEnabled ? bounceBottomBoundary : bottomBoundary;
    const float upper = bounceEnabled ? bounceTopBoundary : topBoundary;
    bool free = true;
    float sx = dx, sy = dy;
    if (dx > 0 && box.getMinX() + dx >= leftBound) {
        sx = leftBound - box.getMinX();
        fire(2);
        free = false;
    } else if (dx < 0 && box.getMaxX() + dx <= rightBound) {
        sx = rightBound - box.getMaxX();
        fire(3);
        free = false;
    }
    if (dy > 0 && box.getMinY() + dy >= lower) {
        sy = lower - box.getMinY();
        fire(1);
        free = false;
    } else if (dy < 0 && box.getMaxY() + dy <= upper) {
        sy = upper - box.getMaxY();
        fire(0);
        free = false;
    }
    moveChildren(sx, sy);
    return free;
}

// --- automatic scrolls -------------------------------------------------------

void UIScrollViewBase::startAutoScrollToDestination(const Vec2& destination, float seconds, bool attenuated)
{
    autoScrollDestination = destination;
    const Vec2 difference = destination - innerContainer->getPosition();
    const float distance = difference.length();
    autoScrollDirection = distance > 0 ? difference / distance : Vec2::ZERO;
    const float duration = seconds > 0 ? seconds : 1e-3f;
    autoScrollAttenuated = attenuated;
    if (attenuated) {
        autoScrollAcceleration = -2 * distance / (duration * duration);
        autoScrollSpeed = 2 * distance / duration;
        checkAutoScrollDestination = false;
    } else {
        autoScrollSpeed = distance / duration;
        autoScrollAcceleration = -1000.0f;
        checkAutoScrollDestination = true;
    }
    autoScrollElapsed = 0;
    autoScrolling = true;
}

void UIScrollViewBase::scrollToBottom(float seconds, bool attenuated)
{
    startAutoScrollToDestination(Vec2(innerContainer->getPositionX(), 0), seconds, attenuated);
}

void UIScrollViewBase::scrollToTop(float seconds)
{
    startAutoScrollToDestination(
        Vec2(innerContainer->getPositionX(), getContentSize().height - innerContainer->getContentSize().height),
        seconds, true);
}

void UIScrollViewBase::stopAutoScroll()
{
    autoScrolling = false;
    autoScrollElapsed = 0;
    autoScrollSpeed = 0;
    startBounce();
}

void UIScrollViewBase::autoScrollStep(float dt)
{
    const float previous = autoScrollElapsed;
    autoScrollElapsed += dt;
    Vec2 step;
    bool last = false;
    if (autoScrollAttenuated) {
        if (autoScrollSpeed + autoScrollAcceleration * autoScrollElapsed <= 0) {
            // The speed runs out inside this frame: cover the rest of the
            // uniform deceleration up to that moment, then stop, so that the
            // scroll ends where the deceleration says.
            const float stopAt = autoScrollAcceleration < 0 ? -autoScrollSpeed / autoScrollAcceleration : previous;
            const float span = std::max(0.0f, stopAt - previous);
            const float length = (autoScrollSpeed + autoScrollAcceleration * (previous + span / 2)) * span;
            if (length > 0) scrollChildren(autoScrollDirection.x * length, autoScrollDirection.y * length);
            stopAutoScroll();
            return;
        }
        const float length = (autoScrollSpeed + autoScrollAcceleration * (previous + dt / 2)) * dt;
        step = autoScrollDirection * length;
    } else {
        step = autoScrollDirection * (dt * autoScrollSpeed);
        if (checkAutoScrollDestination) {
            // Directions 1 and 3 watch the bottom edge against the
            // destination's y, directions 2 and 3 the left edge against its x.
            const cocos2d::Rect box = innerContainer->getBoundingBox();
            auto clamp = [&](float edge, float target, float& component, float dir) {
                if (dir > 0 ? edge + component >= target : edge + component <= target) {
                    component = target - edge;
                    last = true;
                }
            };
            if (direction == 1 || direction == 3)
                clamp(box.getMinY(), autoScrollDestination.y, step.y, autoScrollDirection.y);
            if (direction == 2 || direction == 3)
                clamp(box.getMinX(), autoScrollDestination.x, step.x, autoScrollDirection.x);
        }
    }
    if (!scrollChildren(step.x, step.y) || last) stopAutoScroll();
}

bool UIScrollViewBase::startInertiaScroll()
{
    if (startBounce()) return true;
    if (!inertiaScrollEnabled || slideTime <= kMinimumSlideTime) return false;
    const Vec2 delta = getTouchEndPosition() - getTouchBeganPosition();
    float distance = 0;
    Vec2 heading;
    switch (direction) {
    case 1:
        distance = delta.y;
        heading = delta.y < 0 ? Vec2(0, -1) : Vec2(0, 1);
        break;
    case 2:
        distance = delta.x;
        heading = delta.x < 0 ? Vec2(-1, 0) : Vec2(1, 0);
        break;
    case 3:
        distance = delta.length();
        heading = distance > 0 ? delta / distance : Vec2::ZERO;
        break;
    default: break;
    }
    autoScrollDirection = heading;
    autoScrollSpeed = std::min(std::fabs(distance) / slideTime, maxInertiaSpeed);
    autoScrollAcceleration = -1000.0f;
    autoScrollAttenuated = true;
    checkAutoScrollDestination = false;
    autoScrollElapsed = 0;
    autoScrolling = true;
    slideTime = 0;
    return true;
}

// --- bounce ------------------------------------------------------------------

bool UIScrollViewBase::startBounce()
{
    if (!bounceEnabled) return false;
    const cocos2d::Rect box = innerContainer->getBoundingBox();
    const Size view = getContentSize();
    bottomBounceNeeded = box.getMinY() > bottomBoundary;
    if (bottomBounceNeeded) fire(1);
    topBounceNeeded = box.getMaxY() < topBoundary;
    if (topBounceNeeded) fire(0);
    rightBounceNeeded = box.getMaxX() < rightBoundary;
    if (rightBounceNeeded) fire(3);
    leftBounceNeeded = box.getMinX() > leftBoundary;
    if (leftBounceNeeded) fire(2);
    Vec2 vector;
    if (topBounceNeeded && leftBounceNeeded)
        vector = Vec2(0, view.height) - Vec2(box.getMinX(), box.getMaxY());
    else if (topBounceNeeded && rightBounceNeeded)
        vector = Vec2(view.width, view.height) - Vec2(box.getMaxX(), box.getMaxY());
    else if (bottomBounceNeeded && leftBounceNeeded)
        vector = Vec2(0, 0) - Vec2(box.getMinX(), box.getMinY());
    else if (bottomBounceNeeded && rightBounceNeeded)
        vector = Vec2(view.width, 0) - Vec2(box.getMaxX(), box.getMinY());
    else if (topBounceNeeded)
        vector = Vec2(0, view.height - box.getMaxY());
    else if (bottomBounceNeeded)
        vector = Vec2(0, -box.getMinY());
    else if (leftBounceNeeded)
        vector = Vec2(-box.getMinX(), 0);
    else if (rightBounceNeeded)
        vector = Vec2(view.width - box.getMaxX(), 0);
    else
        return false;
    const float length = vector.length();
    if (length <= 0) return false;
    bounceDirection = vector / length;
    bounceSpeed = length / kBounceSeconds;
    bouncing = true;
    return true;
}

void UIScrollViewBase::stopBounce()
{
    bouncing = false;
    bounceSpeed = 0;
    leftBounceNeeded = topBounceNeeded = rightBounceNeeded = bottomBounceNeeded = false;
}

void UIScrollViewBase::bounceStep(float dt)
{
    if (bounceSpeed <= 0) {
        stopBounce();
        return;
    }
    Vec2 step = bounceDirection * (dt * bounceSpeed);
    const cocos2d::Rect box = innerContainer->getBoundingBox();
    bool limited = false;
    if (step.x > 0 && box.getMinX() + step.x >= leftBoundary) {
        step.x = leftBoundary - box.getMinX();
        fire(8);
        limited = true;
    } else if (step.x < 0 && box.getMaxX() + step.x <= rightBoundary) {
        step.x = rightBoundary - box.getMaxX();
        fire(7);
        limited = true;
    }
    if (step.y > 0 && box.getMinY() + step.y >= bottomBoundary) {
        step.y = bottomBoundary - box.getMinY();
        fire(5);
        limited = true;
    } else if (step.y < 0 && box.getMaxY() + step.y <= topBoundary) {
        step.y = topBoundary - box.getMaxY();
        fire(6);
        limited = true;
    }
    moveChildren(step.x, step.y);
    if (limited) stopBounce();
}

void UIScrollViewBase::update(float dt)
{
    if (autoScrolling) autoScrollStep(dt);
    if (bouncing) bounceStep(dt);
    if (pressed) slideTime += dt;
}

// --- touches -----------------------------------------------------------------

void UIScrollViewBase::handlePressLogic(cocos2d::Touch*)
{
    autoScrolling = false;
    autoScrollElapsed = 0;
    autoScrollSpeed = 0;
    slideTime = 0;
    pressed = true;
    stopBounce();
}

void UIScrollViewBase::handleMoveLogic(cocos2d::Touch* touch)
{
    const Vec2 delta = touch->getLocation() - touch->getPreviousLocation();
    switch (direction) {
    case 1: scrollChildren(0, delta.y); break;
    case 2: scrollChildren(delta.x, 0); break;
    case 3: scrollChildren(delta.x, delta.y); break;
    default: break;
    }
}

void UIScrollViewBase::handleReleaseLogic(cocos2d::Touch*)
{
    startInertiaScroll();
    pressed = false;
}

bool UIScrollViewBase::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event)
{
    const bool claimed = Layout::onTouchBegan(touch, event);
    if (!_isInterceptTouch && isTouchHitted()) {
        handlePressLogic(touch);
        axisUndecided = true;
        axisWeights = Vec2(1, 1);
    }
    return claimed;
}

void UIScrollViewBase::onTouchMoved(cocos2d::Touch* touch, cocos2d::Event* event)
{
    if (direction == 1 || direction == 2) {
        const Vec2 began = getTouchBeganPosition();
        if (axisUndecided) {
            const Vec2 d = began - touch->getLocation();
            if (d.length() > kAxisLockDistance) {
                if (std::fabs(d.x) > std::fabs(d.y))
                    axisWeights.y = 0;
                else
                    axisWeights.x = 0;
                axisUndecided = false;
            }
        }
        if (!axisUndecided) {
            // Every later consumer of the touch sees the locked location.
            const Vec2 at = touch->getLocation();
            const Vec2 locked = axisWeights.y == 0 ? Vec2(at.x, began.y) : Vec2(began.x, at.y);
            touch->setLocation(locked);
        }
    }
    Layout::onTouchMoved(touch, event);
    if (!_isInterceptTouch) handleMoveLogic(touch);
}

void UIScrollViewBase::onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event)
{
    Layout::onTouchEnded(touch, event);
    if (!_isInterceptTouch) handleReleaseLogic(touch);
    _isInterceptTouch = false;
    axisUndecided = false;
}

void UIScrollViewBase::onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event)
{
    Layout::onTouchCancelled(touch, event);
    if (!_isInterceptTouch) handleReleaseLogic(touch);
    _isInterceptTouch = false;
    axisUndecided = false;
}

void UIScrollViewBase::interceptTouchEvent(TouchEventType type, cocos2d::ui::Widget* sender, cocos2d::Touch* touch)
{
    const Vec2 location = touch->getLocation();
    switch (type) {
    case TouchEventType::BEGAN:
        _isInterceptTouch = true;
        _touchBeganPosition = location;
        handlePressLogic(touch);
        break;
    case TouchEventType::MOVED:
        _touchMovePosition = location;
        if (sender && (sender->getTouchBeganPosition() - location).length() > childFocusCancelOffset) {
            sender->setHighlighted(false);
            handleMoveLogic(touch);
        }
        break;
    case TouchEventType::ENDED:
    case TouchEventType::CANCELED:
        _touchEndPosition = location;
        handleReleaseLogic(touch);
        if (sender && sender->isSwallowTouches()) _isInterceptTouch = false;
        break;
    }
}

// --- mouse -------------------------------------------------------------------

void UIScrollViewBase::setTouchEnabled(bool enabled)
{
    if (enabled == isTouchEnabled()) return;
    Layout::setTouchEnabled(enabled);
    if (enabled) {
        mouseListener = cocos2d::EventListenerMouse::create();
        mouseListener->retain();
        mouseListener->onMouseScroll = [this](cocos2d::EventMouse* e) { onMouseScroll(e); };
        mouseListener->onMouseDown = [this](cocos2d::EventMouse* e) { onMouseDown(e); };
        mouseListener->onMouseUp = [this](cocos2d::EventMouse* e) { onMouseUp(e); };
        mouseListener->onMouseMove = [this](cocos2d::EventMouse* e) { onMouseMove(e); };
        _eventDispatcher->addEventListenerWithSceneGraphPriority(mouseListener, this);
    } else if (mouseListener) {
        _eventDispatcher->removeEventListener(mouseListener);
        mouseListener->release();
        mouseListener = nullptr;
    }
}

bool UIScrollViewBase::mouseInside(cocos2d::EventMouse* event, Vec2& at) const
{
    return mouseEventInside(this, event->getLocation(), at);
}

void UIScrollViewBase::onMouseScroll(cocos2d::EventMouse* event)
{
    Vec2 at;
    if (!mouseInside(event, at)) return;
    const float step = kWheelStep * event->getScrollY();
    const Size view = getContentSize();
    const Size inner = innerContainer->getContentSize();
    switch (direction) {
    case 1:
        if (view.height >= inner.height) return;
        scrollChildren(0, step);
        break;
    case 2:
        if (view.width >= inner.width) return;
        scrollChildren(step, 0);
        break;
    case 3:
        if (view.height >= inner.height && view.width >= inner.width) return;
        scrollChildren(0, step);
        break;
    default: break;
    }
    event->stopPropagation();
}

void UIScrollViewBase::onMouseDown(cocos2d::EventMouse* event)
{
    Vec2 at;
    if (!mouseInside(event, at)) return;
    setButtonFlags(event->getMouseButton(), leftButtonDown, rightButtonDown, middleButtonDown);
    if (onMouseDownAt(at.x, at.y)) event->stopPropagation();
}

void UIScrollViewBase::onMouseUp(cocos2d::EventMouse* event)
{
    Vec2 at;
    if (!mouseInside(event, at)) return;
    if (onMouseUpAt(at.x, at.y)) event->stopPropagation();
    leftButtonDown = rightButtonDown = middleButtonDown = false;
}

void UIScrollViewBase::onMouseMove(cocos2d::EventMouse* event)
{
    Vec2 at;
    if (!mouseInside(event, at)) return;
    if (onMouseMoveAt(at.x, at.y)) event->stopPropagation();
}

// --- scroll bar --------------------------------------------------------------

// The engine layout's init reports a size change, whose scroll step makes
// the bar before an owner can ask for the blue one: a bar already made
// takes the chosen picture at once.
void UIScrollViewBase::setBlueScrollBar(bool blue)
{
    blueScrollBar = blue;
    if (!scrollBar) return;
    const std::string image = blue ? "blue22.png" : "white.png";
    if (useWidgetSpriteSheet) {
        if (auto* frame = cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/" + image))
            scrollBar->setSpriteFrame(frame);
    } else {
        scrollBar->setTexture("UIRes/" + image);
    }
    const float width = scrollBar->getContentSize().width;
    if (width > 0) scrollBar->setScaleX(kScrollBarWidth / width);
}

void UIScrollViewBase::scrollViewDidScroll()
{
    if (!scrollBar) {
        const char* image = blueScrollBar ? "blue22.png" : "white.png";
        scrollBar = useWidgetSpriteSheet ? cocos2d::Sprite::createWithSpriteFrameName(std::string("uitoolres/") + image)
                                         : cocos2d::Sprite::create(std::string("UIRes/") + image);
        if (!scrollBar) return;
        scrollBar->retain();
        scrollBar->setAnchorPoint(Vec2(1, 0));
        const float width = scrollBar->getContentSize().width;
        if (width > 0) scrollBar->setScaleX(kScrollBarWidth / width);
        Layout::addProtectedChild(scrollBar);
    }
    const Size view = getContentSize();
    const Size inner = innerContainer->getContentSize();
    if (view.height >= inner.height) {
        scrollBar->setVisible(false);
        return;
    }
    scrollBar->stopAllActions();
    const float length = view.height * view.height / inner.height;
    const float ratio = std::min(1.0f, std::max(0.0f, innerContainer->getPositionY() / (view.height - inner.height)));
    scrollBar->setPosition(Vec2(view.width, (view.height - length) * ratio));
    const float height = scrollBar->getContentSize().height;
    if (height > 0) scrollBar->setScaleY(length / height);
    scrollBar->setLocalZOrder(getLocalZOrder() + 1);
    scrollBar->setVisible(true);
    scrollBar->setOpacity(255);
    scrollBar->runAction(cocos2d::FadeTo::create(2.0f, 0));
}

}  // namespace NSUI

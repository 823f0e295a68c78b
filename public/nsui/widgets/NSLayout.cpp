#include "nsui/widgets/NSLayout.h"

#include <cstdint>

#include "CCCamera.h"
#include "nsui/messaging/NSHttpClient.h"

namespace NSUI {

using cocos2d::EventMouse;
using cocos2d::Vec2;

bool mouseEventInside(const cocos2d::Node* node, const Vec2& location, Vec2& at)
{
    for (const cocos2d::Node* n = node; n; n = n->getParent())
        if (!n->isVisible()) return false;
    if (const cocos2d::Camera* camera = cocos2d::Camera::getVisitingCamera())
        if (!node->hasCameraFlag(camera->getCameraFlag())) return false;
    at = node->convertToNodeSpace(location);
    const cocos2d::Size size = node->getContentSize();
    return at.x > 0 && at.x < size.width && at.y > 0 && at.y < size.height;
}

void setButtonFlags(int button, bool& left, bool& right, bool& middle)
{
    left = button == 0;
    right = button == 1;
    middle = button == 2;
}

NSLayout* NSLayout::create()
{
    auto* layout = new (std::nothrow) NSLayout();
    if (layout && layout->init()) {
        layout->autorelease();
        return layout;
    }
    delete layout;
    return nullptr;
}

NSLayout::~NSLayout()
{
    // Bases then go in reverse order: the HTTP mixin cancels the requests
    // once more and the picture mixin drops the panel's queued jobs.
    NSLayout::cleanup();
}

bool NSLayout::init()
{
    if (!cocos2d::ui::Layout::init()) return false;
    setTouchEnabled(false);
    UIControlBase::owner = this;
    targetKey = reinterpret_cast<uint64_t>(this);
    removeMouseListener();
    leftButtonDown = rightButtonDown = middleButtonDown = false;
    return true;
}

void NSLayout::cleanup()
{
    cocos2d::ui::Layout::cleanup();
    removeMouseListener();
    // The exit clean-up destroys the centre and the HTTP client before the
    // director purges its scenes: never re-create them from here.
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    if (auto* client = NSHttpClient::existingInstance()) client->cancelRequestsForTarget(targetKey);
}

void NSLayout::removeMouseListener()
{
    if (mouseListener) {
        if (_eventDispatcher) _eventDispatcher->removeEventListener(mouseListener);
        mouseListener->release();
        mouseListener = nullptr;
    }
    mouseEnabled = false;
}

void NSLayout::setMouseEnabled(bool enabled, int fixedPriority)
{
    if (enabled == mouseEnabled) return;
    if (!enabled) {
        removeMouseListener();
        return;
    }
    mouseListener = cocos2d::EventListenerMouse::create();
    mouseListener->retain();
    mouseListener->onMouseScroll = [this](EventMouse* e) { handleMouseScroll(e); };
    mouseListener->onMouseDown = [this](EventMouse* e) { handleMouseDown(e); };
    mouseListener->onMouseUp = [this](EventMouse* e) { handleMouseUp(e); };
    mouseListener->onMouseMove = [this](EventMouse* e) { handleMouseMove(e); };
    if (fixedPriority != 0)
        _eventDispatcher->addEventListenerWithFixedPriority(mouseListener, fixedPriority);
    else
        _eventDispatcher->addEventListenerWithSceneGraphPriority(mouseListener, this);
    mouseEnabled = true;
}

bool NSLayout::acceptMouse(EventMouse* event, Vec2& at)
{
    if (!mouseEventInside(this, event->getLocationInView(), at)) return false;
    lastMousePosition = convertToNodeSpace(event->getPreviousLocationInView());
    return true;
}

void NSLayout::handleMouseScroll(EventMouse* event)
{
    Vec2 at;
    if (!acceptMouse(event, at)) return;
    if (onMouseScrollAt(at.x, at.y, event->getScrollY())) event->stopPropagation();
}

void NSLayout::handleMouseDown(EventMouse* event)
{
    Vec2 at;
    if (!acceptMouse(event, at)) return;
    setButtonFlags(event->getMouseButton(), leftButtonDown, rightButtonDown, middleButtonDown);
    if (onMouseDownAt(at.x, at.y)) event->stopPropagation();
}

void NSLayout::handleMouseUp(EventMouse* event)
{
    Vec2 at;
    if (!acceptMouse(event, at)) return;
    const bool consumed = onMouseUpAt(at.x, at.y);
    leftButtonDown = rightButtonDown = middleButtonDown = false;
    if (consumed) event->stopPropagation();
}

void NSLayout::handleMouseMove(EventMouse* event)
{
    Vec2 at;
    if (!acceptMouse(event, at)) return;
    if (onMouseMoveAt(at.x, at.y)) event->stopPropagation();
}

}  // namespace NSUI

// The base of scene panels, list pages, picture views and render windows: an
// engine layout that carries the toolkit's mixins (picture loading, settings,
// flat JSON, the message box, HTTP and a notification key) and, on request,
// a mouse listener that turns desktop mouse events strictly inside the panel
// into four hooks in the panel's own coordinates. A hook that returns true
// consumes the event. Clean-up removes the listener, the panel's observers,
// its HTTP requests and, at destruction, its queued picture jobs, without
// bringing back process-wide services that the exit clean-up destroyed.
#pragma once

#include "CCEvent.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/UIHttpPhisical.h"
#include "nsui/widgets/UIControlBase.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "ui/UILayout.h"

namespace NSUI {

// True when every node from node to the root is visible, the camera being
// visited (if any) is among the node's camera flags, and location lies
// strictly inside the node's content rectangle; at is the location in the
// node's space.
bool mouseEventInside(const cocos2d::Node* node, const cocos2d::Vec2& location, cocos2d::Vec2& at);
// Sets exactly the flag of the button that went down (0 left, 1 right,
// 2 middle; none for others).
void setButtonFlags(int button, bool& left, bool& right, bool& middle);

class NSLayout : public cocos2d::ui::Layout,
                 public UIControlGenerater,
                 public UILocalConfig,
                 public UIJson,
                 public UIControlBase,
                 public UIHttpPhisical,
                 public NSNotificationKey {
public:
    static NSLayout* create();
    ~NSLayout() override;

    bool init() override;
    void cleanup() override;

    // Installs (once) or removes the mouse listener: at the fixed priority
    // when it is not 0, else in scene-graph order.
    virtual void setMouseEnabled(bool enabled, int fixedPriority);
    bool isMouseEnabled() const { return mouseEnabled; }

    // Hooks in node coordinates; true consumes the event.
    virtual bool onMouseScrollAt(float x, float y, float scrollY) { return false; }
    virtual bool onMouseDownAt(float x, float y) { return false; }
    virtual bool onMouseUpAt(float x, float y) { return false; }
    virtual bool onMouseMoveAt(float x, float y) { return false; }

    bool isLeftButtonDown() const { return leftButtonDown; }
    bool isRightButtonDown() const { return rightButtonDown; }
    bool isMiddleButtonDown() const { return middleButtonDown; }
    const cocos2d::Vec2& getLastMousePosition() const { return lastMousePosition; }

protected:
    NSLayout() = default;

    void handleMouseScroll(cocos2d::EventMouse* event);
    void handleMouseDown(cocos2d::EventMouse* event);
    void handleMouseUp(cocos2d::EventMouse* event);
    void handleMouseMove(cocos2d::EventMouse* event);

    bool mouseEnabled = false;
    cocos2d::EventListenerMouse* mouseListener = nullptr;
    bool leftButtonDown = false;
    bool rightButtonDown = false;
    bool middleButtonDown = false;
    // The event's previous location in node space, stored before each hook.
    cocos2d::Vec2 lastMousePosition;

private:
    // The hit test shared by the handlers; stores lastMousePosition.
    bool acceptMouse(cocos2d::EventMouse* event, cocos2d::Vec2& at);
    void removeMouseListener();
};

}  // namespace NSUI

// The toolkit's scrolling container: a clipping layout that moves one inner
// container (which holds every child added to the view) by touch drags, the
// mouse wheel and timed scrolls with inertia, with a thin fading scroll bar.
// In one-direction views a drag is locked after its first 1.5 points to the
// axis that dominated, so a sideways swipe on a vertical list does not
// scroll it. Each step and each end reached is reported to one callback:
//   0 top end, 1 bottom end, 2 left end, 3 right end, 4 a step begins,
//   5-8 a bounce reached the top, bottom, left, right.
#pragma once

#include <functional>

#include "CCEvent.h"
#include "CCSprite.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/UIHttpPhisical.h"
#include "nsui/widgets/UIControlBase.h"
#include "ui/UILayout.h"

namespace NSUI {

class UIScrollViewBase : public cocos2d::ui::Layout,
                         public UILocalConfig,
                         public UIJson,
                         public UIControlBase,
                         public UIHttpPhisical {
public:
    using EventCallback = std::function<void(cocos2d::Ref*, int)>;

    static UIScrollViewBase* create();

    bool init() override;
    void onEnter() override;
    void update(float dt) override;

    // 1 vertical, 2 horizontal, 3 both; anything else does not scroll.
    virtual void setDirection(int direction);
    int getDirection() const { return direction; }
    virtual void addEventListener(const EventCallback& callback);
    void setBlueScrollBar(bool blue);

    // Mouse: the wheel scrolls 20 points a unit; buttons and moves strictly
    // inside the view reach the ...At hooks in view coordinates.
    virtual void onMouseScroll(cocos2d::EventMouse* event);
    virtual void onMouseDown(cocos2d::EventMouse* event);
    virtual void onMouseUp(cocos2d::EventMouse* event);
    virtual void onMouseMove(cocos2d::EventMouse* event);
    virtual bool onMouseDownAt(float x, float y) { return false; }
    virtual bool onMouseUpAt(float x, float y) { return false; }
    virtual bool onMouseMoveAt(float x, float y) { return false; }

    // One step of dx, dy, clamped at the ends; false when an end stopped it.
    virtual bool scrollChildren(float dx, float dy);
    virtual bool startInertiaScroll();
    virtual void handlePressLogic(cocos2d::Touch* touch);
    virtual void handleMoveLogic(cocos2d::Touch* touch);
    virtual void handleReleaseLogic(cocos2d::Touch* touch);
    // Every move ends here; the base updates the scroll bar.
    virtual void scrollViewDidScroll();

    cocos2d::ui::Layout* getInnerContainer() const { return innerContainer; }
    void setInnerContainerSize(const cocos2d::Size& size);
    const cocos2d::Size& getInnerContainerSize() const { return innerContainer->getContentSize(); }
    void setInnerContainerPosition(const cocos2d::Vec2& destination);
    void moveChildren(float dx, float dy);
    void jumpToBottom();
    void startAutoScrollToDestination(const cocos2d::Vec2& destination, float seconds, bool attenuated);
    void scrollToBottom(float seconds, bool attenuated);
    void scrollToTop(float seconds);
    bool isAutoScrolling() const { return autoScrolling; }
    float getAutoScrollSpeed() const { return autoScrollSpeed; }
    cocos2d::Sprite* getScrollBar() const { return scrollBar; }

    void setContentSize(const cocos2d::Size& size) override;
    void setLocalZOrder(int z) override;

    // Children go into the inner container.
    void addChild(cocos2d::Node* child) override;
    void addChild(cocos2d::Node* child, int localZOrder) override;
    void addChild(cocos2d::Node* child, int localZOrder, int tag) override;
    void addChild(cocos2d::Node* child, int localZOrder, const std::string& name) override;
    cocos2d::Node* getChildByTag(int tag) const override;
    cocos2d::Node* getChildByName(const std::string& name) const override;
    cocos2d::Vector<cocos2d::Node*>& getChildren() override;
    const cocos2d::Vector<cocos2d::Node*>& getChildren() const override;
    ssize_t getChildrenCount() const override;
    void removeChild(cocos2d::Node* child, bool cleanup = true) override;
    void removeAllChildren() override;
    void removeAllChildrenWithCleanup(bool cleanup) override;
    void setLayoutType(Type type) override;
    Type getLayoutType() const override;
    void doLayout() override;
    bool isVisitableByVisitingCamera() const override;
    std::string getDescription() const override { return "ScrollView"; }

    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchMoved(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void interceptTouchEvent(TouchEventType type, cocos2d::ui::Widget* sender, cocos2d::Touch* touch) override;
    void setTouchEnabled(bool enabled) override;

    // Plain state, public for subclasses and tests.
    bool bounceEnabled = false;
    bool inertiaScrollEnabled = true;
    float childFocusCancelOffset = 5.0f;
    float maxInertiaSpeed = 4000.0f;

protected:
    UIScrollViewBase();
    ~UIScrollViewBase() override;

    void initRenderer() override;
    void onSizeChanged() override;
    cocos2d::ui::Widget* createCloneInstance() override;
    void copySpecialProperties(cocos2d::ui::Widget* model) override;
    void copyClonedWidgetChildren(cocos2d::ui::Widget* model) override;

    bool scrollChildrenVertical(float dy);
    bool scrollChildrenHorizontal(float dx);
    bool scrollChildrenBoth(float dx, float dy);
    void autoScrollStep(float dt);
    void stopAutoScroll();
    bool startBounce();
    void bounceStep(float dt);
    void stopBounce();
    void fire(int type);
    bool mouseInside(cocos2d::EventMouse* event, cocos2d::Vec2& at) const;

    cocos2d::ui::Layout* innerContainer = nullptr;
    int direction = 1;
    cocos2d::Vec2 autoScrollDirection;
    float topBoundary = 0, bottomBoundary = 0, leftBoundary = 0, rightBoundary = 0;
    float bounceTopBoundary = 0, bounceBottomBoundary = 0, bounceLeftBoundary = 0, bounceRightBoundary = 0;
    bool autoScrolling = false;
    float autoScrollElapsed = 0;
    float autoScrollSpeed = 0;
    float autoScrollAcceleration = -1000.0f;
    bool autoScrollAttenuated = false;
    bool checkAutoScrollDestination = false;
    cocos2d::Vec2 autoScrollDestination;
    bool pressed = false;
    float slideTime = 0;
    bool leftBounceNeeded = false, topBounceNeeded = false, rightBounceNeeded = false, bottomBounceNeeded = false;
    bool bouncing = false;
    cocos2d::Vec2 bounceDirection;
    float bounceSpeed = 0;
    EventCallback eventCallback;
    bool axisUndecided = false;
    cocos2d::Vec2 axisWeights{1, 1};
    cocos2d::Sprite* scrollBar = nullptr;
    bool blueScrollBar = false;
    cocos2d::EventListenerMouse* mouseListener = nullptr;
    bool leftButtonDown = false, rightButtonDown = false, middleButtonDown = false;
};

}  // namespace NSUI

#pragma once
// The widget base of the UI layer: a node with protected children (its
// renderers), the one-by-one touch protocol, layout parameters, percent
// positions and sizes, and cloning.
#include <functional>
#include <map>
#include <string>
#include "cocos2d.h"

NS_CC_BEGIN

// A node whose renderers (background, images, labels) live in a second
// child list that getChildren() does not show. Both lists are visited
// together in local z-order; the protected ones first on equal z.
class CC_DLL ProtectedNode : public Node
{
public:
    CREATE_FUNC(ProtectedNode);

    virtual void addProtectedChild(Node* child);
    virtual void addProtectedChild(Node* child, int localZOrder);
    virtual void addProtectedChild(Node* child, int localZOrder, int tag);
    virtual Node* getProtectedChildByTag(int tag);
    virtual void removeProtectedChild(Node* child, bool cleanup = true);
    virtual void removeProtectedChildByTag(int tag, bool cleanup = true);
    virtual void removeAllProtectedChildren();
    virtual void removeAllProtectedChildrenWithCleanup(bool cleanup);
    virtual void reorderProtectedChild(Node* child, int localZOrder);
    // Also reorders protected children (setLocalZOrder on a renderer).
    void reorderChild(Node* child, int localZOrder) override;
    const Vector<Node*>& getProtectedChildren() const { return _protectedChildren; }
    // Searches the children first, then the protected children (so that a
    // widget inside a scroll view's inner container is found from outside).
    Node* getChildByNameDeep(const std::string& name) const override;

    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    void onEnter() override;
    void onEnterTransitionDidFinish() override;
    void onExitTransitionDidStart() override;
    void onExit() override;
    void cleanup() override;
    void updateDisplayedOpacity(uint8_t parentOpacity) override;
    void updateDisplayedColor(const Color3B& parentColor) override;
    void setCascadeOpacityEnabled(bool enabled) override;
    void setCascadeColorEnabled(bool enabled) override;
    void setCameraMask(unsigned short flag, bool applyChildren = true) override;

protected:
    ProtectedNode() = default;
    ~ProtectedNode() override;
    // Visits the node with its two child lists merged by z-order.
    void visitMerged(Renderer* renderer, const Mat4& transform, uint32_t parentFlags);

    Vector<Node*> _protectedChildren;
};

namespace ui {

// Left, top, right, bottom, in points.
struct CC_DLL Margin
{
    float left = 0, top = 0, right = 0, bottom = 0;
    Margin() = default;
    Margin(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    bool equals(const Margin& o) const { return left == o.left && top == o.top && right == o.right && bottom == o.bottom; }
    static const Margin ZERO;
};

class CC_DLL LayoutParameter : public Ref
{
public:
    enum class Type { NONE, LINEAR, RELATIVE };
    static LayoutParameter* create();
    void setMargin(const Margin& margin) { _margin = margin; }
    const Margin& getMargin() const { return _margin; }
    Type getLayoutType() const { return _layoutParameterType; }
    virtual LayoutParameter* clone();
    virtual LayoutParameter* createCloneInstance();
    virtual void copyProperties(LayoutParameter* model);

protected:
    LayoutParameter() = default;
    Margin _margin;
    Type _layoutParameterType = Type::NONE;
};

// Used by vertical and horizontal layouts.
class CC_DLL LinearLayoutParameter : public LayoutParameter
{
public:
    enum class LinearGravity { NONE, LEFT, TOP, RIGHT, BOTTOM, CENTER_VERTICAL, CENTER_HORIZONTAL };
    static LinearLayoutParameter* create();
    void setGravity(LinearGravity gravity) { _linearGravity = gravity; }
    LinearGravity getGravity() const { return _linearGravity; }
    LayoutParameter* createCloneInstance() override;
    void copyProperties(LayoutParameter* model) override;

protected:
    LinearLayoutParameter() { _layoutParameterType = Type::LINEAR; }
    LinearGravity _linearGravity = LinearGravity::NONE;
};

// Used by relative layouts: the child is aligned to the parent, 1 (top
// left) to 9 (right bottom), then moved inwards by its margin.
class CC_DLL RelativeLayoutParameter : public LayoutParameter
{
public:
    enum class RelativeAlign {
        NONE = 0,
        PARENT_TOP_LEFT = 1,
        PARENT_TOP_CENTER_HORIZONTAL = 2,
        PARENT_TOP_RIGHT = 3,
        PARENT_LEFT_CENTER_VERTICAL = 4,
        CENTER_IN_PARENT = 5,
        PARENT_RIGHT_CENTER_VERTICAL = 6,
        PARENT_LEFT_BOTTOM = 7,
        PARENT_BOTTOM_CENTER_HORIZONTAL = 8,
        PARENT_RIGHT_BOTTOM = 9
    };
    static RelativeLayoutParameter* create();
    void setAlign(RelativeAlign align) { _relativeAlign = align; }
    RelativeAlign getAlign() const { return _relativeAlign; }
    void setRelativeName(const std::string& name) { _relativeLayoutName = name; }
    const std::string& getRelativeName() const { return _relativeLayoutName; }
    LayoutParameter* createCloneInstance() override;
    void copyProperties(LayoutParameter* model) override;

protected:
    RelativeLayoutParameter() { _layoutParameterType = Type::RELATIVE; }
    RelativeAlign _relativeAlign = RelativeAlign::NONE;
    std::string _relativeLayoutName;
};

// How ui::Helper::doLayout keeps a widget in place when its parent is
// resized: per axis an edge it sticks to, or stretching between margins,
// or a percent position / size of the parent.
struct CC_DLL LayoutAdapt
{
    enum class Horizontal { NONE, LEFT, RIGHT, CENTER, STRETCH };
    enum class Vertical { NONE, TOP, BOTTOM, CENTER, STRETCH };
    bool enabled = false;
    Horizontal h = Horizontal::NONE;
    Vertical v = Vertical::NONE;
    bool usePercentPosition = false;
    Vec2 percentPosition;
    bool usePercentWidth = false, usePercentHeight = false;
    Vec2 percentSize;
    // Distances of the widget's edges from the parent's edges.
    Margin margin;
    // Offset of the widget's centre from the parent's centre.
    Vec2 centerOffset;
};

class CC_DLL Widget : public ProtectedNode
{
public:
    enum class FocusDirection { LEFT, RIGHT, UP, DOWN };
    enum class PositionType { ABSOLUTE, PERCENT };
    enum class SizeType { ABSOLUTE, PERCENT };
    enum class TouchEventType { BEGAN, MOVED, ENDED, CANCELED };
    enum class TextureResType { LOCAL = 0, PLIST = 1 };
    enum class BrightStyle { NONE = -1, NORMAL, HIGHLIGHT };

    typedef std::function<void(Ref*, TouchEventType)> ccWidgetTouchCallback;
    typedef std::function<void(Ref*)> ccWidgetClickCallback;

    CREATE_FUNC(Widget);
    bool init() override;

    virtual void setEnabled(bool enabled);
    bool isEnabled() const { return _enabled; }
    void setBright(bool bright);
    bool isBright() const { return _bright; }
    void setBrightStyle(BrightStyle style);
    bool isHighlighted() const { return _highlight; }
    void setHighlighted(bool highlight);

    // Touch
    virtual void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return _touchEnabled; }
    void setSwallowTouches(bool swallow);
    bool isSwallowTouches() const { return _swallowTouches; }
    void setPropagateTouchEvents(bool propagate) { _propagateTouchEvents = propagate; }
    bool isPropagateTouchEvents() const { return _propagateTouchEvents; }
    void addTouchEventListener(const ccWidgetTouchCallback& callback) { _touchEventCallback = callback; }
    void addClickEventListener(const ccWidgetClickCallback& callback) { _clickEventListener = callback; }

    virtual bool onTouchBegan(Touch* touch, Event* unusedEvent);
    virtual void onTouchMoved(Touch* touch, Event* unusedEvent);
    virtual void onTouchEnded(Touch* touch, Event* unusedEvent);
    virtual void onTouchCancelled(Touch* touch, Event* unusedEvent);
    // Called on the parent widget for touches of its children; the default
    // passes the call on to its own parent.
    virtual void interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch);
    void propagateTouchEvent(TouchEventType event, Widget* sender, Touch* touch);

    // World point inside the widget's rectangle (scaled by the touch scale
    // around its centre).
    virtual bool hitTest(const Vec2& worldPoint) const;
    // False when a clipping (or touch-region) layout above the widget does
    // not contain the world point.
    bool isClippingParentContainsPoint(const Vec2& worldPoint) const;
    // The hit flag of the last touch-began.
    bool isTouchHitted() const { return _hitted; }
    const Vec2& getTouchBeganPosition() const { return _touchBeganPosition; }
    const Vec2& getTouchMovePosition() const { return _touchMovePosition; }
    const Vec2& getTouchEndPosition() const { return _touchEndPosition; }

    // Sizes
    void setContentSize(const Size& contentSize) override;
    virtual void ignoreContentAdaptWithSize(bool ignore);
    bool isIgnoreContentAdaptWithSize() const { return _ignoreSize; }
    const Size& getCustomSize() const { return _customSize; }
    virtual Size getVirtualRendererSize() const;
    virtual Node* getVirtualRenderer() { return this; }
    void setSizePercent(const Vec2& percent);
    const Vec2& getSizePercent() const { return _sizePercent; }
    void setSizeType(SizeType type) { _sizeType = type; }
    SizeType getSizeType() const { return _sizeType; }

    // Positions
    void setPosition(const Vec2& pos) override;
    using Node::setPosition;
    void setPositionPercent(const Vec2& percent);
    const Vec2& getPositionPercent() const { return _positionPercent; }
    void setPositionType(PositionType type);
    PositionType getPositionType() const { return _positionType; }
    // The anchor point in world coordinates.
    Vec2 getWorldPosition() const;
    // Re-applies percent size and position against the parent's size.
    virtual void updateSizeAndPosition(const Size& parentSize);

    virtual void setFlippedX(bool flipped);
    virtual void setFlippedY(bool flipped);
    bool isFlippedX() const { return _flippedX; }
    bool isFlippedY() const { return _flippedY; }

    // Layout parameters, one per kind; the last one set is the current.
    void setLayoutParameter(LayoutParameter* parameter);
    LayoutParameter* getLayoutParameter() const;
    LayoutParameter* getLayoutParameter(LayoutParameter::Type type) const;

    // The adaptation ui::Helper::doLayout applies.
    void setLayoutAdapt(const LayoutAdapt& adapt) { _adapt = adapt; }
    const LayoutAdapt& getLayoutAdapt() const { return _adapt; }

    Widget* getWidgetParent();
    // Percent positions and sizes are applied against the parent on entering.
    void onEnter() override;

    // Cloning: createCloneInstance makes an empty widget of the same kind,
    // copyProperties copies the widget's values and then its kind's own
    // (copySpecialProperties), copyClonedWidgetChildren adds clones of the
    // widget children.
    Widget* clone();
    virtual std::string getDescription() const { return "Widget"; }

    static const int RENDERER_Z = -1;

protected:
    Widget();
    ~Widget() override;

    virtual Widget* createCloneInstance();
    virtual void copySpecialProperties(Widget* model);
    virtual void copyClonedWidgetChildren(Widget* model);
    void copyProperties(Widget* model);

    virtual void onSizeChanged();
    virtual void initRenderer() {}
    virtual void onPressStateChangedToNormal() {}
    virtual void onPressStateChangedToPressed() {}
    virtual void onPressStateChangedToDisabled() {}
    virtual void adaptRenderers() {}
    // Sets the content size after a renderer changed: the renderer's size
    // when adapting to it, else the custom size.
    void updateContentSizeWithTextureSize(const Size& size);

    void pushDownEvent();
    void moveEvent();
    virtual void releaseUpEvent();
    virtual void cancelUpEvent();
    bool isAncestorsEnabled() const;
    bool isAncestorsVisible() const;
    void installTouchListener();

    bool _enabled = true;
    bool _bright = true;
    bool _touchEnabled = false;
    bool _highlight = false;
    bool _affectByClipping = false;
    bool _ignoreSize = false;
    bool _propagateTouchEvents = true;
    bool _swallowTouches = true;
    bool _hitted = false;
    bool _flippedX = false, _flippedY = false;
    BrightStyle _brightStyle = BrightStyle::NONE;
    SizeType _sizeType = SizeType::ABSOLUTE;
    PositionType _positionType = PositionType::ABSOLUTE;
    Vec2 _sizePercent, _positionPercent;
    Size _customSize;
    Vec2 _touchBeganPosition, _touchMovePosition, _touchEndPosition;
    EventListenerTouchOneByOne* _touchListener = nullptr;
    ccWidgetTouchCallback _touchEventCallback;
    ccWidgetClickCallback _clickEventListener;
    std::map<LayoutParameter::Type, LayoutParameter*> _layoutParameters;
    LayoutParameter::Type _layoutParameterType = LayoutParameter::Type::NONE;
    LayoutAdapt _adapt;
};

} // namespace ui
NS_CC_END

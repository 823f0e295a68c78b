#include "ui/UIWidget.h"
#include "ui/UILayout.h"

NS_CC_BEGIN

// ProtectedNode

ProtectedNode::~ProtectedNode()
{
    for (Node* child : _protectedChildren)
        child->setParent(nullptr);
}

void ProtectedNode::addProtectedChild(Node* child)
{
    if (child)
        addProtectedChild(child, child->getLocalZOrder(), child->getTag());
}

void ProtectedNode::addProtectedChild(Node* child, int localZOrder)
{
    if (child)
        addProtectedChild(child, localZOrder, child->getTag());
}

void ProtectedNode::addProtectedChild(Node* child, int localZOrder, int tag)
{
    if (!child || child->getParent() || child == this)
        return;
    child->setLocalZOrder(localZOrder); // no parent yet: only stores it
    child->setTag(tag);
    ssize_t pos = _protectedChildren.size();
    while (pos > 0 && _protectedChildren.at(pos - 1)->getLocalZOrder() > localZOrder)
        --pos;
    _protectedChildren.insert(pos, child);
    child->setParent(this);
    if (_cascadeColorEnabled)
        child->updateDisplayedColor(_displayedColor);
    if (_cascadeOpacityEnabled)
        child->updateDisplayedOpacity(_displayedOpacity);
    if (_running) {
        child->onEnter();
        if (_isTransitionFinished)
            child->onEnterTransitionDidFinish();
    }
}

Node* ProtectedNode::getChildByNameDeep(const std::string& name) const
{
    if (Node* found = Node::getChildByNameDeep(name))
        return found;
    if (name.empty())
        return nullptr;
    for (Node* child : _protectedChildren) {
        if (child->getName() == name)
            return child;
        if (Node* found = child->getChildByNameDeep(name))
            return found;
    }
    return nullptr;
}

Node* ProtectedNode::getProtectedChildByTag(int tag)
{
    for (Node* child : _protectedChildren)
        if (child->getTag() == tag)
            return child;
    return nullptr;
}

void ProtectedNode::removeProtectedChild(Node* child, bool cleanup)
{
    if (!child || _protectedChildren.getIndex(child) < 0)
        return;
    child->retain();
    if (_running) {
        child->onExitTransitionDidStart();
        child->onExit();
    }
    if (cleanup)
        child->cleanup();
    child->setParent(nullptr);
    ssize_t index = _protectedChildren.getIndex(child);
    if (index >= 0)
        _protectedChildren.erase(index);
    child->release();
}

void ProtectedNode::removeProtectedChildByTag(int tag, bool cleanup)
{
    removeProtectedChild(getProtectedChildByTag(tag), cleanup);
}

void ProtectedNode::removeAllProtectedChildren()
{
    removeAllProtectedChildrenWithCleanup(true);
}

void ProtectedNode::removeAllProtectedChildrenWithCleanup(bool cleanup)
{
    Vector<Node*> copy = _protectedChildren;
    for (Node* child : copy)
        removeProtectedChild(child, cleanup);
}

void ProtectedNode::reorderProtectedChild(Node* child, int localZOrder)
{
    ssize_t index = _protectedChildren.getIndex(child);
    if (index < 0)
        return;
    child->retain();
    _protectedChildren.erase(index);
    child->setParent(nullptr);
    child->setLocalZOrder(localZOrder);
    child->setParent(this);
    ssize_t pos = _protectedChildren.size();
    while (pos > 0 && _protectedChildren.at(pos - 1)->getLocalZOrder() > localZOrder)
        --pos;
    _protectedChildren.insert(pos, child);
    child->release();
}

void ProtectedNode::reorderChild(Node* child, int localZOrder)
{
    if (_protectedChildren.getIndex(child) >= 0)
        reorderProtectedChild(child, localZOrder);
    else
        Node::reorderChild(child, localZOrder);
}

void ProtectedNode::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!_visible)
        return;
    retain();
    Mat4 transform = parentTransform * getNodeToParentTransform();
    visitMerged(renderer, transform, parentFlags);
    release();
}

void ProtectedNode::visitMerged(Renderer* renderer, const Mat4& transform, uint32_t parentFlags)
{
    onBeforeVisit();
    // Copies: a visit may change the lists. Both are sorted by z-order;
    // they are merged, a protected child first on equal z, and the node
    // itself drawn before the first one of z 0 or more.
    Vector<Node*> prot = _protectedChildren;
    Vector<Node*> kids = _children;
    ssize_t i = 0, j = 0;
    bool drawn = false;
    auto drawSelf = [&] {
        if (drawn)
            return;
        drawn = true;
        if (isVisitableByVisitingCamera())
            draw(renderer, transform, parentFlags);
    };
    while (i < prot.size() || j < kids.size()) {
        const bool takeProtected = j >= kids.size()
            || (i < prot.size() && prot.at(i)->getLocalZOrder() <= kids.at(j)->getLocalZOrder());
        Node* next = takeProtected ? prot.at(i++) : kids.at(j++);
        // A child removed by an earlier one's visit is not drawn.
        if (next->getParent() != this)
            continue;
        if (next->getLocalZOrder() >= 0)
            drawSelf();
        next->visit(renderer, transform, parentFlags);
    }
    drawSelf();
    onAfterVisit();
    // A child removed after it was drawn stays alive until the frame's
    // commands have been rendered (the pool is drained after the render).
    for (const Vector<Node*>* list : {&prot, &kids})
        for (Node* node : *list)
            if (node->getParent() != this && node->getReferenceCount() == 1) {
                node->retain();
                node->autorelease();
            }
}

void ProtectedNode::onEnter()
{
    Node::onEnter();
    Vector<Node*> copy = _protectedChildren;
    for (Node* child : copy)
        child->onEnter();
}

void ProtectedNode::onEnterTransitionDidFinish()
{
    Node::onEnterTransitionDidFinish();
    Vector<Node*> copy = _protectedChildren;
    for (Node* child : copy)
        child->onEnterTransitionDidFinish();
}

void ProtectedNode::onExitTransitionDidStart()
{
    Vector<Node*> copy = _protectedChildren;
    for (Node* child : copy)
        child->onExitTransitionDidStart();
    Node::onExitTransitionDidStart();
}

void ProtectedNode::onExit()
{
    Node::onExit();
    Vector<Node*> copy = _protectedChildren;
    for (Node* child : copy)
        child->onExit();
}

void ProtectedNode::cleanup()
{
    Node::cleanup();
    Vector<Node*> copy = _protectedChildren;
    for (Node* child : copy)
        child->cleanup();
}

void ProtectedNode::updateDisplayedOpacity(uint8_t parentOpacity)
{
    Node::updateDisplayedOpacity(parentOpacity);
    if (_cascadeOpacityEnabled)
        for (Node* child : _protectedChildren)
            child->updateDisplayedOpacity(_displayedOpacity);
}

void ProtectedNode::updateDisplayedColor(const Color3B& parentColor)
{
    Node::updateDisplayedColor(parentColor);
    if (_cascadeColorEnabled)
        for (Node* child : _protectedChildren)
            child->updateDisplayedColor(_displayedColor);
}

void ProtectedNode::setCascadeOpacityEnabled(bool enabled)
{
    Node::setCascadeOpacityEnabled(enabled);
    for (Node* child : _protectedChildren)
        child->updateDisplayedOpacity(enabled ? _displayedOpacity : 255);
}

void ProtectedNode::setCascadeColorEnabled(bool enabled)
{
    Node::setCascadeColorEnabled(enabled);
    for (Node* child : _protectedChildren)
        child->updateDisplayedColor(enabled ? _displayedColor : Color3B::WHITE);
}

void ProtectedNode::setCameraMask(unsigned short flag, bool applyChildren)
{
    Node::setCameraMask(flag, applyChildren);
    if (applyChildren)
        for (Node* child : _protectedChildren)
            child->setCameraMask(flag, true);
}

namespace ui {

const Margin Margin::ZERO;

// Layout parameters

LayoutParameter* LayoutParameter::create()
{
    auto* p = new LayoutParameter();
    p->autorelease();
    return p;
}

LayoutParameter* LayoutParameter::clone()
{
    LayoutParameter* p = createCloneInstance();
    p->copyProperties(this);
    return p;
}

LayoutParameter* LayoutParameter::createCloneInstance()
{
    return LayoutParameter::create();
}

void LayoutParameter::copyProperties(LayoutParameter* model)
{
    _margin = model->_margin;
}

LinearLayoutParameter* LinearLayoutParameter::create()
{
    auto* p = new LinearLayoutParameter();
    p->autorelease();
    return p;
}

LayoutParameter* LinearLayoutParameter::createCloneInstance()
{
    return LinearLayoutParameter::create();
}

void LinearLayoutParameter::copyProperties(LayoutParameter* model)
{
    LayoutParameter::copyProperties(model);
    if (auto* m = dynamic_cast<LinearLayoutParameter*>(model))
        _linearGravity = m->_linearGravity;
}

RelativeLayoutParameter* RelativeLayoutParameter::create()
{
    auto* p = new RelativeLayoutParameter();
    p->autorelease();
    return p;
}

LayoutParameter* RelativeLayoutParameter::createCloneInstance()
{
    return RelativeLayoutParameter::create();
}

void RelativeLayoutParameter::copyProperties(LayoutParameter* model)
{
    LayoutParameter::copyProperties(model);
    if (auto* m = dynamic_cast<RelativeLayoutParameter*>(model)) {
        _relativeAlign = m->_relativeAlign;
        _relativeLayoutName = m->_relativeLayoutName;
    }
}

// Widget

Widget::Widget() = default;

Widget::~Widget()
{
    if (_touchListener) {
        _eventDispatcher->removeEventListener(_touchListener);
        CC_SAFE_RELEASE_NULL(_touchListener);
    }
    for (auto& kv : _layoutParameters)
        kv.second->release();
}

bool Widget::init()
{
    if (!ProtectedNode::init())
        return false;
    initRenderer();
    setBright(true);
    ignoreContentAdaptWithSize(_ignoreSize);
    setAnchorPoint(Vec2(0.5f, 0.5f));
    setCascadeColorEnabled(true);
    setCascadeOpacityEnabled(true);
    return true;
}

void Widget::setEnabled(bool enabled)
{
    _enabled = enabled;
    setBright(enabled);
}

void Widget::setBright(bool bright)
{
    _bright = bright;
    if (_bright) {
        _brightStyle = BrightStyle::NONE;
        setBrightStyle(BrightStyle::NORMAL);
    } else {
        onPressStateChangedToDisabled();
    }
}

void Widget::setBrightStyle(BrightStyle style)
{
    if (_brightStyle == style)
        return;
    _brightStyle = style;
    if (style == BrightStyle::NORMAL)
        onPressStateChangedToNormal();
    else if (style == BrightStyle::HIGHLIGHT)
        onPressStateChangedToPressed();
}

void Widget::setHighlighted(bool highlight)
{
    if (highlight == _highlight)
        return;
    _highlight = highlight;
    if (_bright)
        setBrightStyle(_highlight ? BrightStyle::HIGHLIGHT : BrightStyle::NORMAL);
    else
        onPressStateChangedToDisabled();
}

// Touch

void Widget::installTouchListener()
{
    _touchListener = EventListenerTouchOneByOne::create();
    _touchListener->retain();
    _touchListener->setSwallowTouches(_swallowTouches);
    _touchListener->onTouchBegan = CC_CALLBACK_2(Widget::onTouchBegan, this);
    _touchListener->onTouchMoved = CC_CALLBACK_2(Widget::onTouchMoved, this);
    _touchListener->onTouchEnded = CC_CALLBACK_2(Widget::onTouchEnded, this);
    _touchListener->onTouchCancelled = CC_CALLBACK_2(Widget::onTouchCancelled, this);
    _eventDispatcher->addEventListenerWithSceneGraphPriority(_touchListener, this);
}

void Widget::setTouchEnabled(bool enabled)
{
    if (enabled == _touchEnabled)
        return;
    _touchEnabled = enabled;
    if (_touchEnabled) {
        installTouchListener();
    } else if (_touchListener) {
        _eventDispatcher->removeEventListener(_touchListener);
        CC_SAFE_RELEASE_NULL(_touchListener);
    }
}

void Widget::setSwallowTouches(bool swallow)
{
    _swallowTouches = swallow;
    if (_touchListener)
        _touchListener->setSwallowTouches(swallow);
}

bool Widget::isAncestorsEnabled() const
{
    for (const Node* n = getParent(); n; n = n->getParent()) {
        auto* w = dynamic_cast<const Widget*>(n);
        if (w && !w->isEnabled())
            return false;
    }
    return true;
}

bool Widget::isAncestorsVisible() const
{
    for (const Node* n = this; n; n = n->getParent())
        if (!n->isVisible())
            return false;
    return true;
}

bool Widget::hitTest(const Vec2& worldPoint) const
{
    Vec2 p = convertToNodeSpace(worldPoint);
    float w = _contentSize.width * _touchScaleX;
    float h = _contentSize.height * _touchScaleY;
    Rect r((_contentSize.width - w) / 2, (_contentSize.height - h) / 2, w, h);
    return r.containsPoint(p);
}

bool Widget::isClippingParentContainsPoint(const Vec2& worldPoint) const
{
    for (const Node* n = getParent(); n; n = n->getParent()) {
        auto* layout = dynamic_cast<const Layout*>(n);
        if (!layout)
            continue;
        if (layout->isClippingEnabled() || layout->isInterceptTouchRegion()) {
            Vec2 p = layout->convertToNodeSpace(worldPoint);
            const Size& s = layout->getContentSize();
            if (!Rect(0, 0, s.width, s.height).containsPoint(p))
                return false;
        }
    }
    return true;
}

bool Widget::onTouchBegan(Touch* touch, Event* unusedEvent)
{
    _hitted = false;
    if (isVisible() && isEnabled() && isAncestorsEnabled() && isAncestorsVisible()) {
        _touchBeganPosition = touch->getLocation();
        if (hitTest(_touchBeganPosition) && isClippingParentContainsPoint(_touchBeganPosition))
            _hitted = true;
    }
    if (!_hitted)
        return false;
    setHighlighted(true);
    retain();
    if (_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::BEGAN, this, touch);
    pushDownEvent();
    release();
    return true;
}

void Widget::onTouchMoved(Touch* touch, Event* unusedEvent)
{
    _touchMovePosition = touch->getLocation();
    setHighlighted(hitTest(_touchMovePosition));
    retain();
    if (_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::MOVED, this, touch);
    moveEvent();
    release();
}

void Widget::onTouchEnded(Touch* touch, Event* unusedEvent)
{
    _touchEndPosition = touch->getLocation();
    retain();
    if (_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::ENDED, this, touch);
    bool highlight = _highlight;
    setHighlighted(false);
    if (highlight)
        releaseUpEvent();
    else
        cancelUpEvent();
    release();
}

void Widget::onTouchCancelled(Touch* touch, Event* unusedEvent)
{
    retain();
    if (_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::CANCELED, this, touch);
    setHighlighted(false);
    cancelUpEvent();
    release();
}

void Widget::onEnter()
{
    if (Node* parent = getParent())
        if (_positionType == PositionType::PERCENT || _sizeType == SizeType::PERCENT)
            updateSizeAndPosition(parent->getContentSize());
    ProtectedNode::onEnter();
}

Widget* Widget::getWidgetParent()
{
    return dynamic_cast<Widget*>(getParent());
}

void Widget::propagateTouchEvent(TouchEventType event, Widget* sender, Touch* touch)
{
    if (Widget* parent = getWidgetParent())
        parent->interceptTouchEvent(event, sender, touch);
}

void Widget::interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch)
{
    propagateTouchEvent(event, sender, touch);
}

void Widget::pushDownEvent()
{
    if (_touchEventCallback)
        _touchEventCallback(this, TouchEventType::BEGAN);
}

void Widget::moveEvent()
{
    if (_touchEventCallback)
        _touchEventCallback(this, TouchEventType::MOVED);
}

void Widget::releaseUpEvent()
{
    retain();
    if (_touchEventCallback)
        _touchEventCallback(this, TouchEventType::ENDED);
    if (_clickEventListener)
        _clickEventListener(this);
    release();
}

void Widget::cancelUpEvent()
{
    if (_touchEventCallback)
        _touchEventCallback(this, TouchEventType::CANCELED);
}

// Sizes and positions

void Widget::setContentSize(const Size& contentSize)
{
    _customSize = contentSize;
    if (_ignoreSize)
        ProtectedNode::setContentSize(getVirtualRendererSize());
    else
        ProtectedNode::setContentSize(contentSize);
    if (Node* parent = getParent()) {
        const Size& ps = parent->getContentSize();
        _sizePercent.x = ps.width > 0 ? _customSize.width / ps.width : 0;
        _sizePercent.y = ps.height > 0 ? _customSize.height / ps.height : 0;
    }
    onSizeChanged();
}

void Widget::ignoreContentAdaptWithSize(bool ignore)
{
    _ignoreSize = ignore;
    if (_ignoreSize)
        ProtectedNode::setContentSize(getVirtualRendererSize());
    else
        ProtectedNode::setContentSize(_customSize);
    onSizeChanged();
}

Size Widget::getVirtualRendererSize() const
{
    return _contentSize;
}

void Widget::updateContentSizeWithTextureSize(const Size& size)
{
    if (_ignoreSize)
        ProtectedNode::setContentSize(size);
    else
        ProtectedNode::setContentSize(_customSize);
    onSizeChanged();
}

void Widget::onSizeChanged()
{
    adaptRenderers();
    for (Node* child : _children)
        if (auto* w = dynamic_cast<Widget*>(child))
            w->updateSizeAndPosition(_contentSize);
}

void Widget::setSizePercent(const Vec2& percent)
{
    _sizePercent = percent;
    if (Node* parent = getParent())
        updateSizeAndPosition(parent->getContentSize());
}

void Widget::setPosition(const Vec2& pos)
{
    if (Node* parent = getParent()) {
        const Size& ps = parent->getContentSize();
        if (ps.width > 0 && ps.height > 0)
            _positionPercent = Vec2(pos.x / ps.width, pos.y / ps.height);
        else
            _positionPercent = Vec2::ZERO;
    }
    ProtectedNode::setPosition(pos);
}

void Widget::setPositionPercent(const Vec2& percent)
{
    _positionPercent = percent;
    if (Node* parent = getParent()) {
        const Size& ps = parent->getContentSize();
        ProtectedNode::setPosition(Vec2(ps.width * percent.x, ps.height * percent.y));
    }
}

void Widget::setPositionType(PositionType type)
{
    _positionType = type;
    if (type == PositionType::PERCENT)
        setPositionPercent(_positionPercent);
}

void Widget::updateSizeAndPosition(const Size& parentSize)
{
    if (_sizeType == SizeType::PERCENT) {
        Size s(parentSize.width * _sizePercent.x, parentSize.height * _sizePercent.y);
        _customSize = s;
        ProtectedNode::setContentSize(_ignoreSize ? getVirtualRendererSize() : s);
        onSizeChanged();
    }
    if (_positionType == PositionType::PERCENT)
        ProtectedNode::setPosition(Vec2(parentSize.width * _positionPercent.x, parentSize.height * _positionPercent.y));
    else if (parentSize.width > 0 && parentSize.height > 0)
        _positionPercent = Vec2(_position.x / parentSize.width, _position.y / parentSize.height);
}

Vec2 Widget::getWorldPosition() const
{
    return convertToWorldSpace(Vec2(_anchorPoint.x * _contentSize.width, _anchorPoint.y * _contentSize.height));
}

void Widget::setFlippedX(bool flipped)
{
    _flippedX = flipped;
    adaptRenderers();
}

void Widget::setFlippedY(bool flipped)
{
    _flippedY = flipped;
    adaptRenderers();
}

// Layout parameters

void Widget::setLayoutParameter(LayoutParameter* parameter)
{
    if (!parameter)
        return;
    parameter->retain();
    auto it = _layoutParameters.find(parameter->getLayoutType());
    if (it != _layoutParameters.end()) {
        it->second->release();
        it->second = parameter;
    } else {
        _layoutParameters[parameter->getLayoutType()] = parameter;
    }
    _layoutParameterType = parameter->getLayoutType();
    if (auto* layout = dynamic_cast<Layout*>(getParent()))
        layout->requestDoLayout();
}

LayoutParameter* Widget::getLayoutParameter() const
{
    return getLayoutParameter(_layoutParameterType);
}

LayoutParameter* Widget::getLayoutParameter(LayoutParameter::Type type) const
{
    auto it = _layoutParameters.find(type);
    return it == _layoutParameters.end() ? nullptr : it->second;
}

// Cloning

Widget* Widget::clone()
{
    Widget* cloned = createCloneInstance();
    if (!cloned)
        return nullptr;
    cloned->copyProperties(this);
    cloned->copyClonedWidgetChildren(this);
    return cloned;
}

Widget* Widget::createCloneInstance()
{
    return Widget::create();
}

void Widget::copyClonedWidgetChildren(Widget* model)
{
    for (Node* child : model->getChildren())
        if (auto* w = dynamic_cast<Widget*>(child))
            if (Widget* c = w->clone())
                addChild(c, c->getLocalZOrder(), c->getTag());
}

void Widget::copySpecialProperties(Widget* model) {}

void Widget::copyProperties(Widget* model)
{
    setEnabled(model->isEnabled());
    setVisible(model->isVisible());
    setBright(model->isBright());
    setTouchEnabled(model->isTouchEnabled());
    setSwallowTouches(model->isSwallowTouches());
    _propagateTouchEvents = model->_propagateTouchEvents;
    setLocalZOrder(model->getLocalZOrder());
    setTag(model->getTag());
    setName(model->getName());
    setUserString(model->getUserString());
    _ignoreSize = model->_ignoreSize;
    _customSize = model->_customSize;
    _sizeType = model->_sizeType;
    _sizePercent = model->_sizePercent;
    _positionType = model->_positionType;
    _positionPercent = model->_positionPercent;
    _adapt = model->_adapt;
    copySpecialProperties(model);
    ProtectedNode::setContentSize(model->getContentSize());
    onSizeChanged();
    setAnchorPoint(model->getAnchorPoint());
    ProtectedNode::setPosition(model->getPosition());
    setScaleX(model->getScaleX());
    setScaleY(model->getScaleY());
    setRotation(model->getRotation());
    setColor(model->getColor());
    setOpacity(model->getOpacity());
    setCascadeColorEnabled(model->isCascadeColorEnabled());
    setCascadeOpacityEnabled(model->isCascadeOpacityEnabled());
    setTouchScaled(model->getTouchScaleX(), model->getTouchScaleY());
    setFlippedX(model->isFlippedX());
    setFlippedY(model->isFlippedY());
    _touchEventCallback = model->_touchEventCallback;
    _clickEventListener = model->_clickEventListener;
    for (auto& kv : model->_layoutParameters)
        setLayoutParameter(kv.second->clone());
    _layoutParameterType = model->_layoutParameterType;
}

} // namespace ui
NS_CC_END

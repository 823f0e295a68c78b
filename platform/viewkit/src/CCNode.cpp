#include "CCNode.h"
#include <algorithm>
#include "CCAction.h"
#include "CCCamera.h"
#include "CCConsole.h"
#include "CCGLProgram.h"
#include "CCRenderer.h"
#include "CCDirector.h"
#include "CCScene.h"
#include "CCScheduler.h"

NS_CC_BEGIN

Node::Node()
{
    Director* director = Director::getInstance();
    _scheduler = director->getScheduler();
    CC_SAFE_RETAIN(_scheduler);
    _actionManager = director->getActionManager();
    CC_SAFE_RETAIN(_actionManager);
    _eventDispatcher = director->getEventDispatcher();
    CC_SAFE_RETAIN(_eventDispatcher);
}

Node::~Node()
{
    CC_SAFE_RELEASE_NULL(_userObject);
    CC_SAFE_RELEASE_NULL(_glProgramState);
    if (_actionManager) {
        _actionManager->removeAllActionsFromTarget(this);
        _actionManager->release();
    }
    if (_eventDispatcher) {
        _eventDispatcher->removeEventListenersForTarget(this);
        _eventDispatcher->release();
    }
    CC_SAFE_RELEASE_NULL(_keyboardListener);
    Director::unregisterReturnKeyNode(this);
    for (Node* child : _children)
        child->_parent = nullptr;
    _children.clear();
    if (_scheduler) {
        // Nothing may call back into a node that is gone.
        _scheduler->unscheduleAllForTarget(this);
        _scheduler->removeFunctionInCocosThread(this);
        _scheduler->release();
    }
}

bool Node::init()
{
    return true;
}

void Node::addChild(Node* child)
{
    if (child)
        addChild(child, child->_localZOrder, child->_name);
}

void Node::addChild(Node* child, int localZOrder)
{
    if (child)
        addChild(child, localZOrder, child->_name);
}

namespace {
bool canAdopt(Node* parent, Node* child)
{
    if (!child) {
        log("Node::addChild: null child");
        return false;
    }
    if (child->getParent()) {
        log("Node::addChild: the child already has a parent");
        return false;
    }
    for (Node* n = parent; n; n = n->getParent()) {
        if (n == child) {
            log("Node::addChild: a node cannot be added below itself");
            return false;
        }
    }
    return true;
}
}

void Node::insertChild(Node* child, int z)
{
    child->_localZOrder = z;
    ssize_t pos = _children.size();
    while (pos > 0 && _children.at(pos - 1)->_localZOrder > z)
        --pos;
    _children.insert(pos, child);
}

void Node::adoptChild(Node* child, int localZOrder)
{
    insertChild(child, localZOrder);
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

void Node::addChild(Node* child, int localZOrder, int tag)
{
    if (!canAdopt(this, child))
        return;
    child->_tag = tag;
    adoptChild(child, localZOrder);
}

void Node::addChild(Node* child, int localZOrder, const std::string& name)
{
    if (!canAdopt(this, child))
        return;
    child->_name = name;
    adoptChild(child, localZOrder);
}

void Node::detachChild(Node* child, ssize_t index, bool doCleanup)
{
    child->retain(); // alive until it is fully out
    if (_running) {
        child->onExitTransitionDidStart();
        child->onExit();
    }
    if (doCleanup)
        child->cleanup();
    child->setParent(nullptr);
    index = _children.getIndex(child); // callbacks may have moved it
    if (index >= 0)
        _children.erase(index);
    child->release();
}

void Node::removeChild(Node* child, bool cleanup)
{
    if (!child)
        return;
    ssize_t index = _children.getIndex(child);
    if (index >= 0)
        detachChild(child, index, cleanup);
}

void Node::removeChildByTag(int tag, bool cleanup)
{
    removeChild(getChildByTag(tag), cleanup);
}

void Node::removeChildByName(const std::string& name, bool cleanup)
{
    removeChild(getChildByName(name), cleanup);
}

void Node::removeFromParentAndCleanup(bool cleanup)
{
    if (_parent)
        _parent->removeChild(this, cleanup);
}

void Node::removeAllChildrenWithCleanup(bool cleanup)
{
    Vector<Node*> children = _children;
    for (Node* child : children) {
        if (_running) {
            child->onExitTransitionDidStart();
            child->onExit();
        }
        if (cleanup)
            child->cleanup();
        child->setParent(nullptr);
    }
    _children.clear();
}

void Node::reorderChild(Node* child, int localZOrder)
{
    ssize_t index = _children.getIndex(child);
    if (index < 0)
        return;
    child->retain();
    _children.erase(index);
    insertChild(child, localZOrder);
    child->release();
}

void Node::setLocalZOrder(int localZOrder)
{
    if (_parent)
        _parent->reorderChild(this, localZOrder); // goes last among equals
    else
        _localZOrder = localZOrder;
}

Node* Node::getChildByTag(int tag) const
{
    for (Node* child : _children)
        if (child->_tag == tag)
            return child;
    return nullptr;
}

Node* Node::getChildByName(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    for (Node* child : _children)
        if (child->_name == name)
            return child;
    return nullptr;
}

Node* Node::getChildByNameDeep(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    for (Node* child : _children) {
        if (child->getName() == name)
            return child;
        if (Node* found = child->getChildByNameDeep(name))
            return found;
    }
    return nullptr;
}

Scene* Node::getScene() const
{
    const Node* root = this;
    while (root->_parent)
        root = root->_parent;
    return dynamic_cast<Scene*>(const_cast<Node*>(root));
}

Node* Node::getChildByTagDeep(int tag) const
{
    for (Node* child : _children) {
        if (child->getTag() == tag)
            return child;
        if (Node* found = child->getChildByTagDeep(tag))
            return found;
    }
    return nullptr;
}

void Node::setUserObject(Ref* userObject)
{
    CC_SAFE_RETAIN(userObject);
    CC_SAFE_RELEASE(_userObject);
    _userObject = userObject;
}

void Node::onEnter()
{
    _isTransitionFinished = false;
    Vector<Node*> children = _children;
    for (Node* child : children)
        child->onEnter();
    resume();
    _running = true;
}

void Node::onEnterTransitionDidFinish()
{
    _isTransitionFinished = true;
    Vector<Node*> children = _children;
    for (Node* child : children)
        child->onEnterTransitionDidFinish();
}

void Node::onExitTransitionDidStart()
{
    Vector<Node*> children = _children;
    for (Node* child : children)
        child->onExitTransitionDidStart();
}

void Node::onExit()
{
    pause();
    _running = false;
    Vector<Node*> children = _children;
    for (Node* child : children)
        child->onExit();
}

void Node::cleanup()
{
    stopAllActions();
    unscheduleAllCallbacks();
    if (_cleanupCallback) {
        auto callback = _cleanupCallback;
        callback();
    }
    Vector<Node*> children = _children;
    for (Node* child : children)
        child->cleanup();
}

void Node::setScheduler(Scheduler* scheduler)
{
    if (scheduler == _scheduler)
        return;
    if (_scheduler)
        _scheduler->unscheduleAllForTarget(this);
    CC_SAFE_RETAIN(scheduler);
    CC_SAFE_RELEASE(_scheduler);
    _scheduler = scheduler;
}

void Node::scheduleUpdateWithPriority(int priority)
{
    if (_scheduler)
        _scheduler->scheduleUpdate(this, priority, !_running);
}

void Node::unscheduleUpdate()
{
    if (_scheduler)
        _scheduler->unscheduleUpdate(this);
}

void Node::schedule(const std::function<void(float)>& callback, const std::string& key)
{
    schedule(callback, 0.0f, CC_REPEAT_FOREVER, 0.0f, key);
}

void Node::schedule(const std::function<void(float)>& callback, float interval, const std::string& key)
{
    schedule(callback, interval, CC_REPEAT_FOREVER, 0.0f, key);
}

void Node::schedule(const std::function<void(float)>& callback, float interval, unsigned int repeat, float delay,
    const std::string& key)
{
    if (_scheduler)
        _scheduler->schedule(callback, this, interval, repeat, delay, !_running, key);
}

void Node::scheduleOnce(const std::function<void(float)>& callback, float delay, const std::string& key)
{
    schedule(callback, 0.0f, 0, delay, key);
}

void Node::unschedule(const std::string& key)
{
    if (_scheduler)
        _scheduler->unschedule(key, this);
}

void Node::unscheduleAllCallbacks()
{
    if (_scheduler)
        _scheduler->unscheduleAllForTarget(this);
}

bool Node::isScheduled(const std::string& key) const
{
    return _scheduler && _scheduler->isScheduled(key, this);
}

void Node::pause()
{
    if (_scheduler)
        _scheduler->pauseTarget(this);
    if (_actionManager)
        _actionManager->pauseTarget(this);
}

void Node::resume()
{
    if (_scheduler)
        _scheduler->resumeTarget(this);
    if (_actionManager)
        _actionManager->resumeTarget(this);
}

// Transforms

Mat4 Node::getNodeToParentTransform() const
{
    float x = _position.x, y = _position.y;
    if (_ignoreAnchorPointForPosition) {
        x += _anchorPointInPoints.x;
        y += _anchorPointInPoints.y;
    }
    Mat4 t;
    Mat4::createTranslation(x, y, _positionZ, &t);
    if (_rotation != 0)
        t.rotateZ(MATH_DEG_TO_RAD(-_rotation));
    if (_rotationY != 0)
        t.rotateY(MATH_DEG_TO_RAD(_rotationY));
    if (_rotationX != 0)
        t.rotateX(MATH_DEG_TO_RAD(_rotationX));
    if (_scaleX != 1 || _scaleY != 1 || _scaleZ != 1)
        t.scale(_scaleX, _scaleY, _scaleZ);
    if (_anchorPointInPoints.x != 0 || _anchorPointInPoints.y != 0)
        t.translate(-_anchorPointInPoints.x, -_anchorPointInPoints.y, 0);
    if (_useAdditionalTransform)
        t = t * _additionalTransform;
    return t;
}

void Node::setAdditionalTransform(const Mat4* additional)
{
    _useAdditionalTransform = additional != nullptr;
    _additionalTransform = additional ? *additional : Mat4::IDENTITY;
}

Mat4 Node::getNodeToWorldTransform() const
{
    Mat4 t = getNodeToParentTransform();
    for (const Node* p = _parent; p; p = p->getParent())
        t = p->getNodeToParentTransform() * t;
    return t;
}

Mat4 Node::getWorldToNodeTransform() const
{
    return getNodeToWorldTransform().getInversed();
}

Vec2 Node::convertToNodeSpace(const Vec2& worldPoint) const
{
    Vec3 p(worldPoint.x, worldPoint.y, 0);
    getWorldToNodeTransform().transformPoint(&p);
    return Vec2(p.x, p.y);
}

Vec2 Node::convertToWorldSpace(const Vec2& nodePoint) const
{
    Vec3 p(nodePoint.x, nodePoint.y, 0);
    getNodeToWorldTransform().transformPoint(&p);
    return Vec2(p.x, p.y);
}

Vec2 Node::convertToNodeSpaceAR(const Vec2& worldPoint) const
{
    return convertToNodeSpace(worldPoint) - _anchorPointInPoints;
}

Vec2 Node::convertToWorldSpaceAR(const Vec2& nodePoint) const
{
    return convertToWorldSpace(nodePoint + _anchorPointInPoints);
}

Vec2 Node::convertTouchToNodeSpace(Touch* touch) const
{
    return touch ? convertToNodeSpace(touch->getLocation()) : Vec2();
}

Rect Node::getBoundingBox() const
{
    return RectApplyTransform(Rect(0, 0, _contentSize.width, _contentSize.height), getNodeToParentTransform());
}

// Drawing

void Node::visit()
{
    visit(Director::getInstance()->getRenderer(), Mat4::IDENTITY, 0);
}

void Node::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!_visible)
        return;
    retain(); // callbacks below may remove the node
    Mat4 transform = parentTransform * getNodeToParentTransform();
    onBeforeVisit();
    ssize_t i = 0;
    for (; i < _children.size(); ++i) {
        Node* child = _children.at(i);
        if (child->_localZOrder >= 0)
            break;
        child->visit(renderer, transform, parentFlags);
    }
    if (isVisitableByVisitingCamera())
        draw(renderer, transform, parentFlags);
    for (; i < _children.size(); ++i)
        _children.at(i)->visit(renderer, transform, parentFlags);
    onAfterVisit();
    release();
}

void Node::setGLProgram(GLProgram* program)
{
    if (!program) {
        CC_SAFE_RELEASE_NULL(_glProgramState);
        return;
    }
    if (_glProgramState && _glProgramState->getGLProgram() == program)
        return;
    setGLProgramState(GLProgramState::getOrCreateWithGLProgram(program));
}

GLProgram* Node::getGLProgram() const
{
    return _glProgramState ? _glProgramState->getGLProgram() : nullptr;
}

void Node::setGLProgramState(GLProgramState* state)
{
    CC_SAFE_RETAIN(state);
    CC_SAFE_RELEASE(_glProgramState);
    _glProgramState = state;
}

// Colour

void Node::setColor(const Color3B& color)
{
    _realColor = color;
    Color3B parentColor = (_parent && _parent->isCascadeColorEnabled()) ? _parent->getDisplayedColor() : Color3B::WHITE;
    updateDisplayedColor(parentColor);
}

void Node::updateDisplayedColor(const Color3B& parentColor)
{
    _displayedColor.r = uint8_t(_realColor.r * parentColor.r / 255);
    _displayedColor.g = uint8_t(_realColor.g * parentColor.g / 255);
    _displayedColor.b = uint8_t(_realColor.b * parentColor.b / 255);
    if (_cascadeColorEnabled)
        for (Node* child : _children)
            child->updateDisplayedColor(_displayedColor);
}

void Node::setOpacity(uint8_t opacity)
{
    _realOpacity = opacity;
    uint8_t parentOpacity = (_parent && _parent->isCascadeOpacityEnabled()) ? _parent->getDisplayedOpacity() : 255;
    updateDisplayedOpacity(parentOpacity);
}

void Node::updateDisplayedOpacity(uint8_t parentOpacity)
{
    _displayedOpacity = uint8_t(_realOpacity * parentOpacity / 255);
    if (_cascadeOpacityEnabled)
        for (Node* child : _children)
            child->updateDisplayedOpacity(_displayedOpacity);
}

void Node::setCascadeColorEnabled(bool enabled)
{
    _cascadeColorEnabled = enabled;
    for (Node* child : _children)
        child->updateDisplayedColor(enabled ? _displayedColor : Color3B::WHITE);
}

void Node::setCascadeOpacityEnabled(bool enabled)
{
    _cascadeOpacityEnabled = enabled;
    for (Node* child : _children)
        child->updateDisplayedOpacity(enabled ? _displayedOpacity : 255);
}

// Cameras

void Node::setCameraMask(unsigned short flag, bool applyChildren)
{
    _cameraFlags.assign(1, flag);
    if (applyChildren)
        for (Node* child : _children)
            child->setCameraMask(flag, true);
}

void Node::removeCameraMask(unsigned short flag, bool applyChildren)
{
    _cameraFlags.erase(std::remove(_cameraFlags.begin(), _cameraFlags.end(), flag), _cameraFlags.end());
    if (applyChildren)
        for (Node* child : _children)
            child->removeCameraMask(flag, true);
}

bool Node::hasCameraFlag(unsigned short flag) const
{
    return std::find(_cameraFlags.begin(), _cameraFlags.end(), flag) != _cameraFlags.end();
}

bool Node::isVisitableByVisitingCamera() const
{
    const Camera* camera = Camera::getVisitingCamera();
    return !camera || hasCameraFlag(camera->getCameraFlag());
}

// Actions

Action* Node::runAction(Action* action)
{
    if (action && _actionManager)
        _actionManager->addAction(action, this, !_running);
    return action;
}

void Node::stopAllActions()
{
    if (_actionManager)
        _actionManager->removeAllActionsFromTarget(this);
}

void Node::stopAction(Action* action)
{
    if (_actionManager)
        _actionManager->removeAction(action);
}

void Node::stopActionByTag(int tag)
{
    if (_actionManager)
        _actionManager->removeActionByTag(tag, this);
}

Action* Node::getActionByTag(int tag)
{
    return _actionManager ? _actionManager->getActionByTag(tag, this) : nullptr;
}

ssize_t Node::getNumberOfRunningActions() const
{
    return _actionManager ? _actionManager->getNumberOfRunningActionsInTarget(this) : 0;
}

// Input

void Node::setKeyboardEnabled(bool enabled)
{
    if (enabled == (_keyboardListener != nullptr) || !_eventDispatcher)
        return;
    if (enabled) {
        _keyboardListener = EventListenerKeyboard::create();
        _keyboardListener->retain();
        _keyboardListener->onKeyPressed = [this](EventKeyboard::KeyCode code, Event* e) { onKeyPressed(code, e); };
        _keyboardListener->onKeyReleased = [this](EventKeyboard::KeyCode code, Event* e) { onKeyReleased(code, e); };
        _eventDispatcher->addEventListenerWithSceneGraphPriority(_keyboardListener, this);
    } else {
        _eventDispatcher->removeEventListener(_keyboardListener);
        CC_SAFE_RELEASE_NULL(_keyboardListener);
    }
}

void Node::enableAndroidReturnKey(bool enable)
{
    if (enable)
        Director::registerReturnKeyNode(this);
    else
        Director::unregisterReturnKeyNode(this);
}

NS_CC_END

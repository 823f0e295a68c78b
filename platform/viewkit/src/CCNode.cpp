#include "CCNode.h"
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCScene.h"
#include "CCScheduler.h"

NS_CC_BEGIN

Node::Node()
{
    _scheduler = Director::getInstance()->getScheduler();
    CC_SAFE_RETAIN(_scheduler);
}

Node::~Node()
{
    CC_SAFE_RELEASE_NULL(_userObject);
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
    unscheduleAllCallbacks();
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
}

void Node::resume()
{
    if (_scheduler)
        _scheduler->resumeTarget(this);
}

// Scene

Scene::Scene()
{
    _ignoreAnchorPointForPosition = true;
    _anchorPoint = Vec2(0.5f, 0.5f);
}

Scene::~Scene() = default;

bool Scene::init()
{
    return Node::init();
}

NS_CC_END

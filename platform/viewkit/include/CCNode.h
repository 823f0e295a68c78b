#pragma once
#include <cstdint>
#include <string>
#include "CCGeometry.h"
#include "CCRef.h"
#include "CCScheduler.h"
#include "CCVector.h"

NS_CC_BEGIN

class Scheduler;

// A node of the scene graph. This part holds the tree, the node's values
// (position, anchor, size, scale, rotation, z-orders, visibility), its
// lifecycle and its scheduling; drawing comes on top of it.
//
// Children are kept sorted by local z-order; equal z-orders keep the order in
// which the children were added (or last re-ordered). A node holds one
// reference to each child.
//
// A node's timers and update are paused while it is not running (not inside
// a running scene) and resume when it enters.
class CC_DLL Node : public Ref
{
public:
    static const int INVALID_TAG = -1;

    CREATE_FUNC(Node);
    virtual bool init();

    // Tree
    virtual void addChild(Node* child);
    virtual void addChild(Node* child, int localZOrder);
    virtual void addChild(Node* child, int localZOrder, int tag);
    virtual void addChild(Node* child, int localZOrder, const std::string& name);
    virtual void removeChild(Node* child, bool cleanup = true);
    virtual void removeChildByTag(int tag, bool cleanup = true);
    virtual void removeChildByName(const std::string& name, bool cleanup = true);
    virtual void removeFromParent() { removeFromParentAndCleanup(true); }
    virtual void removeFromParentAndCleanup(bool cleanup);
    virtual void removeAllChildren() { removeAllChildrenWithCleanup(true); }
    virtual void removeAllChildrenWithCleanup(bool cleanup);
    virtual void reorderChild(Node* child, int localZOrder);

    virtual Node* getChildByTag(int tag) const;
    virtual Node* getChildByName(const std::string& name) const;
    // The first descendant with that name or tag, depth first (a child's own
    // subtree is searched before its next sibling).
    virtual Node* getChildByNameDeep(const std::string& name) const;
    virtual Node* getChildByTagDeep(int tag) const;
    template <class T>
    T getChildByName(const std::string& name) const { return dynamic_cast<T>(getChildByName(name)); }
    template <class T>
    T getChildByTag(int tag) const { return dynamic_cast<T>(getChildByTag(tag)); }

    virtual Vector<Node*>& getChildren() { return _children; }
    virtual const Vector<Node*>& getChildren() const { return _children; }
    virtual ssize_t getChildrenCount() const { return _children.size(); }
    virtual Node* getParent() { return _parent; }
    virtual const Node* getParent() const { return _parent; }
    virtual void setParent(Node* parent) { _parent = parent; }

    // Hook for windows that must show their children above the rest of the
    // scene; the plain node has nothing to raise.
    virtual void updateChildrenToHighZOrder() {}

    // Values
    virtual void setLocalZOrder(int localZOrder);
    virtual int getLocalZOrder() const { return _localZOrder; }
    virtual void setGlobalZOrder(float globalZOrder) { _globalZOrder = globalZOrder; }
    virtual float getGlobalZOrder() const { return _globalZOrder; }
    virtual void setVisible(bool visible) { _visible = visible; }
    virtual bool isVisible() const { return _visible; }
    virtual void setPosition(const Vec2& position) { _position = position; }
    virtual void setPosition(float x, float y) { setPosition(Vec2(x, y)); }
    virtual const Vec2& getPosition() const { return _position; }
    virtual void getPosition(float* x, float* y) const { *x = _position.x; *y = _position.y; }
    virtual void setPositionX(float x) { setPosition(Vec2(x, _position.y)); }
    virtual float getPositionX() const { return _position.x; }
    virtual void setPositionY(float y) { setPosition(Vec2(_position.x, y)); }
    virtual float getPositionY() const { return _position.y; }
    virtual void setPositionZ(float z) { _positionZ = z; }
    virtual float getPositionZ() const { return _positionZ; }
    virtual void setAnchorPoint(const Vec2& anchor) { _anchorPoint = anchor; }
    virtual const Vec2& getAnchorPoint() const { return _anchorPoint; }
    virtual void setContentSize(const Size& size) { _contentSize = size; }
    virtual const Size& getContentSize() const { return _contentSize; }
    virtual void setScale(float scale) { _scaleX = _scaleY = _scaleZ = scale; }
    virtual void setScale(float scaleX, float scaleY) { _scaleX = scaleX; _scaleY = scaleY; }
    virtual float getScale() const { return _scaleX; }
    virtual void setScaleX(float s) { _scaleX = s; }
    virtual float getScaleX() const { return _scaleX; }
    virtual void setScaleY(float s) { _scaleY = s; }
    virtual float getScaleY() const { return _scaleY; }
    virtual void setScaleZ(float s) { _scaleZ = s; }
    virtual float getScaleZ() const { return _scaleZ; }
    // Degrees, clockwise.
    virtual void setRotation(float degrees) { _rotation = degrees; }
    virtual float getRotation() const { return _rotation; }
    virtual void setIgnoreAnchorPointForPosition(bool ignore) { _ignoreAnchorPointForPosition = ignore; }
    virtual bool isIgnoreAnchorPointForPosition() const { return _ignoreAnchorPointForPosition; }

    virtual void setTag(int tag) { _tag = tag; }
    virtual int getTag() const { return _tag; }
    virtual void setName(const std::string& name) { _name = name; }
    virtual const std::string& getName() const { return _name; }
    virtual void setUserData(void* userData) { _userData = userData; }
    virtual void* getUserData() { return _userData; }
    virtual const void* getUserData() const { return _userData; }
    // Retained while set.
    virtual void setUserObject(Ref* userObject);
    virtual Ref* getUserObject() { return _userObject; }
    virtual const Ref* getUserObject() const { return _userObject; }
    virtual void setUserString(const std::string& text) { _userString = text; }
    virtual const std::string& getUserString() const { return _userString; }

    // Lifecycle
    virtual bool isRunning() const { return _running; }
    virtual void onEnter();
    virtual void onEnterTransitionDidFinish();
    virtual void onExitTransitionDidStart();
    virtual void onExit();
    // Stops the node's scheduling, then its children's.
    virtual void cleanup();

    // Scheduling (on the director's scheduler unless set otherwise)
    virtual void setScheduler(Scheduler* scheduler);
    virtual Scheduler* getScheduler() { return _scheduler; }
    void scheduleUpdate() { scheduleUpdateWithPriority(0); }
    void scheduleUpdateWithPriority(int priority);
    void unscheduleUpdate();
    virtual void update(float delta) {}
    void schedule(const std::function<void(float)>& callback, const std::string& key);
    void schedule(const std::function<void(float)>& callback, float interval, const std::string& key);
    void schedule(const std::function<void(float)>& callback, float interval, unsigned int repeat, float delay,
        const std::string& key);
    void scheduleOnce(const std::function<void(float)>& callback, float delay, const std::string& key);
    void unschedule(const std::string& key);
    void unscheduleAllCallbacks();
    bool isScheduled(const std::string& key) const;
    virtual void pause();
    virtual void resume();

protected:
    Node();
    ~Node() override;

    void insertChild(Node* child, int z);
    void adoptChild(Node* child, int localZOrder);
    void detachChild(Node* child, ssize_t index, bool doCleanup);

    Vector<Node*> _children;
    Node* _parent = nullptr;
    int _localZOrder = 0;
    float _globalZOrder = 0;
    bool _visible = true;
    Vec2 _position;
    float _positionZ = 0;
    Vec2 _anchorPoint;
    Size _contentSize;
    float _scaleX = 1, _scaleY = 1, _scaleZ = 1;
    float _rotation = 0;
    bool _ignoreAnchorPointForPosition = false;
    int _tag = INVALID_TAG;
    std::string _name;
    void* _userData = nullptr;
    Ref* _userObject = nullptr;
    std::string _userString;
    bool _running = false;
    bool _isTransitionFinished = false;
    Scheduler* _scheduler = nullptr;
};

NS_CC_END

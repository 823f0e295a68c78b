#pragma once
#include <cstdint>
#include <string>
#include "CCEvent.h"
#include "CCGeometry.h"
#include "CCRef.h"
#include "CCScheduler.h"
#include "CCVector.h"
#include "ccTypes.h"

NS_CC_BEGIN

class Scheduler;
class Renderer;
class Action;
class ActionManager;
class EventDispatcher;
class EventListenerKeyboard;
class GLProgram;
class GLProgramState;
class Camera;
class Touch;
class Scene;

// A node of the scene graph. This part holds the tree, the node's values
// (position, anchor, size, scale, rotation, z-orders, visibility), its
// lifecycle and its scheduling; drawing comes on top of it.
//
// Children are kept sorted by local z-order; equal z-orders keep the order in
// which the children were added (or last re-ordered). A node holds one
// reference to each child.
//
// A node's timers, update and actions are paused while it is not running
// (not inside a running scene) and resume when it enters.
//
// Drawing: visit() computes the node's transform, visits the children of
// negative z-order, draws the node itself (when the visiting camera's flag
// is among the node's camera flags), then visits the other children; draw()
// queues render commands. Positions are in design points, y up.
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
    // The scene at the root of the node's tree (the node itself when it is
    // one); null when the root is not a scene.
    Scene* getScene() const;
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
    virtual void setAnchorPoint(const Vec2& anchor)
    {
        _anchorPoint = anchor;
        _anchorPointInPoints = Vec2(_contentSize.width * anchor.x, _contentSize.height * anchor.y);
    }
    virtual const Vec2& getAnchorPoint() const { return _anchorPoint; }
    virtual void setContentSize(const Size& size)
    {
        _contentSize = size;
        _anchorPointInPoints = Vec2(size.width * _anchorPoint.x, size.height * _anchorPoint.y);
    }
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
    virtual void setPosition3D(const Vec3& position) { setPosition(Vec2(position.x, position.y)); setPositionZ(position.z); }
    virtual Vec3 getPosition3D() const { return Vec3(_position.x, _position.y, _positionZ); }
    // Degrees about x, y and z; z is the same clockwise angle as setRotation.
    virtual void setRotation3D(const Vec3& rotation) { _rotationX = rotation.x; _rotationY = rotation.y; setRotation(rotation.z); }
    virtual Vec3 getRotation3D() const { return Vec3(_rotationX, _rotationY, _rotation); }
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

    // Transforms
    // Position, rotation, scale and anchor, times the additional transform.
    virtual Mat4 getNodeToParentTransform() const;
    // Applied after the node's own transform (null removes it).
    virtual void setAdditionalTransform(const Mat4* additional);
    virtual Mat4 getNodeToWorldTransform() const;
    virtual Mat4 getWorldToNodeTransform() const;
    Vec2 convertToNodeSpace(const Vec2& worldPoint) const;
    Vec2 convertToWorldSpace(const Vec2& nodePoint) const;
    Vec2 convertToNodeSpaceAR(const Vec2& worldPoint) const;
    Vec2 convertToWorldSpaceAR(const Vec2& nodePoint) const;
    Vec2 convertTouchToNodeSpace(Touch* touch) const;
    // The node's rectangle in its parent's space.
    virtual Rect getBoundingBox() const;
    const Vec2& getAnchorPointInPoints() const { return _anchorPointInPoints; }

    // Drawing
    virtual void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags);
    // Visits from the root of the running frame (identity parent).
    virtual void visit();
    virtual void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {}
    // Around the visit of the children (after the node's transform is known).
    virtual void onBeforeVisit() {}
    virtual void onAfterVisit() {}
    virtual void setGLProgram(GLProgram* program);
    virtual GLProgram* getGLProgram() const;
    virtual void setGLProgramState(GLProgramState* state);
    virtual GLProgramState* getGLProgramState() const { return _glProgramState; }

    // Colour and opacity. With cascading on, a node passes its displayed
    // colour / opacity on to its children, which multiply it with their own.
    virtual void setColor(const Color3B& color);
    virtual const Color3B& getColor() const { return _realColor; }
    virtual const Color3B& getDisplayedColor() const { return _displayedColor; }
    virtual void setOpacity(uint8_t opacity);
    virtual uint8_t getOpacity() const { return _realOpacity; }
    virtual uint8_t getDisplayedOpacity() const { return _displayedOpacity; }
    virtual void updateDisplayedColor(const Color3B& parentColor);
    virtual void updateDisplayedOpacity(uint8_t parentOpacity);
    virtual void setCascadeColorEnabled(bool enabled);
    virtual bool isCascadeColorEnabled() const { return _cascadeColorEnabled; }
    virtual void setCascadeOpacityEnabled(bool enabled);
    virtual bool isCascadeOpacityEnabled() const { return _cascadeOpacityEnabled; }

    // Camera flags: the node draws in the pass of a camera whose flag is in
    // its set ({1}, the default camera, unless changed).
    virtual void setCameraMask(unsigned short flag, bool applyChildren = true);
    virtual void removeCameraMask(unsigned short flag, bool applyChildren = true);
    // The first flag of the set, 0 when it is empty.
    unsigned short getCameraMask() const { return _cameraFlags.empty() ? 0 : _cameraFlags.front(); }
    bool hasCameraFlag(unsigned short flag) const;
    const std::vector<unsigned short>& getCameraFlags() const { return _cameraFlags; }
    virtual bool isVisitableByVisitingCamera() const;
    void enableCameraVisitThroughtChild(bool enable) { _cameraVisitThroughChild = enable; }
    bool isCameraVisitThroughtChild() const { return _cameraVisitThroughChild; }

    // Touch area scale used by the hit tests of widgets.
    virtual void setTouchScaled(float scaleX, float scaleY) { _touchScaleX = scaleX; _touchScaleY = scaleY; }
    float getTouchScaleX() const { return _touchScaleX; }
    float getTouchScaleY() const { return _touchScaleY; }

    // Actions
    virtual Action* runAction(Action* action);
    void stopAllActions();
    void stopAction(Action* action);
    void stopActionByTag(int tag);
    Action* getActionByTag(int tag);
    ssize_t getNumberOfRunningActions() const;
    ActionManager* getActionManager() const { return _actionManager; }

    // Input
    EventDispatcher* getEventDispatcher() const { return _eventDispatcher; }
    // A keyboard listener bound to this node that calls onKeyPressed /
    // onKeyReleased.
    virtual void setKeyboardEnabled(bool enabled);
    bool isKeyboardEnabled() const { return _keyboardListener != nullptr; }
    virtual void onKeyPressed(EventKeyboard::KeyCode keyCode, Event* event) {}
    virtual void onKeyReleased(EventKeyboard::KeyCode keyCode, Event* event) {}
    // The return key (Escape) goes to the most recently enabled node that is
    // running in the running scene, else to the scene. True = handled.
    virtual void enableAndroidReturnKey(bool enable);
    virtual bool onResponseReturn() { return false; }

    // Called by cleanup(), after the node's own scheduling has stopped.
    void setCleanupCallback(const std::function<void()>& callback) { _cleanupCallback = callback; }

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
    Vec2 _anchorPointInPoints;
    Size _contentSize;
    float _rotationX = 0, _rotationY = 0;
    bool _useAdditionalTransform = false;
    Mat4 _additionalTransform;
    Color3B _displayedColor = Color3B::WHITE, _realColor = Color3B::WHITE;
    uint8_t _displayedOpacity = 255, _realOpacity = 255;
    bool _cascadeColorEnabled = false, _cascadeOpacityEnabled = false;
    std::vector<unsigned short> _cameraFlags{1};
    bool _cameraVisitThroughChild = false;
    float _touchScaleX = 1, _touchScaleY = 1;
    GLProgramState* _glProgramState = nullptr;
    ActionManager* _actionManager = nullptr;
    EventDispatcher* _eventDispatcher = nullptr;
    EventListenerKeyboard* _keyboardListener = nullptr;
    std::function<void()> _cleanupCallback;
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

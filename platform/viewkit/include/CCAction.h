#pragma once
#include <functional>
#include <unordered_map>
#include <vector>
#include "CCGeometry.h"
#include "CCRef.h"

NS_CC_BEGIN

class Node;

// Something a node does over time. Actions run on the engine thread from
// the action manager's per-frame update.
class CC_DLL Action : public Ref
{
public:
    static const int INVALID_TAG = -1;

    virtual bool isDone() const { return true; }
    virtual void startWithTarget(Node* target) { _originalTarget = _target = target; }
    virtual void stop() { _target = nullptr; }
    virtual void step(float dt) {}
    // t from 0 to 1.
    virtual void update(float t) {}
    Node* getTarget() const { return _target; }
    Node* getOriginalTarget() const { return _originalTarget; }
    int getTag() const { return _tag; }
    void setTag(int tag) { _tag = tag; }

protected:
    Node* _target = nullptr;          // not retained
    Node* _originalTarget = nullptr;  // not retained
    int _tag = INVALID_TAG;
};

class CC_DLL FiniteTimeAction : public Action
{
public:
    float getDuration() const { return _duration; }
    void setDuration(float d) { _duration = d; }

protected:
    float _duration = 0;
};

class CC_DLL ActionInterval : public FiniteTimeAction
{
public:
    bool initWithDuration(float d);
    bool isDone() const override { return _elapsed >= _duration; }
    void step(float dt) override;
    void startWithTarget(Node* target) override;
    float getElapsed() const { return _elapsed; }

protected:
    float _elapsed = 0;
    bool _firstTick = true;
};

class CC_DLL ActionInstant : public FiniteTimeAction
{
public:
    bool isDone() const override { return _done; }
    void step(float dt) override;
    void startWithTarget(Node* target) override;

protected:
    bool _done = false;
};

// Turns the target by a number of degrees (clockwise) over the duration.
class CC_DLL RotateBy : public ActionInterval
{
public:
    static RotateBy* create(float duration, float deltaAngle);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    float _delta = 0, _start = 0;
};

class CC_DLL MoveTo : public ActionInterval
{
public:
    static MoveTo* create(float duration, const Vec2& position);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    Vec2 _end, _start;
};

// Moves only the target's x: its y stays whatever others set meanwhile.
class CC_DLL MoveToX : public ActionInterval
{
public:
    static MoveToX* create(float duration, float x);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    float _end = 0, _start = 0;
};

class CC_DLL FadeTo : public ActionInterval
{
public:
    static FadeTo* create(float duration, uint8_t opacity);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    uint8_t _to = 0, _from = 0;
};

class CC_DLL CallFunc : public ActionInstant
{
public:
    static CallFunc* create(const std::function<void()>& func);
    void update(float t) override;

private:
    std::function<void()> _function;
};

// Runs its actions one after another.
class CC_DLL Sequence : public ActionInterval
{
public:
    // The list ends with null.
    static Sequence* create(FiniteTimeAction* action1, ...);
    static Sequence* create(const std::vector<FiniteTimeAction*>& actions);
    static Sequence* createWithTwoActions(FiniteTimeAction* one, FiniteTimeAction* two);
    ~Sequence() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;

private:
    std::vector<FiniteTimeAction*> _actions; // retained
    size_t _current = 0;
    bool _currentStarted = false;
};

// Repeats an interval action until stopped.
class CC_DLL RepeatForever : public ActionInterval
{
public:
    static RepeatForever* create(ActionInterval* action);
    ~RepeatForever() override;
    bool isDone() const override { return false; }
    void startWithTarget(Node* target) override;
    void stop() override;
    void step(float dt) override;

private:
    ActionInterval* _inner = nullptr;
};

// Runs every node's actions once per frame.
class CC_DLL ActionManager : public Ref
{
public:
    ActionManager() = default;
    ~ActionManager() override;

    void addAction(Action* action, Node* target, bool paused);
    void removeAction(Action* action);
    void removeAllActionsFromTarget(Node* target);
    void removeActionByTag(int tag, Node* target);
    void removeAllActions();
    Action* getActionByTag(int tag, const Node* target) const;
    ssize_t getNumberOfRunningActionsInTarget(const Node* target) const;
    // Whether any action of a target that is not paused still runs.
    bool hasRunningActions() const;
    void pauseTarget(Node* target);
    void resumeTarget(Node* target);
    void update(float dt);

private:
    struct Element
    {
        std::vector<Action*> actions; // retained
        bool paused = false;
    };
    std::unordered_map<Node*, Element> _targets;
    std::vector<Node*> _order; // targets in order of first action
    bool _updating = false;
};

NS_CC_END

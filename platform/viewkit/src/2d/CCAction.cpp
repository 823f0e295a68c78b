#include "CCAction.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include "CCNode.h"

NS_CC_BEGIN

bool ActionInterval::initWithDuration(float d)
{
    _duration = std::max(d, 0.0f);
    _elapsed = 0;
    _firstTick = true;
    return true;
}

void ActionInterval::startWithTarget(Node* target)
{
    Action::startWithTarget(target);
    _elapsed = 0;
    _firstTick = true;
}

void ActionInterval::step(float dt)
{
    if (_firstTick) {
        _firstTick = false;
        _elapsed = 0;
    } else {
        _elapsed += dt;
    }
    float t = _duration > FLT_EPSILON ? _elapsed / _duration : 1.0f;
    update(std::max(0.0f, std::min(1.0f, t)));
}

void ActionInstant::startWithTarget(Node* target)
{
    Action::startWithTarget(target);
    _done = false;
}

void ActionInstant::step(float)
{
    _done = true;
    update(1);
}

template <class T>
static T* finish(T* a)
{
    a->autorelease();
    return a;
}

RotateBy* RotateBy::create(float duration, float deltaAngle)
{
    auto* a = new RotateBy();
    a->initWithDuration(duration);
    a->_delta = deltaAngle;
    return finish(a);
}

void RotateBy::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _start = target->getRotation();
}

void RotateBy::update(float t)
{
    if (_target)
        _target->setRotation(_start + _delta * t);
}

MoveTo* MoveTo::create(float duration, const Vec2& position)
{
    auto* a = new MoveTo();
    a->initWithDuration(duration);
    a->_end = position;
    return finish(a);
}

void MoveTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _start = target->getPosition();
}

void MoveTo::update(float t)
{
    if (_target)
        _target->setPosition(_start + (_end - _start) * t);
}

MoveToX* MoveToX::create(float duration, float x)
{
    auto* a = new MoveToX();
    a->initWithDuration(duration);
    a->_end = x;
    return finish(a);
}

void MoveToX::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _start = target->getPositionX();
}

void MoveToX::update(float t)
{
    if (_target)
        _target->setPositionX(_start + (_end - _start) * t);
}

FadeTo* FadeTo::create(float duration, uint8_t opacity)
{
    auto* a = new FadeTo();
    a->initWithDuration(duration);
    a->_to = opacity;
    return finish(a);
}

void FadeTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _from = target->getOpacity();
}

void FadeTo::update(float t)
{
    if (_target)
        _target->setOpacity(uint8_t(std::lround(_from + (float(_to) - float(_from)) * t)));
}

CallFunc* CallFunc::create(const std::function<void()>& func)
{
    auto* a = new CallFunc();
    a->_function = func;
    return finish(a);
}

void CallFunc::update(float)
{
    if (_function)
        _function();
}

Sequence* Sequence::create(FiniteTimeAction* action1, ...)
{
    std::vector<FiniteTimeAction*> list;
    va_list args;
    va_start(args, action1);
    for (FiniteTimeAction* a = action1; a; a = va_arg(args, FiniteTimeAction*))
        list.push_back(a);
    va_end(args);
    return create(list);
}

Sequence* Sequence::createWithTwoActions(FiniteTimeAction* one, FiniteTimeAction* two)
{
    return create(std::vector<FiniteTimeAction*>{one, two});
}

Sequence* Sequence::create(const std::vector<FiniteTimeAction*>& actions)
{
    auto* s = new Sequence();
    float d = 0;
    for (FiniteTimeAction* a : actions) {
        if (!a)
            continue;
        a->retain();
        s->_actions.push_back(a);
        d += a->getDuration();
    }
    s->initWithDuration(d);
    return finish(s);
}

Sequence::~Sequence()
{
    for (auto* a : _actions)
        a->release();
}

void Sequence::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    _current = 0;
    _currentStarted = false;
}

void Sequence::stop()
{
    if (_currentStarted && _current < _actions.size())
        _actions[_current]->stop();
    ActionInterval::stop();
}

void Sequence::update(float t)
{
    float now = t * _duration;
    float begin = 0;
    for (size_t i = 0; i < _current && i < _actions.size(); ++i)
        begin += _actions[i]->getDuration();
    while (_current < _actions.size()) {
        FiniteTimeAction* a = _actions[_current];
        if (!_currentStarted) {
            a->startWithTarget(_target);
            _currentStarted = true;
        }
        float d = a->getDuration();
        float end = begin + d;
        if (now < end && t < 1.0f) {
            a->update(d > 0 ? (now - begin) / d : 1.0f);
            return;
        }
        // This one is over: give it its last moment and go on.
        a->update(1.0f);
        a->stop();
        if (!_target)
            return; // the callback stopped the sequence
        ++_current;
        _currentStarted = false;
        begin = end;
    }
}

RepeatForever* RepeatForever::create(ActionInterval* action)
{
    auto* r = new RepeatForever();
    r->_inner = action;
    CC_SAFE_RETAIN(action);
    return finish(r);
}

RepeatForever::~RepeatForever()
{
    CC_SAFE_RELEASE(_inner);
}

void RepeatForever::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    if (_inner)
        _inner->startWithTarget(target);
}

void RepeatForever::stop()
{
    if (_inner)
        _inner->stop();
    ActionInterval::stop();
}

void RepeatForever::step(float dt)
{
    if (!_inner)
        return;
    _inner->step(dt);
    if (_inner->isDone()) {
        float diff = _inner->getElapsed() - _inner->getDuration();
        if (_inner->getDuration() > 0 && diff > _inner->getDuration())
            diff = std::fmod(diff, _inner->getDuration());
        _inner->startWithTarget(_target);
        _inner->step(0.0f);
        _inner->step(diff);
    }
}

// Manager

ActionManager::~ActionManager()
{
    removeAllActions();
}

void ActionManager::addAction(Action* action, Node* target, bool paused)
{
    if (!action || !target)
        return;
    auto it = _targets.find(target);
    if (it == _targets.end()) {
        it = _targets.emplace(target, Element()).first;
        it->second.paused = paused;
        _order.push_back(target);
    }
    action->retain();
    it->second.actions.push_back(action);
    action->startWithTarget(target);
}

void ActionManager::removeAction(Action* action)
{
    for (auto& kv : _targets) {
        auto& v = kv.second.actions;
        auto it = std::find(v.begin(), v.end(), action);
        if (it != v.end()) {
            *it = nullptr;
            action->stop();
            action->release();
            return;
        }
    }
}

void ActionManager::removeAllActionsFromTarget(Node* target)
{
    auto it = _targets.find(target);
    if (it == _targets.end())
        return;
    std::vector<Action*> actions;
    actions.swap(it->second.actions);
    if (!_updating) {
        _targets.erase(it);
        _order.erase(std::remove(_order.begin(), _order.end(), target), _order.end());
    } else {
        it->second.actions.assign(actions.size(), nullptr);
    }
    for (Action* a : actions) {
        if (a) {
            a->stop();
            a->release();
        }
    }
}

void ActionManager::removeActionByTag(int tag, Node* target)
{
    auto it = _targets.find(target);
    if (it == _targets.end())
        return;
    for (Action*& a : it->second.actions) {
        if (a && a->getTag() == tag) {
            Action* gone = a;
            a = nullptr;
            gone->stop();
            gone->release();
            return;
        }
    }
}

void ActionManager::removeAllActions()
{
    std::vector<Node*> order = _order;
    for (Node* n : order)
        removeAllActionsFromTarget(n);
}

Action* ActionManager::getActionByTag(int tag, const Node* target) const
{
    auto it = _targets.find(const_cast<Node*>(target));
    if (it == _targets.end())
        return nullptr;
    for (Action* a : it->second.actions)
        if (a && a->getTag() == tag)
            return a;
    return nullptr;
}

ssize_t ActionManager::getNumberOfRunningActionsInTarget(const Node* target) const
{
    auto it = _targets.find(const_cast<Node*>(target));
    if (it == _targets.end())
        return 0;
    return std::count_if(it->second.actions.begin(), it->second.actions.end(), [](Action* a) { return a != nullptr; });
}

void ActionManager::pauseTarget(Node* target)
{
    auto it = _targets.find(target);
    if (it != _targets.end())
        it->second.paused = true;
}

void ActionManager::resumeTarget(Node* target)
{
    auto it = _targets.find(target);
    if (it != _targets.end())
        it->second.paused = false;
}

bool ActionManager::hasRunningActions() const
{
    for (const auto& entry : _targets)
        if (!entry.second.paused
            && std::any_of(entry.second.actions.begin(), entry.second.actions.end(), [](Action* a) { return a; }))
            return true;
    return false;
}

void ActionManager::update(float dt)
{
    _updating = true;
    std::vector<Node*> order = _order;
    for (Node* target : order) {
        auto it = _targets.find(target);
        if (it == _targets.end() || it->second.paused)
            continue;
        for (size_t i = 0; i < it->second.actions.size(); ++i) {
            Action* a = it->second.actions[i];
            if (!a)
                continue;
            a->retain();
            a->step(dt);
            // The step may have removed it (or every action of the target).
            it = _targets.find(target);
            if (it == _targets.end()) {
                a->release();
                break;
            }
            if (i < it->second.actions.size() && it->second.actions[i] == a && a->isDone()) {
                it->second.actions[i] = nullptr;
                a->stop();
                a->release();
            }
            a->release();
        }
    }
    _updating = false;
    // Drop finished slots and empty targets.
    for (auto it = _targets.begin(); it != _targets.end();) {
        auto& v = it->second.actions;
        v.erase(std::remove(v.begin(), v.end(), nullptr), v.end());
        if (v.empty()) {
            _order.erase(std::remove(_order.begin(), _order.end(), it->first), _order.end());
            it = _targets.erase(it);
        } else {
            ++it;
        }
    }
}

NS_CC_END

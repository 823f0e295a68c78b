#include "CCEvent.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>
#include "CCClock.h"
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCNode.h"
#include "CCScene.h"

NS_CC_BEGIN

void Touch::setTouchInfo(int id, float x, float y)
{
    _id = id;
    _prevPoint = _point;
    _point = Vec2(x, y);
    if (!_startPointCaptured) {
        _startPoint = _point;
        _prevPoint = _point;
        _startPointCaptured = true;
    }
    _timeStamp = monotonicMicroseconds();
}

namespace {
std::atomic<int64_t> latestTouchStamp{0};
}

int64_t Touch::getLatestTimeStamp() { return latestTouchStamp.load(std::memory_order_relaxed); }

void Touch::noteDispatched(const Touch* touch)
{
    if (touch) latestTouchStamp.store(touch->getTimeStamp(), std::memory_order_relaxed);
}

void EventMouse::setCursorPosition(float x, float y)
{
    _x = x;
    _y = y;
}

#define VK_LISTENER_CREATE(T, TYPE)                 \
    T* T::create()                                  \
    {                                               \
        auto* l = new (std::nothrow) T();           \
        l->_type = EventListener::Type::TYPE;       \
        l->autorelease();                           \
        return l;                                   \
    }

VK_LISTENER_CREATE(EventListenerTouchOneByOne, TOUCH_ONE_BY_ONE)
VK_LISTENER_CREATE(EventListenerTouchAllAtOnce, TOUCH_ALL_AT_ONCE)
VK_LISTENER_CREATE(EventListenerMouse, MOUSE)
VK_LISTENER_CREATE(EventListenerKeyboard, KEYBOARD)

EventListenerCustom* EventListenerCustom::create(const std::string& eventName,
    const std::function<void(EventCustom*)>& callback)
{
    auto* l = new (std::nothrow) EventListenerCustom();
    l->_type = EventListener::Type::CUSTOM;
    l->_listenerID = eventName;
    l->_onCustomEvent = callback;
    l->autorelease();
    return l;
}

EventDispatcher::EventDispatcher() = default;

EventDispatcher::~EventDispatcher()
{
    removeAllEventListeners();
}

void EventDispatcher::addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node)
{
    if (!listener || !node || listener->_isRegistered || !listener->checkAvailable()) {
        log("EventDispatcher: listener refused (null, already added or without callback)");
        return;
    }
    listener->retain();
    listener->_node = node;
    listener->_fixedPriority = 0;
    listener->_isRegistered = true;
    listener->_order = _nextOrder++;
    _listeners.push_back(listener);
}

void EventDispatcher::addEventListenerWithFixedPriority(EventListener* listener, int fixedPriority)
{
    if (!listener || fixedPriority == 0 || listener->_isRegistered || !listener->checkAvailable()) {
        log("EventDispatcher: listener refused (null, priority 0, already added or without callback)");
        return;
    }
    listener->retain();
    listener->_node = nullptr;
    listener->_fixedPriority = fixedPriority;
    listener->_isRegistered = true;
    listener->_order = _nextOrder++;
    _listeners.push_back(listener);
}

EventListenerCustom* EventDispatcher::addCustomEventListener(const std::string& eventName,
    const std::function<void(EventCustom*)>& callback)
{
    auto* l = EventListenerCustom::create(eventName, callback);
    addEventListenerWithFixedPriority(l, 1);
    return l;
}

void EventDispatcher::removeEventListener(EventListener* listener)
{
    auto it = std::find(_listeners.begin(), _listeners.end(), listener);
    if (it == _listeners.end())
        return;
    _listeners.erase(it);
    listener->_isRegistered = false;
    listener->_node = nullptr;
    listener->release();
}

void EventDispatcher::removeEventListenersForTarget(Node* target, bool recursive)
{
    std::vector<EventListener*> drop;
    for (EventListener* l : _listeners)
        if (l->_node == target)
            drop.push_back(l);
    for (EventListener* l : drop)
        removeEventListener(l);
    if (recursive && target)
        for (Node* child : target->getChildren())
            removeEventListenersForTarget(child, true);
}

void EventDispatcher::removeCustomEventListeners(const std::string& name)
{
    std::vector<EventListener*> drop;
    for (EventListener* l : _listeners)
        if (l->_type == EventListener::Type::CUSTOM && l->_listenerID == name)
            drop.push_back(l);
    for (EventListener* l : drop)
        removeEventListener(l);
}

void EventDispatcher::removeAllEventListeners()
{
    std::vector<EventListener*> all = _listeners;
    for (EventListener* l : all)
        removeEventListener(l);
}

size_t EventDispatcher::getListenerCount() const
{
    return _listeners.size();
}

namespace {
// Visit order of the nodes of a tree, as drawing visits them.
void collectVisitOrder(Node* node, std::unordered_map<const Node*, std::pair<float, size_t>>& order, size_t& counter)
{
    auto& children = node->getChildren();
    size_t i = 0;
    for (; i < size_t(children.size()); ++i) {
        Node* c = children.at(ssize_t(i));
        if (c->getLocalZOrder() >= 0)
            break;
        collectVisitOrder(c, order, counter);
    }
    order[node] = {node->getGlobalZOrder(), counter++};
    for (; i < size_t(children.size()); ++i)
        collectVisitOrder(children.at(ssize_t(i)), order, counter);
}
}

std::vector<EventListener*> EventDispatcher::sortedListeners(EventListener::Type type, const std::string& customName)
{
    std::vector<EventListener*> below, graph, above;
    bool anyGraph = false;
    for (EventListener* l : _listeners) {
        if (l->_type != type || !l->_isEnabled)
            continue;
        if (type == EventListener::Type::CUSTOM && l->_listenerID != customName)
            continue;
        if (l->_fixedPriority < 0)
            below.push_back(l);
        else if (l->_fixedPriority > 0)
            above.push_back(l);
        else
            anyGraph = true;
    }
    if (anyGraph) {
        std::unordered_map<const Node*, std::pair<float, size_t>> order;
        size_t counter = 0;
        Director* d = Director::getInstance();
        if (d->getRunningScene())
            collectVisitOrder(d->getRunningScene(), order, counter);
        if (d->getNotificationNode())
            collectVisitOrder(d->getNotificationNode(), order, counter);
        for (EventListener* l : _listeners) {
            if (l->_type != type || !l->_isEnabled || l->_fixedPriority != 0)
                continue;
            if (type == EventListener::Type::CUSTOM && l->_listenerID != customName)
                continue;
            if (!l->_node || !l->_node->isRunning() || !order.count(l->_node))
                continue;
            graph.push_back(l);
        }
        std::stable_sort(graph.begin(), graph.end(), [&](EventListener* a, EventListener* b) {
            const auto& oa = order[a->_node];
            const auto& ob = order[b->_node];
            if (oa.first != ob.first)
                return oa.first > ob.first;
            if (oa.second != ob.second)
                return oa.second > ob.second;
            return a->_order > b->_order; // the later listener of a node first
        });
    }
    auto byPriority = [](EventListener* a, EventListener* b) {
        if (a->_fixedPriority != b->_fixedPriority)
            return a->_fixedPriority < b->_fixedPriority;
        return a->_order < b->_order;
    };
    std::stable_sort(below.begin(), below.end(), byPriority);
    std::stable_sort(above.begin(), above.end(), byPriority);
    std::vector<EventListener*> all;
    all.reserve(below.size() + graph.size() + above.size());
    all.insert(all.end(), below.begin(), below.end());
    all.insert(all.end(), graph.begin(), graph.end());
    all.insert(all.end(), above.begin(), above.end());
    return all;
}

namespace {
// Keeps the listeners of one dispatch alive while callbacks add and remove.
struct Hold
{
    explicit Hold(const std::vector<EventListener*>& ls) : list(ls)
    {
        for (auto* l : list)
            l->retain();
    }
    ~Hold()
    {
        for (auto* l : list)
            l->release();
    }
    std::vector<EventListener*> list;
};

bool usable(EventListener* l)
{
    if (!l->isRegistered() || !l->isEnabled())
        return false;
    Node* n = l->getAssociatedNode();
    return l->getFixedPriority() != 0 || (n && n->isRunning());
}
}

void EventDispatcher::dispatchEvent(Event* event)
{
    if (!_isEnabled || !event)
        return;
    event->retain();
    switch (event->getType()) {
    case Event::Type::TOUCH:
        dispatchTouchEvent(static_cast<EventTouch*>(event));
        break;
    case Event::Type::MOUSE: {
        Hold hold(sortedListeners(EventListener::Type::MOUSE));
        auto* e = static_cast<EventMouse*>(event);
        for (EventListener* base : hold.list) {
            if (!usable(base))
                continue;
            auto* l = static_cast<EventListenerMouse*>(base);
            e->setCurrentTarget(l->getAssociatedNode());
            switch (e->getMouseEventType()) {
            case EventMouse::MouseEventType::MOUSE_DOWN: if (l->onMouseDown) l->onMouseDown(e); break;
            case EventMouse::MouseEventType::MOUSE_UP: if (l->onMouseUp) l->onMouseUp(e); break;
            case EventMouse::MouseEventType::MOUSE_MOVE: if (l->onMouseMove) l->onMouseMove(e); break;
            case EventMouse::MouseEventType::MOUSE_SCROLL: if (l->onMouseScroll) l->onMouseScroll(e); break;
            default: break;
            }
            if (e->isStopped())
                break;
        }
        break;
    }
    case Event::Type::KEYBOARD: {
        Hold hold(sortedListeners(EventListener::Type::KEYBOARD));
        auto* e = static_cast<EventKeyboard*>(event);
        for (EventListener* base : hold.list) {
            if (!usable(base))
                continue;
            auto* l = static_cast<EventListenerKeyboard*>(base);
            e->setCurrentTarget(l->getAssociatedNode());
            if (e->isPressed()) {
                if (l->onKeyPressed)
                    l->onKeyPressed(e->getKeyCode(), e);
            } else if (l->onKeyReleased) {
                l->onKeyReleased(e->getKeyCode(), e);
            }
            if (e->isStopped())
                break;
        }
        break;
    }
    case Event::Type::CUSTOM: {
        auto* e = static_cast<EventCustom*>(event);
        Hold hold(sortedListeners(EventListener::Type::CUSTOM, e->getEventName()));
        for (EventListener* base : hold.list) {
            if (!usable(base))
                continue;
            auto* l = static_cast<EventListenerCustom*>(base);
            e->setCurrentTarget(l->getAssociatedNode());
            if (l->_onCustomEvent)
                l->_onCustomEvent(e);
            if (e->isStopped())
                break;
        }
        break;
    }
    default:
        break;
    }
    event->release();
}

void EventDispatcher::dispatchCustomEvent(const std::string& eventName, void* optionalUserData)
{
    EventCustom ev(eventName);
    ev.setUserData(optionalUserData);
    ev.retain(); // on the stack: never let a release delete it
    dispatchEvent(&ev);
}

void EventDispatcher::dispatchTouchEvent(EventTouch* event)
{
    Hold oneByOne(sortedListeners(EventListener::Type::TOUCH_ONE_BY_ONE));
    Hold allAtOnce(sortedListeners(EventListener::Type::TOUCH_ALL_AT_ONCE));
    std::vector<Touch*> remaining = event->getTouches();
    const auto code = event->getEventCode();

    for (Touch* touch : event->getTouches()) {
        Touch::noteDispatched(touch);
        for (EventListener* base : oneByOne.list) {
            if (!usable(base))
                continue;
            auto* l = static_cast<EventListenerTouchOneByOne*>(base);
            event->setCurrentTarget(l->getAssociatedNode());
            bool claimed = false;
            auto it = std::find(l->_claimedTouches.begin(), l->_claimedTouches.end(), touch);
            bool wasClaimed = it != l->_claimedTouches.end();
            switch (code) {
            case EventTouch::EventCode::BEGAN:
                // A touch that begins is new: a claim of the same address is
                // one whose end this listener never saw.
                if (wasClaimed) {
                    l->_claimedTouches.erase(it);
                    wasClaimed = false;
                }
                if (l->onTouchBegan && l->onTouchBegan(touch, event)) {
                    claimed = true;
                    if (l->isRegistered() && !wasClaimed)
                        l->_claimedTouches.push_back(touch);
                }
                break;
            case EventTouch::EventCode::MOVED:
                if (wasClaimed) {
                    claimed = true;
                    if (l->onTouchMoved)
                        l->onTouchMoved(touch, event);
                }
                break;
            case EventTouch::EventCode::ENDED:
            case EventTouch::EventCode::CANCELLED:
                if (wasClaimed) {
                    claimed = true;
                    l->_claimedTouches.erase(it);
                    if (code == EventTouch::EventCode::ENDED) {
                        if (l->onTouchEnded)
                            l->onTouchEnded(touch, event);
                    } else if (l->onTouchCancelled) {
                        l->onTouchCancelled(touch, event);
                    }
                }
                break;
            }
            if (claimed && l->isSwallowTouches()) {
                remaining.erase(std::remove(remaining.begin(), remaining.end(), touch), remaining.end());
                break;
            }
            if (event->isStopped())
                break;
        }
        if (event->isStopped())
            break;
    }
    // A touch that ends is no listener's any more, whether or not its
    // listener could be told (its node left the scene meanwhile).
    if (code == EventTouch::EventCode::ENDED || code == EventTouch::EventCode::CANCELLED)
        for (EventListener* base : _listeners)
            if (base->_type == EventListener::Type::TOUCH_ONE_BY_ONE) {
                auto& claimed = static_cast<EventListenerTouchOneByOne*>(base)->_claimedTouches;
                for (Touch* touch : event->getTouches())
                    claimed.erase(std::remove(claimed.begin(), claimed.end(), touch), claimed.end());
            }
    if (remaining.empty() || event->isStopped())
        return;
    for (EventListener* base : allAtOnce.list) {
        if (!usable(base))
            continue;
        auto* l = static_cast<EventListenerTouchAllAtOnce*>(base);
        event->setCurrentTarget(l->getAssociatedNode());
        switch (code) {
        case EventTouch::EventCode::BEGAN: if (l->onTouchesBegan) l->onTouchesBegan(remaining, event); break;
        case EventTouch::EventCode::MOVED: if (l->onTouchesMoved) l->onTouchesMoved(remaining, event); break;
        case EventTouch::EventCode::ENDED: if (l->onTouchesEnded) l->onTouchesEnded(remaining, event); break;
        case EventTouch::EventCode::CANCELLED: if (l->onTouchesCancelled) l->onTouchesCancelled(remaining, event); break;
        }
        if (event->isStopped())
            break;
    }
}

NS_CC_END

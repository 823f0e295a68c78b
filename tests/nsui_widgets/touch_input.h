// Input for widget tests that the window cannot make: several fingers
// moving in one event, as a touch screen reports them.
#pragma once

#include <utility>
#include <vector>

#include "cocos2d.h"

namespace widgettest {

// One MOVED event carrying a touch per (id, design point).
inline void moveTouches(const std::vector<std::pair<int, cocos2d::Vec2>>& fingers)
{
    std::vector<cocos2d::Touch*> touches;
    for (const auto& [id, at] : fingers) {
        auto* t = new cocos2d::Touch();
        t->setTouchInfo(id, at.x, at.y);
        touches.push_back(t);
    }
    auto* event = new cocos2d::EventTouch();
    event->setEventCode(cocos2d::EventTouch::EventCode::MOVED);
    event->setTouches(touches);
    cocos2d::Director::getInstance()->getEventDispatcher()->dispatchEvent(event);
    event->release();
    for (auto* t : touches) t->release();
}

}  // namespace widgettest

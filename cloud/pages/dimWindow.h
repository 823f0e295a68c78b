// The cloud pages' pop-ups over the running scene: a dim window that a touch
// no child takes closes, holding the pop-up.
#pragma once

#include <functional>

#include "cocos2d.h"
#include "nsui/widgets/NSResponseWindow.h"

namespace cloudPages {

// Adds a dim window to the running scene holding the pop-up that make()
// gives, anchored at anchor and placed where place(window size) says;
// prepare runs before the window raises its children. Null, with nothing
// left on the scene, when there is no running scene or either cannot be made.
template <class Popup>
Popup* openInDimWindow(Popup* (*make)(), const cocos2d::Vec2& anchor,
                       const std::function<cocos2d::Vec2(const cocos2d::Size&)>& place,
                       const std::function<void(Popup*)>& prepare)
{
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    if (!scene) return nullptr;
    NSUI::NSResponseWindow* window = NSUI::NSResponseWindow::create();
    if (!window) return nullptr;
    scene->addChild(window);
    window->closeOnTouch = true;
    Popup* popup = make();
    if (!popup) {
        window->removeFromParent();
        return nullptr;
    }
    popup->enableAndroidReturnKey(true);
    window->addChild(popup);
    popup->setAnchorPoint(anchor);
    popup->setPosition(place(window->getContentSize()));
    if (prepare) prepare(popup);
    window->setAnchorPoint(cocos2d::Vec2::ZERO);
    window->setPosition(cocos2d::Vec2::ZERO);
    window->updateChildrenToHighZOrder();
    return popup;
}

}  // namespace cloudPages

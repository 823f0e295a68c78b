// Small widgets: a bar that list cells stretch to show a transfer's
// progress (22 points wide; cells scale it by unitLength x value / 22), and
// the engine's edit box following the window when it moves or is resized.
#pragma once

#include "CCSprite.h"
#include "ui/UIEditBox.h"
#include "ui/UIScale9Sprite.h"

namespace NSUI {

class NSProgress : public cocos2d::Sprite {
public:
    static NSProgress* create();
    float unitLength = 1.0f;

protected:
    NSProgress() = default;
};

class NSEditBox : public cocos2d::ui::EditBox {
public:
    static NSEditBox* create(const cocos2d::Size& size, cocos2d::ui::Scale9Sprite* background);
    // The background from a sprite frame.
    static NSEditBox* create(const cocos2d::Size& size, const std::string& frameName);
    ~NSEditBox() override;

protected:
    NSEditBox();
};

}  // namespace NSUI

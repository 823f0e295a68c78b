#include "nsui/widgets/NSProgress.h"

#include "nsui/NSNotificationIds.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace NSUI {

NSProgress* NSProgress::create()
{
    auto* bar = new (std::nothrow) NSProgress();
    if (!bar) return nullptr;
    bar->autorelease();
    if (!bar->init()) return nullptr;
    if (useWidgetSpriteSheet) {
        if (auto* frame = cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/red22.png"))
            bar->setSpriteFrame(frame);
    } else {
        bar->initWithFile("UIRes/red22.png");
    }
    return bar;
}

NSEditBox::NSEditBox()
{
    NSNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](cocos2d::Ref*, unsigned int id, NSNotificationData*) {
            if (id == NOTIFY_WINDOW_FRAME_CHANGED) updateBecauseFrameChange();
        },
        NOTIFY_WINDOW_FRAME_CHANGED);
}

NSEditBox::~NSEditBox()
{
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

NSEditBox* NSEditBox::create(const cocos2d::Size& size, cocos2d::ui::Scale9Sprite* background)
{
    auto* box = new (std::nothrow) NSEditBox();
    if (box && box->initWithSizeAndBackgroundSprite(size, background)) {
        box->autorelease();
        return box;
    }
    delete box;
    return nullptr;
}

NSEditBox* NSEditBox::create(const cocos2d::Size& size, const std::string& frameName)
{
    return create(size, cocos2d::ui::Scale9Sprite::createWithSpriteFrameName(frameName));
}

}  // namespace NSUI

#include "nsui/widgets/NSActivity.h"

#include "CCAction.h"
#include "CCDirector.h"
#include "CCEvent.h"
#include "CCGLView.h"
#include "CCLabel.h"
#include "CCSprite.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "ui/UIButton.h"

namespace NSUI {

namespace {
// Engine thread only; holds one reference of its own.
NSActivity* shared = nullptr;
}  // namespace

NSActivity* NSActivity::current() { return shared; }

NSActivity* NSActivity::show(cocos2d::Node* parent)
{
    if (shared) return shared;
    auto* overlay = new (std::nothrow) NSActivity();
    if (!overlay) return nullptr;
    overlay->autorelease();
    if (!overlay->init()) return nullptr;
    overlay->retain();
    shared = overlay;
    if (parent) parent->addChild(overlay);
    return overlay;
}

void NSActivity::hide()
{
    if (shared) dismiss();
}

void NSActivity::dismiss()
{
    NSActivity* overlay = shared;
    if (!overlay) return;
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(overlay);
    if (cocos2d::Node* spinner = overlay->getChildByTag(kSpinnerTag)) spinner->stopAllActions();
    overlay->stopAllActions();
    overlay->removeAllChildrenWithCleanup(true);
    overlay->removeFromParent();
    shared = nullptr;
    overlay->release();
}

bool NSActivity::init()
{
    if (!Layout::init()) return false;
    text.clear();
    textColor = cocos2d::Color4B::BLUE;
    const cocos2d::Size size = cocos2d::Director::getInstance()->getVisibleSize();
    setContentSize(size);
    setAnchorPoint(cocos2d::Vec2(0, 0));
    setPosition(cocos2d::Vec2(0, 0));
    enableBKColor(true, cocos2d::Color3B::WHITE, 0.7f);
    setName("activity");
    setLocalZOrder(kZOrder);
    setTouchEnabled(true);
    auto* centre = NSNotificationCenter::getInstance();
    for (int id : {NOTIFY_PROGRESS_PERCENT, NOTIFY_ACTIVITY_TEXT})
        centre->addObserver(
            this, nullptr,
            [this](cocos2d::Ref* poster, unsigned int key, NSNotificationData* data) {
                onNotification(poster, key, data);
            },
            id);
    cocos2d::Sprite* spinner = useWidgetSpriteSheet
                                   ? cocos2d::Sprite::createWithSpriteFrameName("uitoolres/rotation.png")
                                   : cocos2d::Sprite::create("UIRes/rotation.png");
    if (spinner) {
        spinner->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
        spinner->setPosition(cocos2d::Vec2(0.5f * size.width, 0.5f * size.height));
        spinner->setTag(kSpinnerTag);
        spinner->runAction(cocos2d::RepeatForever::create(cocos2d::RotateBy::create(2.0f, 360.0f)));
        addChild(spinner);
    }
    // A resized window: the application has set the new design size by the
    // time this listener runs, and the overlay keeps covering all of it.
    auto* resized = cocos2d::EventListenerCustom::create(cocos2d::GLView::EVENT_WINDOW_RESIZED,
                                                         [this](cocos2d::EventCustom*) { fitToWindow(); });
    getEventDispatcher()->addEventListenerWithSceneGraphPriority(resized, this);
    return true;
}

void NSActivity::fitToWindow()
{
    const cocos2d::Size size = cocos2d::Director::getInstance()->getVisibleSize();
    setContentSize(size);
    const cocos2d::Vec2 centre(0.5f * size.width, 0.5f * size.height);
    for (cocos2d::Node* child : getChildren()) {
        if (child->getTag() == kSpinnerTag || child->getTag() == kPercentTag)
            child->setPosition(centre);
        else if (child->getTag() == kTextTag)
            child->setPosition(centre + cocos2d::Vec2(0, 100));
        else if (dynamic_cast<cocos2d::ui::Button*>(child))
            child->setPosition(centre - cocos2d::Vec2(0, 150));
    }
}

void NSActivity::setText(const std::string& value)
{
    text = value;
    if (auto* label = dynamic_cast<cocos2d::Label*>(getChildByTag(kTextTag))) {
        label->setString(value);
        return;
    }
    auto* label = cocos2d::Label::createWithSystemFont(value, "", 40, cocos2d::Size::ZERO,
                                                       cocos2d::TextHAlignment::LEFT, cocos2d::TextVAlignment::TOP);
    if (!label) return;
    const cocos2d::Size size = getContentSize();
    label->setTag(kTextTag);
    label->setPosition(cocos2d::Vec2(0.5f * size.width, 0.5f * size.height + 100));
    label->setTextColor(textColor);
    addChild(label);
}

void NSActivity::addButton(const std::string& title, const cocos2d::Color3B& titleColor)
{
    auto* button = cocos2d::ui::Button::create();
    button->setTitleText(title);
    button->setTitleColor(titleColor);
    button->setTitleFontSize(25);
    const cocos2d::Size size = getContentSize();
    button->setPosition(cocos2d::Vec2(0.5f * size.width, 0.5f * size.height - 150));
    button->setLocalZOrder(getLocalZOrder() + 1);
    button->addClickEventListener([this](cocos2d::Ref*) {
        NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_ACTIVITY_CANCELLED, nullptr, 0, true);
    });
    addChild(button);
}

void NSActivity::onNotification(cocos2d::Ref*, unsigned int id, NSNotificationData* data)
{
    if (id == NOTIFY_ACTIVITY_TEXT) {
        setText(data ? data->text : std::string());
    } else if (id == NOTIFY_PROGRESS_PERCENT) {
        const std::string value = std::to_string(data ? data->intValue : 0);
        if (auto* label = dynamic_cast<cocos2d::Label*>(getChildByTag(kPercentTag))) {
            label->setString(value);
            return;
        }
        auto* label = cocos2d::Label::createWithSystemFont(value, "", 30, cocos2d::Size::ZERO,
                                                           cocos2d::TextHAlignment::LEFT, cocos2d::TextVAlignment::TOP);
        if (!label) return;
        const cocos2d::Size size = getContentSize();
        label->setTag(kPercentTag);
        label->setPosition(cocos2d::Vec2(0.5f * size.width, 0.5f * size.height));
        label->setTextColor(textColor);
        addChild(label);
    }
}

}  // namespace NSUI

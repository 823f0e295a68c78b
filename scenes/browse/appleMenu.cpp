#include "browse/appleMenu.h"

#include <algorithm>

#include "CCDirector.h"
#include "CCScene.h"
#include "CCSprite.h"
#include "cocostudio/CSLoader.h"
#include "ui/UILayout.h"
#include "ui/UIText.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr float kRowHeight = 45;
constexpr float kFontSize = 20;
constexpr int kMinWidth = 300;
constexpr int kMaxIconWidth = 300;
constexpr int kMaxHeight = 700;
constexpr float kHeaderExtra = 60;
constexpr float kHeaderExtraWithDescription = 130;
constexpr float kDescriptionHeight = 70;
constexpr float kDescriptionWidthShare = 0.85f;
constexpr uint8_t kDimOpacity = 100;

}  // namespace

appleMenu* appleMenu::create()
{
    auto* menu = new (std::nothrow) appleMenu();
    if (menu && menu->init()) {
        menu->autorelease();
        return menu;
    }
    delete menu;
    return nullptr;
}

bool appleMenu::init()
{
    if (!NSMenu::init()) return false;
    textColor = cocos2d::Color4B(0, 128, 255, 255);
    separatorImage = "imgs/menuAppleLine.png";
    separatorIsFrame = 1;
    rowBackground.clear();
    title = "Select";
    description.clear();
    return true;
}

void appleMenu::setTexts(const std::string& titleText, const std::string& descriptionText)
{
    title = titleText;
    description = descriptionText;
}

void appleMenu::show()
{
    rowHeight = kRowHeight;
    fontSize = kFontSize;
    minWidth = kMinWidth;
    popup(kMaxIconWidth, kMaxHeight);
    if (!listView) return;
    cocos2d::Node* header = cocos2d::CSLoader::createNode("appleMenu.csb", false, true);
    if (!header) return;
    header->setLocalZOrder(getLocalZOrder());

    const float width = std::max(listView->getContentSize().width, float(kMinWidth));
    const float h = listView->getContentSize().height;
    listView->setContentSize(Size(width, h));

    if (auto* titleText = dynamic_cast<cocos2d::ui::Text*>(header->getChildByNameDeep("title")))
        titleText->setString(title);
    float extra = kHeaderExtra;
    auto* descText = dynamic_cast<cocos2d::ui::Text*>(header->getChildByNameDeep("desc"));
    if (!description.empty()) {
        if (descText) {
            descText->setString(description);
            descText->ignoreContentAdaptWithSize(false);
            descText->setTextAreaSize(Size(kDescriptionWidthShare * width, kDescriptionHeight));
        }
        extra = kHeaderExtraWithDescription;
    } else if (descText) {
        descText->setVisible(false);
    }
    header->setContentSize(Size(width, h + extra));
    cocos2d::ui::Helper::doLayout(header);
    setContentSize(header->getContentSize());
    header->setAnchorPoint(Vec2::ZERO);
    addChild(header);

    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = director->getRunningScene();
    if (!scene) return;
    const Size window = director->getWinSize();
    setPosition(Vec2((window.width - width) / 2, (window.height - h) / 2));
    setAnchorPoint(Vec2::ZERO);
    scene->addChild(this);

    if (cocos2d::Sprite* dim = cocos2d::Sprite::createWithSpriteFrameName("uitoolres/black22.png")) {
        dim->setPosition(-getPosition());
        dim->setAnchorPoint(Vec2::ZERO);
        const Size frame = dim->getContentSize();
        if (frame.width > 0 && frame.height > 0) {
            dim->setScaleX(window.width / frame.width);
            dim->setScaleY(window.height / frame.height);
        }
        dim->setLocalZOrder(getLocalZOrder() - 2);
        dim->setOpacity(kDimOpacity);
        addChild(dim);
    }
}

void appleMenu::onItemSelected(std::string)
{
    removeFromParent();
}

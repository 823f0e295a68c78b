#include "store/pages/pageKit.h"

#include "cocos2d.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/AppConfig.h"
#include "store/pages/dcmTaskList.h"
#include "store/pages/pageScenes.h"
#include "ui/CocosGUI.h"

namespace dcmPages {

void loadSheet()
{
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded("res/dcmNode.plist"))
        frames->addSpriteFramesWithFile("res/dcmNode.plist");
}

NSUI::NSTextField* replaceTextField(cocos2d::Node* root, const char* name, int inputType)
{
    auto* old = root ? dynamic_cast<cocos2d::ui::TextField*>(root->getChildByNameDeep(name)) : nullptr;
    if (!old || !old->getParent()) return nullptr;
    auto* field = NSUI::NSTextField::create(old->getContentSize());
    if (!field) return nullptr;
    AppConfig* config = AppConfig::hasInstance() ? AppConfig::getInstance() : nullptr;
    field->setBackgroundFrames("uitoolres/editnormal.png", "uitoolres/editfocus.png");
    field->setAnchorPoint(old->getAnchorPoint());
    field->setPosition(old->getPosition() + cocos2d::Vec2(0, 2));
    field->setTextColor(config ? config->inputTextColor : cocos2d::Color3B(88, 88, 88));
    field->setPlaceHolderColor(config ? config->inputPlaceholderColor : cocos2d::Color3B(170, 170, 170));
    field->setFontSize(int(old->getFontSize()));
    field->setPlaceHolderFontSize(int(old->getFontSize()));
    field->createBackground();
    field->setName(name);
    field->inputType = inputType;
    cocos2d::Node* parent = old->getParent();
    const int z = old->getLocalZOrder() + 1;
    old->removeFromParent();
    parent->addChild(field, z);
    return field;
}

std::string fieldText(cocos2d::Node* root, const char* name)
{
    auto* field = root ? dynamic_cast<NSUI::NSTextField*>(root->getChildByNameDeep(name)) : nullptr;
    return field ? field->getString() : std::string();
}

void setFieldText(cocos2d::Node* root, const char* name, const std::string& value)
{
    if (auto* field = root ? dynamic_cast<NSUI::NSTextField*>(root->getChildByNameDeep(name)) : nullptr)
        field->setString(value);
}

void openTaskList(cocos2d::Node* page)
{
    // The phone layout shows the task list as a scene of its own.
    if (NSUI::isPhoneLayout()) {
        if (cocos2d::Scene* scene = dcmTaskListScene::create()) cocos2d::Director::getInstance()->pushScene(scene);
        return;
    }
    cocos2d::Scene* scene = page ? page->getScene() : nullptr;
    if (!scene) return;
    if (NSUI::NSResponseWindow* window = dcmTaskList::createWindow()) scene->addChild(window);
}

}  // namespace dcmPages

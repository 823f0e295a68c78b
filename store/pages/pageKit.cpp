#include "store/pages/pageKit.h"

#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "nsui/widgets/NSUtf8.h"
#include "shell/config/AppConfig.h"
#include "ui/CocosGUI.h"

namespace dcmPages {

std::string cutUtf8(const std::string& text, size_t maxBytes)
{
    size_t end = 0;
    while (end < text.size()) {
        const size_t length = NSUI::utf8CharacterLength(text, end);
        if (length == 0 || end + length > maxBytes) break;
        end += length;
    }
    return text.substr(0, end);
}

std::string text(const char* key)
{
    AppConfig* config = AppConfig::getInstance();
    const std::string value = config ? config->getText(key) : std::string();
    return value.empty() ? std::string(key) : value;
}

void loadSheet()
{
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded("res/dcmNode.plist"))
        frames->addSpriteFramesWithFile("res/dcmNode.plist");
}

cocos2d::Node* loadLayout(const std::string& file, const std::string& prefix, bool applyTexts)
{
    cocos2d::Node* node = cocos2d::CSLoader::createNode(file, false, false);
    if (!node) return nullptr;
    node->setAnchorPoint(cocos2d::Vec2::ZERO);
    node->setPosition(cocos2d::Vec2::ZERO);
    if (!applyTexts) return node;
    if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(node, prefix);
    return node;
}

NSUI::NSTextField* replaceTextField(cocos2d::Node* root, const char* name, int inputType)
{
    auto* old = root ? dynamic_cast<cocos2d::ui::TextField*>(root->getChildByNameDeep(name)) : nullptr;
    if (!old || !old->getParent()) return nullptr;
    auto* field = NSUI::NSTextField::create(old->getContentSize());
    if (!field) return nullptr;
    AppConfig* config = AppConfig::getInstance();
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

void setLabel(cocos2d::Node* root, const char* name, const std::string& value)
{
    if (auto* label = root ? dynamic_cast<cocos2d::ui::Text*>(root->getChildByNameDeep(name)) : nullptr)
        label->setString(value);
}

NSUI::NSResponseWindow* makePopupWindow(cocos2d::Node* page)
{
    NSUI::NSResponseWindow* window = NSUI::NSResponseWindow::create();
    if (!window) return nullptr;
    const cocos2d::Size size = cocos2d::Director::getInstance()->getWinSize();
    AppConfig* config = AppConfig::getInstance();
    const float margin = config ? config->topBarHeight : 80.0f;
    if (page) {
        page->setAnchorPoint(cocos2d::Vec2(0.5f, 1.0f));
        page->setPosition(cocos2d::Vec2(size.width * 0.5f, size.height - margin));
        window->addChild(page);
    }
    window->setAnchorPoint(cocos2d::Vec2::ZERO);
    window->setPosition(cocos2d::Vec2::ZERO);
    window->updateChildrenToHighZOrder();
    return window;
}

void closePage(cocos2d::Node* page)
{
    if (!page) return;
    cocos2d::Node* parent = page->getParent();
    if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(parent))
        window->removeFromParent();
    else
        page->removeFromParent();
}

Sites& sites()
{
    static Sites instance;
    return instance;
}

void openTaskList(cocos2d::Node* page)
{
    if (!page || !sites().openTaskList) return;
    cocos2d::Scene* scene = page->getScene();
    if (!scene) return;
    if (cocos2d::Node* window = sites().openTaskList()) scene->addChild(window);
}

}  // namespace dcmPages

#include "browse/browseKit.h"

#include <algorithm>

#include "cocostudio/CSLoader.h"
#include "nsui/NSUtils.h"
#include "shell/config/AppConfig.h"
#include "ui/CocosGUI.h"

namespace browseKit {

std::string textOf(const char* key)
{
    AppConfig* config = AppConfig::getInstance();
    const std::string text = config ? config->getText(key) : std::string();
    return text.empty() ? key : text;
}

cocos2d::Node* loadLayout(const std::string& file, const cocos2d::Size& size, const std::string& prefix)
{
    cocos2d::Node* node = cocos2d::CSLoader::createNode(file, false, false);
    if (!node) return nullptr;
    node->setContentSize(size);
    cocos2d::ui::Helper::doLayout(node);
    if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(node, prefix);
    return node;
}

void setText(cocos2d::Node* parent, const char* name, const std::string& text)
{
    // One line per value: control characters of outside values are shown
    // as nothing.
    if (auto* label = dynamic_cast<cocos2d::ui::Text*>(parent->getChildByNameDeep(name)))
        label->setString(NSUI::oneLineText(text));
}

bool allDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace browseKit

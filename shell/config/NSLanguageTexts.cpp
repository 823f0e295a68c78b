// Texts of layout widgets from the text table.
#include "cocos2d.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "ui/UIButton.h"
#include "ui/UIText.h"
#include "ui/UITextField.h"

namespace NSUI {

void NSLanguage::applyTexts(cocos2d::Node* node, const std::string& prefix) {
    if (!node) return;
    // A copy of the children, kept alive for the walk.
    cocos2d::Vector<cocos2d::Node*> children = node->getChildren();
    for (cocos2d::Node* child : children) {
        const std::string& name = child->getName();
        if (auto* text = dynamic_cast<cocos2d::ui::Text*>(child)) {
            std::string value = getText(prefix + name);
            if (value.empty()) value = getText(name);
            if (!value.empty()) text->setString(value, false);
        } else if (auto* button = dynamic_cast<cocos2d::ui::Button*>(child)) {
            const std::string value = getText(prefix + name);
            if (!value.empty()) button->setTitleText(value);
        } else if (auto* field = dynamic_cast<cocos2d::ui::TextField*>(child)) {
            const std::string value = getText(prefix + name);
            if (!value.empty()) field->setPlaceHolder(value);
        } else if (child->getChildrenCount() > 0) {
            applyTexts(child, prefix);
        }
    }
}

}  // namespace NSUI

void AppConfig::applyTexts(cocos2d::Node* node, const std::string& prefix) {
    language.applyTexts(node, prefix + ".");
}

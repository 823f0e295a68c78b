// Layout widgets take their texts from the text table.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/config/AppConfig.h"
#include "ui/UIButton.h"
#include "ui/UILayout.h"
#include "ui/UIText.h"
#include "ui/UITextField.h"

using namespace shelltest;
namespace ui = cocos2d::ui;

TEST(ApplyTexts, TextsFallBackToTheBareNameButtonsAndFieldsDoNot) {
    setenv("LANG", "C", 1);
    freshWritablePath();
    makeResourceRoot(langXml({{"english",
                               {"main.title", "Main title", "caption", "Bare caption", "main.ok", "OK",
                                "cancel", "Bare cancel", "main.name", "Your name", "email", "Bare email",
                                "main.deep", "Deep text"}}}),
                     "");
    AppConfig config;
    config.init();
    config.loadTables();

    auto* root = ui::Layout::create();
    auto add = [](cocos2d::Node* parent, cocos2d::Node* child, const char* name) {
        child->setName(name);
        parent->addChild(child);
        return child;
    };
    auto* title = static_cast<ui::Text*>(add(root, ui::Text::create("layout", "", 12), "title"));
    auto* caption = static_cast<ui::Text*>(add(root, ui::Text::create("layout", "", 12), "caption"));
    auto* untouched = static_cast<ui::Text*>(add(root, ui::Text::create("layout", "", 12), "nothing"));
    auto* ok = static_cast<ui::Button*>(add(root, ui::Button::create(), "ok"));
    ok->setTitleText("layout");
    auto* cancel = static_cast<ui::Button*>(add(root, ui::Button::create(), "cancel"));
    cancel->setTitleText("layout");
    auto* name = static_cast<ui::TextField*>(add(root, ui::TextField::create("layout", "", 12), "name"));
    auto* email = static_cast<ui::TextField*>(add(root, ui::TextField::create("layout", "", 12), "email"));
    // A plain node is walked into; a text's own children are not.
    auto* group = add(root, cocos2d::Node::create(), "group");
    auto* deep = static_cast<ui::Text*>(add(group, ui::Text::create("layout", "", 12), "deep"));
    auto* inner = static_cast<ui::Text*>(add(title, ui::Text::create("layout", "", 12), "caption"));

    config.applyTexts(root, "main");
    EXPECT_EQ(title->getString(), "Main title");
    EXPECT_EQ(caption->getString(), "Bare caption");
    EXPECT_EQ(untouched->getString(), "layout");
    EXPECT_EQ(ok->getTitleText(), "OK");
    EXPECT_EQ(cancel->getTitleText(), "layout");
    EXPECT_EQ(name->getPlaceHolder(), "Your name");
    EXPECT_EQ(email->getPlaceHolder(), "layout");
    EXPECT_EQ(deep->getString(), "Deep text");
    EXPECT_EQ(inner->getString(), "layout");
}

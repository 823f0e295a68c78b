#include "cloud/pages/searchUI.h"

#include "cloud/pages/dimWindow.h"

#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "ui/CocosGUI.h"

searchUI* searchUI::create()
{
    auto* box = new (std::nothrow) searchUI();
    if (box && box->init()) {
        box->autorelease();
        return box;
    }
    delete box;
    return nullptr;
}

searchUI* searchUI::createWindow()
{
    // The box hangs below the top of the window.
    return cloudPages::openInDimWindow<searchUI>(
        &searchUI::create, cocos2d::Vec2(0.5f, 1.0f),
        [](const cocos2d::Size& size) { return cocos2d::Vec2(size.width / 2, size.height - kTopMargin); },
        [](searchUI* box) { box->buildUI(AppConfig::getInstance()->getText("query_database")); });
}

bool searchUI::init()
{
    if (!NSUI::NSLayout::init()) return false;
    layout = nullptr;
    textField = nullptr;
    notificationKey = 0;
    targetId = 0;
    return true;
}

void searchUI::buildUI(const std::string& buttonTitle)
{
    layout = cocos2d::CSLoader::createNode("textEdit.csb", false, false);
    if (!layout) {
        cocos2d::log("orvexa: search box: layout textEdit.csb missing");
        return;
    }
    setContentSize(layout->getContentSize());
    layout->setAnchorPoint(cocos2d::Vec2::ZERO);
    layout->setPosition(cocos2d::Vec2::ZERO);
    addChild(layout);
    if (auto* ok = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep("ok"))) {
        ok->setPressedActionEnabled(true);
        ok->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
        ok->setTitleText(buttonTitle);
    }
    auto* model = dynamic_cast<cocos2d::ui::TextField*>(layout->getChildByNameDeep("edit"));
    textField = replaceTextField(model);
    if (!textField) return;
    const AppConfig* config = AppConfig::getInstance();
    textField->setPlaceHolder(AppConfig::getInstance()->getText("patient_filter"));
    textField->setTextColor(config->inputTextColor);
    textField->setPlaceHolderColor(config->inputPlaceholderColor);
    // The Enter key is deliberately not connected: only "ok" submits.
    textField->startEditing();
}

void searchUI::setTarget(cocos2d::Ref* addressee)
{
    targetId = addressee ? addressee->getRefID() : 0;
    notificationKey = NOTIFY_FILTER_TEXT_CHANGED;
}

void searchUI::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (node && node->getName() == "ok") submit();
}

void searchUI::editBoxReturn(cocos2d::ui::EditBox*) { submit(); }

void searchUI::submit()
{
    const std::string text = textField ? textField->getString() : std::string();
    if (!text.empty()) {
        auto* data = new NSUI::NSNotificationData();
        data->text = text;
        NSUI::NSNotificationCenter::getInstance()->postNotification(this, notificationKey, data,
                                                                    static_cast<int>(targetId), true);
        data->release();
    }
    // The window goes with the box; kept alive to the end of the frame, since
    // the click that called this is still being handled by the box's button.
    retain();
    autorelease();
    if (cocos2d::Node* window = getParent())
        window->removeFromParent();
    else
        removeFromParent();
}

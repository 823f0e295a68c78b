#include "viewer/editWW.h"

#include <cmath>
#include <cstdlib>

#include "CCDirector.h"
#include "cocostudio/CSLoader.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "ui/UIButton.h"
#include "ui/UIWidget.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

struct FieldPlace {
    const char* placeholderNode;
    const char* name;
    const char* promptKey;
};

const FieldPlace kFields[] = {
    {"editWW_window", "editWW", "editWWPrompt"},
    {"editWW_level", "editWL", "editWLPrompt"},
    {"editWW_min", "editMin", "editMinPrompt"},
    {"editWW_max", "editMax", "editMaxPrompt"},
};

// Touches that reach a field are taken inside this box from its origin.
const Size kFieldTouchArea(150, 60);
// Signed decimal input: digits, a leading minus, one point not first.
constexpr int kSignedDecimal = 2;

std::string wholeNumber(double value) { return NSUI::formatString("%.0f", value); }

}  // namespace

NSUI::NSResponseWindow* editWW::createWindow()
{
    NSUI::NSResponseWindow* window = NSUI::NSResponseWindow::create();
    if (!window) return nullptr;
    editWW* dialog = create();
    if (!dialog) return nullptr;
    dialog->enableAndroidReturnKey(true);
    dialog->buildFields();
    window->addChild(dialog);
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    if (dialog->layout) {
        dialog->layout->setAnchorPoint(Vec2(0.5f, 1.0f));
        dialog->layout->setPosition(Vec2(win.width / 2, win.height));
        AppConfig::getInstance()->applyTexts(dialog->layout, "editWW");
    }
    window->setAnchorPoint(Vec2::ZERO);
    window->setPosition(Vec2::ZERO);
    window->updateChildrenToHighZOrder();
    return window;
}

NSUI::NSResponseWindow* editWW::openInScene(cocos2d::Node* scene, int key)
{
    if (!scene || scene->getChildByNameDeep(kViewName)) return nullptr;
    NSUI::NSResponseWindow* window = createWindow();
    if (!window) return nullptr;
    if (auto* dialog = dynamic_cast<editWW*>(window->getChildByNameDeep(kViewName))) dialog->setKey(key, nullptr);
    window->setName(kWindowName);
    scene->addChild(window);
    return window;
}

NSUI::NSResponseWindow* editWW::openInScene(cocos2d::Node* scene, int key, float width, float level)
{
    NSUI::NSResponseWindow* window = openInScene(scene, key);
    if (window)
        if (auto* dialog = dynamic_cast<editWW*>(window->getChildByNameDeep(kViewName)))
            dialog->setWindow(width, level);
    return window;
}

bool editWW::readAnswer(const NSUI::NSNotificationData* data, int openerKey, float& width, float& level)
{
    if (!data || data->getKey() != openerKey) return false;
    width = NSUI::UIJson::getJsonDouble(data->text, "ww", 0);
    level = NSUI::UIJson::getJsonDouble(data->text, "wl", 0);
    return true;
}

editWW* editWW::create()
{
    auto* dialog = new (std::nothrow) editWW();
    if (dialog && dialog->init()) {
        dialog->autorelease();
        return dialog;
    }
    delete dialog;
    return nullptr;
}

bool editWW::init()
{
    if (!cocos2d::Node::init()) return false;
    owner = this;
    sceneForm = false;
    fontSize = NSUI::isPhoneLayout() ? 30.0f : 15.0f;
    setName(kViewName);
    cocos2d::Node* loaded = cocos2d::CSLoader::createNode(kLayoutFile, false, true);
    if (!loaded) return true;  // an empty dialog still opens and closes
    layout = loaded;
    addChild(layout);
    setContentSize(layout->getContentSize());
    layout->setName(kLayoutFile);
    for (const char* name : {"btn_back", "btn_cancel"}) {
        auto* button = dynamic_cast<cocos2d::ui::Widget*>(layout->getChildByNameDeep(name));
        if (!button) continue;
        button->setLocalZOrder(1);
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }
    return true;
}

void editWW::buildFields()
{
    if (!layout) return;
    const cocos2d::Color3B textColour = AppConfig::getInstance()->inputTextColor;
    for (const FieldPlace& entry : kFields) {
        cocos2d::Node* place = layout->getChildByNameDeep(entry.placeholderNode);
        if (!place || layout->getChildByName(entry.name)) continue;
        // The placeholder's position is in its parent's space; the field
        // goes into the layout itself.
        const Vec2 at = layout->convertToNodeSpace(place->getParent()->convertToWorldSpace(place->getPosition()));
        NSUI::NSTextField* field = createTextField(Vec2(0, 0.5f), NSUI::getLanguageText(entry.promptKey),
                                                   Vec2(at.x + fontSize, at.y), (unsigned int)fontSize);
        if (!field) continue;
        field->setName(entry.name);
        field->setTextColor(textColour);
        field->setPlaceHolderColor(AppConfig::getInstance()->inputPlaceholderColor);
        field->setPlaceHolderFontSize(int(fontSize));
        field->setContentSize(Size(150, fontSize + 4));
        field->touchRect = cocos2d::Rect(Vec2::ZERO, kFieldTouchArea);
        field->inputType = kSignedDecimal;
        field->addEventListener(
            [this](cocos2d::Ref* sender, NSUI::NSTextField::EventType event) { onFieldEvent(sender, event); });
        layout->addChild(field, 1);
    }
}

NSUI::NSTextField* editWW::getField(const std::string& name) const
{
    return layout ? dynamic_cast<NSUI::NSTextField*>(layout->getChildByName(name)) : nullptr;
}

float editWW::fieldValue(const std::string& name) const
{
    NSUI::NSTextField* field = getField(name);
    return field ? float(std::atof(field->getString().c_str())) : 0.0f;
}

void editWW::setFieldText(const std::string& name, const std::string& text)
{
    if (NSUI::NSTextField* field = getField(name)) field->setString(text);
}

void editWW::setWindow(float width, float level)
{
    const double w = width, l = level;
    setFieldText("editWW", wholeNumber(w));
    setFieldText("editWL", wholeNumber(l));
    setFieldText("editMin", wholeNumber(l - w * 0.5));
    setFieldText("editMax", wholeNumber(l + w * 0.5));
}

void editWW::onFieldEvent(cocos2d::Ref* sender, NSUI::NSTextField::EventType event)
{
    if (event != NSUI::NSTextField::INSERT_TEXT && event != NSUI::NSTextField::DELETE_BACKWARD) return;
    auto* field = dynamic_cast<cocos2d::Node*>(sender);
    if (!field) return;
    const std::string& name = field->getName();
    const float w = fieldValue("editWW"), l = fieldValue("editWL");
    const float low = fieldValue("editMin"), high = fieldValue("editMax");
    if (name == "editWW" || name == "editWL") {
        if (w <= 0) return;
        setFieldText("editMin", NSUI::formatFloat(float(double(l) - double(w) * 0.5), 4));
        setFieldText("editMax", NSUI::formatFloat(float(double(l) + double(w) * 0.5), 4));
    } else if (name == "editMin" || name == "editMax") {
        if (!(low < high)) return;
        const double span = double(high) - double(low);
        setFieldText("editWW", NSUI::formatFloat(float(span), 4));
        setFieldText("editWL", NSUI::formatFloat(float(double(low) + span * 0.5), 4));
    }
}

bool editWW::commit()
{
    const float w = fieldValue("editWW"), l = fieldValue("editWL");
    const float low = fieldValue("editMin"), high = fieldValue("editMax");
    // More digits than a number holds read as infinity: refused like a
    // width of 0.
    if (!(w > 0) || !std::isfinite(w) || !std::isfinite(l)) {
        showMessage(NSUI::getLanguageText("editWWError"), kMessageSeconds);
        return false;
    }
    if (low > high) {
        showMessage(NSUI::getLanguageText("editMinMaxError"), kMessageSeconds);
        return false;
    }
    NSUI::NSNotificationData* answer = NSUI::NSNotificationData::create();
    std::string text;
    NSUI::UIJson::setJsonValue(text, "ww", NSUI::formatString("%.6f", double(w)));
    NSUI::UIJson::setJsonValue(text, "wl", NSUI::formatString("%.6f", double(l)));
    answer->text = text;
    answer->setKey(getKey(), nullptr);
    NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_WL_INPUT_DONE, answer, 0, false);
    return true;
}

bool editWW::onResponseReturn()
{
    // The scene form leaves by popping its scene.
    if (sceneForm) {
        auto* director = cocos2d::Director::getInstance();
        if (getScene() && director->getRunningScene() == getScene()) director->popScene();
        return true;
    }
    // Keep the dialog (and the button being clicked) alive until the frame
    // ends: removing the window may drop the last reference.
    retain();
    if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(getParent()))
        window->removeFromParent();
    else
        removeFromParent();
    autorelease();
    return true;
}

void editWW::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string& name = node->getName();
    if (name == "btn_back" || name == "btnCmd") {
        if (commit()) onResponseReturn();
    } else if (name == "btn_cancel") {
        onResponseReturn();
    }
}

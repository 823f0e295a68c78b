#include "imaging/measure/isEditMsg.h"

#include <algorithm>
#include <new>
#include <vector>

#include "cocostudio/CSLoader.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "ui/UIButton.h"

using cocos2d::Size;

namespace isImageSDK {

namespace {

// The editors alive, on the engine thread only.
std::vector<isEditMsg*>& liveEditors()
{
    static std::vector<isEditMsg*> editors;
    return editors;
}

}  // namespace

isEditMsg* isEditMsg::create()
{
    isEditMsg* e = new (std::nothrow) isEditMsg();
    if (e && e->init()) {
        e->autorelease();
        return e;
    }
    delete e;
    return nullptr;
}

isEditMsg::~isEditMsg()
{
    auto& editors = liveEditors();
    editors.erase(std::remove(editors.begin(), editors.end(), this), editors.end());
    CC_SAFE_RELEASE_NULL(record);
}

bool isEditMsg::init()
{
    if (!NSLayout::init()) return false;
    textField = nullptr;
    targetId = 0;
    layoutNode = nullptr;
    liveEditors().push_back(this);
    return true;
}

void isEditMsg::setRecord(ROIData* value)
{
    CC_SAFE_RETAIN(value);
    CC_SAFE_RELEASE(record);
    record = value;
}

void isEditMsg::followRecord(ROIData* record, cocos2d::Ref* owner)
{
    if (!record || !owner) return;
    for (isEditMsg* editor : liveEditors())
        if (editor->record == record && !editor->committed) editor->setTarget(owner);
}

void isEditMsg::cleanup()
{
    NSLayout::cleanup();
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

bool isEditMsg::loadLayout()
{
    cocos2d::Node* root = cocos2d::CSLoader::createNode("imageSDK/txtEdit.csb", false, false);
    if (!root) return false;
    layoutSize = root->getContentSize();
    layoutNode = root;
    addChild(root);
    setContentSize(layoutSize);

    auto* ok = dynamic_cast<cocos2d::ui::Button*>(root->getChildByNameDeep("ok"));
    if (ok) {
        ok->setPressedActionEnabled(true);
        ok->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
    }
    cocos2d::Node* edit = root->getChildByNameDeep("edit");
    if (!edit) return true;
    NSUI::NSTextField* field = NSUI::NSTextField::create(Size(190, 25));
    if (!field) return true;
    const Size editSize = edit->getContentSize();
    field->setContentSize(editSize);
    field->touchRect = cocos2d::Rect(0, 0, editSize.width, editSize.height);
    field->setTextColor(cocos2d::Color3B(88, 88, 88));
    field->setFontSize(15);
    field->setPlaceHolderFontSize(12);
    field->setPlaceHolderColor(cocos2d::Color3B(155, 155, 155));
    field->setPlaceHolder("Text");

    cocos2d::Node* fieldParent = ok && ok->getParent() ? ok->getParent() : edit->getParent();
    const int z = (ok ? ok->getLocalZOrder() : edit->getLocalZOrder()) + 1000;
    fieldParent->addChild(field, z);
    field->setAnchorPoint(edit->getAnchorPoint());
    field->setPosition(edit->getPosition());
    // When the editor grows, the field stays where its placeholder was.
    if (auto* editWidget = dynamic_cast<cocos2d::ui::Widget*>(edit))
        field->setLayoutAdapt(editWidget->getLayoutAdapt());
    field->addEventListener(
        [this](cocos2d::Ref* sender, NSUI::NSTextField::EventType event) { onTextFieldEvent(sender, event); });
    initialHeight = int(field->getContentSize().height);
    textField = field;
    edit->removeFromParent();
    return true;
}

void isEditMsg::commit()
{
    if (committed) return;
    committed = true;
    const std::string text = textField ? textField->getString() : std::string();
    if (!text.empty()) {
        // Kept even when no actor draws the label now: the next one shows it.
        if (record) record->label = text;
        NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
        data->text = text;
        NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_TEXT_EDITED, data, int(targetId),
                                                                    true);
    }
    if (textField) textField->detachWithIME();
    // Commits come from the field's and the button's own handlers, which
    // run on after this returns: the editor (and so they) live until the
    // end of the frame.
    retain();
    autorelease();
    removeFromParent();
}

void isEditMsg::onButton(cocos2d::Ref* widget)
{
    auto* node = dynamic_cast<cocos2d::Node*>(widget);
    if (node && node->getName() == "ok") commit();
}

void isEditMsg::onTextFieldEvent(cocos2d::Ref*, NSUI::NSTextField::EventType event)
{
    if (event == NSUI::NSTextField::SIZE_CHANGED)
        grow();
    else if (event == NSUI::NSTextField::ENTER)
        commit();
}

void isEditMsg::editBoxReturn(cocos2d::ui::EditBox*) { commit(); }

void isEditMsg::grow()
{
    if (!layoutNode || !textField) return;
    const int h = int(textField->getContentSize().height);
    if (h <= initialHeight) return;
    const Size size(layoutSize.width, layoutSize.height + float(h - initialHeight));
    setContentSize(size);
    layoutNode->setContentSize(size);
    cocos2d::ui::Helper::doLayout(layoutNode);
    textField->touchRect = cocos2d::Rect(0, 0, textField->getContentSize().width, size.height);
}

}  // namespace isImageSDK

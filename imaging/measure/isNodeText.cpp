#include "imaging/measure/isNodeText.h"

#include <new>

#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isEditMsg.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Vec2;

namespace isImageSDK {

namespace {

// A host narrower than this gets the editor from its parent.
constexpr float kEditorHostMinWidth = 400;
constexpr int kEditorZOrder = 100000;

NSUI::NSNotificationCenter* textCentre() { return NSUI::NSNotificationCenter::getInstance(); }

}  // namespace

isNodeText* isNodeText::create()
{
    isNodeText* t = new (std::nothrow) isNodeText();
    if (t && t->init()) {
        t->autorelease();
        return t;
    }
    delete t;
    return nullptr;
}

bool isNodeText::init()
{
    if (!cocos2d::ui::Text::init()) return false;
    setFontName("");
    setTouchEnabled(false);
    dragged = false;
    tapCandidate = true;
    background = cocos2d::ui::Layout::create();
    if (!background) return false;
    background->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    background->setBackGroundColor(cocos2d::Color3B::BLACK);
    background->setBackGroundColorOpacity(150);
    background->setContentSize(getContentSize());
    addChild(background, -100);
    editable = false;
    ownerId = 0;
    return true;
}

void isNodeText::setOwner(cocos2d::Ref* owner) { ownerId = owner ? owner->getRefID() : 0; }

void isNodeText::onSizeChanged()
{
    cocos2d::ui::Text::onSizeChanged();
    if (background) background->setContentSize(getContentSize());
}

void isNodeText::setPosition(const Vec2& position)
{
    cocos2d::ui::Text::setPosition(position);
    auto* relative = dynamic_cast<cocos2d::ui::RelativeLayoutParameter*>(getLayoutParameter());
    if (relative) relative->setMargin(cocos2d::ui::Margin(position.x, 0, 0, position.y));
}

void isNodeText::cleanup() { cocos2d::ui::Text::cleanup(); }

bool isNodeText::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event)
{
    tapCandidate = true;
    return cocos2d::ui::Text::onTouchBegan(touch, event);
}

void isNodeText::onTouchMoved(cocos2d::Touch* touch, cocos2d::Event*)
{
    tapCandidate = false;
    cocos2d::Node* parent = getParent();
    if (!_hitted || !parent) return;
    const Vec2 previous = parent->convertToNodeSpace(touch->getPreviousLocation());
    const Vec2 current = parent->convertToNodeSpace(touch->getLocation());
    setPosition(getPosition() + (current - previous));
    dragged = true;
    textCentre()->postNotificationTo(this, NOTIFY_TEXT_NODE_MOVED, nullptr, parent, true);
}

void isNodeText::onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event)
{
    // The posts and the editor below may end the touch's last reference
    // holder; keep the text alive until this handler is done.
    retain();
    cocos2d::ui::Text::onTouchEnded(touch, event);
    if (_hitted && ownerId != 0)
        textCentre()->postNotification(this, NOTIFY_TEXT_NODE_RELEASED, nullptr, int(ownerId), true);
    if (tapCandidate && editable) openEditor();
    _hitted = false;
    tapCandidate = true;
    release();
}

void isNodeText::onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event)
{
    cocos2d::ui::Text::onTouchCancelled(touch, event);
    tapCandidate = true;
    _hitted = false;
}

isEditMsg* isNodeText::openEditor()
{
    cocos2d::Node* parent = getParent();
    if (!parent) return nullptr;
    cocos2d::Node* host = parent;
    for (int step = 0; step < 2; ++step) {
        if (host->getContentSize().width >= kEditorHostMinWidth || !host->getParent()) break;
        host = host->getParent();
    }
    // One editor per text: a second tap (a double click) keeps the one open,
    // which a second editor's older text would otherwise undo.
    if (ownerId != 0)
        for (cocos2d::Node* child : host->getChildren())
            if (auto* open = dynamic_cast<isEditMsg*>(child))
                if (open->getTargetId() == ownerId && open->isRunning()) return open;
    isEditMsg* editor = isEditMsg::create();
    if (!editor) return nullptr;
    host->addChild(editor, kEditorZOrder);
    editor->setAnchorPoint(Vec2(0.5f, 1.0f));
    const cocos2d::Size hostSize = host->getContentSize();
    editor->setPosition(Vec2(hostSize.width * 0.5f, hostSize.height));
    editor->loadLayout();
    auto* parameter = cocos2d::ui::RelativeLayoutParameter::create();
    parameter->setAlign(cocos2d::ui::RelativeLayoutParameter::RelativeAlign::PARENT_TOP_CENTER_HORIZONTAL);
    editor->setLayoutParameter(parameter);
    editor->setTargetId(ownerId);
    editor->setRecord(record);
    if (NSUI::NSTextField* field = editor->getTextField()) {
        field->setString(getString());
        field->startEditing();
    }
    dragged = false;
    textCentre()->postNotificationTo(this, NOTIFY_TEXT_NODE_TO_VIEW_9120, nullptr, parent, true);
    return editor;
}

}  // namespace isImageSDK

#include "nsui/widgets/UIControlBase.h"

#include <algorithm>

#include "CCDirector.h"
#include "CCScene.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "ui/UIText.h"

namespace NSUI {

cocos2d::ui::Layout* UIControlBase::createMessageBoxLayout()
{
    auto* box = cocos2d::ui::Layout::create();
    box->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    box->setBackGroundColor(cocos2d::Color3B(88, 88, 88));
    box->setBackGroundColorOpacity(233);
    box->setName("messageBox");
    auto* text = cocos2d::ui::Text::create("", "", 23);
    text->setName("messageBox.text");
    text->setTextColor(cocos2d::Color4B(222, 222, 222, 255));
    text->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
    text->enableShadow(cocos2d::Color4B::BLACK, cocos2d::Size(1, -1), 0);
    text->setPositionType(cocos2d::ui::Widget::PositionType::PERCENT);
    text->setPositionPercent(cocos2d::Vec2(0.5f, 0.5f));
    text->setLocalZOrder(kMessageBoxTextZOrder);
    box->addChild(text);
    return box;
}

void UIControlBase::showMessage(const std::string& message, float seconds)
{
    auto* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = director->getRunningScene();
    if (!scene) return;
    cocos2d::Node* box = scene->getChildByName("messageBox");
    if (!box) {
        cocos2d::ui::Layout* made = createMessageBoxLayout();
        if (!made) return;
        const cocos2d::Size window = director->getWinSize();
        scene->addChild(made);
        made->setName("messageBox");
        made->setPosition(cocos2d::Vec2(0.5f * window.width, 0.15f * window.height));
        made->setContentSize(cocos2d::Size(0.8f * window.width, 80));
        made->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
        box = made;
    }
    // Above every dim layer open now: their counter passes the fixed
    // z-order from the eleventh dialog of a run on.
    box->setLocalZOrder(std::max(kMessageBoxZOrder, NSResponseWindow::zOrderCounter() + 20000));
    if (auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"))) {
        // A text wider than the bar wraps inside it, and the bar grows to
        // hold its lines: nothing is drawn outside the bar.
        const float margin = 24;
        const float room = std::max(1.0f, box->getContentSize().width - 2 * margin);
        text->setTextAreaSize(cocos2d::Size(room, 0));
        text->setTextHorizontalAlignment(cocos2d::TextHAlignment::CENTER);
        text->setString(message);
        const float lines = text->getVirtualRendererSize().height;
        text->setTextAreaSize(cocos2d::Size(room, std::max(1.0f, lines)));
        box->setContentSize(cocos2d::Size(box->getContentSize().width, std::max(80.0f, lines + margin)));
        text->setPosition(cocos2d::Vec2(box->getContentSize().width / 2, box->getContentSize().height / 2));
    }
    if (!box->isVisible()) box->setVisible(true);
    scene->setMessageNode(box, seconds);
}

void UIControlBase::setRelativeLayout(unsigned int align, const std::string& relativeName,
                                      const cocos2d::ui::Margin& margin)
{
    auto* widget = dynamic_cast<cocos2d::ui::Widget*>(owner);
    if (!widget || align < 1 || align > 9) return;
    auto* parameter = cocos2d::ui::RelativeLayoutParameter::create();
    parameter->setAlign(static_cast<cocos2d::ui::RelativeLayoutParameter::RelativeAlign>(align));
    widget->setLayoutParameter(parameter);
    parameter->setRelativeName(relativeName);
    parameter->setMargin(margin);
}

messageView* messageView::create()
{
    auto* view = new (std::nothrow) messageView();
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    delete view;
    return nullptr;
}

messageView::~messageView() { cleanup(); }

void showMessageBox(const std::string& text, float seconds)
{
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    if (!scene) return;
    auto* holder = dynamic_cast<messageView*>(scene->getChildByName("ns_fun_messageBox"));
    if (!holder) {
        holder = messageView::create();
        if (!holder) return;
        holder->setName("ns_fun_messageBox");
        scene->addChild(holder);
        holder->owner = scene;
    }
    holder->showMessage(text, seconds);
}

}  // namespace NSUI

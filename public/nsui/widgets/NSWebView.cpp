#include "nsui/widgets/NSWebView.h"

#include "CCDirector.h"
#include "ui/UILayout.h"
#include "ui/UIText.h"

namespace NSUI {

NSWebView* NSWebView::create()
{
    auto* view = new (std::nothrow) NSWebView();
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    delete view;
    return nullptr;
}

bool NSWebView::init()
{
    if (!Node::init()) return false;
    setPosition(cocos2d::Vec2(0, 0));
    setAnchorPoint(cocos2d::Vec2(0, 0));
    setContentSize(cocos2d::Director::getInstance()->getWinSize());
    setLocalZOrder(kZOrder);
    firstEntry = true;
    return true;
}

void NSWebView::cleanup()
{
    removeAllChildren();
    Node::cleanup();
}

void NSWebView::onEnterTransitionDidFinish()
{
    Node::onEnterTransitionDidFinish();
    firstEntry = false;
}

NSWebView* NSWebView::pushPageScene(const std::string& title, float titleBarHeight, cocos2d::Scene* scene,
                                    cocos2d::Node* page)
{
    auto* director = cocos2d::Director::getInstance();
    const cocos2d::Size window = director->getWinSize();
    page->setContentSize(window);
    cocos2d::ui::Helper::doLayout(page);
    scene->addChild(page);
    if (auto* text = dynamic_cast<cocos2d::ui::Text*>(page->getChildByNameDeep("title"))) text->setString(title);
    if (auto* back = dynamic_cast<cocos2d::ui::Widget*>(page->getChildByNameDeep("goBack")))
        back->addClickEventListener([](cocos2d::Ref*) { cocos2d::Director::getInstance()->popScene(0); });
    NSWebView* view = NSWebView::create();
    if (view) {
        view->setContentSize(cocos2d::Size(window.width, window.height - titleBarHeight));
        page->addChild(view);
    }
    director->pushScene(scene);
    return view;
}

}  // namespace NSUI

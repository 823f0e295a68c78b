#include "store/pages/pageScenes.h"

#include "cocostudio/CSLoader.h"
#include "shell/config/AppConfig.h"
#include "store/pages/dcmConfig.h"
#include "store/pages/dcmFinder.h"
#include "store/pages/dcmInfoList.h"
#include "store/pages/dcmSend.h"
#include "store/pages/dcmTaskList.h"
#include "store/pages/pageSupport.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace storePages {

Size scenePageSize()
{
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    return Size(win.width, std::max(0.0f, win.height - kSceneTitleBand));
}

pageScene* pageScene::create() { return make<pageScene>(); }

bool pageScene::onResponseReturn()
{
    auto* director = cocos2d::Director::getInstance();
    return director->popSceneIfTop(this);
}

bool pageScene::buildBackground(const std::string& titleKey)
{
    background = cocos2d::CSLoader::createNode("bkScene.csb", false, true);
    if (!background) {
        cocos2d::log("orvexa: pages: layout bkScene.csb missing");
        return false;
    }
    background->setContentSize(cocos2d::Director::getInstance()->getWinSize());
    cocos2d::ui::Helper::doLayout(background);
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(background, "");
    addChild(background);
    if (auto* back = dynamic_cast<cocos2d::ui::Button*>(background->getChildByNameDeep("goBack"))) {
        back->setLocalZOrder(2);
        back->addClickEventListener([this](cocos2d::Ref*) { onResponseReturn(); });
    }
    if (!titleKey.empty()) setText(background, "title", text(titleKey));
    return true;
}

void pageScene::showTaskButton(const std::function<void(cocos2d::Ref*)>& handler)
{
    auto* next = background ? dynamic_cast<cocos2d::ui::Button*>(background->getChildByNameDeep("next")) : nullptr;
    if (!next) return;
    next->setVisible(true);
    next->setPressedActionEnabled(true);
    next->setName("dcmUISending");
    next->setTitleText(text("dcm_task_title"));
    next->addClickEventListener(handler);
}

void pageScene::addPage(cocos2d::Node* page, cocos2d::Node* layout)
{
    if (!page) return;
    const Size size = scenePageSize();
    page->setContentSize(size);
    page->setAnchorPoint(Vec2::ZERO);
    page->setPosition(Vec2::ZERO);
    if (layout) {
        layout->setAnchorPoint(Vec2::ZERO);
        layout->setPosition(Vec2::ZERO);
        layout->setContentSize(size);
        cocos2d::ui::Helper::doLayout(layout);
    }
    (background ? background : static_cast<cocos2d::Node*>(this))->addChild(page, 1);
}

}  // namespace storePages

dcmConfigScene* dcmConfigScene::create()
{
    dcmConfigScene* scene = make<dcmConfigScene>();
    if (!scene || !scene->buildBackground("")) return scene;
    scene->page = dcmConfig::create();
    if (!scene->page) return scene;
    scene->addPage(scene->page, scene->page->getChildByName("dcmConfig.csb"));
    scene->page->fillPage();
    dcmConfig* page = scene->page;
    scene->showTaskButton([page](cocos2d::Ref* sender) { page->onButton(sender); });
    return scene;
}

dcmSendScene* dcmSendScene::create()
{
    dcmSendScene* scene = make<dcmSendScene>();
    if (!scene || !scene->buildBackground("dcm_send_title")) return scene;
    scene->page = dcmSend::create();
    if (!scene->page) return scene;
    dcmSend* page = scene->page;
    scene->showTaskButton([page](cocos2d::Ref* sender) { page->onButton(sender); });
    scene->addPage(page, page->getLayout());
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(page, "dcmSend");
    page->buildPage();
    return scene;
}

dcmTaskListScene* dcmTaskListScene::create()
{
    dcmTaskListScene* scene = make<dcmTaskListScene>();
    if (!scene || !scene->buildBackground("dcm_task_title")) return scene;
    scene->page = dcmTaskList::create();
    if (!scene->page) return scene;
    dcmTaskList* page = scene->page;
    scene->addPage(page, page->layout);
    page->pageSize = page->getContentSize();
    page->buildPage();
    return scene;
}

cocos2d::Scene* dcmInfoList::createScene()
{
    storePages::pageScene* scene = storePages::pageScene::create();
    if (!scene || !scene->buildBackground("dcmInfo_title")) return scene;
    dcmInfoList* page = create();
    if (!page) return scene;
    scene->addPage(page, page->layout);
    page->pageSize = page->getContentSize();
    page->buildTable();
    return scene;
}

cocos2d::Scene* dcmFinder::createScene()
{
    storePages::pageScene* scene = storePages::pageScene::create();
    if (!scene || !scene->buildBackground("dcm_find_title")) return scene;
    dcmFinder* page = create();
    if (!page) return scene;
    scene->showTaskButton([page](cocos2d::Ref* sender) { page->onButton(sender); });
    scene->addPage(page, page->layout);
    page->buildPage();
    return scene;
}

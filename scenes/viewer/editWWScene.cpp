#include "viewer/editWWScene.h"

#include "cocostudio/CSLoader.h"
#include "shell/config/AppConfig.h"
#include "ui/CocosGUI.h"
#include "viewer/editWW.h"

namespace {

// The band the background's title bar takes.
constexpr float kTitleBand = 100;

}  // namespace

editWWScene* editWWScene::create()
{
    auto* scene = new (std::nothrow) editWWScene();
    if (!scene || !scene->init()) {
        delete scene;
        return nullptr;
    }
    scene->autorelease();
    scene->enableAndroidReturnKey(true);
    scene->build();
    return scene;
}

void editWWScene::build()
{
    cocos2d::Node* background = cocos2d::CSLoader::createNode("bkScene.csb", false, true);
    if (!background) {
        cocos2d::log("orvexa: window/level: layout bkScene.csb missing");
        return;
    }
    const cocos2d::Size win = cocos2d::Director::getInstance()->getWinSize();
    background->setTag(kBackgroundTag);
    background->setContentSize(win);
    cocos2d::ui::Helper::doLayout(background);
    addChild(background);
    if (auto* back = dynamic_cast<cocos2d::ui::Button*>(background->getChildByNameDeep("goBack")))
        back->addClickEventListener([this](cocos2d::Ref*) { onResponseReturn(); });
    editWW* dialog = editWW::create();
    if (!dialog) return;
    dialog->sceneForm = true;
    if (auto* command = dynamic_cast<cocos2d::ui::Button*>(background->getChildByNameDeep("btnCmd"))) {
        command->setVisible(true);
        command->addClickEventListener([dialog](cocos2d::Ref* sender) { dialog->onButton(sender); });
    }
    dialog->setAnchorPoint(cocos2d::Vec2::ZERO);
    dialog->setPosition(cocos2d::Vec2(0, win.height - kTitleBand - dialog->getContentSize().height));
    background->addChild(dialog);
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(dialog, "editWW");
    dialog->buildFields();
}

bool editWWScene::onResponseReturn()
{
    auto* director = cocos2d::Director::getInstance();
    return director->popSceneIfTop(this);
}

editWW* editWWScene::getDialog() const { return dynamic_cast<editWW*>(getChildByNameDeep(editWW::kViewName)); }

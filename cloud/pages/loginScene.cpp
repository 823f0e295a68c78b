#include "cloud/pages/loginScene.h"

#include "cloud/pages/login.h"
#include "cocostudio/CSLoader.h"
#include "shell/config/AppConfig.h"
#include "ui/CocosGUI.h"

loginScene* loginScene::create()
{
    auto* scene = new (std::nothrow) loginScene();
    if (!scene || !scene->init()) {
        delete scene;
        return nullptr;
    }
    scene->autorelease();
    scene->build();
    scene->enableAndroidReturnKey(true);
    return scene;
}

void loginScene::build()
{
    cocos2d::Node* background = cocos2d::CSLoader::createNode("bkScene.csb", false, true);
    if (!background) {
        cocos2d::log("orvexa: account: layout bkScene.csb missing");
        return;
    }
    background->setTag(kBackgroundTag);
    background->setContentSize(cocos2d::Director::getInstance()->getWinSize());
    cocos2d::ui::Helper::doLayout(background);
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(background, "");
    addChild(background);
    if (auto* back = dynamic_cast<cocos2d::ui::Button*>(background->getChildByNameDeep("goBack")))
        back->addClickEventListener([this](cocos2d::Ref*) { onResponseReturn(); });
    if (login* form = login::create()) background->addChild(form, background->getLocalZOrder() + 2);
}

bool loginScene::onResponseReturn()
{
    auto* director = cocos2d::Director::getInstance();
    return director->popSceneIfTop(this);
}

login* loginScene::getLoginNode() const { return dynamic_cast<login*>(getChildByNameDeep("login.view")); }

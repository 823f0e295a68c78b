#include "advice.h"

#include "CCDirector.h"
#include "CCFileUtils.h"
#include "cocostudio/CSLoader.h"
#include "ui/UIButton.h"
#include "ui/UILayout.h"
#include "ui/UIText.h"

cocos2d::Scene* advice::createScene()
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    if (!scene) return nullptr;
    scene->enableAndroidReturnKey(true);
    cocos2d::Node* layout = cocos2d::CSLoader::createNode("bkScene.csb", false, true);
    if (!layout) return nullptr;
    const cocos2d::Size window = cocos2d::Director::getInstance()->getWinSize();
    layout->setContentSize(window);
    cocos2d::ui::Helper::doLayout(layout);
    scene->addChild(layout);
    if (auto* back = dynamic_cast<cocos2d::ui::Widget*>(layout->getChildByNameDeep("goBack")))
        back->addClickEventListener([scene](cocos2d::Ref*) { cocos2d::Director::getInstance()->popSceneIfTop(scene); });
    if (auto* title = dynamic_cast<cocos2d::ui::Text*>(layout->getChildByNameDeep("title"))) title->setString("Advice");
    if (advice* view = advice::create()) {
        view->setContentSize(cocos2d::Size(window.width, window.height - kTitleBarHeight));
        view->setAnchorPoint(cocos2d::Vec2(0, 0));
        view->setPosition(cocos2d::Vec2(0, 0));
        layout->addChild(view);
    }
    return scene;
}

advice* advice::create()
{
    auto* view = new (std::nothrow) advice();
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    delete view;
    return nullptr;
}

std::string advice::fillScriptFolder(const std::string& page, const std::string& scriptFolder)
{
    static const std::string mark = "JS_URL";
    std::string text = page;
    size_t at = text.find(mark);
    while (at != std::string::npos) {
        text.replace(at, mark.size(), scriptFolder);
        at = text.find(mark, at + scriptFolder.size());
    }
    return text;
}

void advice::onEnterTransitionDidFinish()
{
    NSUI::NSWebView::onEnterTransitionDidFinish();
    cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
    const std::string scriptFolder = files->getWritablePath() + "vo/tmp/res/js";
    // A missing page gives an empty text.
    const std::string path = files->fullPathForFilename("pay/advice.htm");
    const std::string page = path.empty() ? std::string() : files->getStringFromFile(path);
    setPageText(fillScriptFolder(page, scriptFolder));
    setVisible(true);
}

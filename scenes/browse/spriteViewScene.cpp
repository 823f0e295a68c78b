#include "browse/spriteViewScene.h"

#include "cocostudio/CSLoader.h"
#include "nsui/widgets/NSSpriteView.h"
#include "shell/config/AppConfig.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

// The export button's picture.
constexpr const char* kExportFrame = "imgs/export.png";
constexpr const char* kExportSheet = "res/viewer.plist";
// The band above the picture that the title bar takes.
constexpr float kTitleBand = 100;
// The export button's distance from the window's right edge.
constexpr float kRightMargin = 15;

}  // namespace

spriteViewScene* spriteViewScene::create()
{
    auto* scene = new (std::nothrow) spriteViewScene();
    if (!scene || !scene->init()) {
        delete scene;
        return nullptr;
    }
    scene->autorelease();
    scene->enableAndroidReturnKey(true);
    scene->build();
    return scene;
}

void spriteViewScene::build()
{
    cocos2d::Node* layout = cocos2d::CSLoader::createNode("bkScene.csb", false, true);
    if (!layout) {
        cocos2d::log("orvexa: picture: layout bkScene.csb not found");
        return;
    }
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    layout->setContentSize(win);
    cocos2d::ui::Helper::doLayout(layout);
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(layout, "");
    addChild(layout);

    if (auto* back = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep("goBack"))) {
        back->addClickEventListener([this](cocos2d::Ref*) { onResponseReturn(); });
        auto* frames = cocos2d::SpriteFrameCache::getInstance();
        if (!frames->isSpriteFramesWithFileLoaded(kExportSheet)) frames->addSpriteFramesWithFile(kExportSheet);
        exportButton =
            cocos2d::ui::Button::create(kExportFrame, kExportFrame, "", cocos2d::ui::Widget::TextureResType::PLIST);
        if (exportButton && back->getParent()) {
            cocos2d::Node* parent = back->getParent();
            exportButton->setName("export");
            exportButton->setAnchorPoint(Vec2(1.0f, 0.5f));
            // At the height of "goBack", 15 points in from the window's right.
            const Vec2 backAt = parent->convertToWorldSpace(back->getPosition());
            exportButton->setPosition(parent->convertToNodeSpace(Vec2(win.width - kRightMargin, backAt.y)));
            exportButton->addClickEventListener([this](cocos2d::Ref*) { onExport(); });
            parent->addChild(exportButton, back->getLocalZOrder());
        }
    }
    if (auto* title = dynamic_cast<cocos2d::ui::Text*>(layout->getChildByNameDeep("title"))) title->setString("");

    if (NSUI::NSSpriteView* view = NSUI::NSSpriteView::create()) {
        view->setContentSize(Size(win.width, win.height - kTitleBand));
        layout->addChild(view, 0, kPictureViewTag);
    }
    enableAndroidReturnKey(true);
}

bool spriteViewScene::onResponseReturn()
{
    auto* director = cocos2d::Director::getInstance();
    return director->popSceneIfTop(this);
}

void spriteViewScene::onExport()
{
    // Only the path is read: the picture has nowhere to go yet.
    if (NSUI::NSSpriteView* view = getPictureView()) (void)view->getPicturePath();
}

NSUI::NSSpriteView* spriteViewScene::getPictureView() const
{
    return dynamic_cast<NSUI::NSSpriteView*>(getChildByTagDeep(kPictureViewTag));
}

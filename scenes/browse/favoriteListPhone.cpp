#include "browse/favoriteListPhone.h"

#include "CCTransition.h"
#include "browse/captureList.h"
#include "browse/editMsg.h"
#include "browse/favoriteViewPhone.h"
#include "browse/spriteViewScene.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/NSSpriteView.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/pages/pageScenes.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

// The composer's height at the bottom and the title bar's band at the top.
constexpr float kComposerHeight = 80;
constexpr float kListBottom = 80;
constexpr float kBands = 180;

}  // namespace

cocos2d::Scene* favoriteListPhone::createScene()
{
    // A page scene: the return key pops it, also when the layout (and so
    // "goBack") is missing.
    cocos2d::Scene* scene = storePages::pageScene::create();
    favoriteListPhone* layer = scene ? favoriteListPhone::create() : nullptr;
    if (!layer) return scene;
    layer->setContentSize(cocos2d::Director::getInstance()->getWinSize());
    layer->buildUI();
    scene->addChild(layer);
    layer->enableAndroidReturnKey(true);
    return scene;
}

favoriteListPhone* favoriteListPhone::create()
{
    auto* layer = new (std::nothrow) favoriteListPhone();
    if (layer && layer->init()) {
        layer->autorelease();
        return layer;
    }
    delete layer;
    return nullptr;
}

favoriteListPhone::~favoriteListPhone()
{
    // The statistics count one more close here, as the clean-up does.
    cleanup();
}

void favoriteListPhone::buildUI()
{
    usageEvents::record(13, "");
    const Size size = getContentSize();
    const float W = size.width, H = size.height;

    cocos2d::Node* layout = cocos2d::CSLoader::createNode("favoriteList.csb", false, true);
    if (!layout) {
        cocos2d::log("orvexa: favourites: layout favoriteList.csb not found");
        return;
    }
    layout->setContentSize(size);
    cocos2d::ui::Helper::doLayout(layout);
    if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(layout, "");
    addChild(layout);
    layoutNode = layout;

    composer = editMsg::create();
    if (composer) {
        composer->setAnchorPoint(Vec2::ZERO);
        composer->setPosition(Vec2::ZERO);
        composer->setContentSize(Size(W, kComposerHeight));
        composer->buildUI();
        addChild(composer, 1000);
    }

    list = captureList::create();
    if (list) {
        list->setPosition(Vec2(0, kListBottom));
        list->setContentSize(Size(W, H - kBands));
        list->initList();
        list->onOpenItem = [this](const std::string& path, int kind) { onOpenItem(path, kind); };
        layout->addChild(list);
    }

    for (const char* name : {"btnShare", "btnRemove", "goBack"}) {
        if (auto* button = dynamic_cast<cocos2d::ui::Button*>(layout->getChildByNameDeep(name))) {
            button->setPressedActionEnabled(true);
            button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
        }
    }
    if (auto* all = dynamic_cast<cocos2d::ui::CheckBox*>(layout->getChildByNameDeep("chkAll"))) {
        all->addEventListener([this](cocos2d::Ref* sender, cocos2d::ui::CheckBox::EventType) {
            onSelectAll(dynamic_cast<cocos2d::ui::CheckBox*>(sender));
        });
        all->setSelected(false);
    }

    if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
        centre->removeObserver(this);
        auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        };
        centre->addObserver(this, nullptr, handler, NOTIFY_FAVORITES_CHANGED);
        centre->addObserver(this, nullptr, handler, NOTIFY_FAVORITES_CHANGED_2);
    }
}

void favoriteListPhone::refreshList()
{
    if (!list) return;
    if (list->getTable() && list->isNewCaptureAdded()) list->getTable()->scrollToBottom(0.3f, true);
    list->clearNewCaptureAdded();
    list->tidyRows();
}

void favoriteListPhone::onButton(cocos2d::Ref* sender)
{
    auto* node = dynamic_cast<cocos2d::Node*>(sender);
    if (!node) return;
    const std::string name = node->getName();
    if (name == "btnShare") {
        if (list) list->exportSelected();
    } else if (name == "btnRemove") {
        if (list) list->removeSelected();
    } else if (name == "goBack") {
        cocos2d::Director::getInstance()->popSceneIfTop(getScene());
    }
}

void favoriteListPhone::onSelectAll(cocos2d::ui::CheckBox* box)
{
    if (box && list) list->selectAll(box->isSelected());
}

void favoriteListPhone::onOpenItem(const std::string& path, int kind)
{
    if (kind == 1) {
        spriteViewScene* scene = spriteViewScene::create();
        if (!scene) return;
        if (auto* view = dynamic_cast<NSUI::NSSpriteView*>(scene->getChildByTagDeep(spriteViewScene::kPictureViewTag)))
            view->setPicture(path, 0);
        if (cocos2d::TransitionFlipX* flip = cocos2d::TransitionFlipX::create(kFlipSeconds, scene))
            cocos2d::Director::getInstance()->pushScene(flip);
    } else if (kind == 2) {
        if (favoriteViewPhone* viewer = favoriteViewPhone::createScene()) viewer->showFile(path);
    }
}

void favoriteListPhone::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (!data || data->text.empty() || !list) return;
    if (id == NOTIFY_FAVORITES_CHANGED)
        list->addPicture(data->text, data->floatValue, data->intValue);
    else if (id == NOTIFY_FAVORITES_CHANGED_2)
        list->addImage(data->text, data->floatValue, data->intValue);
}

void favoriteListPhone::cleanup()
{
    NSLayout::cleanup();
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    usageEvents::record(14, "");
}

void favoriteListPhone::onExit()
{
    NSLayout::onExit();
    usageEvents::record(14, "");
}

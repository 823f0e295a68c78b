#include "browse/favoriteList.h"

#include "browse/browseKit.h"
#include "browse/captureList.h"
#include "browse/editMsg.h"
#include "browse/favoriteView.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSSpriteView.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/pages/pageScenes.h"
#include "ui/CocosGUI.h"

using cocos2d::Size;
using cocos2d::Vec2;

cocos2d::Scene* favoriteList::createScene()
{
    // A page scene: the return key pops it, also when the layout (and so
    // "goBack") is missing.
    cocos2d::Scene* scene = storePages::pageScene::create();
    favoriteList* layer = scene ? favoriteList::create() : nullptr;
    if (!layer) return scene;
    scene->addChild(layer);
    layer->enableAndroidReturnKey(true);
    return scene;
}

favoriteList* favoriteList::create()
{
    auto* layer = new (std::nothrow) favoriteList();
    if (layer && layer->init()) {
        layer->autorelease();
        return layer;
    }
    delete layer;
    return nullptr;
}

favoriteList::~favoriteList()
{
    // The statistics count one more close here, as the clean-up does.
    cleanup();
}

bool favoriteList::init()
{
    if (!NSLayout::init()) return false;
    usageEvents::record(13, "");
    leftWidth = kLeftWidth;
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    const float W = win.width, H = win.height;
    setContentSize(win);

    cocos2d::Node* layout = cocos2d::CSLoader::createNode("favoriteViewPC.csb", false, true);
    if (!layout) {
        cocos2d::log("orvexa: favourites: layout favoriteViewPC.csb not found");
        return true;
    }
    layout->setContentSize(win);
    cocos2d::ui::Helper::doLayout(layout);
    if (AppConfig* config = AppConfig::getInstance()) config->applyTexts(layout, "");
    addChild(layout);
    layoutNode = layout;

    composer = editMsg::create();
    if (composer) {
        composer->setAnchorPoint(Vec2::ZERO);
        composer->setPosition(Vec2::ZERO);
        composer->setContentSize(Size(float(leftWidth), 100));
        composer->buildUI();
        addChild(composer, 1000);
    }

    list = captureList::create();
    if (list) {
        list->setPosition(Vec2(0, 100));
        list->setContentSize(Size(float(leftWidth), H - 180));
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

    viewer = favoriteView::create();
    if (viewer) {
        viewer->setPosition(Vec2(float(leftWidth), 0));
        viewer->setContentSize(Size(W - leftWidth, H));
        layout->addChild(viewer);
        viewer->setVisible(false);
        viewer->buildUI();
    }

    pictureView = NSUI::NSSpriteView::create();
    if (pictureView) {
        pictureView->setContentSize(Size(W - leftWidth, H));
        pictureView->setAnchorPoint(Vec2::ZERO);
        pictureView->setPosition(Vec2(float(leftWidth), 0));
        layout->addChild(pictureView);
    }

    background = cocos2d::Sprite::createWithSpriteFrameName("chat/favoritebk.png");
    if (background) {
        const Size own = background->getContentSize();
        const float paneWidth = W - leftWidth;
        background->setAnchorPoint(Vec2(0.5f, 0.5f));
        background->setPosition(Vec2(leftWidth + paneWidth / 2, H / 2));
        if (own.width > 0 && own.height > 0) background->setScale(std::max(H / own.height, paneWidth / own.width));
        layout->addChild(background, -200);
    }

    if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
        auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        };
        centre->addObserver(this, nullptr, handler, NOTIFY_FAVORITES_CHANGED);
        centre->addObserver(this, nullptr, handler, NOTIFY_FAVORITES_CHANGED_2);
    }
    // A resized window: the application has set the new design size by the
    // time this listener runs.
    auto* resized = cocos2d::EventListenerCustom::create(
        cocos2d::GLView::EVENT_WINDOW_RESIZED,
        [this](cocos2d::EventCustom*) { layOutFor(cocos2d::Director::getInstance()->getWinSize()); });
    getEventDispatcher()->addEventListenerWithSceneGraphPriority(resized, this);
    return true;
}

void favoriteList::layOutFor(const Size& size)
{
    if (size.width <= 0 || size.height <= 0 || size.equals(getContentSize())) return;
    setContentSize(size);
    const float W = size.width, H = size.height;
    if (layoutNode) {
        layoutNode->setContentSize(size);
        cocos2d::ui::Helper::doLayout(layoutNode);
    }
    if (list) {
        list->setContentSize(Size(float(leftWidth), H - 180));
        if (NSUI::NSListView* table = list->getTable()) table->refitTo(list->getContentSize());
    }
    if (viewer) viewer->setContentSize(Size(W - leftWidth, H));
    if (pictureView) {
        pictureView->setContentSize(Size(W - leftWidth, H));
        const std::string shown = pictureView->getPicturePath();
        if (pictureView->isVisible() && !shown.empty() && pictureView->getPictureMode() != 1) showPicture(shown);
    }
    if (background) {
        const Size own = background->getContentSize();
        const float paneWidth = W - leftWidth;
        background->setPosition(Vec2(leftWidth + paneWidth / 2, H / 2));
        if (own.width > 0 && own.height > 0) background->setScale(std::max(H / own.height, paneWidth / own.width));
    }
}

void favoriteList::onButton(cocos2d::Ref* sender)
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

void favoriteList::onSelectAll(cocos2d::ui::CheckBox* box)
{
    if (box && list) list->selectAll(box->isSelected());
}

void favoriteList::onOpenItem(const std::string& path, int kind)
{
    if (kind == 2) {
        // A picture still loading is no longer wanted.
        cocos2d::TextureCache::getInstance()->unbindImageAsync(pictureRequestKey());
        if (pictureView) hideWaitNode(pictureView);
        if (pictureView) pictureView->setVisible(false);
        if (viewer) viewer->setVisible(true);
        if (background) background->setVisible(false);
        if (viewer) viewer->showFile(path);
    } else if (kind == 1) {
        if (background) background->setVisible(true);
        if (pictureView) pictureView->setVisible(true);
        if (viewer) viewer->setVisible(false);
        showPicture(path);
    }
}

std::string favoriteList::pictureRequestKey() const { return "favoriteList.picture@" + std::to_string(getRefID()); }

void favoriteList::showPicture(const std::string& path)
{
    if (!pictureView) return;
    auto* cache = cocos2d::TextureCache::getInstance();
    // A load asked for before never reaches the view.
    cache->unbindImageAsync(pictureRequestKey());
    hideWaitNode(pictureView);
    if (!cocos2d::FileUtils::getInstance()->isFileExist(path)) {
        pictureView->setPicture(path, 0);  // the toolkit's empty picture
        dropPictureTexture(false);
        return;
    }
    // The view's size in screen pixels: the picture is never kept larger.
    const float k = captureList::pixelsPerPoint();
    const Size box = pictureView->getContentSize();
    const Size pixels(box.width * k, box.height * k);
    if (cocos2d::Texture2D* texture = cache->getTextureForKey(cache->thumbnailKey(path, pixels))) {
        onPictureLoaded(path, texture);
        return;
    }
    pictureView->setPicturePending(path);
    showWaitNode(pictureView, Vec2(box.width / 2, box.height / 2));
    // The request is unbound when the scene goes, so its answer never
    // reaches a scene that has gone.
    cache->addThumbnailAsync(
        path, pixels, [this, path](cocos2d::Texture2D* texture) { onPictureLoaded(path, texture); },
        pictureRequestKey());
}

void favoriteList::onPictureLoaded(const std::string& path, cocos2d::Texture2D* texture)
{
    if (!pictureView) return;
    hideWaitNode(pictureView);
    const std::string shown = pictureKey;
    pictureView->setPictureTexture(path, texture);
    pictureKey = texture ? texture->getPath() : std::string();
    if (shown.empty() || shown == pictureKey) return;
    // The picture shown before leaves the cache unless a sprite shows it.
    auto* cache = cocos2d::TextureCache::getInstance();
    cocos2d::Texture2D* old = cache->getTextureForKey(shown);
    if (old && old->getReferenceCount() == 1) cache->removeTextureForKey(shown);
}

void favoriteList::dropPictureTexture(bool evenIfShown)
{
    if (pictureKey.empty()) return;
    auto* cache = cocos2d::TextureCache::getInstance();
    cocos2d::Texture2D* texture = cache->getTextureForKey(pictureKey);
    if (texture && (evenIfShown || texture->getReferenceCount() == 1)) cache->removeTextureForKey(pictureKey);
    pictureKey.clear();
}

void favoriteList::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (!data || data->text.empty() || !list) return;
    if (id == NOTIFY_FAVORITES_CHANGED)
        list->addPicture(data->text, data->floatValue, data->intValue);
    else if (id == NOTIFY_FAVORITES_CHANGED_2)
        list->addImage(data->text, data->floatValue, data->intValue);
}

void favoriteList::cleanup()
{
    NSLayout::cleanup();
    // A picture still loading never reaches the scene; the shown picture's
    // texture leaves the cache (the view keeps its own reference).
    cocos2d::TextureCache::getInstance()->unbindImageAsync(pictureRequestKey());
    dropPictureTexture(true);
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    usageEvents::record(14, "");
}

void favoriteList::onExit()
{
    NSLayout::onExit();
    usageEvents::record(14, "");
}

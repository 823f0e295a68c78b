#include "viewer/imageViewer.h"

#include <cstdio>

#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/winManager.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSMenu.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"
#include "store/pages/dcmInfoList.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/editWW.h"
#include "viewer/editWWScene.h"
#include "viewer/favoriteDicom.h"
#include "viewer/imageViewerPC.h"
#include "viewer/toolDisk.h"
#include "viewer/viewerSites.h"
#include "viewer/vrPreset.h"

using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using namespace isImageSDK;

namespace {

constexpr float kToolBarHeight = 70;
constexpr float kSwipeLimit = 200;

// The buttons of the tool bars.
const char* const kToolBarButtons[] = {"arrow",   "btnDocument", "wwwl",   "roi", "captureScreen",
                                       "btnMenu", "btnRotate",   "preset", "play"};

Size windowSize()
{
    if (AppConfig::hasInstance()) {
        const Size s = AppConfig::getInstance()->getWinSize();
        if (s.width > 0 && s.height > 0) return s;
    }
    return cocos2d::Director::getInstance()->getWinSize();
}

std::string textOf(const char* key)
{
    AppConfig* config = AppConfig::hasInstance() ? AppConfig::getInstance() : nullptr;
    const std::string text = config ? config->getText(key) : std::string();
    return text.empty() ? key : text;
}

std::string storeRoot()
{
    if (!dataService::hasInstance()) return std::string();
    dicomDB* store = dataService::getInstance()->getDicomDB();
    return store ? store->getDicomFolder() : std::string();
}

isBinReader* registeredReader(const std::string& id)
{
    if (id.empty()) return nullptr;
    return dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->findObject(id));
}

void bindButton(cocos2d::Node* node, imageViewer* viewer)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(node);
    if (!button) return;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([viewer](cocos2d::Ref* sender) { viewer->onButton(sender); });
    button->setLocalZOrder(1000);
}

}  // namespace

std::function<void(const std::string&, const std::atomic<bool>&)> imageViewer::stageHook;
std::function<bool(isImageData*)> imageViewer::allocateVoxels = [](isImageData* data) {
    return data && data->allocateVoxels();
};
std::function<cocos2d::Scene*(const std::string&)> imageViewer::tagListScene =
    [](const std::string& path) -> cocos2d::Scene* {
    cocos2d::Scene* scene = dcmInfoList::createScene();
    if (auto* page = dynamic_cast<dcmInfoList*>(scene ? scene->getChildByNameDeep("dcmInfo") : nullptr))
        page->setFilePath(path);
    return scene;
};
std::function<cocos2d::Scene*(int, bool, float, float)> imageViewer::windowLevelScene =
    [](int key, bool hasWindow, float width, float level) -> cocos2d::Scene* {
    editWWScene* scene = editWWScene::create();
    if (editWW* dialog = scene ? scene->getDialog() : nullptr) {
        // Without a focused cell the dialog keeps its own empty fields.
        if (hasWindow) dialog->setWindow(width, level);
        dialog->setKey(key, nullptr);
    }
    return scene;
};

// What a page's loader works on: its own copies, so that the scene may go
// while the thread runs (the scene's clean-up cancels it and waits).
struct imageViewer::seriesEntry::LoadJob : NSUI::NSThreadSafeDestroy {
    std::string id;
    std::string storeRoot;
    int key = 0;
    unsigned int sceneRefId = 0;
    cocos2d::Scheduler* scheduler = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// --- creation and life ---------------------------------------------------------------

cocos2d::Scene* imageViewer::createScene(const std::string& id)
{
    cocos2d::Scene* scene = cocos2d::Scene::create();
    if (!scene) return nullptr;
    scene->enableAndroidReturnKey(true);
    imageViewer* viewer = create();
    if (!viewer) return nullptr;
    viewer->setName("imageViewer");
    viewer->setPosition(Vec2::ZERO);
    viewer->setContentSize(windowSize());
    scene->addChild(viewer);
    viewer->buildTopBar();
    viewer->seriesId = id;
    return scene;
}

imageViewer* imageViewer::create()
{
    auto* viewer = new (std::nothrow) imageViewer();
    if (viewer && viewer->init()) {
        viewer->autorelease();
        return viewer;
    }
    delete viewer;
    return nullptr;
}

imageViewer::~imageViewer() { imageViewer::cleanup(); }

bool imageViewer::init()
{
    if (!NSLayout::init()) return false;
    usageEvents::record(7, "");
    NSNotificationKey::setKey(int(getRefID()), nullptr);
    windowPresets.clear();
    seriesId.clear();
    firstEntry = true;
    entries.clear();
    current = -1;
    windowCell = 0;
    toolBarHolder = nullptr;
    toolBarMode = kToolBarNone;
    const Size win = windowSize();
    setContentSize(win);
    // The bars' buttons and the play and pause pictures.
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded("res/viewer.plist")) frames->addSpriteFramesWithFile("res/viewer.plist");
    if (cocos2d::Node* root = cocos2d::CSLoader::createNode("singleView.csb", false, true)) {
        root->setName("root");
        root->setContentSize(win);
        cocos2d::ui::Helper::doLayout(root);
        if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(root, "singleView");
        addChild(root);
        for (const char* name : {"remove", "btnChoosePatient", "view", "favorite"})
            bindButton(root->getChildByNameDeep(name), this);
        for (const char* name : {"remove", "lang.txt.124", "txtRemove"})
            if (cocos2d::Node* node = root->getChildByNameDeep(name)) node->setVisible(false);
    }
    enableAndroidReturnKey(true);
    return true;
}

void imageViewer::buildTopBar()
{
    if (cocos2d::Node* root = getChildByName("root")) bindButton(root->getChildByNameDeep("goBack"), this);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto handler = [this](cocos2d::Ref* poster, unsigned id, NSUI::NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    // Addressed to the scene.
    for (int id :
         {int(NOTIFY_SERIES_LOADED), int(NOTIFY_SERIES_CHOSEN), int(NOTIFY_MENU_DICOM_TAGS), int(NOTIFY_MENU_FAVORITE),
          int(NOTIFY_PLAY_STATE), int(NOTIFY_VIEWER_EVENT_9081), int(NOTIFY_OBLIQUE_MODE)})
        centre->addObserver(this, this, handler, id);
    // From anyone (the key decides where it matters).
    for (int id : {int(NOTIFY_WL_INPUT_DONE), int(NOTIFY_ROI_COUNT_CHANGED), int(NOTIFY_WINDOW_CHANGED),
                   int(NOTIFY_FAVORITE_IMAGE_READY)})
        centre->addObserver(this, nullptr, handler, id);
}

void imageViewer::onEnterTransitionDidFinish()
{
    NSLayout::onEnterTransitionDidFinish();
    if (firstEntry) {
        firstEntry = false;
        openSeries(seriesId);
    }
}

void imageViewer::onExit()
{
    NSLayout::onExit();
    usageEvents::record(8, "");
}

void imageViewer::cleanup()
{
    if (!released) {
        released = true;
        if (NSUI::NSActivity* overlay = NSUI::NSActivity::current())
            if (overlay->getParent() && (overlay->getParent() == this || overlay->getParent() == getParent()))
                NSUI::NSActivity::hide();
        NSLayout::cleanup();
        stopLoaders();
        for (seriesEntry& page : entries) {
            if (page.manager) {
                page.manager->dispose();
                page.manager->release();
                page.manager = nullptr;
            }
            if (!page.seriesId.empty()) isSharedObjects::getInstance()->removeObject(page.seriesId);
        }
        entries.clear();
        current = -1;
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    }
    // Every clean-up counts as the viewer being closed, the destructor's too.
    usageEvents::record(8, "");
}

bool imageViewer::onResponseReturn()
{
    return getScene() && cocos2d::Director::getInstance()->popSceneIfTop(getScene());
}

cocos2d::Scene* imageViewer::engineScene() const { return const_cast<imageViewer*>(this)->getScene(); }

isViewerMulti* imageViewer::currentGrid() const
{
    if (current < 0 || current >= int(entries.size()) || !entries[size_t(current)].manager) return nullptr;
    return entries[size_t(current)].manager->getViewerMulti();
}

bool imageViewer::isOpenableSeries(const std::string& id)
{
    if (!imageViewerPC::isSafeSeriesId(id)) return false;
    const std::string root = storeRoot();
    return !root.empty() && storePaths::depthInside(root, storePaths::join(root, id)) == kSeriesDepth;
}

// --- pages ----------------------------------------------------------------------------

bool imageViewer::isStillLoading(const std::string& id)
{
    isBinReader* reader = registeredReader(id);
    return reader && (!reader->isLoadComplete() || (!reader->rawCachedNow() && reader->isRawWritePending()));
}

void imageViewer::releaseIfCached(const std::string& id)
{
    isBinReader* reader = registeredReader(id);
    if (!reader || !reader->isLoadComplete() || !reader->rawCachedNow()) return;
    isImageData* data = reader->getOutputImage();
    if (!data) return;
    isImageSDK::stopThumbnailRenderer();
    data->releaseVoxels();
}

void imageViewer::leavePage(seriesEntry& page)
{
    // A hidden page plays no cine: the play button follows the page on show.
    if (isImageSDK::winManager::isPlaying(page.manager))
        page.manager->getViewerMulti()->sendCommand(NOTIFY_VIEWER_CMD_9068, nullptr);
    releaseIfCached(page.seriesId);
}

void imageViewer::openSeries(const std::string& id)
{
    if (!isOpenableSeries(id)) {
        cocos2d::log("orvexa: phone viewer: ignored series id \"%s\"", id.c_str());
        return;
    }
    // The page on show: the same series changes nothing; one that still
    // loads keeps the screen (the request ends).
    if (current >= 0 && current < int(entries.size())) {
        const seriesEntry& shown = entries[size_t(current)];
        if (shown.seriesId == id) return;
        if (isStillLoading(shown.seriesId)) return;
    }
    seriesId = id;
    if (current >= 0 && current < int(entries.size())) leavePage(entries[size_t(current)]);
    for (seriesEntry& page : entries)
        if (page.seriesId != id && page.manager && page.manager->getViewerMulti())
            page.manager->getViewerMulti()->setVisible(false);

    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].seriesId != id) continue;
        current = int(i);
        if (!registeredReader(id)) return;
        // After a refused allocation the request ends: the page keeps its
        // message and no second page is made for the same series.
        if (!makeVoxelsPresent(entries[i])) return;
        showPage(entries[i]);
        isViewerMulti* grid = currentGrid();
        const unsigned type = grid ? grid->getCurrentViewType() : 0;
        buildToolBar(type == 5 || type == 6 ? kToolBarVR : kToolBar2D);
        return;
    }

    appManager* manager = appManager::create();
    if (!manager) return;
    manager->retain();
    manager->setKey(getKey(), nullptr);
    seriesEntry page;
    page.manager = manager;
    page.seriesId = id;
    entries.push_back(page);
    current = int(entries.size()) - 1;
    cocos2d::Node* parent = engineScene() ? static_cast<cocos2d::Node*>(engineScene()) : this;
    if (NSUI::NSActivity* overlay = NSUI::NSActivity::show(parent)) {
        overlay->enableBKColor(true, cocos2d::Color3B::WHITE, 0);
        overlay->textColor = cocos2d::Color4B::WHITE;
    }
    startLoader(entries.back());
}

bool imageViewer::makeVoxelsPresent(seriesEntry& page)
{
    isBinReader* reader = registeredReader(page.seriesId);
    isImageData* data = reader ? reader->getOutputImage() : nullptr;
    if (!data) return false;
    bool present = false;
    if (data->isVolume()) {
        present = data->getVoxels() != nullptr;
    } else {
        isSliceInfo* first = data->getSlice(0);
        present = first && first->pixels;
    }
    if (present) return true;
    isViewerMulti* grid = page.manager ? page.manager->getViewerMulti() : nullptr;
    if (!allocateVoxels(data)) {
        if (grid) grid->setVisible(false);
        showMessage("No Enough Memory");
        return false;
    }
    if (!reader->loadRawCache()) {
        // The cache went away or is unreadable: zeros would be shown as if
        // they were the series.
        cocos2d::log("orvexa: phone viewer: the series cache of %s cannot be read back", page.seriesId.c_str());
        if (grid) grid->setVisible(false);
        showMessage("Failed to load series");
        return false;
    }
    return true;
}

void imageViewer::showPage(seriesEntry& page)
{
    showMessage("");
    loadWindowPresets();
    isViewerMulti* grid = page.manager ? page.manager->getViewerMulti() : nullptr;
    if (!grid) return;
    grid->setPositionX(0);
    grid->setVisible(true);
    grid->sendCommand(NOTIFY_VIEWER_CMD_9051, nullptr);
}

void imageViewer::onSwipe(float offset)
{
    if (entries.size() < 2 || current < 0 || current >= int(entries.size())) return;
    if (isStillLoading(entries[size_t(current)].seriesId)) return;
    isViewerMulti* grid = currentGrid();
    int next = current;
    if (offset > kSwipeLimit)
        next = current + 1;
    else if (offset < -kSwipeLimit)
        next = current - 1;
    else {
        if (grid) grid->setPositionX(offset);
        return;
    }
    leavePage(entries[size_t(current)]);
    if (next < 0) next = int(entries.size()) - 1;
    if (next >= int(entries.size())) next = 0;
    current = next;
    for (size_t i = 0; i < entries.size(); ++i)
        if (int(i) != current && entries[i].manager && entries[i].manager->getViewerMulti())
            entries[i].manager->getViewerMulti()->setVisible(false);
    seriesEntry& page = entries[size_t(current)];
    seriesId = page.seriesId;
    if (!registeredReader(page.seriesId)) return;  // a page whose load failed shows nothing
    if (!makeVoxelsPresent(page)) return;
    showPage(page);
}

// --- loading ---------------------------------------------------------------------------

void imageViewer::startLoader(seriesEntry& page)
{
    auto job = std::make_shared<seriesEntry::LoadJob>();
    job->id = page.seriesId;
    job->storeRoot = storeRoot();
    job->key = getKey();
    job->sceneRefId = getRefID();
    job->scheduler = cocos2d::Director::getInstance()->getScheduler();
    page.job = job;
    new NSUI::NSRunableThread([job](void*) { loadSeriesThread(job); }, nullptr, job.get());
}

void imageViewer::stopLoaders()
{
    for (seriesEntry& page : entries) {
        if (!page.job) continue;
        page.job->cancelled->store(true);
        page.job->waitUntilFinished();
        page.job.reset();
    }
}

void imageViewer::loadSeriesThread(std::shared_ptr<seriesEntry::LoadJob> job)
{
    auto cancelled = job->cancelled;
    // The end is posted from the engine thread while the scene still wants
    // it; the text names the series the loader was started for.
    auto finish = [job, cancelled](bool failed) {
        if (!job->scheduler) return;
        const unsigned int addressee = job->sceneRefId;
        const std::string id = job->id;
        const int key = job->key;
        job->scheduler->performFunctionInCocosThread([cancelled, failed, addressee, id, key] {
            if (cancelled->load()) return;
            NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::existingInstance();
            if (!centre) return;
            auto* data = NSUI::NSNotificationData::create();
            data->intValue = failed ? -1 : 0;
            data->text = id;
            data->setKey(key, nullptr);
            centre->postNotification(nullptr, NOTIFY_SERIES_LOADED, data, int(addressee), false);
        });
    };
    auto overlayText = [job, cancelled](const std::string& text) {
        if (!job->scheduler) return;
        job->scheduler->performFunctionInCocosThread([cancelled, text] {
            if (cancelled->load()) return;
            if (NSUI::NSActivity* overlay = NSUI::NSActivity::current()) overlay->setText(text);
        });
    };
    auto stage = [&](const char* name) {
        if (stageHook) stageHook(name, *cancelled);
        return !cancelled->load();
    };

    if (job->storeRoot.empty()) {
        finish(true);
        return;
    }
    const std::string folder = storePaths::join(job->storeRoot, job->id);
    isDcmScan scanner;
    scanner.setCancelFlag(cancelled.get());
    std::string cache = scanner.getBufferPath(folder);
    // A cache of another folder (their names can collide) is made anew.
    if (!scanner.isValidBuffer(cache) || !isDcmScan::isBufferOf(cache, folder)) cache.clear();
    overlayText("Scan Dicoms");
    if (!stage("scan")) return;
    if (cache.empty()) {
        if (!scanner.createBuffer(folder)) {
            if (cancelled->load()) return;
            cocos2d::log("failed to scan dicom:%s", job->id.c_str());
            finish(true);
            return;
        }
        cache = scanner.getBufferPath(folder);
        if (!scanner.isValidBuffer(cache)) {
            finish(true);
            return;
        }
    }
    overlayText("Loading dicoms");
    if (!stage("load")) return;
    isBinReader* reader = isBinReader::create();
    if (!reader) {
        finish(true);
        return;
    }
    reader->setKey(job->key, nullptr);
    reader->setFile(folder, cache);
    if (!reader->isValid()) {
        reader->release();
        finish(true);
        return;
    }
    reader->name = job->id;
    isSharedObjects::getInstance()->addObject(reader);
    if (stage("update")) reader->update();
    reader->release();
    finish(false);
}

void imageViewer::onSeriesLoaded(NSUI::NSNotificationData* data)
{
    NSUI::NSActivity::hide();
    if (data && data->intValue < 0) {
        NSUI::UIControlBase::showMessage(textOf("failed_loadSeries"), 1.5f);
        return;
    }
    // The page the loader was started for, not the last request's id.
    const std::string id = data ? data->text : seriesId;
    seriesEntry* page = nullptr;
    for (seriesEntry& each : entries)
        if (each.seriesId == id) page = &each;
    isBinReader* reader = registeredReader(id);
    if (!page || !reader) return;
    isImageData* output = reader->getOutputImage();
    if (!output || output->getSliceCount() < 1) {
        showMessage("Failed to load series");
        isSharedObjects::getInstance()->removeObject(id);
        return;
    }
    const Size size = getContentSize();
    const Rect rect(0, kBottomMargin, size.width, size.height - kTopMargin - kBottomMargin);
    page->manager->setImage(output, rect, appManager::k2DView);
    isViewerMulti* grid = page->manager->getViewerMulti();
    if (!grid) return;
    attachViewGrid(grid);
    if (current >= 0 && current < int(entries.size()) && &entries[size_t(current)] == page) {
        grid->setVisible(true);
        buildToolBar(kToolBar2D);
        loadWindowPresets();
    } else {
        grid->setVisible(false);
    }
}

void imageViewer::attachViewGrid(isViewerMulti* grid)
{
    if (!grid) return;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->removeObserverForKey(NOTIFY_WL_INPUT, this);
    if (grid->getParent() != this) {
        if (grid->getParent()) grid->removeFromParent();
        addChild(grid);
    }
    centre->addObserver(
        this, grid,
        [this](cocos2d::Ref* poster, unsigned id, NSUI::NSNotificationData* data) { onNotification(poster, id, data); },
        NOTIFY_WL_INPUT);
}

void imageViewer::showMessage(const std::string& text)
{
    cocos2d::Node* node = getChildByName("imageViewerMsg");
    if (!node && !text.empty()) {
        node = cocos2d::CSLoader::createNode("noSupport.csb", false, true);
        if (node) {
            const Size size = getContentSize();
            const Size own = node->getContentSize();
            node->setAnchorPoint(Vec2::ZERO);
            node->setPosition(Vec2((size.width - own.width) / 2, (size.height - kTopMargin - own.height) / 2 + 100));
            node->setName("imageViewerMsg");
            addChild(node, 1000);
        }
    }
    if (node) {
        if (auto* intro = dynamic_cast<cocos2d::ui::Text*>(node->getChildByNameDeep("intro"))) intro->setString(text);
        node->setVisible(!text.empty());
    }
    if (!text.empty())
        if (isViewerMulti* grid = currentGrid()) grid->setVisible(false);
}

void imageViewer::loadWindowPresets()
{
    if (seriesId.empty()) return;
    if (cocos2d::Scene* scene = engineScene())
        if (auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName(toolDisk::kName))) disk->windowPresets.clear();
    windowPresets.clear();
    isBinReader* reader = registeredReader(seriesId);
    isImageData* output = reader ? reader->getOutputImage() : nullptr;
    if (output && output->getSliceCount() > 0) isImageSDK::getWindowPresets(output->getModality(), windowPresets);
}

// --- controls ---------------------------------------------------------------------------

void imageViewer::buildToolBar(int mode)
{
    if (mode == toolBarMode) return;
    toolBarMode = mode;
    cocos2d::Node* root = getChildByName("root");
    if (!root) return;
    if (!toolBarHolder) {
        toolBarHolder = cocos2d::Node::create();
        toolBarHolder->setContentSize(Size(getContentSize().width, kToolBarHeight));
        toolBarHolder->setAnchorPoint(Vec2::ZERO);
        toolBarHolder->setName("toolBarHolder");
        root->addChild(toolBarHolder, root->getLocalZOrder() + 20);
    }
    toolBarHolder->removeAllChildren();
    if (mode < 0) return;
    cocos2d::Node* bar = cocos2d::CSLoader::createNode(mode == kToolBarVR ? "toolVR.csb" : "tool2D.csb", false, true);
    if (!bar) return;
    bar->setContentSize(toolBarHolder->getContentSize());
    cocos2d::ui::Helper::doLayout(bar);
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(bar, "");
    bar->setPosition(Vec2::ZERO);
    toolBarHolder->addChild(bar);
    for (const char* name : kToolBarButtons) bindButton(getChildByNameDeep(name), this);
}

void imageViewer::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    if (!button) return;
    const std::string name = button->getName();
    auto* director = cocos2d::Director::getInstance();
    // Leaving works also when no page could be opened.
    if (name == "goBack") {
        director->popSceneIfTop(getScene());
        return;
    }
    isViewerMulti* grid = currentGrid();
    if (!grid) return;
    const Size size = getContentSize();
    if (name == "favorite") {
        if (cocos2d::Scene* scene = viewerSites::sites().favoritesPhoneScene()) director->pushScene(scene);
    } else if (name == "btnChoosePatient") {
        if (cocos2d::Scene* scene = viewerSites::sites().seriesPickerScene(this)) director->pushScene(scene);
    } else if (name == "preset") {
        showPresetPanel();
        if (cocos2d::Node* panel = getChildByNameDeep("presetMenu")) panel->setPosition(Vec2(size.width - 300, 70));
    } else if (name == "btnMenu") {
        showMoreMenu();
        if (cocos2d::Node* menu = getChildByNameDeep("moreMenu")) {
            const Size own = menu->getContentSize();
            menu->setPosition(Vec2((size.width - own.width) / 2, (size.height - own.height) / 2));
        }
    } else if (name == "wwwl" || name == "roi") {
        if (toolDisk* disk = getToolDisk()) {
            if (name == "wwwl")
                disk->buildWindowLevelMenu();
            else
                disk->buildRoiMenu();
            disk->setVisible(true);
        }
    } else if (name == "view") {
        toolDisk* disk = getToolDisk();
        isBinReader* reader = registeredReader(seriesId);
        if (reader && reader->isLoadComplete()) {
            if (disk) {
                disk->buildViewMenu();
                disk->setVisible(true);
            }
        } else if (reader) {
            NSUI::UIControlBase::showMessage(textOf("imageDataLoading"), 1.5f);
        }
    } else if (name == "captureScreen") {
        const Size win = windowSize();
        NSUI::captureScreenToFile(0, int(kBottomMargin), int(win.width), int(win.height - kTopMargin - kBottomMargin),
                                  "");
        viewerSites::sites().playCaptureSound();
    } else if (name == "arrow") {
        grid->sendCommand(NOTIFY_TOOL_SELECT, nullptr);
    } else if (name == "remove") {
        grid->sendCommand(NOTIFY_ROI_REMOVE, nullptr);
    } else if (name == "btnRotate") {
        grid->sendCommand(NOTIFY_TOOL_ROTATE, nullptr);
    } else if (name == "play") {
        grid->sendCommand(NOTIFY_VIEWER_CMD_9068, nullptr);
    } else if (name == "btnDocument") {
        grid->sendCommand(NOTIFY_VIEWER_CMD_9051, nullptr);
    }
}

void imageViewer::showMoreMenu()
{
    isViewerMulti* grid = currentGrid();
    if (!grid) return;
    cocos2d::Node* menuNode = getChildByNameDeep("moreMenu");
    if (!menuNode) {
        NSUI::NSMenu* menu = NSUI::NSMenu::create();
        if (!menu) return;
        menu->setAnchorPoint(Vec2::ZERO);
        menu->setKey(getKey(), nullptr);
        menu->setMenuLayout(toolDisk::kLayoutFile, Vec2::ZERO, Size(0, 40), false, true);
        menu->minWidth = 250;
        addChild(menu);
        char quarter[32], minusQuarter[32];
        std::snprintf(quarter, sizeof(quarter), "%.4f", 1.5707963);
        std::snprintf(minusQuarter, sizeof(minusQuarter), "%.4f", -1.5707963);
        struct Item {
            std::string title;
            const char* icon;
            int id;
            cocos2d::Ref* target;
            std::string command;
        };
        // The flips keep addressing the grid on show now: the menu is built once.
        const Item items[] = {
            {textOf("flip_1"), "", NOTIFY_FLIP_Y, grid, ""},
            {textOf("flip_2"), "", NOTIFY_FLIP_X, grid, ""},
            {textOf("flip_3"), "", NOTIFY_ROTATE_ANGLE, grid, quarter},
            {textOf("flip_4"), "", NOTIFY_ROTATE_ANGLE, grid, minusQuarter},
            {"Dicom Tags", "imgs/DCMInfo.png", NOTIFY_MENU_DICOM_TAGS, this, ""},
            {textOf("ui_btn_favorite"), "imgs/favorite.png", NOTIFY_MENU_FAVORITE, this, ""},
        };
        NSUI::NSMenu::menuObject* first = nullptr;
        NSUI::NSMenu::menuObject* last = nullptr;
        for (const Item& item : items) {
            NSUI::NSMenu::menuObject* object = NSUI::NSMenu::menuObject::create();
            object->title = item.title;
            object->icon = item.icon;
            object->iconIsFrame = *item.icon ? 1 : 0;
            object->target = item.target;
            object->key = item.id;
            object->command = item.command;
            if (last)
                last->next = object;
            else
                first = object;
            last = object;
        }
        if (first) menu->addItems(first, 200);
        menu->setName("moreMenu");
        menuNode = menu;
    }
    menuNode->setVisible(true);
}

void imageViewer::showPresetPanel()
{
    isViewerMulti* grid = currentGrid();
    auto* panel = dynamic_cast<vrPreset*>(getChildByNameDeep("presetMenu"));
    if (!panel) {
        panel = vrPreset::create();
        if (!panel) return;
        panel->setContentSize(Size(300, 500));
        addChild(panel);
        panel->setName("presetMenu");
        if (grid) panel->createList();
    }
    if (grid && grid->getFocusedCell() && grid->getCurrentViewType() <= 6)
        if (isImageData* image = grid->getCurrentImage()) panel->setTarget(int(grid->getRefID()), image);
    panel->setVisible(true);
}

toolDisk* imageViewer::getToolDisk()
{
    isViewerMulti* grid = currentGrid();
    cocos2d::Scene* scene = engineScene();
    if (!grid || !scene) return nullptr;
    auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName(toolDisk::kName));
    if (!disk) {
        disk = toolDisk::create();
        if (!disk) return nullptr;
        scene->addChild(disk);
        disk->setName(toolDisk::kName);
        disk->setVisible(false);
    }
    disk->target = grid;
    if (disk->windowPresets.empty())
        for (const isWindowPreset& preset : windowPresets)
            disk->addWindowPreset(preset.name, preset.level, preset.width);
    return disk;
}

void imageViewer::setPlayState(int value)
{
    auto* play = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("play"));
    if (!play) return;
    const char* frame = value > 0 ? "imgs/pause.png" : "imgs/play.png";
    play->loadTextures(frame, frame, frame, cocos2d::ui::Widget::TextureResType::PLIST);
}

// --- notifications ------------------------------------------------------------------------

void imageViewer::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    const bool keyMatches = data && data->getKey() == getKey();
    isViewerMulti* grid = currentGrid();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    switch (id) {
    case NOTIFY_SERIES_LOADED:
        if (!data || keyMatches) onSeriesLoaded(data);
        break;
    case NOTIFY_SERIES_CHOSEN: openSeries(data ? data->text : std::string()); break;
    case NOTIFY_MENU_DICOM_TAGS:
        if (grid) {
            const std::string path = grid->getCurrentFilePath();
            if (path.size() >= 3)
                if (cocos2d::Scene* scene = tagListScene(path)) cocos2d::Director::getInstance()->pushScene(scene);
        }
        break;
    case NOTIFY_MENU_FAVORITE: {
        auto* request = NSUI::NSNotificationData::create();
        request->setKey(getKey(), nullptr);
        request->intValue3 = int(windowCell);
        centre->postNotification(nullptr, NOTIFY_FAVORITE_CAPTURE, request, 0, false);
        viewerSites::sites().playCaptureSound();
        break;
    }
    case NOTIFY_WL_INPUT:
        if (!getChildByName("editWW") && grid) {
            float width = 0, level = 0;
            const bool hasWindow = grid->getFocusedCell() && grid->getWindowLevel(width, level);
            if (cocos2d::Scene* scene = windowLevelScene(getKey(), hasWindow, width, level))
                cocos2d::Director::getInstance()->pushScene(scene);
        }
        break;
    case NOTIFY_WL_INPUT_DONE:
        if (keyMatches && grid) {
            grid->setWindowLevel(NSUI::UIJson::getJsonDouble(data->text, "ww", 0),
                                 NSUI::UIJson::getJsonDouble(data->text, "wl", 0));
            grid->sendCommand(NOTIFY_WL_REFRESH, nullptr);
        }
        break;
    case NOTIFY_PLAY_STATE: setPlayState(data ? data->intValue : 0); break;
    case NOTIFY_VIEWER_EVENT_9081:
        if (data) onSwipe(data->floatValue);
        break;
    case NOTIFY_ROI_COUNT_CHANGED:
        if (data) {
            const bool selected = grid && grid->hasSelectedROI();
            for (const char* name : {"remove", "lang.txt.124"})
                if (cocos2d::Node* node = getChildByNameDeep(name)) node->setVisible(selected);
        }
        break;
    case NOTIFY_WINDOW_CHANGED:
        if (keyMatches && data->object) windowCell = data->object->getRefID();
        break;
    case NOTIFY_FAVORITE_IMAGE_READY:
        if (keyMatches && data->getBuffer())
            viewerFavorite::startFavoriteDicom(static_cast<isSliceInfo*>(data->getBuffer()));
        break;
    case NOTIFY_OBLIQUE_MODE: buildToolBar(data && data->intValue > 0 ? kToolBarVR : kToolBar2D); break;
    default: break;
    }
}

#include "browse/favoriteViewPhone.h"

#include "browse/favoriteListPhone.h"
#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/dicom/isDcmReader.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "store/pages/dcmInfoList.h"
#include "store/pages/dcmSend.h"
#include "store/pages/pageScenes.h"
#include "ui/CocosGUI.h"
#include "viewer/editWW.h"
#include "viewer/editWWScene.h"
#include "viewer/favoriteDicom.h"
#include "viewer/toolDisk.h"
#include "viewer/viewerSites.h"

using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using isImageSDK::appManager;
using isImageSDK::isViewerMulti;
using NSUI::NSNotificationCenter;

const char* const favoriteViewPhone::kMessageName = "favoriteViewPhoneMsg";

namespace {

const char* const kLayout = "favoriteView.csb";
const char* const kPhoneMessageLayout = "noSupport.csb";
// The buttons' pictures.
const char* const kPhoneButtonSheet = "res/viewer.plist";
const char* const kPhoneSendDescription = "favoriteDicom";
constexpr int kPhoneButtonZOrder = 1000;
constexpr float kPhoneMessageBand = 100;

// "view", "removeImage", "nextImage" and "priorImage" are bound when a
// layout has them, but have no action.
const char* const kPhoneButtons[] = {"dcmInfo",       "arrow",         "view",      "wwwl",     "roi",
                                     "favoriteDicom", "captureScreen", "remove",    "favorite", "removeImage",
                                     "nextImage",     "priorImage",    "btnCmdSend"};

}  // namespace

favoriteViewPhone* favoriteViewPhone::createScene()
{
    // A page scene: the return key pops it, as "goBack" does.
    cocos2d::Scene* scene = storePages::pageScene::create();
    favoriteViewPhone* viewer = scene ? create() : nullptr;
    if (!viewer) return nullptr;
    viewer->setContentSize(AppConfig::getInstance()->getWinSize());
    viewer->setPosition(Vec2::ZERO);
    scene->addChild(viewer);
    viewer->buildUI();
    cocos2d::Director::getInstance()->pushScene(scene);
    return viewer;
}

favoriteViewPhone* favoriteViewPhone::create()
{
    auto* viewer = new (std::nothrow) favoriteViewPhone();
    if (viewer && viewer->init()) {
        viewer->autorelease();
        return viewer;
    }
    delete viewer;
    return nullptr;
}

favoriteViewPhone::~favoriteViewPhone()
{
    if (manager) {
        manager->dispose();
        manager->release();
        manager = nullptr;
    }
}

bool favoriteViewPhone::init()
{
    if (!NSLayout::init()) return false;
    setKey(int(getRefID()), nullptr);
    manager = appManager::create();
    if (!manager) return false;
    manager->retain();
    manager->setKey(getKey(), nullptr);
    windowCell = 0;
    return true;
}

void favoriteViewPhone::buildUI()
{
    if (getChildByName("root")) return;
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded(kPhoneButtonSheet)) frames->addSpriteFramesWithFile(kPhoneButtonSheet);
    cocos2d::Node* root = cocos2d::CSLoader::createNode(kLayout, false, true);
    if (root) {
        root->setName("root");
        root->setContentSize(getContentSize());
        cocos2d::ui::Helper::doLayout(root);
        AppConfig::getInstance()->applyTexts(root, "");
        addChild(root);
    }
    auto bind = [this](const char* name) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep(name));
        if (!button) return;
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
        button->setLocalZOrder(kPhoneButtonZOrder);
    };
    bind("goBack");

    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto handler = [this](cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data) {
        onNotification(sender, id, data);
    };
    centre->addObserver(this, nullptr, handler, NOTIFY_WL_INPUT_DONE);
    centre->addObserver(this, nullptr, handler, NOTIFY_WINDOW_CHANGED);
    // The 2-D cell answers the favourite capture with the cropped image; the
    // favourite writer stores it (and frees it).
    centre->addObserver(this, nullptr, handler, NOTIFY_FAVORITE_IMAGE_READY);

    for (const char* name : kPhoneButtons) bind(name);
}

void favoriteViewPhone::cleanup()
{
    NSLayout::cleanup();
    if (manager) {
        manager->dispose();
        manager->release();
        manager = nullptr;
    }
    view = nullptr;
    filePath.clear();
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void favoriteViewPhone::showFile(const std::string& path)
{
    filePath.clear();
    auto showNothing = [this] {
        if (view) view->setVisible(false);
    };
    if (path.empty() || !cocos2d::FileUtils::getInstance()->isFileExist(path)) {
        showNothing();
        return;
    }
    isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
    if (!reader) {
        showNothing();
        return;
    }
    reader->setFileName(path);
    reader->update();
    isImageSDK::isImageData* image = reader->getOutputImage();
    if (image) image->update();
    if (!image || image->getSliceCount() < 1 || !image->getSlice(0) || !manager) {
        reader->release();
        showNothing();
        return;
    }
    filePath = path;
    image->update();
    showMessage("");
    if (view) {
        view->setVisible(true);
        manager->setSingleImage(image);
    } else {
        const Size size = getContentSize();
        const Rect rect(0, kBottomBand + 1, size.width, size.height - kBottomBand - kTopBand);
        // The grid joins the viewer before its cells are made, so that the
        // cells place their drawing at the viewer's place in the window.
        view = manager->getViewerMulti();
        if (view) addChild(view);
        manager->setImage(image, rect, appManager::k2DSlice);
        if (view) {
            NSNotificationCenter::getInstance()->addObserver(
                this, view,
                [this](cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data) {
                    onNotification(sender, id, data);
                },
                NOTIFY_WL_INPUT);
        }
    }
    // The favourite's own image has no neighbours: the cell's paging buttons go.
    if (view) view->sendCommand(NOTIFY_VIEWER_CMD_9138, nullptr);
    windowPresets.clear();
    isImageSDK::getWindowPresets(image->getSlice(0)->modality, windowPresets);
    // The cells hold the image data; the reader is not needed any more.
    reader->release();
}

void favoriteViewPhone::showMessage(const std::string& text)
{
    cocos2d::Node* message = getChildByName(kMessageName);
    if (!message && !text.empty()) {
        message = cocos2d::CSLoader::createNode(kPhoneMessageLayout, false, true);
        if (message) {
            addChild(message, 0);
            message->setName(kMessageName);
            const Size size = getContentSize();
            const Size own = message->getContentSize();
            message->setPosition(Vec2((size.width - own.width) / 2,
                                      (size.height - kPhoneMessageBand - own.height) / 2 + kPhoneMessageBand));
        }
    }
    if (message) {
        if (auto* intro = dynamic_cast<cocos2d::ui::Text*>(message->getChildByNameDeep("intro")))
            intro->setString(text);
        message->setVisible(!text.empty());
    }
    if (view && (message || !text.empty())) view->setVisible(false);
}

void favoriteViewPhone::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    if (!button) return;
    const std::string name = button->getName();
    auto* director = cocos2d::Director::getInstance();
    if (name == "goBack") {
        director->popSceneIfTop(getScene());
    } else if (name == "favorite") {
        if (cocos2d::Scene* scene = favoriteListPhone::createScene()) {
            scene->enableAndroidReturnKey(true);
            director->pushScene(scene);
        }
    } else if (name == "btnCmdSend") {
        if (filePath.empty()) return;
        dcmSendScene* scene = dcmSendScene::create();
        if (!scene) return;
        if (auto* page = dynamic_cast<dcmSend*>(scene->getChildByNameDeep("dcmSend")))
            page->setSeries(filePath, kPhoneSendDescription);
        director->pushScene(scene);
    } else if (name == "dcmInfo") {
        openTagList();
    } else if (name == "arrow") {
        if (view) view->sendCommand(NOTIFY_ROI_TOOL_SELECT, nullptr);
    } else if (name == "remove") {
        if (view) view->sendCommand(NOTIFY_ROI_REMOVE, nullptr);
    } else if (name == "favoriteDicom") {
        // Any 2-D cell of this viewer answers while no window change named
        // one (0), else the cell that reported it.
        auto* request = NSUI::NSNotificationData::create();
        request->setKey(getKey(), nullptr);
        request->intValue3 = int(windowCell);
        NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FAVORITE_CAPTURE, request, 0, false);
    } else if (name == "captureScreen") {
        const Size window = AppConfig::getInstance()->getWinSize();
        NSUI::captureScreenToFile(0, int(kBottomBand), int(window.width), int(window.height - kBottomBand - kTopBand),
                                  "");
        if (auto& sound = viewerSites::sites().playCaptureSound) sound();
    } else if (name == "wwwl" || name == "roi") {
        if (toolDisk* disk = getToolDisk()) {
            if (name == "wwwl")
                disk->buildWindowLevelMenu();
            else
                disk->buildRoiMenu();
            disk->setVisible(true);
        }
    }
}

toolDisk* favoriteViewPhone::getToolDisk()
{
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    if (!scene) return nullptr;
    auto* disk = dynamic_cast<toolDisk*>(scene->getChildByNameDeep(toolDisk::kName));
    if (!disk) {
        disk = toolDisk::create();
        if (!disk) return nullptr;
        scene->addChild(disk);
        disk->setName(toolDisk::kName);
        disk->setVisible(false);
    }
    disk->target = view;
    if (disk->windowPresets.empty())
        for (const isImageSDK::isWindowPreset& preset : windowPresets)
            disk->addWindowPreset(preset.name, preset.level, preset.width);
    return disk;
}

void favoriteViewPhone::openTagList()
{
    const std::string path = view ? view->getCurrentFilePath() : std::string();
    if (path.size() <= 2) return;
    if (NSUI::isPhoneLayout()) {
        cocos2d::Scene* scene = dcmInfoList::createScene();
        if (!scene) return;
        if (auto* page = dynamic_cast<dcmInfoList*>(scene->getChildByNameDeep("dcmInfo"))) page->setFilePath(path);
        cocos2d::Director::getInstance()->pushScene(scene);
        return;
    }
    NSUI::NSResponseWindow* window = dcmInfoList::createWindow();
    if (!window) return;
    if (auto* page = dynamic_cast<dcmInfoList*>(window->getChildByNameDeep("dcmInfo"))) page->setFilePath(path);
    addChild(window);
}

void favoriteViewPhone::openWindowLevelDialog()
{
    if (getChildByName(editWW::kWindowName)) return;
    float width = 0, level = 0;
    if (view && !view->getWindowLevel(width, level)) width = level = 0;
    if (NSUI::isPhoneLayout()) {
        editWWScene* scene = editWWScene::create();
        if (!scene) return;
        if (editWW* dialog = view ? scene->getDialog() : nullptr) {
            dialog->setWindow(width, level);
            dialog->setKey(getKey(), nullptr);
        }
        cocos2d::Director::getInstance()->pushScene(scene);
    } else if (view) {
        editWW::openInScene(this, getKey(), width, level);
    } else {
        editWW::openInScene(this, getKey());
    }
}

void favoriteViewPhone::onNotification(cocos2d::Ref*, unsigned id, NSUI::NSNotificationData* data)
{
    const bool keyMatches = data && data->getKey() == getKey();
    switch (id) {
    case NOTIFY_WINDOW_CHANGED:
        if (keyMatches && data->object) windowCell = data->object->getRefID();
        break;
    case NOTIFY_WL_INPUT_DONE: {
        float width = 0, level = 0;
        if (!view || !editWW::readAnswer(data, getKey(), width, level)) break;
        view->setWindowLevel(width, level);
        view->sendCommand(NOTIFY_WL_REFRESH, nullptr);
        break;
    }
    case NOTIFY_WL_INPUT: openWindowLevelDialog(); break;
    case NOTIFY_FAVORITE_IMAGE_READY:
        if (keyMatches && data->getBuffer())
            viewerFavorite::startFavoriteDicom(static_cast<isImageSDK::isSliceInfo*>(data->getBuffer()));
        break;
    default: break;
    }
}

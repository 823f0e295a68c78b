#include "browse/favoriteView.h"

#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/dicom/isDcmReader.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/UIJson.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "store/pages/dcmInfoList.h"
#include "store/pages/dcmSend.h"
#include "ui/CocosGUI.h"
#include "viewer/editWW.h"
#include "viewer/toolDisk.h"

using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using isImageSDK::appManager;
using isImageSDK::isViewerMulti;
using NSUI::NSNotificationCenter;

const char* const favoriteView::kMessageName = "favoriteMsg";

namespace {

const char* const kToolBarLayout = "2DFavoriteToolPC.csb";
const char* const kMessageLayout = "noSupport.csb";
const char* const kMenuLayout = "toolDisk.csb";
const char* const kIconSheet = "res/toolDisk.plist";
// The tool bar's button pictures.
const char* const kButtonSheet = "res/viewer.plist";
const char* const kSendDescription = "favoriteDicom";

const char* const kWindowLevelMenu = "windowLevelMenu";
const char* const kClutMenu = "clutMenu";
const char* const kOpacityMenu = "opacityMenu";
const char* const kRoiMenu = "roiMenu";

constexpr int kButtonZOrder = 100;
constexpr int kWindowLevelMenuZOrder = 200;
constexpr int kMessageZOrder = 1000;
constexpr float kMessageBand = 100;
constexpr int kMenuMinWidth = 250;
constexpr int kMenuIconLimit = 200;
constexpr int kMenuHeightLimit = 600;
// The tag of the play button while a cine runs.
constexpr int kPlaying = 2001;

const char* const kButtons[] = {
    "btnCmdSelection", "btnCmdMove",    "btnCmdZoom",   "btnCmdSend",      "btnCmdRemoveDicom", "btnCmdFlipX",
    "btnCmdFlipY",     "btnCmdWL",      "btnCmdClut",   "btnCmdWLOpaticy", "btnCmdPoint",       "btnCmdLine",
    "btnCmdAngle",     "btnCmdPolygon", "btnCmdCircle", "btnCmdRemoveROI", "btnCmdCapture",
};

struct MenuItem {
    const char* title;
    const char* icon;
    int id;
    const char* command;
};

const MenuItem kClutItems[] = {
    {"White Black", "imgs/bwInverse.png", NOTIFY_SET_CLUT, "bwInverse.plist"},
    {"Hot Metal", "imgs/hotMetal.png", NOTIFY_SET_CLUT, "imageSDK/HotMetal.plist"},
    {"GE Color", "imgs/geColor.png", NOTIFY_SET_CLUT, "imageSDK/GEcolor.plist"},
    {"Perfusion", "imgs/perfusion.png", NOTIFY_SET_CLUT, "imageSDK/Perfusion.plist"},
    {"Black White", "imgs/noClut.png", NOTIFY_SET_CLUT, "noClut.plist"},
};

const MenuItem kOpacityItems[] = {
    {"opacity_1", "imgs/Linear.png", NOTIFY_OPACITY_LINEAR, ""},
    {"opacity_2", "imgs/Log10.png", NOTIFY_OPACITY_LOG10, ""},
    {"opacity_3", "imgs/Log10Inv.png", NOTIFY_OPACITY_LOG10_INV, ""},
};

// The window preset command text: {"ww":"<width>","wl":"<level>"}, each "%.6f".
std::string presetCommand(const isImageSDK::isWindowPreset& preset)
{
    std::string command;
    NSUI::UIJson::setJsonDouble(command, "ww", double(preset.width));
    NSUI::UIJson::setJsonDouble(command, "wl", double(preset.level));
    return command;
}

void loadSheet(const char* sheet)
{
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
}

// Buttons that do nothing while a cine plays.
bool stopsWhilePlaying(const std::string& name)
{
    return name == "btnCmdAngle" || name == "btnCmdPolygon" || name == "btnCmdPoint" || name == "btnCmdCircle" ||
           name == "btnCmdLine" || name == "btnCmdSelection" || name == "btnCmdCapture" || name == "btnCmdRemoveROI";
}

}  // namespace

favoriteView* favoriteView::create()
{
    auto* panel = new (std::nothrow) favoriteView();
    if (panel && panel->init()) {
        panel->autorelease();
        return panel;
    }
    delete panel;
    return nullptr;
}

favoriteView::~favoriteView()
{
    if (manager) {
        manager->dispose();
        manager->release();
        manager = nullptr;
    }
}

bool favoriteView::init()
{
    if (!NSLayout::init()) return false;
    setKey(int(getRefID()), nullptr);
    manager = appManager::create();
    if (!manager) return false;
    manager->retain();
    manager->setKey(getKey(), nullptr);
    toolBarHeight = kToolBarHeight;
    return true;
}

void favoriteView::buildUI()
{
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto handler = [this](cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data) {
        onNotification(sender, id, data);
    };
    centre->addObserver(this, nullptr, handler, NOTIFY_WL_INPUT_DONE);
    centre->addObserver(this, this, handler, NOTIFY_DCM_MENU_TAGS);
    centre->addObserver(this, nullptr, handler, NOTIFY_ROI_COUNT_CHANGED);

    if (toolBar) return;
    loadSheet(kButtonSheet);
    toolBar = cocos2d::CSLoader::createNode(kToolBarLayout, false, true);
    if (!toolBar) return;
    const Size size = getContentSize();
    toolBar->setAnchorPoint(Vec2::ZERO);
    toolBar->setPosition(Vec2(0, size.height - float(toolBarHeight)));
    toolBar->setContentSize(Size(size.width, float(toolBarHeight)));
    addChild(toolBar);
    cocos2d::ui::Helper::doLayout(toolBar);
    AppConfig::getInstance()->applyTexts(toolBar, "");

    for (const char* name : kButtons) {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(toolBar->getChildByNameDeep(name));
        if (!button) continue;
        button->setPressedActionEnabled(true);
        button->addClickEventListener([this](cocos2d::Ref* sender) { onButton(sender); });
        button->setLocalZOrder(kButtonZOrder);
    }
    if (cocos2d::Node* remove = toolBar->getChildByNameDeep("btnCmdRemoveROI")) remove->setVisible(false);
}

void favoriteView::setContentSize(const Size& size)
{
    const bool changed = !size.equals(getContentSize());
    NSLayout::setContentSize(size);
    if (toolBar) {
        // An open menu was placed under its button for the old width: it
        // closes, and opens again at the button's new place.
        if (changed)
            for (cocos2d::Node* child : toolBar->getChildren())
                if (dynamic_cast<NSUI::NSMenu*>(child)) child->setVisible(false);
        toolBar->setPosition(Vec2(0, size.height - float(toolBarHeight)));
        toolBar->setContentSize(Size(size.width, float(toolBarHeight)));
        cocos2d::ui::Helper::doLayout(toolBar);
    }
    if (manager && view) {
        const Rect rect(0, 0, size.width, size.height - float(toolBarHeight));
        manager->setViewRect(rect);
        view->setContentSize(rect.size);
        view->setPosition(rect.origin);
    }
    if (cocos2d::Node* message = getChildByName(kMessageName)) placeMessage(message);
}

void favoriteView::placeMessage(cocos2d::Node* message)
{
    const Size size = getContentSize();
    const Size own = message->getContentSize();
    message->setPosition(
        Vec2((size.width - own.width) / 2, (size.height - kMessageBand - own.height) / 2 + kMessageBand));
}

void favoriteView::cleanup()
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

void favoriteView::showFile(const std::string& path)
{
    filePath.clear();
    if (path.empty()) {
        showMessage(" Select a file from the list.");
        return;
    }
    isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
    if (!reader) {
        showMessage("Not Valid File");
        return;
    }
    reader->setFileName(path);
    reader->update();
    isImageSDK::isImageData* image = reader->getOutputImage();
    if (image) image->update();
    if (!image || image->getSliceCount() < 1 || !image->getSlice(0) || !manager) {
        showMessage("Not Valid File");
        reader->release();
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
        const Rect rect(0, 0, size.width, size.height - float(toolBarHeight));
        // The grid joins the panel before its cells are made, so that the
        // cells place their drawing at the panel's place in the window.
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
    loadWindowPresets(image->getSlice(0)->modality);
    // The cells hold the image data; the reader is not needed any more.
    reader->release();
}

void favoriteView::loadWindowPresets(int modality)
{
    // An open window/level menu goes, so that the next opening lists the
    // presets of this modality.
    if (cocos2d::Node* menu = getChildByNameDeep(kWindowLevelMenu)) menu->removeFromParent();
    windowPresets.clear();
    isImageSDK::getWindowPresets(modality, windowPresets);
}

void favoriteView::showMessage(const std::string& text)
{
    cocos2d::Node* message = getChildByName(kMessageName);
    if (!message && !text.empty()) {
        message = cocos2d::CSLoader::createNode(kMessageLayout, false, true);
        if (message) {
            addChild(message, kMessageZOrder);
            message->setName(kMessageName);
            placeMessage(message);
        }
    }
    if (message) {
        if (auto* intro = dynamic_cast<cocos2d::ui::Text*>(message->getChildByNameDeep("intro")))
            intro->setString(text);
        message->setVisible(!text.empty());
    }
    // A message and the view never show together; showFile shows the view
    // again after a valid file.
    if (view && (message || !text.empty())) view->setVisible(false);
}

void favoriteView::onButton(cocos2d::Ref* sender)
{
    auto* button = dynamic_cast<cocos2d::ui::Button*>(sender);
    if (!view || !button) return;
    const std::string name = button->getName();
    if (stopsWhilePlaying(name)) {
        cocos2d::Node* play = getChildByNameDeep("btnCmdPlay");
        if (play && play->getTag() == kPlaying) return;
    }
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto post = [this, centre](int id) { centre->postNotificationTo(this, id, nullptr, view, true); };

    if (name == "btnCmdSend") {
        NSUI::NSResponseWindow* window = dcmSend::createWindow();
        if (!window) return;
        if (auto* page = dynamic_cast<dcmSend*>(window->getChildByNameDeep("dcmSend")))
            page->setSeries(filePath, kSendDescription);
        if (cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene()) scene->addChild(window);
    } else if (name == "btnCmdAngle") {
        post(NOTIFY_ROI_TOOL_ANGLE);
    } else if (name == "btnCmdPolygon") {
        post(NOTIFY_ROI_TOOL_POLYGON);
    } else if (name == "btnCmdPoint") {
        post(NOTIFY_ROI_TOOL_POINT);
    } else if (name == "btnCmdCircle") {
        post(NOTIFY_ROI_TOOL_CIRCLE);
    } else if (name == "btnCmdSelection") {
        view->sendCommand(NOTIFY_TOOL_SELECT, nullptr);
    } else if (name == "btnCmdMove") {
        view->sendCommand(NOTIFY_TOOL_MOVE, nullptr);
    } else if (name == "btnCmdZoom") {
        view->sendCommand(NOTIFY_TOOL_ZOOM, nullptr);
    } else if (name == "btnCmdFlipX") {
        view->sendCommand(NOTIFY_FLIP_X, nullptr);
    } else if (name == "btnCmdFlipY") {
        view->sendCommand(NOTIFY_FLIP_Y, nullptr);
    } else if (name == "btnCmdRemoveROI") {
        view->sendCommand(NOTIFY_ROI_REMOVE, nullptr);
    } else if (name == "btnCmdCapture") {
        // The focused cell's image, else the whole window.
        Rect area = Rect::ZERO;
        Rect cell;
        if (view->getCurrentViewRect(cell) && cell.size.width > 0 && cell.size.height > 0) {
            const Vec2 origin = view->getParent() ? view->getParent()->convertToWorldSpace(cell.origin) : cell.origin;
            area = Rect(origin.x, origin.y, cell.size.width, cell.size.height);
        }
        NSUI::captureScreenToFile(int(area.origin.x), int(area.origin.y), int(area.size.width), int(area.size.height),
                                  "");
    } else if (name == "btnCmdLine" || name == "btnCmdWL" || name == "btnCmdClut" || name == "btnCmdWLOpaticy") {
        const std::string menuName = name == "btnCmdLine"   ? kRoiMenu
                                     : name == "btnCmdWL"   ? kWindowLevelMenu
                                     : name == "btnCmdClut" ? kClutMenu
                                                            : kOpacityMenu;
        NSUI::NSMenu* menu = openMenu(menuName);
        if (!menu || !toolBar) return;
        // Just below the tool bar, under the button.
        const Vec2 world = button->getParent() ? button->getParent()->convertToWorldSpace(button->getPosition())
                                               : button->getPosition();
        float x = toolBar->convertToNodeSpace(world).x;
        const Size size = menu->getContentSize();
        if ((menuName == kRoiMenu || menuName == kOpacityMenu) && x + size.width > getContentSize().width)
            x = getContentSize().width - size.width;
        menu->setPosition(Vec2(x, -size.height));
    }
    // "btnCmdRemoveDicom" is bound when a layout has it, but has no action.
}

NSUI::NSMenu* favoriteView::openMenu(const std::string& name)
{
    if (!toolBar) return nullptr;
    auto* menu = dynamic_cast<NSUI::NSMenu*>(getChildByNameDeep(name));
    if (!menu) {
        menu = NSUI::NSMenu::create();
        if (!menu) return nullptr;
        menu->setAnchorPoint(Vec2::ZERO);
        menu->setKey(getKey(), nullptr);
        menu->setMenuLayout(kMenuLayout, Vec2::ZERO, Size(0, 40), false, true);
        menu->minWidth = kMenuMinWidth;
        if (name == kWindowLevelMenu)
            toolBar->addChild(menu, kWindowLevelMenuZOrder);
        else
            toolBar->addChild(menu);
        menu->setName(name);
        fillMenu(menu, name);
        menu->popup(kMenuIconLimit, kMenuHeightLimit);
    }
    menu->setVisible(true);
    return menu;
}

void favoriteView::fillMenu(NSUI::NSMenu* menu, const std::string& name)
{
    if (name == kWindowLevelMenu) {
        AppConfig* config = AppConfig::getInstance();
        menu->addItem(config->getText("tool_ww_Input"), view, NOTIFY_WL_INPUT, "");
        menu->addItem(config->getText("tool_ww_ByMouse"), view, NOTIFY_TOOL_WINDOW, "");
        menu->addItem(config->getText("tool_ww_Default"), view, NOTIFY_WL_DEFAULT, "");
        for (const isImageSDK::isWindowPreset& preset : windowPresets)
            menu->addItem(preset.name, view, NOTIFY_WL_SET, presetCommand(preset));
        return;
    }
    loadSheet(kIconSheet);
    if (name == kOpacityMenu) {
        for (const MenuItem& item : kOpacityItems)
            menu->addItem(NSUI::getLanguageText(item.title), view, item.id, item.command, item.icon, 1);
    } else if (name == kClutMenu) {
        for (const MenuItem& item : kClutItems) menu->addItem(item.title, view, item.id, item.command, item.icon, 1);
    } else if (name == kRoiMenu) {
        toolDisk::addMeasurementItems(menu, view);
    }
}

void favoriteView::openWindowLevelDialog()
{
    if (getChildByName(editWW::kWindowName)) return;
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    if (!scene) return;
    float width = 0, level = 0;
    if (view && !view->getWindowLevel(width, level)) width = level = 0;
    if (view)
        editWW::openInScene(scene, getKey(), width, level);
    else
        editWW::openInScene(scene, getKey());
}

void favoriteView::openTagList()
{
    const std::string path = view ? view->getCurrentFilePath() : std::string();
    if (path.size() <= 2) return;
    NSUI::NSResponseWindow* window = dcmInfoList::createWindow();
    if (!window) return;
    if (auto* page = dynamic_cast<dcmInfoList*>(window->getChildByNameDeep("dcmInfo"))) page->setFilePath(path);
    addChild(window);
}

void favoriteView::onNotification(cocos2d::Ref*, unsigned id, NSUI::NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_ROI_COUNT_CHANGED: {
        cocos2d::Node* remove = toolBar ? toolBar->getChildByNameDeep("btnCmdRemoveROI") : nullptr;
        if (!remove) break;
        const unsigned type = view ? view->getCurrentViewType() : 7;
        remove->setVisible(view && view->getFocusedCell() && type <= 4 && view->hasSelectedROI());
        break;
    }
    case NOTIFY_DCM_MENU_TAGS: openTagList(); break;
    case NOTIFY_WL_INPUT_DONE: {
        float width = 0, level = 0;
        if (!view || !editWW::readAnswer(data, getKey(), width, level)) break;
        view->setWindowLevel(width, level);
        view->sendCommand(NOTIFY_WL_REFRESH, nullptr);
        break;
    }
    case NOTIFY_WL_INPUT: openWindowLevelDialog(); break;
    default: break;
    }
}

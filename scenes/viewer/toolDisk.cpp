#include "viewer/toolDisk.h"

#include <algorithm>

#include "CCDirector.h"
#include "CCSprite.h"
#include "cocostudio/CSLoader.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "shell/config/NSLanguage.h"
#include "ui/UILayout.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

struct IconItem {
    const char* title;
    const char* icon;
    int id;
    const char* command;
};

const IconItem kOpacityItems[] = {
    {"Linear", "imgs/Linear.png", NOTIFY_OPACITY_LINEAR, ""},
    {"Log10", "imgs/Log10.png", NOTIFY_OPACITY_LOG10, ""},
    {"Log10Inverse", "imgs/Log10Inv.png", NOTIFY_OPACITY_LOG10_INV, ""},
};

const IconItem kClutItems[] = {
    {"WhiteBlack", "imgs/bwInverse.png", NOTIFY_SET_CLUT, "bwInverse.plist"},
    {"BlackWhite", "imgs/noClut.png", NOTIFY_SET_CLUT, "noClut.plist"},
    {"HotMetal", "imgs/hotMetal.png", NOTIFY_SET_CLUT, "imageSDK/HotMetal.plist"},
    {"GE Color", "imgs/geColor.png", NOTIFY_SET_CLUT, "imageSDK/GEcolor.plist"},
    {"Perfusion", "imgs/perfusion.png", NOTIFY_SET_CLUT, "imageSDK/Perfusion.plist"},
};

const IconItem kLayoutItems[] = {
    {"win1x1", "imgs/win1x1.png", NOTIFY_TILE_1X1, ""},
    {"win1x2", "imgs/win1x2.png", NOTIFY_TILE_1X2, ""},
    {"win2x1", "imgs/win2x1.png", NOTIFY_TILE_2X1, ""},
    {"win2x2", "imgs/win2x2.png", NOTIFY_TILE_2X2, ""},
};

const IconItem kRoiItems[] = {
    {"Select", "imgs/arrow.png", NOTIFY_ROI_TOOL_SELECT, ""},
    {"Label", "imgs/roiLabel.png", NOTIFY_ROI_TOOL_LABEL, ""},
    {"Length", "imgs/roiLine.png", NOTIFY_ROI_TOOL_LENGTH, ""},
    {"Angle", "imgs/angle.png", NOTIFY_ROI_TOOL_ANGLE, ""},
    {"Polygon", "imgs/curve.png", NOTIFY_ROI_TOOL_POLYGON, ""},
    {"Point", "imgs/cross.png", NOTIFY_ROI_TOOL_POINT, ""},
    {"Circle", "imgs/point.png", NOTIFY_ROI_TOOL_CIRCLE, ""},
};

const IconItem kViewItems[] = {
    {"Axial", "imgs/AxialSmall.png", NOTIFY_VIEW_AXIAL, ""},
    {"Sagittal", "imgs/SagSmall.png", NOTIFY_VIEW_SAGITTAL, ""},
    {"Coronal", "imgs/CorSmall.png", NOTIFY_VIEW_CORONAL, ""},
    {"3D Object", "imgs/vr.png", NOTIFY_VIEW_3D, ""},
};

}  // namespace

toolDisk* toolDisk::create()
{
    auto* menu = new (std::nothrow) toolDisk();
    if (menu && menu->init()) {
        menu->autorelease();
        return menu;
    }
    delete menu;
    return nullptr;
}

bool toolDisk::init()
{
    if (!NSMenu::init()) return false;
    rowBackground.clear();
    returnTitle = NSUI::getLanguageText("str_return");
    target = nullptr;
    page = kNoPage;
    centreOnLayout = true;
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded(kIconSheet)) frames->addSpriteFramesWithFile(kIconSheet);
    return true;
}

toolDisk* toolDisk::showPage(cocos2d::Node* scene, cocos2d::Ref* target, const isImageSDK::isWindowPresetList& presets,
                             Page id)
{
    if (!scene) return nullptr;
    auto* menu = dynamic_cast<toolDisk*>(scene->getChildByNameDeep(kName));
    if (!menu) {
        menu = create();
        if (!menu) return nullptr;
        scene->addChild(menu);
        menu->setName(kName);
        menu->setVisible(false);
    }
    menu->target = target;
    if (menu->windowPresets.empty())
        for (const isImageSDK::isWindowPreset& preset : presets)
            menu->addWindowPreset(preset.name, preset.level, preset.width);
    menu->buildPage(id);
    menu->setVisible(true);
    return menu;
}

void toolDisk::addWindowPreset(const std::string& name, float level, float width)
{
    isImageSDK::isWindowPreset preset;
    preset.name = name;
    preset.level = level;
    preset.width = width;
    windowPresets.push_back(preset);
}

std::string toolDisk::entryTitle(const std::string& entry)
{
    std::string title = NSUI::getLanguageText("tool_ww_" + entry);
    for (size_t at = title.find(' '); at != std::string::npos; at = title.find(' ', at + 1)) title[at] = '\n';
    return title;
}

std::string toolDisk::presetCommand(float width, float level)
{
    std::string text;
    NSUI::UIJson::setJsonValue(text, "ww", NSUI::formatString("%.6f", double(width)));
    NSUI::UIJson::setJsonValue(text, "wl", NSUI::formatString("%.6f", double(level)));
    return text;
}

void toolDisk::buildPage(Page id)
{
    switch (id) {
    case kWindowLevelPage: buildWindowLevelMenu(); break;
    case kClutPage: buildClutMenu(); break;
    case kLayoutPage: buildLayoutMenu(); break;
    case kRoiPage: buildRoiMenu(); break;
    case kViewPage: buildViewMenu(); break;
    case kWindowPresetPage: buildWindowPresetMenu(); break;
    case kOpacityPage: buildOpacityMenu(); break;
    default: break;
    }
}

bool toolDisk::startPage(Page id)
{
    if (page == id) return false;
    page = id;
    // The list keeps itself alive while it calls back into the menu (a page
    // item switches pages from inside its touch handling).
    if (listView) listView->setDelegate(nullptr);
    listView = nullptr;
    removeAllChildren();
    return true;
}

void toolDisk::addReturnItem() { addItem(returnTitle, this, 0, "ImageText", "imgs/return.png", 1); }

void toolDisk::buildWindowLevelMenu()
{
    if (!startPage(kWindowLevelPage)) return;
    addItem(entryTitle("Input"), target, NOTIFY_WL_INPUT, "");
    addItem(entryTitle("Default"), target, NOTIFY_WL_DEFAULT, "", "", 0, target, NOTIFY_WL_REFRESH, "");
    addItem(entryTitle("WL_WW"), this, 0, "WW");
    addItem(entryTitle("ByTouch"), target, NOTIFY_TOOL_WINDOW, "");
    addItem(entryTitle("Opacity"), this, 0, "Opacity");
    addItem(entryTitle("ClutList"), this, 0, "Clut");
    layoutPage();
}

void toolDisk::buildWindowPresetMenu()
{
    if (!startPage(kWindowPresetPage)) return;
    addReturnItem();
    for (const isImageSDK::isWindowPreset& preset : windowPresets)
        addItem(preset.name, target, NOTIFY_WL_SET, presetCommand(preset.width, preset.level), "", 0, target,
                NOTIFY_WL_REFRESH, "");
    layoutPage();
}

void toolDisk::buildOpacityMenu()
{
    if (!startPage(kOpacityPage)) return;
    addReturnItem();
    for (const IconItem& item : kOpacityItems)
        addItem(entryTitle(item.title), target, item.id, item.command, item.icon, 1);
    layoutPage();
}

void toolDisk::buildClutMenu()
{
    if (!startPage(kClutPage)) return;
    addReturnItem();
    for (const IconItem& item : kClutItems) addItem(item.title, target, item.id, item.command, item.icon, 1);
    layoutPage();
}

void toolDisk::buildLayoutMenu()
{
    if (!startPage(kLayoutPage)) return;
    for (const IconItem& item : kLayoutItems) addItem(item.title, target, item.id, item.command, item.icon, 1);
    layoutPage();
}

void toolDisk::addMeasurementItems(NSUI::NSMenu* menu, cocos2d::Ref* target)
{
    for (const IconItem& item : kRoiItems) menu->addItem(item.title, target, item.id, item.command, item.icon, 1);
}

void toolDisk::buildRoiMenu()
{
    if (!startPage(kRoiPage)) return;
    addMeasurementItems(this, target);
    layoutPage();
}

void toolDisk::buildViewMenu()
{
    if (!startPage(kViewPage)) return;
    for (const IconItem& item : kViewItems) addItem(item.title, target, item.id, item.command, item.icon, 1);
    layoutPage();
}

void toolDisk::layoutPage()
{
    minWidth = kMinWidth;
    popup(kIconLimit, kHeightLimit);
    cocos2d::Node* background = cocos2d::CSLoader::createNode(kLayoutFile, false, true);
    if (!background) return;
    Size listSize = listView ? listView->getContentSize() : Size::ZERO;
    if (listView && listSize.width < kMinWidth) {
        listSize.width = kMinWidth;
        listView->setContentSize(listSize);
    }
    background->setContentSize(Size(listSize.width, listSize.height + kHeaderHeight));
    cocos2d::ui::Helper::doLayout(background);
    setContentSize(background->getContentSize());
    background->setAnchorPoint(Vec2::ZERO);
    background->setPosition(Vec2::ZERO);
    addChild(background, 0);
    if (centreOnLayout) {
        const Size win = cocos2d::Director::getInstance()->getWinSize();
        const Size size = getContentSize();
        setAnchorPoint(Vec2::ZERO);
        setPosition(Vec2((win.width - size.width) / 2, (win.height - size.height) / 2));
    }
    centreOnLayout = true;
}

void toolDisk::onItemSelected(std::string command)
{
    centreOnLayout = false;
    if (command == "ImageText")
        buildWindowLevelMenu();
    else if (command == "WW")
        buildWindowPresetMenu();
    else if (command == "Opacity")
        buildOpacityMenu();
    else if (command == "Clut")
        buildClutMenu();
    setVisible(true);
}

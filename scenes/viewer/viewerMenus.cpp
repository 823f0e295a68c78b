#include "viewer/viewerMenus.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/winManager.h"
#include "nsui/UIJson.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "shell/config/AppConfig.h"
#include "ui/UIWidget.h"

using cocos2d::Size;
using cocos2d::Vec2;
using isImageSDK::appManager;
using isImageSDK::isViewerMulti;
using KeyCode = cocos2d::EventKeyboard::KeyCode;

const char* const viewerMenus::kWindowMenu = "windowMenu";
const char* const viewerMenus::kProtocolMenu = "protocalMenu";
const char* const viewerMenus::kPhaseMenu = "phaseMenu";
const char* const viewerMenus::kCaptureMenu = "captureMenu";
const char* const viewerMenus::kDicomMenu = "dcmMenu";
const char* const viewerMenus::kOpacityMenu = "opacityMenu";
const char* const viewerMenus::kClutMenu = "clutMenu";
const char* const viewerMenus::kWindowLevelMenu = "windowLevelMenu";
const char* const viewerMenus::kSlabMenu = "slabMenu";

namespace {

const char* const kMenuLayout = "toolDisk.csb";
constexpr int kSmallIcons = 60;
constexpr int kLargeIcons = 200;
constexpr float kPhaseGap = 30;
constexpr float kDicomMenuInset = 200;
constexpr float kDicomMenuRise = 30;
constexpr float kPortraitTopGap = 50;
constexpr float kPortraitPanelRise = 30;

std::string text(const char* key) { return AppConfig::getInstance()->getText(key); }

// The window preset command text: {"ww":"<width>","wl":"<level>"}.
std::string presetCommand(const isImageSDK::isWindowPreset& preset)
{
    std::string command;
    NSUI::UIJson::setJsonDouble(command, "ww", double(preset.width));
    NSUI::UIJson::setJsonDouble(command, "wl", double(preset.level));
    return command;
}

// Digit keys 1-9 and F2-F10, one place on, name the presets in this order.
const char* const kPresetKeys[] = {"Chest", "Lung", "Bone", "Liver", "Brain", "Abdomen", "Vessel", "Spine", "Angio"};

int presetIndexOfKey(KeyCode code)
{
    const int c = int(code);
    if (c >= int(KeyCode::KEY_1) && c <= int(KeyCode::KEY_9)) return c - int(KeyCode::KEY_1);
    if (c >= int(KeyCode::KEY_F2) && c <= int(KeyCode::KEY_F10)) return c - int(KeyCode::KEY_F2);
    return -1;
}

// The window-curve and colour-table icons are the tool menu's, in a sheet
// loaded at first use.
void loadIconSheet()
{
    const char* const sheet = "res/toolDisk.plist";
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
}

// The scene's tool menu "toolDisk", searched below the node; the insides of
// popup menus are passed over (their background layouts may carry the
// same name).
cocos2d::Node* findToolDisk(cocos2d::Node* node)
{
    std::vector<cocos2d::Node*> below(node->getChildren().begin(), node->getChildren().end());
    if (auto* widget = dynamic_cast<cocos2d::ProtectedNode*>(node))
        below.insert(below.end(), widget->getProtectedChildren().begin(), widget->getProtectedChildren().end());
    for (cocos2d::Node* child : below) {
        if (child->getName() == "toolDisk") return child;
        if (dynamic_cast<NSUI::NSMenu*>(child)) continue;
        if (cocos2d::Node* found = findToolDisk(child)) return found;
    }
    return nullptr;
}

}  // namespace

viewerMenus* viewerMenus::create(cocos2d::Node* viewer, isImageSDK::winManager* windowGrid, int sceneKey)
{
    auto* menus = new (std::nothrow) viewerMenus();
    if (!menus) return nullptr;
    menus->viewer = viewer;
    menus->windowGrid = windowGrid;
    menus->sceneKey = sceneKey;
    menus->autorelease();
    return menus;
}

isViewerMulti* viewerMenus::currentGrid() const
{
    if (!windowGrid) return nullptr;
    appManager* manager = windowGrid->getCurrentManager();
    return manager ? manager->getViewerMulti() : nullptr;
}

void viewerMenus::sendToGrid(unsigned int id, NSUI::NSNotificationData* data)
{
    if (isViewerMulti* grid = currentGrid()) grid->sendCommand(id, data);
}

// --- window presets ---------------------------------------------------------------

void viewerMenus::refreshWindowPresets()
{
    int modality = 7;
    if (isViewerMulti* grid = currentGrid(); grid && grid->getFocusedCell())
        if (isImageSDK::isImageData* data = grid->getCurrentImage()) {
            data->update();
            isImageSDK::isSliceInfo* first = data->getSlice(0);
            modality = first ? int(first->modality) : 7;
        }
    isImageSDK::getWindowPresets(modality, windowPresets);
    if (viewer) {
        cocos2d::Node* scene = viewer->getScene() ? viewer->getScene() : viewer;
        if (cocos2d::Node* disk = findToolDisk(scene); disk && toolDiskReset) toolDiskReset(disk);
        if (cocos2d::Node* menu = viewer->getChildByNameDeep(kWindowLevelMenu)) menu->removeFromParent();
    }
}

bool viewerMenus::applyWindowPreset(const std::string& name)
{
    for (const isImageSDK::isWindowPreset& preset : windowPresets) {
        if (preset.name.find(name) == std::string::npos) continue;
        if (!currentGrid()) return false;
        NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
        data->text = presetCommand(preset);
        sendToGrid(NOTIFY_WL_SET, data);
        return true;
    }
    return false;
}

// --- keys ---------------------------------------------------------------------------

bool viewerMenus::onKeyPressed(KeyCode code)
{
    if (!windowGrid || !windowGrid->getCurrentManager()) return false;
    switch (code) {
    case KeyCode::KEY_PG_UP:
    case KeyCode::KEY_LEFT_ARROW:
    case KeyCode::KEY_UP_ARROW: sendToGrid(NOTIFY_SLICE_NEXT, nullptr); break;
    case KeyCode::KEY_PG_DOWN:
    case KeyCode::KEY_RIGHT_ARROW:
    case KeyCode::KEY_DOWN_ARROW: sendToGrid(NOTIFY_SLICE_PREVIOUS, nullptr); break;
    default: break;
    }
    return true;
}

bool viewerMenus::onKeyReleased(KeyCode code)
{
    if (const int preset = presetIndexOfKey(code); preset >= 0) {
        applyWindowPreset(kPresetKeys[preset]);
        return true;
    }
    switch (code) {
    case KeyCode::KEY_M:
    case KeyCode::KEY_CAPITAL_M:
    case KeyCode::KEY_P:
    case KeyCode::KEY_CAPITAL_P: sendToGrid(NOTIFY_TOOL_MOVE, nullptr); break;
    case KeyCode::KEY_R:
    case KeyCode::KEY_CAPITAL_R: sendToGrid(NOTIFY_TOOL_ROTATE_IMAGE, nullptr); break;
    case KeyCode::KEY_S:
    case KeyCode::KEY_CAPITAL_S: sendToGrid(NOTIFY_VIEWER_CMD_9051, nullptr); break;
    case KeyCode::KEY_W:
    case KeyCode::KEY_CAPITAL_W: sendToGrid(NOTIFY_TOOL_WINDOW, nullptr); break;
    case KeyCode::KEY_Z:
    case KeyCode::KEY_CAPITAL_Z: sendToGrid(NOTIFY_TOOL_ZOOM, nullptr); break;
    default: break;
    }
    return true;
}

// --- menus --------------------------------------------------------------------------

bool viewerMenus::isPanelMenu(const std::string& name)
{
    return name == kCaptureMenu || name == kWindowLevelMenu || name == kClutMenu || name == kOpacityMenu ||
           name == kSlabMenu;
}

// The grid's menus other than the window, protocol and phase menus follow
// the current grid at each showing.
bool viewerMenus::isRetargeted(const std::string& name)
{
    return name == kOpacityMenu || name == kClutMenu || name == kWindowLevelMenu || name == kSlabMenu;
}

cocos2d::Node* viewerMenus::parentOf(const std::string& name) const
{
    if (isPanelMenu(name) && toolPanel) return toolPanel;
    return viewer;
}

NSUI::NSMenu* viewerMenus::findMenu(const std::string& name) const
{
    cocos2d::Node* parent = parentOf(name);
    return parent ? dynamic_cast<NSUI::NSMenu*>(parent->getChildByName(name)) : nullptr;
}

NSUI::NSMenu* viewerMenus::newMenu(cocos2d::Node* parent, const std::string& name)
{
    NSUI::NSMenu* menu = NSUI::NSMenu::create();
    if (!menu) return nullptr;
    menu->setAnchorPoint(Vec2::ZERO);
    menu->setKey(sceneKey, nullptr);
    menu->setMenuLayout(kMenuLayout, Vec2::ZERO, Size(0, 40), false, true);
    menu->minWidth = kMinWidth;
    parent->addChild(menu);
    menu->setName(name);
    return menu;
}

NSUI::NSMenu* viewerMenus::buildMenu(const std::string& name)
{
    cocos2d::Node* parent = parentOf(name);
    if (!parent) return nullptr;
    isViewerMulti* grid = currentGrid();
    appManager* manager = windowGrid ? windowGrid->getCurrentManager() : nullptr;
    NSUI::NSMenu* menu = nullptr;
    int iconLimit = kLargeIcons;

    if (name == kWindowMenu) {
        menu = newMenu(parent, name);
        iconLimit = kSmallIcons;
        static const char* const layouts[] = {"1x1", "1x2", "2x1", "1x3", "3x1"};
        for (const char* layout : layouts)
            menu->addItem(std::string("Window ") + layout, windowGrid, NOTIFY_WINDOW_LAYOUT, layout,
                          std::string("res/app") + layout + ".png", 1);
    } else if (name == kProtocolMenu) {
        menu = newMenu(parent, name);
        iconLimit = kSmallIcons;
        if (manager)
            if (const isImageSDK::seriesSummary* summary = manager->getSeriesSummary()) {
                std::vector<isImageSDK::protocalRecord*> protocols;
                appManager::getAvailableProtocols(protocols, *summary);
                for (isImageSDK::protocalRecord* record : protocols)
                    menu->addItem(record->title, windowGrid, NOTIFY_DISPLAY_MODE, record->type, record->file, 0);
            }
    } else if (name == kPhaseMenu) {
        menu = newMenu(parent, name);
        iconLimit = kSmallIcons;
        const int phases = manager ? manager->getPhaseCount() : 0;
        for (int i = 0; i < phases; ++i) {
            char title[32];
            std::snprintf(title, sizeof title, "Phase %i", i + 1);
            menu->addItem(title, viewer, NOTIFY_PHASE_SELECTED, std::to_string(i));
        }
    } else if (name == kCaptureMenu) {
        menu = newMenu(parent, name);
        menu->addItem(text("capture_1"), viewer, NOTIFY_CAPTURE_MENU_1, "");
        menu->addItem(text("capture_2"), viewer, NOTIFY_CAPTURE_MENU_2, "");
        menu->addItem(text("capture_3"), viewer, NOTIFY_CAPTURE_MENU_3, "");
    } else if (name == kDicomMenu) {
        menu = newMenu(parent, name);
        menu->addItem(text("dcm_1"), nullptr, NOTIFY_DCM_MENU_1, "");
        menu->addItem(text("dcm_2"), nullptr, NOTIFY_DCM_MENU_2, "");
        menu->addItem(text("dcm_3"), viewer, NOTIFY_DCM_MENU_TAGS, "");
    } else if (name == kOpacityMenu) {
        loadIconSheet();
        menu = newMenu(parent, name);
        menu->addItem(text("opacity_1"), grid, NOTIFY_OPACITY_LINEAR, "", "imgs/Linear.png", 1);
        menu->addItem(text("opacity_2"), grid, NOTIFY_OPACITY_LOG10, "", "imgs/Log10.png", 1);
        menu->addItem(text("opacity_3"), grid, NOTIFY_OPACITY_LOG10_INV, "", "imgs/Log10Inv.png", 1);
    } else if (name == kClutMenu) {
        loadIconSheet();
        menu = newMenu(parent, name);
        struct clut {
            const char* title;
            const char* icon;
            const char* file;
        };
        static const clut tables[] = {{"White Black", "imgs/bwInverse.png", "bwInverse.plist"},
                                      {"Hot Metal", "imgs/hotMetal.png", "imageSDK/HotMetal.plist"},
                                      {"GE Color", "imgs/geColor.png", "imageSDK/GEcolor.plist"},
                                      {"Perfusion", "imgs/perfusion.png", "imageSDK/Perfusion.plist"},
                                      {"Black White", "imgs/noClut.png", "noClut.plist"}};
        for (const clut& table : tables) menu->addItem(table.title, grid, NOTIFY_SET_CLUT, table.file, table.icon, 1);
    } else if (name == kWindowLevelMenu) {
        menu = newMenu(parent, name);
        menu->addItem(text("tool_ww_Input"), grid, NOTIFY_WL_INPUT, "");
        menu->addItem(text("tool_ww_ByMouse"), grid, NOTIFY_TOOL_WINDOW, "");
        menu->addItem(text("tool_ww_Default"), grid, NOTIFY_WL_DEFAULT, "");
        for (const isImageSDK::isWindowPreset& preset : windowPresets)
            menu->addItem(preset.name, grid, NOTIFY_WL_SET, presetCommand(preset));
    } else if (name == kSlabMenu) {
        menu = newMenu(parent, name);
        menu->addItem(text("slab_mip"), grid, NOTIFY_SLAB_MODE, "1");
        menu->addItem(text("slab_avg"), grid, NOTIFY_SLAB_MODE, "2");
        menu->addItem(text("slab_origin"), grid, NOTIFY_SLAB_OFF, "0");
        for (const char* mm : {"1", "5", "10", "20"})
            menu->addItem(std::string(mm) + " " + text("unit_mm"), grid, NOTIFY_SLAB_OFF, mm);
    } else {
        return nullptr;
    }
    if (!menu) return nullptr;
    menu->popup(iconLimit, kMaxHeight);
    return menu;
}

NSUI::NSMenu* viewerMenus::openMenu(const std::string& name, cocos2d::Node* anchor)
{
    NSUI::NSMenu* menu = findMenu(name);
    if (!menu) menu = buildMenu(name);
    if (!menu) return nullptr;
    if (isRetargeted(name)) menu->setItemsTarget(currentGrid());
    menu->setVisible(true);
    place(menu, name, anchor);
    return menu;
}

Vec2 viewerMenus::topBarPlace(const Vec2& p, const Size& menu, bool portrait, float panelWidth)
{
    if (portrait) return Vec2(p.x - menu.width, p.y - menu.height - kPortraitTopGap);
    return Vec2(panelWidth, p.y - menu.height);
}

Vec2 viewerMenus::toolPanelPlace(const Vec2& p, const Size& menu, bool portrait, float panelWidth, float innerHeight,
                                 float innerY, float viewHeight)
{
    if (portrait) return Vec2(p.x, p.y + kPortraitPanelRise);
    float y = p.y;
    if (innerHeight > viewHeight) {
        const float d = (innerHeight - viewHeight) + innerY;
        y = p.y - std::min(d, menu.height);
    }
    return Vec2(panelWidth - menu.width, y);
}

void viewerMenus::place(NSUI::NSMenu* menu, const std::string& name, cocos2d::Node* anchor)
{
    if (!anchor) return;
    cocos2d::Node* parent = menu->getParent();
    if (!parent) return;
    const Size size = menu->getContentSize();
    const Vec2 world =
        anchor->getParent() ? anchor->getParent()->convertToWorldSpace(anchor->getPosition()) : anchor->getPosition();
    const Vec2 local = parent->convertToNodeSpace(world);
    if (name == kWindowMenu || name == kProtocolMenu) {
        menu->setPosition(topBarPlace(local, size, portrait, panelWidth));
    } else if (name == kPhaseMenu) {
        // Left of and below its button, but inside the scene: the button sits
        // near the panel's left edge, where the menu's left part would be cut.
        Vec2 at(local.x - size.width, local.y - size.height - kPhaseGap);
        const Size room = parent->getContentSize();
        if (room.width > 0) at.x = std::max(0.0f, std::min(at.x, room.width - size.width));
        if (room.height > 0) at.y = std::max(0.0f, std::min(at.y, room.height - size.height));
        menu->setPosition(at);
    } else if (name == kDicomMenu) {
        const Vec2 bar = viewer->convertToNodeSpace(world);
        float x = bar.x + anchor->getContentSize().width - kDicomMenuInset;
        // A menu wider than the room to the scene's right edge (the toolbar
        // of the rightmost view ends there) is pulled back inside it.
        const float right = viewer->getContentSize().width;
        if (right > 0 && x + size.width > right) x = std::max(0.0f, right - size.width);
        menu->setPosition(Vec2(x, bar.y + kDicomMenuRise));
    } else if (toolPanel && parent == toolPanel->getInnerContainer()) {
        const cocos2d::ui::Layout* inner = toolPanel->getInnerContainer();
        menu->setPosition(toolPanelPlace(local, size, portrait, panelWidth, inner->getContentSize().height,
                                         inner->getPositionY(), toolPanel->getContentSize().height));
    } else {
        // No tool panel: beside the panel column in the scene.
        menu->setPosition(Vec2(panelWidth - size.width, local.y));
    }
}

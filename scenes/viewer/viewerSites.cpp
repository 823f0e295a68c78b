#include "viewer/viewerSites.h"

#include "SimpleAudioEngine.h"
#include "cocos2d.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewer.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/winManager.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "store/pages/dcmInfoList.h"
#include "viewer/editWW.h"
#include "viewer/imageViewerPC.h"
#include "viewer/obliqueLocator.h"
#include "viewer/quickTool.h"
#include "viewer/toolDisk.h"
#include "viewer/viewerMenus.h"
#include "viewer/vrPreset.h"

namespace viewerSites {

namespace {

using isImageSDK::isViewerMulti;
using isImageSDK::KeyViewProperty;

// The scene's menus and keys component, made at first use; it follows the
// scene's tool panel and panel geometry at every use.
viewerMenus* menusOf(imageViewerPC* scene)
{
    if (!scene) return nullptr;
    auto* menus = dynamic_cast<viewerMenus*>(scene->getMenus());
    if (!menus) {
        menus = viewerMenus::create(scene, scene->getWindowGrid(), scene->getKey());
        if (!menus) return nullptr;
        menus->setToolDiskReset([](cocos2d::Node* node) {
            if (auto* disk = dynamic_cast<toolDisk*>(node)) disk->windowPresets.clear();
        });
        scene->setMenus(menus);
    }
    menus->setToolPanel(scene->getToolPanel());
    menus->setPanelGeometry(scene->getPanelWidth(), scene->isPortrait());
    return menus;
}

quickTool* toolbarOf(imageViewerPC* scene)
{
    return scene ? dynamic_cast<quickTool*>(scene->getQuickToolbar()) : nullptr;
}

// The grid cell that shows the view (the view is the cell's viewer or lies
// inside it), or null.
KeyViewProperty* cellOfView(isViewerMulti* grid, cocos2d::Node* view)
{
    if (!grid) return nullptr;
    for (cocos2d::Node* node = view; node; node = node->getParent())
        if (auto* viewer = dynamic_cast<isImageSDK::isViewer*>(node))
            if (KeyViewProperty* cell = grid->findCellOfViewer(viewer)) return cell;
    return nullptr;
}

bool isLinkedView(isViewerMulti* grid, cocos2d::Node* view)
{
    if (KeyViewProperty* cell = cellOfView(grid, view)) return cell->isLinked();
    auto* viewer = dynamic_cast<isImageSDK::isViewer*>(view);
    return viewer && viewer->isLinked();
}

unsigned viewTypeOf(isViewerMulti* grid, cocos2d::Node* view)
{
    if (KeyViewProperty* cell = cellOfView(grid, view)) return cell->getViewType();
    auto* viewer = dynamic_cast<isImageSDK::isViewer*>(view);
    return viewer ? viewer->getViewType() : 0;
}

constexpr int kToolbarZOrder = 500;

Sites defaults()
{
    Sites s;
    s.windowLevelDialog = [](imageViewerPC* scene, bool hasWindow, float width, float level) {
        if (hasWindow)
            editWW::openInScene(scene, scene->getKey(), width, level);
        else
            editWW::openInScene(scene, scene->getKey());
    };

    s.quickToolbarShow = [](imageViewerPC* scene, cocos2d::Ref* view) {
        quickTool* tool = toolbarOf(scene);
        if (!tool) {
            tool = quickTool::create();
            if (!tool) return;
            tool->setKey(scene->getKey(), nullptr);
            tool->build(quickTool::kModeFlat);
            tool->setName("quickTool");
            tool->setVisible(false);
            scene->addChild(tool, kToolbarZOrder);
            scene->setQuickToolbar(tool);
        }
        auto* node = dynamic_cast<cocos2d::Node*>(view);
        if (!node) return;
        isImageSDK::appManager* manager =
            scene->getWindowGrid() ? scene->getWindowGrid()->getCurrentManager() : nullptr;
        if (manager) tool->viewArea = manager->getViewRect();
        isViewerMulti* grid = scene->currentGrid();
        const unsigned type = viewTypeOf(grid, node);
        tool->build(type == 5 || type == 6 ? quickTool::kModeVolume : quickTool::kModeFlat);
        tool->showFor(node, isLinkedView(grid, node));
        tool->setKey(scene->getKey(), manager);
    };
    s.quickToolbarReplace = [](imageViewerPC* scene, cocos2d::Ref* renderWindow) {
        quickTool* tool = toolbarOf(scene);
        auto* node = dynamic_cast<cocos2d::Node*>(renderWindow);
        if (!tool || !node || !node->getParent() || node != tool->getTarget()) return;
        tool->showFor(node, isLinkedView(scene->currentGrid(), node));
    };
    s.quickToolbarHideFor = [](imageViewerPC* scene, int viewRefId) {
        if (quickTool* tool = toolbarOf(scene)) tool->hideFor(unsigned(viewRefId));
    };
    s.quickToolbarHide = [](imageViewerPC* scene) {
        if (cocos2d::Node* tool = scene ? scene->getQuickToolbar() : nullptr) tool->setVisible(false);
    };

    s.showMenu = [](imageViewerPC* scene, const std::string& menu, cocos2d::Node* anchor) -> cocos2d::Node* {
        viewerMenus* menus = menusOf(scene);
        return menus ? menus->openMenu(menu, anchor) : nullptr;
    };
    s.refreshWindowPresets = [](imageViewerPC* scene) {
        if (viewerMenus* menus = menusOf(scene)) menus->refreshWindowPresets();
    };
    s.keyPressed = [](imageViewerPC* scene, cocos2d::EventKeyboard::KeyCode code) {
        viewerMenus* menus = menusOf(scene);
        return menus && menus->onKeyPressed(code);
    };
    s.keyReleased = [](imageViewerPC* scene, cocos2d::EventKeyboard::KeyCode code) {
        viewerMenus* menus = menusOf(scene);
        return menus && menus->onKeyReleased(code);
    };

    s.makeObliqueLocator = [](imageViewerPC*, int key) -> cocos2d::Node* {
        obliqueLocator* locator = obliqueLocator::create();
        if (locator) locator->setKey(key, nullptr);
        return locator;
    };
    s.setLocatorImage = [](cocos2d::Node* node, isImageSDK::isImageData* image, unsigned cellId) {
        auto* locator = dynamic_cast<obliqueLocator*>(node);
        if (!locator) return;
        locator->setImage(image);
        if (cellId) locator->keyViewId = int(cellId);
    };
    s.locatorCellId = [](cocos2d::Node* node) -> unsigned {
        auto* locator = dynamic_cast<obliqueLocator*>(node);
        return locator ? unsigned(locator->keyViewId) : 0;
    };

    s.makePresetList = [](imageViewerPC*) -> cocos2d::Node* { return vrPreset::create(); };
    s.targetPresetList = [](cocos2d::Node* node, isViewerMulti* grid, isImageSDK::isImageData* image) {
        auto* list = dynamic_cast<vrPreset*>(node);
        if (!list) return;
        // The table takes the panel's size, which the scene has set by now.
        if (!list->getList()) list->createList();
        list->setTarget(grid ? int(grid->getRefID()) : 0, image);
    };

    s.tagList = [](imageViewerPC* scene, const std::string& path) {
        NSUI::NSResponseWindow* window = dcmInfoList::createWindow();
        if (!window) return;
        if (auto* page = dynamic_cast<dcmInfoList*>(window->getChildByNameDeep("dcmInfo"))) page->setFilePath(path);
        scene->addChild(window);
    };

    s.favoritesScene = []() -> cocos2d::Scene* {
        cocos2d::log("orvexa: viewer: no favourites scene yet");
        return nullptr;
    };
    s.seriesPicker = [](imageViewerPC*) { cocos2d::log("orvexa: viewer: no series picker yet"); };
    s.favoritesPhoneScene = []() -> cocos2d::Scene* {
        cocos2d::log("orvexa: viewer: no phone favourites scene yet");
        return nullptr;
    };
    s.seriesPickerScene = [](cocos2d::Ref*) -> cocos2d::Scene* {
        cocos2d::log("orvexa: viewer: no series picker scene yet");
        return nullptr;
    };
    s.playCaptureSound = [] {
        CocosDenshion::SimpleAudioEngine::getInstance()->playEffect("res/dingdong.wav", false, 1.0f, 0.0f, 1.0f);
    };
    return s;
}

Sites current = defaults();

}  // namespace

Sites& sites() { return current; }

void resetSites() { current = defaults(); }

}  // namespace viewerSites

// The pop-up menus, window presets and keyboard of the desktop viewer scene.
// The scene hands in what it has (itself, its key, its grid of viewer areas,
// its tool panel and the panel geometry) and calls openMenu when a button
// asks for a menu, refreshWindowPresets when the focused view changes, and
// onKeyPressed / onKeyReleased for the keyboard. Menus are popup menus
// built at their first use and found again by name; their items post back
// to the grid, the grid of areas or the scene. Engine thread only.
#pragma once

#include <functional>
#include <string>

#include "cocos2d.h"
#include "imaging/volume/isVRPresets.h"

namespace NSUI {
class NSMenu;
class NSNotificationData;
class UIScrollViewBase;
}  // namespace NSUI

namespace isImageSDK {
class isViewerMulti;
class winManager;
}  // namespace isImageSDK

class viewerMenus : public cocos2d::Ref {
public:
    // Menu names (also the nodes' names).
    static const char* const kWindowMenu;
    static const char* const kProtocolMenu;
    static const char* const kPhaseMenu;
    static const char* const kCaptureMenu;
    static const char* const kDicomMenu;
    static const char* const kOpacityMenu;
    static const char* const kClutMenu;
    static const char* const kWindowLevelMenu;
    static const char* const kSlabMenu;

    static constexpr int kMinWidth = 250;
    static constexpr int kMaxHeight = 600;

    // viewer: the scene's layer (parent of the scene-level menus, addressee
    // of the scene's items); windowGrid: its grid of viewer areas. Neither is
    // retained: the scene owns both and this component.
    static viewerMenus* create(cocos2d::Node* viewer, isImageSDK::winManager* windowGrid, int sceneKey);

    // The tool panel's scroll view (parent of the panel's menus); null while
    // there is none.
    void setToolPanel(NSUI::UIScrollViewBase* panel) { toolPanel = panel; }
    void setPanelGeometry(float width, bool portraitLayout)
    {
        panelWidth = width;
        portrait = portraitLayout;
    }
    // Called with the scene's "toolDisk" when the window presets change, so
    // that the tool menu drops its copy of them.
    void setToolDiskReset(const std::function<void(cocos2d::Node*)>& reset) { toolDiskReset = reset; }

    // Builds the named menu at its first use (else finds it), points the
    // grid's menus at the current grid, shows it and places it for the
    // button that opened it: the top-bar rule for the window and protocol
    // menus, the tool-panel rule for the panel's menus, beside the phase
    // button, and above the quick toolbar (anchor) for the DICOM menu. Null
    // for an unknown name.
    NSUI::NSMenu* openMenu(const std::string& name, cocos2d::Node* anchor);
    // The named menu where it lives now, or null.
    NSUI::NSMenu* findMenu(const std::string& name) const;

    // The presets of the focused view's modality; an open window/level menu
    // goes, so that the next one lists them.
    void refreshWindowPresets();
    // The first preset whose name contains the text goes to the grid as a
    // window; false when none matches or there is no grid.
    bool applyWindowPreset(const std::string& text);
    const isImageSDK::isWindowPresetList& getWindowPresets() const { return windowPresets; }

    // True when the event is to stop here (every key event except a press
    // while the grid has no area).
    bool onKeyPressed(cocos2d::EventKeyboard::KeyCode code);
    bool onKeyReleased(cocos2d::EventKeyboard::KeyCode code);

    // Placement rules. p: the button's position (the scene's coordinates for
    // the top bar, the panel content's for the panel), menu: the menu's size.
    static cocos2d::Vec2 topBarPlace(const cocos2d::Vec2& p, const cocos2d::Size& menu, bool portrait,
                                     float panelWidth);
    static cocos2d::Vec2 toolPanelPlace(const cocos2d::Vec2& p, const cocos2d::Size& menu, bool portrait,
                                        float panelWidth, float innerHeight, float innerY, float viewHeight);

    // The grid of the current area, or null.
    isImageSDK::isViewerMulti* currentGrid() const;

protected:
    viewerMenus() = default;

    // Every command of this component to the grid passes here.
    virtual void sendToGrid(unsigned int id, NSUI::NSNotificationData* data);

    NSUI::NSMenu* buildMenu(const std::string& name);
    NSUI::NSMenu* newMenu(cocos2d::Node* parent, const std::string& name);
    cocos2d::Node* parentOf(const std::string& name) const;
    static bool isPanelMenu(const std::string& name);
    static bool isRetargeted(const std::string& name);
    void place(NSUI::NSMenu* menu, const std::string& name, cocos2d::Node* anchor);

    cocos2d::Node* viewer = nullptr;               // not retained
    isImageSDK::winManager* windowGrid = nullptr;  // not retained
    NSUI::UIScrollViewBase* toolPanel = nullptr;   // not retained
    int sceneKey = 0;
    float panelWidth = 304;
    bool portrait = false;
    isImageSDK::isWindowPresetList windowPresets;
    std::function<void(cocos2d::Node*)> toolDiskReset;
};

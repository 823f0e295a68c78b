// The tool menu of the viewer scenes: a popup menu that shows one page of
// items at a time (window/level, window presets, opacity curves, colour
// tables, cell layouts, measurements, view planes). An item with ids posts
// them to the menu's target (the view grid) and closes the menu; an item
// without ids switches the page in place, keeping the menu's position. The
// first layout of a menu centres it in the window. A scene holds at most one
// tool menu, its child "toolDisk".
#pragma once

#include <string>
#include <vector>

#include "imaging/volume/isVRPresets.h"
#include "nsui/widgets/NSMenu.h"

class toolDisk : public NSUI::NSMenu {
public:
    enum Page {
        kNoPage = 0,
        kWindowLevelPage = 1,
        kClutPage = 4,
        kLayoutPage = 5,
        kRoiPage = 6,
        kViewPage = 7,
        kWindowPresetPage = 8,
        kOpacityPage = 9,
    };
    static constexpr const char* kName = "toolDisk";
    static constexpr const char* kLayoutFile = "toolDisk.csb";
    // The sprite sheet of the menu's icons, loaded by the first menu.
    static constexpr const char* kIconSheet = "res/toolDisk.plist";
    static constexpr int kMinWidth = 250;
    static constexpr int kIconLimit = 250;
    static constexpr int kHeightLimit = 1000;
    static constexpr float kHeaderHeight = 30;

    static toolDisk* create();
    bool init() override;

    // Adds the measurement tools (select, label, length, angle, polygon,
    // point, circle) to a menu, each posting its tool id to target.
    static void addMeasurementItems(NSUI::NSMenu* menu, cocos2d::Ref* target);

    // The owners' way in: the scene's menu "toolDisk" (made, added hidden
    // and named when there is none), aimed at target, given the presets
    // when it has none, built on the page and made visible.
    static toolDisk* showPage(cocos2d::Node* scene, cocos2d::Ref* target, const isImageSDK::isWindowPresetList& presets,
                              Page page);

    void addWindowPreset(const std::string& name, float level, float width);

    // Entry pages.
    void buildWindowLevelMenu();
    void buildLayoutMenu();
    void buildRoiMenu();
    void buildViewMenu();
    // Sub-pages.
    void buildWindowPresetMenu();
    void buildOpacityMenu();
    void buildClutMenu();
    void buildPage(Page id);

    void onItemSelected(std::string command) override;
    void layoutPage();

    // The title of a text-table entry: spaces become line breaks.
    static std::string entryTitle(const std::string& entry);
    // {"ww":"<width>","wl":"<level>"}, each "%.6f".
    static std::string presetCommand(float width, float level);

    std::vector<isImageSDK::isWindowPreset> windowPresets;
    int page = kNoPage;
    cocos2d::Ref* target = nullptr;  // not retained
    std::string returnTitle;
    bool centreOnLayout = true;

protected:
    toolDisk() = default;
    ~toolDisk() override = default;

    // Common first steps of a builder: false when the page is on show.
    bool startPage(Page id);
    void addReturnItem();
};

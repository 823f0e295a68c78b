// The favourite viewer (desktop form): a panel of the favourites scene that
// shows one favourite DICOM image in a single 2-D cell, with a tool bar
// along its top ("2DFavoriteToolPC"): pan, zoom, flips, measurements,
// window/level with presets, opacity curves, colour tables, the tag list,
// screen capture and sending the file to a DICOM node.
//
// The scene creates the panel, sizes and places it, adds it, hides it and
// calls buildUI; when a DICOM favourite is picked it shows the panel and
// calls showFile with the favourite's path. The view grid is made on the
// first valid file and reused for every later one. A file that is not
// DICOM (or is gone) shows a message in place of the view.
#pragma once

#include <string>

#include "imaging/volume/isVRPresets.h"
#include "nsui/widgets/NSLayout.h"

namespace cocos2d {
class Ref;
}
namespace NSUI {
class NSMenu;
class NSNotificationData;
}  // namespace NSUI
namespace isImageSDK {
class appManager;
class isViewerMulti;
}  // namespace isImageSDK

class favoriteView : public NSUI::NSLayout {
public:
    static favoriteView* create();
    ~favoriteView() override;

    bool init() override;
    // Registers the observers, loads the tool bar and binds its buttons.
    // The panel must be sized first.
    void buildUI();
    // A resized panel: the tool bar stays along its top, the view grid and
    // the message take the rest.
    void setContentSize(const cocos2d::Size& size) override;
    // Shows the file, or a message: " Select a file from the list." for an
    // empty path, "Not Valid File" for a file without an image.
    void showFile(const std::string& path);
    // Empties and releases the manager, clears the file and removes every
    // observer of the panel.
    void cleanup() override;

    // The file on show; empty when none.
    const std::string& getFilePath() const { return filePath; }
    // The view grid; null until the first valid file.
    isImageSDK::isViewerMulti* getView() const { return view; }
    cocos2d::Node* getToolBar() const { return toolBar; }
    const isImageSDK::isWindowPresetList& getWindowPresets() const { return windowPresets; }

    void onButton(cocos2d::Ref* sender);
    void onNotification(cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data);

    // Name of the message node, a direct child of the panel.
    static const char* const kMessageName;
    static const int kToolBarHeight = 80;

protected:
    favoriteView() = default;

    void loadWindowPresets(int modality);
    void showMessage(const std::string& text);
    void placeMessage(cocos2d::Node* message);
    // The pop-up menu of that name under the panel, made (and filled) when
    // missing; made visible. Null without a tool bar.
    NSUI::NSMenu* openMenu(const std::string& name);
    void fillMenu(NSUI::NSMenu* menu, const std::string& name);
    void openWindowLevelDialog();
    void openTagList();

    isImageSDK::isWindowPresetList windowPresets;
    isImageSDK::isViewerMulti* view = nullptr;
    cocos2d::Node* toolBar = nullptr;
    int toolBarHeight = kToolBarHeight;
    isImageSDK::appManager* manager = nullptr;
    std::string filePath;
};

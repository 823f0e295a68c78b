// The favourite viewer of the phone layout: a scene of its own, pushed by the
// phone favourites list when a DICOM favourite is touched. It shows the file
// in one 2-D cell between a top band (100 high: back, tag list, send,
// favourites) and a bottom band (80 high: select, window/level and
// measurement pages of the tool menu, measurement removal, screen capture
// and favourite capture). The window/level dialog, the tag list, the send
// page and the favourites list open as pushed scenes.
//
// Like the desktop panel it makes the view grid on the first valid file and
// reuses it; a path that is no file, or a file without an image, shows
// nothing.
#pragma once

#include <string>

#include "imaging/volume/isVRPresets.h"
#include "nsui/widgets/NSLayout.h"

namespace cocos2d {
class Ref;
}
namespace NSUI {
class NSNotificationData;
}  // namespace NSUI
namespace isImageSDK {
class appManager;
class isViewerMulti;
}  // namespace isImageSDK
class toolDisk;

class favoriteViewPhone : public NSUI::NSLayout {
public:
    // Pushes a new scene (popped by the return key) holding a window-sized
    // viewer, built, and answers the viewer (null when it cannot be made);
    // the caller then shows the file with showFile.
    static favoriteViewPhone* createScene();
    static favoriteViewPhone* create();
    ~favoriteViewPhone() override;

    bool init() override;
    // Loads the layout "favoriteView", binds its buttons and registers the
    // observers. The viewer must be sized first.
    void buildUI();
    // Shows the file; a path that names no file, or a file without an
    // image, shows nothing.
    void showFile(const std::string& path);
    // Empties and releases the manager, clears the file and removes every
    // observer of the viewer.
    void cleanup() override;

    void onButton(cocos2d::Ref* sender);
    void onNotification(cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data);
    // The scene's tool menu "toolDisk" (made hidden when missing), aimed at
    // the view grid and holding the file's window presets.
    toolDisk* getToolDisk();

    const std::string& getFilePath() const { return filePath; }
    // The view grid; null until the first valid file.
    isImageSDK::isViewerMulti* getView() const { return view; }
    // The cell that last reported a window change; 0 before any.
    unsigned getWindowCell() const { return windowCell; }
    const isImageSDK::isWindowPresetList& getWindowPresets() const { return windowPresets; }

    static constexpr float kTopBand = 100;
    static constexpr float kBottomBand = 80;
    // Name of the message node, a direct child of the viewer.
    static const char* const kMessageName;

protected:
    favoriteViewPhone() = default;

    void showMessage(const std::string& text);
    void openTagList();
    void openWindowLevelDialog();

    isImageSDK::isWindowPresetList windowPresets;
    isImageSDK::isViewerMulti* view = nullptr;
    isImageSDK::appManager* manager = nullptr;
    std::string filePath;
    unsigned windowCell = 0;
};

// The places where the desktop viewer scene reaches widgets and services
// that are built elsewhere: the window/level dialog, the quick toolbar, the
// menus and keys, the oblique locator, the volume-rendering preset list, the
// tag list, the favourites scene, the series picker, window presets, the
// capture sound and usage statistics. Each is one replaceable function whose
// default is the real widget; the favourites scene, the series picker and
// usage statistics have no owner yet and only log one line (a site that
// makes a node answers null). Tests install recording doubles.
#pragma once

#include <functional>
#include <string>

#include "CCEvent.h"

namespace cocos2d {
class Node;
class Ref;
class Scene;
}  // namespace cocos2d
namespace isImageSDK {
class isImageData;
class isViewerMulti;
}  // namespace isImageSDK

class imageViewerPC;

namespace viewerSites {

struct Sites {
    // Window/level dialog (NOTIFY_WL_INPUT): made and added to the scene
    // when it has no child "editWW"; given the scene key and, with a
    // focused cell, that cell's window (hasWindow false: its own values).
    std::function<void(imageViewerPC* scene, bool hasWindow, float width, float level)> windowLevelDialog;

    // Quick toolbar. showFor: the view selected (NOTIFY_WINDOW_CHANGED,
    // view may be null: only make the toolbar); replace: a render window
    // resized; hideFor: a view with that reference id is cleaned up; hide:
    // the toolbar goes out of sight. A scene without toolbar calls none but
    // showFor.
    std::function<void(imageViewerPC* scene, cocos2d::Ref* view)> quickToolbarShow;
    std::function<void(imageViewerPC* scene, cocos2d::Ref* renderWindow)> quickToolbarReplace;
    std::function<void(imageViewerPC* scene, int viewRefId)> quickToolbarHideFor;
    std::function<void(imageViewerPC* scene)> quickToolbarHide;

    // Builds and shows the named menu ("windowMenu", "protocalMenu",
    // "phaseMenu", "captureMenu", "windowLevelMenu", "clutMenu",
    // "opacityMenu", "slabMenu", "dcmMenu") and places it for the anchor:
    // the button that asked for it, or the quick toolbar for "dcmMenu".
    // Answers the menu or null.
    std::function<cocos2d::Node*(imageViewerPC* scene, const std::string& menu, cocos2d::Node* anchor)> showMenu;

    // The window presets of the focused data, after each load and on
    // NOTIFY_VIEWER_CMD_9126.
    std::function<void(imageViewerPC* scene)> refreshWindowPresets;
    // A key pressed or released in the scene; true when the event is to
    // stop there.
    std::function<bool(imageViewerPC* scene, cocos2d::EventKeyboard::KeyCode code)> keyPressed;
    std::function<bool(imageViewerPC* scene, cocos2d::EventKeyboard::KeyCode code)> keyReleased;

    // Oblique locator: made (key, size, position are the scene's to set)
    // and answered, or null; given an image and the focused cell's key-view
    // id; asked for the id it holds (0 without one).
    std::function<cocos2d::Node*(imageViewerPC* scene, int key)> makeObliqueLocator;
    std::function<void(cocos2d::Node* locator, isImageSDK::isImageData* image, unsigned cellId)> setLocatorImage;
    std::function<unsigned(cocos2d::Node* locator)> locatorCellId;

    // Volume-rendering preset list in place of the placeholder: made (null
    // without one), then targeted at the grid and its image.
    std::function<cocos2d::Node*(imageViewerPC* scene)> makePresetList;
    std::function<void(cocos2d::Node* list, isImageSDK::isViewerMulti* grid, isImageSDK::isImageData* image)>
        targetPresetList;

    // The tag list window of a DICOM file, added to the scene.
    std::function<void(imageViewerPC* scene, const std::string& path)> tagList;
    // The favourites list scene (null without one); the viewer pushes it.
    std::function<cocos2d::Scene*()> favoritesScene;
    // The series picker over the scene; it answers NOTIFY_SERIES_CHOSEN.
    std::function<void(imageViewerPC* scene)> seriesPicker;
    // The phone viewer's scenes: the phone favourites scene, and the series
    // picker as a scene of its own that answers NOTIFY_SERIES_CHOSEN to the
    // owner. Null without one; the viewer pushes them.
    std::function<cocos2d::Scene*()> favoritesPhoneScene;
    std::function<cocos2d::Scene*(cocos2d::Ref* owner)> seriesPickerScene;
    // The capture sound.
    std::function<void()> playCaptureSound;
};

// The sites in use; tests replace members with recording doubles.
Sites& sites();
// Restores every site to its default.
void resetSites();

}  // namespace viewerSites

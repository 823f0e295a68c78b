// The favourites scene (desktop): the capture list at the left with the
// composer under it, a title bar with share, remove, tick-all and back, and
// a viewing pane at the right that shows the touched picture in a picture
// view or the touched DICOM favourite in the favourite viewer.
#pragma once

#include <string>

#include "nsui/widgets/NSLayout.h"

namespace cocos2d {
class Scene;
class Sprite;
class Texture2D;
namespace ui {
class CheckBox;
}
}  // namespace cocos2d
namespace NSUI {
class NSNotificationData;
class NSSpriteView;
}  // namespace NSUI

class captureList;
class editMsg;
class favoriteView;

class favoriteList : public NSUI::NSLayout {
public:
    // A new scene holding a new favourites layer, popped by the return key;
    // the caller pushes it.
    static cocos2d::Scene* createScene();
    static favoriteList* create();
    ~favoriteList() override;

    bool init() override;
    void onButton(cocos2d::Ref* sender);
    void onSelectAll(cocos2d::ui::CheckBox* box);
    void onOpenItem(const std::string& path, int kind);
    // Shows the picture file in the picture view as a picture of the view's
    // size in pixels, decoded and shrunk on the texture cache's loader
    // thread, the wait spinner turning meanwhile. The picture asked for last
    // is the one shown: an earlier load still under way is dropped.
    void showPicture(const std::string& path);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // The window was resized: the title bar stays at the top, the list
    // runs from the composer to under the title bar, and the viewing pane
    // fills the rest, a picture on show fitted to it again.
    void layOutFor(const cocos2d::Size& size);
    void cleanup() override;
    void onExit() override;

    captureList* getCaptureList() const { return list; }
    editMsg* getComposer() const { return composer; }
    favoriteView* getFavoriteView() const { return viewer; }
    NSUI::NSSpriteView* getPictureView() const { return pictureView; }
    cocos2d::Sprite* getBackground() const { return background; }

    static const int kLeftWidth = 400;

protected:
    favoriteList() = default;
    void onPictureLoaded(const std::string& path, cocos2d::Texture2D* texture);
    // The texture cache's key of this scene's picture request.
    std::string pictureRequestKey() const;
    // Drops the shown picture's texture from the cache unless a sprite
    // still shows it.
    void dropPictureTexture(bool evenIfShown);

    int leftWidth = kLeftWidth;
    cocos2d::Node* layoutNode = nullptr;
    captureList* list = nullptr;
    editMsg* composer = nullptr;
    favoriteView* viewer = nullptr;
    NSUI::NSSpriteView* pictureView = nullptr;
    cocos2d::Sprite* background = nullptr;
    std::string pictureKey;  // the cache key of the texture the picture view shows
};

// The favourites scene of the phone layout: the capture list fills the
// screen under a title bar (share, remove, tick-all and back) with the
// composer under it. A touched picture opens in the full-screen picture
// scene inside a flip transition.
#pragma once

#include <string>

#include "nsui/widgets/NSLayout.h"

namespace cocos2d {
class Scene;
namespace ui {
class CheckBox;
}
}  // namespace cocos2d
namespace NSUI {
class NSNotificationData;
}  // namespace NSUI

class captureList;
class editMsg;

class favoriteListPhone : public NSUI::NSLayout {
public:
    // A new scene holding a window-sized favourites layer, built, popped by
    // the return key; the caller pushes it.
    static cocos2d::Scene* createScene();
    // The layer, not built: a host sets its size, then calls buildUI.
    static favoriteListPhone* create();
    ~favoriteListPhone() override;

    // Builds the layer from its current content size.
    void buildUI();
    // Each time the list comes back into view: scrolls to the end when a
    // capture was added meanwhile, clears that mark and tidies the rows.
    void refreshList();

    void onButton(cocos2d::Ref* sender);
    void onSelectAll(cocos2d::ui::CheckBox* box);
    void onOpenItem(const std::string& path, int kind);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    void cleanup() override;
    void onExit() override;

    captureList* getCaptureList() const { return list; }
    editMsg* getComposer() const { return composer; }

    // The flip that brings a touched picture in.
    static constexpr float kFlipSeconds = 0.5f;

protected:
    favoriteListPhone() = default;

    cocos2d::Node* layoutNode = nullptr;
    captureList* list = nullptr;
    editMsg* composer = nullptr;
};

// The full-screen picture scene: one saved favourite picture in a picture
// view under the page background's title bar, with a back button and an
// export button. The phone favourites list opens it for a touched picture:
// it finds the picture view by kPictureViewTag, gives it the file and
// pushes the scene.
#pragma once

#include "cocos2d.h"

namespace cocos2d::ui {
class Button;
}
namespace NSUI {
class NSSpriteView;
}

class spriteViewScene : public cocos2d::Scene {
public:
    static constexpr int kPictureViewTag = 10000;

    // The scene with its background, buttons and empty picture view; only
    // the bare scene when the background layout cannot be loaded.
    static spriteViewScene* create();

    // Pops this scene when it is the one running; true when it did.
    bool onResponseReturn() override;

    // The export button: it reads the shown picture's path and does
    // nothing more (there is no export yet).
    void onExport();

    NSUI::NSSpriteView* getPictureView() const;
    cocos2d::ui::Button* getExportButton() const { return exportButton; }

protected:
    spriteViewScene() = default;
    void build();

    cocos2d::ui::Button* exportButton = nullptr;
};

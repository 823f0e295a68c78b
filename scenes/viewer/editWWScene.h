// The window/level dialog as a full-screen scene of its own (phone layout):
// the page background with its back button and its command button, and the
// dialog under the title bar. The command button commits the dialog and
// pops the scene; "goBack" and the return key pop it without an answer.
#pragma once

#include "cocos2d.h"

class editWW;

class editWWScene : public cocos2d::Scene {
public:
    // The background's tag.
    static constexpr int kBackgroundTag = 100;

    // The scene with its background and a dialog with its fields; only the
    // bare scene when the background layout cannot be loaded.
    static editWWScene* create();

    // Pops this scene when it is the one running; true when it did.
    bool onResponseReturn() override;

    editWW* getDialog() const;

protected:
    editWWScene() = default;
    void build();
};

// The account form as a full-screen scene of its own (phone layout): the
// page background with its back button, and a login node centred on it. The
// caller picks the panel through the child named "login.view".
#pragma once

#include "cocos2d.h"

class login;

class loginScene : public cocos2d::Scene {
public:
    // The background's tag.
    static constexpr int kBackgroundTag = 100;

    // The scene with its background and a login node that shows no panel
    // yet; only the bare scene when the background layout cannot be loaded.
    static loginScene* create();

    // Pops this scene when it is the one running; true when it did.
    bool onResponseReturn() override;

    login* getLoginNode() const;

protected:
    loginScene() = default;
    void build();
};

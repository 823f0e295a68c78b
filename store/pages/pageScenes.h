// The network pages as full-screen scenes of their own, for the phone
// layout: the page background ("bkScene.csb") at window size with its back
// button popping the scene and its title, and the page under the title bar
// at (window width, window height - 100). Pages that open the task list show
// the background's "next" button for it.
#pragma once

#include <functional>
#include <string>

#include "cocos2d.h"

class dcmConfig;
class dcmSend;
class dcmTaskList;

namespace storePages {

// The band the background's title bar takes above a page.
constexpr float kSceneTitleBand = 100;

// A scene that the back key and the background's "goBack" pop.
class pageScene : public cocos2d::Scene {
public:
    // An empty page scene (no background yet), autoreleased; null on failure.
    static pageScene* create();

    // Pops this scene when it is the one running; true when it did.
    bool onResponseReturn() override;
    // The background layout, null when it could not be loaded.
    cocos2d::Node* getBackground() const { return background; }

    // Loads the background at window size (texts without prefix), binds
    // "goBack" and shows the title text of the key (none when empty).
    bool buildBackground(const std::string& titleKey);
    // Makes the background's "next" button open the task list through the
    // handler: shown, named "dcmUISending", titled with "dcm_task_title".
    void showTaskButton(const std::function<void(cocos2d::Ref*)>& handler);
    // Adds the page at the lower left with the page size, its layout node
    // (when given) stretched to it.
    void addPage(cocos2d::Node* page, cocos2d::Node* layout);

protected:
    pageScene() = default;
    // Construction and init of a scene type; null on failure.
    template <class S>
    static S* make()
    {
        auto* scene = new (std::nothrow) S();
        if (!scene || !scene->init()) {
            delete scene;
            return nullptr;
        }
        scene->autorelease();
        scene->enableAndroidReturnKey(true);
        return scene;
    }

    cocos2d::Node* background = nullptr;
};

// The size a page takes inside a page scene.
cocos2d::Size scenePageSize();

}  // namespace storePages

// The local server settings page as a scene.
class dcmConfigScene : public storePages::pageScene {
public:
    static dcmConfigScene* create();
    dcmConfig* getPage() const { return page; }

private:
    dcmConfig* page = nullptr;
};

// The send page as a scene; the caller gives the page its series.
class dcmSendScene : public storePages::pageScene {
public:
    static dcmSendScene* create();
    dcmSend* getPage() const { return page; }

private:
    dcmSend* page = nullptr;
};

// The transfer task list as a scene.
class dcmTaskListScene : public storePages::pageScene {
public:
    static dcmTaskListScene* create();
    dcmTaskList* getPage() const { return page; }

private:
    dcmTaskList* page = nullptr;
};

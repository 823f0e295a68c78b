// Shared by the popup menu tests: a director with a coloured scene and the
// notification centre running, menus and a layout popup that record what
// reaches them, and observers that log every delivery.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/NSMenuLoader.h"
#include "widget_scene.h"

namespace menutest {

using namespace cocos2d;

constexpr int kW = 960, kH = 640;

// Records what reaches onItemSelected and how often it leaves the scene.
class ProbeMenu : public NSUI::NSMenu {
public:
    static ProbeMenu* create()
    {
        auto* menu = new ProbeMenu();
        menu->init();
        menu->autorelease();
        return menu;
    }
    void onItemSelected(std::string command) override { selected.push_back(command); }
    void onExit() override
    {
        ++exits;
        NSMenu::onExit();
    }
    std::vector<std::string> selected;
    int exits = 0;
};

class ProbeLoader : public NSUI::NSMenuLoader {
public:
    static ProbeLoader* create()
    {
        auto* loader = new ProbeLoader();
        loader->init();
        loader->autorelease();
        return loader;
    }
    void setVisible(bool visible) override
    {
        if (!visible) ++hides;
        NSMenuLoader::setVisible(visible);
    }
    int hides = 0;
};

// A plain object to address posts to.
class Thing : public Ref {
public:
    Thing() = default;
};

struct Received {
    Ref* poster;
    unsigned int id;
    std::string text;
    int key;
    std::string observer;
};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { start(RenderMode::None); }
    void start(RenderMode mode)
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("menu", Rect(0, 0, kW, kH), mode);
        ASSERT_NE(view, nullptr) << "no view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 64);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/",
                                                  std::string(ORVEXA_SOURCE_DIR) + "/tests/nsui_widgets/fixtures/"});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(40, 90, 140, 255)), -100);
        director->runWithScene(scene);
        centre = NSUI::NSNotificationCenter::getInstance();
        director->stepFrames(40);  // the centre's first dispatch is half a second away
    }
    void TearDown() override
    {
        for (Ref* ref : held) ref->release();
        held.clear();
        if (centre) centre->removeAllObservers();
        NSUI::NSNotificationCenter::destroyInstance();
        director->purgeDirector();
        // The frames hold textures of this window's context, which goes.
        widgettest::resetEngineCaches();
    }
    // A new reference-counted object kept until the end of the test.
    Ref* object()
    {
        auto* ref = new Thing();
        held.push_back(ref);
        return ref;
    }
    void observe(Ref* filter, int id, const std::string& name)
    {
        centre->addObserver(
            object(), filter,
            [this, name](Ref* poster, unsigned int key, NSUI::NSNotificationData* data) {
                received.push_back({poster, key, data ? data->text : "", data ? data->getKey() : -1, name});
            },
            id);
    }
    // A menu of the titles at (200, 100), shown.
    ProbeMenu* show(ProbeMenu* menu)
    {
        menu->setPosition(Vec2(200, 100));
        scene->addChild(menu);
        return menu;
    }
    // The world centre of a row's left part (away from a centred title).
    Vec2 rowPoint(NSUI::NSMenu* menu, int row, float x = 8)
    {
        NSUI::NSListView* list = menu->getListView();
        const Vec2 origin = list->convertToWorldSpace(Vec2::ZERO);
        const float h = list->getContentSize().height;
        return origin + Vec2(x, h - menu->rowHeight * float(row) - menu->rowHeight / 2);
    }
    void touch(GLView::TouchPhase phase, Vec2 at)
    {
        director->getOpenGLView()->injectTouch(phase, 0, at.x, kH - at.y);
    }
    void tap(Vec2 at)
    {
        touch(GLView::TouchPhase::BEGAN, at);
        touch(GLView::TouchPhase::ENDED, at);
    }

    Director* director = nullptr;
    Scene* scene = nullptr;
    NSUI::NSNotificationCenter* centre = nullptr;
    std::vector<Ref*> held;
    std::vector<Received> received;
};

}  // namespace menutest

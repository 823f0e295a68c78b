// A small fixture for tests of the desktop viewer scene in an offscreen
// window (xvfb-run): a study store holding a generated 40-slice CT "ct40",
// recording call sites in viewerSites, a stage gate for the loader, and the
// steps that open a scene, wait for its load and let the notification
// queue drain. Named screenshots go to ORVEXA_SCREENSHOT_DIR.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "scratch.h"
#include "screen_support.h"
#include "shell/config/AppConfig.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "viewer/imageViewerPC.h"
#include "viewer_scene_support.h"
#include "viewer/viewerSites.h"

namespace viewerscene {

using StageGate = viewertest::StageGate;

using viewertest::makeCt;
using viewertest::settle;

// The store with "ct40" and one scene of the viewer at a time, pushed over
// a base scene; call sites that open other widgets record their calls.
class SceneFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite.start("viewer-scene-more", cocos2d::Director::getInstance()->getWinSize());
        writable = suite.writable;
        root = suite.root;
        base = suite.base;
        makeCt(root + "ct40", 40, 64);
    }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override
    {
        viewerSites::resetSites();
        viewerSites::Sites& s = viewerSites::sites();
        usageEvents::setSink([](int, const std::string&) {});
        s.showMenu = [this](imageViewerPC*, const std::string& menu, cocos2d::Node* parent) -> cocos2d::Node* {
            calls.push_back("menu:" + menu);
            auto* node = cocos2d::Node::create();
            node->setContentSize(cocos2d::Size(120, 80));
            parent->addChild(node);
            return node;
        };
        s.seriesPicker = [this](imageViewerPC*) { calls.push_back("seriesPicker"); };
        s.favoritesScene = [this]() -> cocos2d::Scene* {
            calls.push_back("favorites");
            return nullptr;
        };
        s.refreshWindowPresets = [this](imageViewerPC*) { calls.push_back("presets"); };
        s.quickToolbarShow = [this](imageViewerPC*, cocos2d::Ref*) { calls.push_back("toolbar"); };
        s.playCaptureSound = [] {};
        gate.install();
    }
    void TearDown() override
    {
        closeViewer();
        imageViewerPC::loaderStageHook = nullptr;
        viewerSites::resetSites();
        usageEvents::setSink(nullptr);
    }

    // Pushes a scene for the argument with the protocol and waits until its
    // series are loaded and finally laid out.
    imageViewerPC* openLoaded(const std::string& argument, const std::string& protocol)
    {
        viewer = viewertest::pushViewer(argument, protocol);
        if (!viewer) return nullptr;
        const bool loaded = testsupport::stepUntil(
            [&] { return !viewer->isLoading() && !NSUI::NSActivity::current() && !viewer->isAwaitingFinalLayout(); },
            3000);
        EXPECT_TRUE(loaded) << "the series never loaded";
        if (!loaded) return nullptr;
        settle();
        return viewer;
    }
    void closeViewer()
    {
        if (!viewer) return;
        viewertest::popViewer(base);
        viewer = nullptr;
    }
    size_t count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

    static viewertest::SuiteStore suite;
    static testsupport::ScratchDir* writable;
    static std::string root;
    static cocos2d::Scene* base;
    imageViewerPC* viewer = nullptr;
    StageGate gate;
    std::vector<std::string> calls;
};

inline viewertest::SuiteStore SceneFixture::suite;
inline testsupport::ScratchDir* SceneFixture::writable = nullptr;
inline std::string SceneFixture::root;
inline cocos2d::Scene* SceneFixture::base = nullptr;

}  // namespace viewerscene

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
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "viewer/imageViewerPC.h"
#include "viewer_scene_support.h"
#include "viewer/viewerSites.h"

namespace viewerscene {

using StageGate = viewertest::StageGate;

// Writes a CT of `slices` slices of size x size into folder (the series
// benchmark's generator: instance 1..n, 2.5 mm apart).
inline void makeCt(const std::string& folder, int slices, int size)
{
    std::filesystem::create_directories(folder);
    testsupport::ProcessOptions options;
    options.mergeStderr = true;
    const testsupport::ProcessResult result = testsupport::runProcess(
        {"/usr/bin/python3", std::string(ORVEXA_SOURCE_DIR) + "/bench/imaging_series/make_ct.py", folder,
         std::to_string(slices), std::to_string(size)},
        options);
    ASSERT_TRUE(result.ok()) << result.output;
}

// Steps until every notification posted so far has been delivered: the
// one-by-one queue hands out one delivery per frame, so a marker posted now
// arrives after all of them.
inline void settle()
{
    struct Marker : cocos2d::Ref {
        bool seen = false;
    } marker;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->addObserver(
        &marker, &marker, [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData*) { marker.seen = true; },
        NOTIFY_OVERLAY_LABEL);
    centre->postNotificationTo(nullptr, NOTIFY_OVERLAY_LABEL, nullptr, &marker, false);
    EXPECT_TRUE(testsupport::stepUntil([&] { return marker.seen; }, 20000)) << "notifications never settled";
    centre->removeObserver(&marker);
    testsupport::stepFrame();
}

// The store with "ct40" and one scene of the viewer at a time, pushed over
// a base scene; call sites that open other widgets record their calls.
class SceneFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        writable = new testsupport::ScratchDir("viewer-scene-more");
        cocos2d::FileUtils::getInstance()->setWritablePath(writable->path() + "/");
        setenv("ORVEXA_WRITABLE_PATH", (writable->path() + "/").c_str(), 1);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
        AppConfig::getInstance()->loadTables();
        AppConfig::getInstance()->setWinSize(cocos2d::Director::getInstance()->getWinSize());
        dataService::getInstance()->getDicomDB()->start();
        root = dataService::getInstance()->getDicomDB()->getDicomFolder();
        makeCt(root + "ct40", 40, 64);
        base = cocos2d::Scene::create();
        base->retain();
        cocos2d::Director::getInstance()->runWithScene(base);
        testsupport::stepFrames(2);
    }
    static void TearDownTestSuite()
    {
        imageViewerPC::loaderStageHook = nullptr;
        base->release();
        testsupport::stepFrames(2);
        dataService::destroyInstance();
        testsupport::stepFrames(2);
        delete writable;
    }

    void SetUp() override
    {
        viewerSites::resetSites();
        viewerSites::Sites& s = viewerSites::sites();
        s.recordUsage = [](int, const std::string&) {};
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
    }

    // Pushes a scene for the argument with the protocol and waits until its
    // series are loaded and finally laid out.
    imageViewerPC* openLoaded(const std::string& argument, const std::string& protocol)
    {
        cocos2d::Scene* scene = imageViewerPC::createScene(argument);
        EXPECT_NE(scene, nullptr);
        if (!scene) return nullptr;
        viewer = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
        EXPECT_NE(viewer, nullptr);
        if (!viewer) return nullptr;
        viewer->setProtocol(protocol);
        cocos2d::Director::getInstance()->pushScene(scene);
        testsupport::stepFrames(2);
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
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene() != base) director->popScene(0);
        testsupport::stepFrames(3);
        viewer = nullptr;
    }
    size_t count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

    static testsupport::ScratchDir* writable;
    static std::string root;
    static cocos2d::Scene* base;
    imageViewerPC* viewer = nullptr;
    StageGate gate;
    std::vector<std::string> calls;
};

inline testsupport::ScratchDir* SceneFixture::writable = nullptr;
inline std::string SceneFixture::root;
inline cocos2d::Scene* SceneFixture::base = nullptr;

}  // namespace viewerscene

// Shared by the tests that run the desktop viewer scene in an offscreen
// window: the suite's store and base scene, generated series, the loader's
// stage gate, pushing a scene for a series argument and popping it again,
// and letting the notification queue drain.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/appManager.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "shell/config/AppConfig.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "viewer/imageViewerPC.h"

namespace viewertest {

// A test suite's surroundings: the writable path in a scratch folder, the
// program's resources, texts and sprite sheets, the data service's study
// store started (`root` is its folder) and a base scene running.
struct SuiteStore {
    testsupport::ScratchDir* writable = nullptr;
    std::string root;
    cocos2d::Scene* base = nullptr;

    void start(const std::string& name, const cocos2d::Size& window)
    {
        writable = new testsupport::ScratchDir(name);
        cocos2d::FileUtils::getInstance()->setWritablePath(writable->path() + "/");
        setenv("ORVEXA_WRITABLE_PATH", (writable->path() + "/").c_str(), 1);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
        AppConfig::getInstance()->loadTables();
        // The sprite sheets the program loads at start-up.
        auto* frames = cocos2d::SpriteFrameCache::getInstance();
        for (const char* sheet : {"uitool/uitool.plist", "res/res.plist", "res/viewerTools.plist"})
            if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
        AppConfig::getInstance()->setWinSize(window);
        dataService::getInstance()->getDicomDB()->start();
        root = dataService::getInstance()->getDicomDB()->getDicomFolder();
        base = cocos2d::Scene::create();
        base->retain();
        // A scene left running by the program's earlier cases makes way.
        cocos2d::Director* director = cocos2d::Director::getInstance();
        if (director->getRunningScene())
            director->replaceScene(base);
        else
            director->runWithScene(base);
        testsupport::stepFrames(2);
    }
    void stop()
    {
        imageViewerPC::loaderStageHook = nullptr;
        // The protocol menu's shared list, which the program frees at exit.
        isImageSDK::appManager::releaseProtocolList();
        base->release();
        base = nullptr;
        testsupport::stepFrames(2);
        dataService::destroyInstance();
        testsupport::stepFrames(2);
        delete writable;
        writable = nullptr;
    }
};

// Writes a CT of `slices` slices of size x size into folder (the series
// benchmark's generator: instance 1..n, 2.5 mm apart), in `phases` phases.
inline void makeCt(const std::string& folder, int slices, int size, int phases = 1)
{
    std::filesystem::create_directories(folder);
    testsupport::ProcessOptions options;
    options.mergeStderr = true;
    const testsupport::ProcessResult result = testsupport::runProcess(
        {testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/bench/imaging_series/make_ct.py", folder,
         std::to_string(slices), std::to_string(size), std::to_string(phases)},
        options);
    ASSERT_TRUE(result.ok()) << result.output;
}

// Steps until every notification posted so far has been delivered: the
// one-by-one queue hands out one delivery per frame (readers post many), so
// a marker posted now arrives after all of them.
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

// The loader's stage hook: holds a stage while it is held, until the test
// releases it or the loader is cancelled (at most a minute).
struct StageGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    std::string waiting;  // the stage the loader waits in
    void install()
    {
        imageViewerPC::loaderStageHook = [this](const std::string& stage, const std::atomic<bool>& cancelled) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!held.count(stage)) return;
            waiting = stage;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (held.count(stage) && !cancelled.load() && std::chrono::steady_clock::now() < deadline)
                changed.wait_for(lock, std::chrono::milliseconds(5));
            waiting.clear();
        };
    }
    void hold(const std::string& stage)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.insert(stage);
    }
    void release(const std::string& stage)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.erase(stage);
        changed.notify_all();
    }
    std::string inStage()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
};

// Pushes a viewer scene for the argument with the protocol (the loader
// starts when the scene has entered); answers the scene's layer, or null.
inline imageViewerPC* pushViewer(const std::string& argument, const std::string& protocol)
{
    cocos2d::Scene* scene = imageViewerPC::createScene(argument);
    EXPECT_NE(scene, nullptr);
    if (!scene)
        return nullptr;
    auto* viewer = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
    EXPECT_NE(viewer, nullptr);
    if (!viewer)
        return nullptr;
    viewer->setProtocol(protocol);
    cocos2d::Director::getInstance()->pushScene(scene);
    testsupport::stepFrames(2);
    return viewer;
}

// Pops the viewer scene when it is over `base`, and lets it clean up.
inline void popViewer(cocos2d::Scene* base)
{
    auto* director = cocos2d::Director::getInstance();
    if (director->getRunningScene() != base)
        director->popScene(0);
    testsupport::stepFrames(3);
}

}  // namespace viewertest

// Shared by the tests that run the desktop viewer scene in an offscreen
// window: the loader's stage gate, pushing a scene for a series argument
// and popping it again.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "cocos2d.h"
#include "headless_director.h"
#include "viewer/imageViewerPC.h"

namespace viewertest {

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

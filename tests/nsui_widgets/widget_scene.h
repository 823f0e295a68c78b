// Shared set-up of the toolkit's window tests: an offscreen window with a
// fixed frame time, the project's resources on the search paths and the
// widget sheet loaded, the engine's caches reset after a case, and frame
// stepping while other threads work.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "cocos2d.h"
#include "headless_director.h"

namespace widgettest {

// Runs a new scene in an offscreen window of width × height design points
// and steps one frame; null without a display (run under xvfb-run).
inline cocos2d::Scene* openScene(const char* name, int width, int height)
{
    using namespace cocos2d;
    Director* director = Director::getInstance();
    auto* view = GLViewImpl::createWithMode(name, Rect(0, 0, width, height), RenderMode::Offscreen);
    if (!view) return nullptr;
    director->setOpenGLView(view);
    view->setDesignResolutionSize(width, height, ResolutionPolicy::FIXED_HEIGHT);
    director->setFixedDeltaTime(1.0f / 60);
    FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
    SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
    Scene* scene = Scene::create();
    director->runWithScene(scene);
    director->stepFrames(1);
    return scene;
}

// After the director is purged, leaves what the engine keeps across
// directors as a new process has it, so that the next case starts as if
// alone: sprite frames hold textures of the window that went (a later
// window would draw them with its own textures of those names), the texture
// cache what a windowless director loaded into memory, and the search paths
// go back to none.
inline void resetEngineCaches()
{
    using namespace cocos2d;
    SpriteFrameCache::getInstance()->removeSpriteFrames();
    TextureCache::getInstance()->removeAllTextures();
    FileUtils::getInstance()->setSearchPaths({});
}

// Steps frames, letting real time pass for other threads, until the
// condition holds; false when it still does not after maxFrames.
inline bool stepUntil(const std::function<bool()>& condition, int maxFrames = 2000)
{
    return testsupport::stepUntil(condition, maxFrames, 2);
}

}  // namespace widgettest

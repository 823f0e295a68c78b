#include "CCDirector.h"
#include "CCAutoreleasePool.h"
#include "CCConsole.h"
#include "CCScene.h"
#include "CCScheduler.h"

NS_CC_BEGIN

namespace {
Director* s_director = nullptr;
std::atomic<bool> s_running{false};
}

Director* Director::getInstance()
{
    if (!s_director) {
        s_director = new Director();
        s_running = true;
    }
    return s_director;
}

bool Director::isRunning()
{
    return s_running.load();
}

Director::Director()
{
    PoolManager::getInstance(); // the engine thread is the one that makes the director
    _scheduler = new Scheduler();
    _lastUpdate = std::chrono::steady_clock::now();
}

Director::~Director()
{
    CC_SAFE_RELEASE_NULL(_scheduler);
}

void Director::setScheduler(Scheduler* scheduler)
{
    if (scheduler == _scheduler)
        return;
    CC_SAFE_RETAIN(scheduler);
    CC_SAFE_RELEASE(_scheduler);
    _scheduler = scheduler;
}

Scene* Director::getRootScene() const
{
    return _scenesStack.empty() ? nullptr : _scenesStack.at(0);
}

void Director::runWithScene(Scene* scene)
{
    if (!scene)
        return;
    if (_runningScene || !_scenesStack.empty()) {
        log("Director::runWithScene: a scene already runs; use replaceScene");
        return;
    }
    pushScene(scene);
    startAnimation();
}

void Director::pushScene(Scene* scene)
{
    if (!scene)
        return;
    _sendCleanupToScene = false;
    _scenesStack.pushBack(scene);
    _nextScene = scene;
}

void Director::replaceScene(Scene* scene)
{
    if (!scene)
        return;
    if (!_runningScene) {
        if (_scenesStack.empty())
            runWithScene(scene);
        else
        {
            _scenesStack.replace(_scenesStack.size() - 1, scene);
            _nextScene = scene;
        }
        return;
    }
    if (scene == _nextScene)
        return;
    if (_nextScene) {
        // A scene that was about to come never runs.
        if (_nextScene->isRunning())
            _nextScene->onExit();
        _nextScene->cleanup();
        _nextScene = nullptr;
    }
    _sendCleanupToScene = true;
    _scenesStack.replace(_scenesStack.size() - 1, scene);
    _nextScene = scene;
}

void Director::popScene()
{
    if (!_runningScene || _scenesStack.empty())
        return;
    _scenesStack.popBack();
    ssize_t c = _scenesStack.size();
    if (c == 0) {
        end();
    } else {
        _sendCleanupToScene = true;
        _nextScene = _scenesStack.at(c - 1);
    }
}

void Director::popScene(int transition)
{
    (void)transition;
    popScene();
}

void Director::popToRootScene()
{
    popToSceneStackLevel(1);
}

void Director::popToSceneStackLevel(int level)
{
    if (!_runningScene)
        return;
    if (level == 0) {
        end();
        return;
    }
    ssize_t c = _scenesStack.size();
    if (level < 0 || level >= c)
        return;
    if (_scenesStack.back() == _runningScene) {
        _scenesStack.popBack(); // exits when the next scene comes in
        --c;
    }
    while (c > level) {
        Scene* current = _scenesStack.back();
        if (current->isRunning())
            current->onExit();
        current->cleanup();
        _scenesStack.popBack();
        --c;
    }
    _nextScene = _scenesStack.back();
    _sendCleanupToScene = true;
}

void Director::setNextScene()
{
    Scene* next = _nextScene;
    _nextScene = nullptr;
    if (_runningScene) {
        _runningScene->onExitTransitionDidStart();
        _runningScene->onExit();
        if (_sendCleanupToScene)
            _runningScene->cleanup();
        _runningScene->release();
    }
    _runningScene = next;
    if (_runningScene) {
        _runningScene->retain();
        _runningScene->onEnter();
        _runningScene->onEnterTransitionDidFinish();
    }
}

void Director::calculateDeltaTime()
{
    auto now = std::chrono::steady_clock::now();
    if (_fixedDeltaTime > 0) {
        _deltaTime = _fixedDeltaTime;
    } else if (_nextDeltaTimeZero) {
        _deltaTime = 0;
    } else {
        _deltaTime = std::max(0.0f, std::chrono::duration<float>(now - _lastUpdate).count());
    }
    _nextDeltaTimeZero = false;
    _lastUpdate = now;
}

void Director::mainLoop()
{
    if (_purgeDirectorInNextLoop) {
        _purgeDirectorInNextLoop = false;
        purgeDirector();
        return;
    }
    if (_invalid)
        return;
    retain(); // a frame may end the director; it stays valid until the frame ends
    calculateDeltaTime();
    if (!_paused)
        _scheduler->update(_deltaTime);
    if (_nextScene)
        setNextScene();
    _totalFrames.fetch_add(1, std::memory_order_relaxed);
    PoolManager::getInstance()->getCurrentPool()->clear();
    release();
}

void Director::pause()
{
    _paused = true;
}

void Director::resume()
{
    if (!_paused)
        return;
    _paused = false;
    _nextDeltaTimeZero = true; // the time spent paused does not count
}

void Director::startAnimation()
{
    _invalid = false;
    _nextDeltaTimeZero = true;
    _lastUpdate = std::chrono::steady_clock::now();
}

void Director::stopAnimation()
{
    _invalid = true;
}

void Director::end()
{
    _purgeDirectorInNextLoop = true;
    s_running = false;
}

void Director::purgeDirector()
{
    s_running = false;
    if (_runningScene) {
        _runningScene->onExitTransitionDidStart();
        _runningScene->onExit();
        _runningScene->cleanup();
        _runningScene->release();
        _runningScene = nullptr;
    }
    _nextScene = nullptr;
    for (Scene* s : _scenesStack)
        s->cleanup();
    _scenesStack.clear();
    stopAnimation();
    _scheduler->unscheduleAll();
    _scheduler->removeAllFunctionsToBePerformedInCocosThread();
    PoolManager::getInstance()->getCurrentPool()->clear();
    if (s_director == this)
        s_director = nullptr;
    release();
}

NS_CC_END

#pragma once
#include <atomic>
#include <chrono>
#include "CCRef.h"
#include "CCVector.h"

NS_CC_BEGIN

class Scene;
class Scheduler;

// Runs the frames: each frame advances the scheduler, swaps in the next
// scene when one is pending and drains the engine thread's autorelease pool.
// It keeps the stack of scenes; the top one runs.
class CC_DLL Director : public Ref
{
public:
    static Director* getInstance();
    // True from the director's creation until end() or purgeDirector().
    // Any thread may ask.
    static bool isRunning();

    Scheduler* getScheduler() const { return _scheduler; }
    void setScheduler(Scheduler* scheduler);

    Scene* getRunningScene() const { return _runningScene; }
    // The scene at the bottom of the stack, or null.
    Scene* getRootScene() const;
    ssize_t getSceneStackSize() const { return _scenesStack.size(); }
    bool isSendCleanupToScene() const { return _sendCleanupToScene; }

    // The first scene. A director that already runs a scene refuses it.
    void runWithScene(Scene* scene);
    // Suspends the running scene and runs the new one on top of it.
    void pushScene(Scene* scene);
    // Replaces the running scene, which is cleaned up.
    void replaceScene(Scene* scene);
    // Goes back to the scene below; popping the last scene ends the director.
    void popScene();
    // The integer names a transition; 0 (none) is the only one here.
    void popScene(int transition);
    void popToRootScene();
    void popToSceneStackLevel(int level);

    // One frame. Swaps the scene at the end of the frame (after the timers).
    void mainLoop();

    void setAnimationInterval(float seconds) { _animationInterval = seconds; }
    float getAnimationInterval() const { return _animationInterval; }
    // For tests: every frame lasts exactly this long (0 = measure real time).
    void setFixedDeltaTime(float seconds) { _fixedDeltaTime = seconds; }
    float getDeltaTime() const { return _deltaTime; }
    void setNextDeltaTimeZero(bool zero) { _nextDeltaTimeZero = zero; }
    // Frames run so far; readable from any thread.
    unsigned int getTotalFrames() const { return _totalFrames.load(std::memory_order_relaxed); }

    // A paused director keeps swapping scenes but runs no timers.
    void pause();
    void resume();
    bool isPaused() const { return _paused; }
    void startAnimation();
    void stopAnimation();

    // The director is torn down at the start of the next frame.
    void end();
    // Tears down at once: exits and cleans up the running scene, drops the
    // scene stack and the scheduler, and deletes the director.
    void purgeDirector();

protected:
    Director();
    ~Director() override;
    void setNextScene();
    void calculateDeltaTime();

    Scheduler* _scheduler = nullptr;
    Vector<Scene*> _scenesStack;
    Scene* _runningScene = nullptr;
    Scene* _nextScene = nullptr; // weak: held by the stack
    bool _sendCleanupToScene = false;
    bool _purgeDirectorInNextLoop = false;
    bool _paused = false;
    bool _invalid = false;
    bool _nextDeltaTimeZero = true;
    float _animationInterval = 1.0f / 60;
    float _fixedDeltaTime = 0;
    float _deltaTime = 0;
    std::chrono::steady_clock::time_point _lastUpdate;
    std::atomic<unsigned int> _totalFrames{0};
};

NS_CC_END

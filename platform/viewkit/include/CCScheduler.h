#pragma once
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include "CCRef.h"

NS_CC_BEGIN

#define CC_REPEAT_FOREVER (UINT_MAX - 1)

using ccSchedulerFunc = std::function<void(float)>;

// Runs timers and per-frame updates on the engine thread, and functions
// handed over from other threads.
//
// Timers (keyed by target and key):
// - the first frame after scheduling only starts the clock (not so for
//   scheduleFromNow);
// - after `delay` seconds (when > 0) the timer fires once, then every
//   `interval` seconds; interval 0 fires once per frame;
// - repeat n fires n + 1 times in all; CC_REPEAT_FOREVER never stops;
// - scheduling a key that is already scheduled for the target only changes
//   its interval;
// - timers and updates of a paused target are skipped (their time does not
//   run).
// Per-frame updates (scheduleUpdate) run before timers, lower priority first.
//
// Functions for the engine thread may be queued from any thread. A frame
// takes the queued list under the lock and runs it after the timers; a
// function queued meanwhile runs in the next frame. Removing a key drops its
// functions still queued, including those of the batch being run.
//
// Everything but the function queue belongs to the engine thread.
class CC_DLL Scheduler : public Ref
{
public:
    static const int PRIORITY_SYSTEM;
    static const int PRIORITY_NON_SYSTEM_MIN;

    Scheduler();
    ~Scheduler() override;

    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float scale) { _timeScale = scale; }

    // One frame of dt seconds.
    void update(float dt);

    void schedule(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat, float delay,
        bool paused, const std::string& key);
    void schedule(const ccSchedulerFunc& callback, void* target, float interval, bool paused, const std::string& key);
    // The same timer with its clock already running: the next frame's time
    // counts whole, so its delay and interval count from the start of the
    // frame that made it (made by a timer or update callback, from the end
    // of that update). A timer from `schedule` counts from the end of the
    // next frame: a long frame after it (the first drawing of a scene)
    // would be added to the delay.
    void scheduleFromNow(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat,
        float delay, bool paused, const std::string& key);

    // target->update(dt) every frame.
    template <class T>
    void scheduleUpdate(T* target, int priority, bool paused)
    {
        scheduleUpdateFunc([target](float dt) { target->update(dt); }, target, priority, paused);
    }
    void scheduleUpdateFunc(const ccSchedulerFunc& callback, void* target, int priority, bool paused);

    void unschedule(const std::string& key, void* target);
    void unscheduleUpdate(void* target);
    void unscheduleAllForTarget(void* target);
    void unscheduleAll();
    bool isScheduled(const std::string& key, const void* target) const;
    bool isUpdateScheduled(const void* target) const;

    void pauseTarget(void* target);
    void resumeTarget(void* target);
    bool isTargetPaused(void* target) const;

    void performFunctionInCocosThread(std::function<void()> function);
    // Filed under key (a non-null address, usually the object that queues).
    void performFunctionInCocosThread(void* key, std::function<void()> function);
    void removeFunctionInCocosThread(void* key);
    // std::function has no equality, so this drops every function of the
    // key, like the one-argument form.
    void removeFunctionInCocosThread(void* key, const std::function<void()>& function);
    void removeAllFunctionsToBePerformedInCocosThread();
    size_t getPendingFunctionCount() const;

    // Seconds of frame time (dt before the time scale) until the next timer
    // of a target that is not paused fires: its delay or interval less the
    // time run so far; 0 for a timer whose clock the next frame starts.
    // Per-frame timers (interval 0 after their delay) and per-frame updates
    // are left out: they run with whatever frame comes. FLT_MAX when no
    // timer is waiting.
    float getTimeToNextTimer() const;

private:
    struct Timer;
    struct Target;
    struct UpdateEntry;
    struct Pending
    {
        void* key = nullptr;
        std::function<void()> function;
        bool removed = false;
    };

    void addTimer(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat, float delay,
        bool paused, const std::string& key, bool clockRunning);
    Target* findTarget(const void* target) const;
    Target& targetFor(void* target, bool paused);
    void runTimer(Timer& t, float dt);
    void cancelTarget(Target& t);
    void purgeCancelled();
    void runPendingFunctions();

    float _timeScale = 1.0f;
    bool _updating = false;
    unsigned long _updateCount = 0;
    std::vector<std::unique_ptr<Target>> _targets; // in order of first scheduling
    std::unordered_map<const void*, Target*> _index;
    std::vector<std::shared_ptr<UpdateEntry>> _updates; // sorted by priority, stable

    mutable std::mutex _performMutex;
    std::vector<Pending> _functionsToPerform;
    std::vector<Pending> _runningFunctions;
    size_t _runningIndex = 0;
};

NS_CC_END

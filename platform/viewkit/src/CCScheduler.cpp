#include "CCScheduler.h"
#include "CCConsole.h"

#include <algorithm>
#include <cfloat>

NS_CC_BEGIN

const int Scheduler::PRIORITY_SYSTEM = INT_MIN;
const int Scheduler::PRIORITY_NON_SYSTEM_MIN = PRIORITY_SYSTEM + 1;

struct Scheduler::Timer
{
    ccSchedulerFunc callback;
    std::string key;
    float interval = 0;
    float delay = 0;
    unsigned int repeat = 0;
    bool runForever = false;
    bool useDelay = false;
    float elapsed = -1; // below 0 until the first frame starts the clock
    unsigned long madeInUpdate = 0; // a timer from now made by a callback: not run in that update
    unsigned int timesExecuted = 0;
    bool cancelled = false;
};

struct Scheduler::UpdateEntry
{
    ccSchedulerFunc callback;
    void* target = nullptr;
    int priority = 0;
    bool deleted = false;
};

struct Scheduler::Target
{
    void* target = nullptr;
    bool paused = false;
    std::vector<std::shared_ptr<Timer>> timers;
    std::shared_ptr<UpdateEntry> update;
};

Scheduler::Scheduler() = default;

Scheduler::~Scheduler()
{
    unscheduleAll();
    removeAllFunctionsToBePerformedInCocosThread();
}

Scheduler::Target* Scheduler::findTarget(const void* target) const
{
    auto it = _index.find(target);
    return it == _index.end() ? nullptr : it->second;
}

Scheduler::Target& Scheduler::targetFor(void* target, bool paused)
{
    Target* t = findTarget(target);
    if (t)
        return *t; // an existing target keeps its paused state
    _targets.push_back(std::make_unique<Target>());
    _targets.back()->target = target;
    _targets.back()->paused = paused;
    _index[target] = _targets.back().get();
    return *_targets.back();
}

void Scheduler::schedule(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat,
    float delay, bool paused, const std::string& key)
{
    addTimer(callback, target, interval, repeat, delay, paused, key, false);
}

void Scheduler::scheduleFromNow(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat,
    float delay, bool paused, const std::string& key)
{
    addTimer(callback, target, interval, repeat, delay, paused, key, true);
}

void Scheduler::addTimer(const ccSchedulerFunc& callback, void* target, float interval, unsigned int repeat,
    float delay, bool paused, const std::string& key, bool clockRunning)
{
    if (!callback || key.empty()) {
        log("Scheduler::schedule: a callback and a key are required");
        return;
    }
    Target& t = targetFor(target, paused);
    for (auto& timer : t.timers) {
        if (!timer->cancelled && timer->key == key) {
            timer->interval = interval;
            return;
        }
    }
    auto timer = std::make_shared<Timer>();
    timer->callback = callback;
    timer->key = key;
    timer->interval = interval;
    timer->delay = delay;
    timer->repeat = repeat;
    timer->runForever = (repeat == CC_REPEAT_FOREVER);
    timer->useDelay = delay > 0.0f;
    if (clockRunning) {
        timer->elapsed = 0;
        // Made by a callback of this update: its clock runs from here, so
        // this frame's time (which began before it) is not counted.
        if (_updating)
            timer->madeInUpdate = _updateCount;
    }
    t.timers.push_back(timer);
}

void Scheduler::schedule(const ccSchedulerFunc& callback, void* target, float interval, bool paused,
    const std::string& key)
{
    schedule(callback, target, interval, CC_REPEAT_FOREVER, 0.0f, paused, key);
}

void Scheduler::scheduleUpdateFunc(const ccSchedulerFunc& callback, void* target, int priority, bool paused)
{
    if (!callback)
        return;
    Target& t = targetFor(target, paused);
    if (t.update && t.update->priority == priority) {
        t.update->deleted = false;
        return;
    }
    if (t.update)
        t.update->deleted = true;
    auto entry = std::make_shared<UpdateEntry>();
    entry->callback = callback;
    entry->target = target;
    entry->priority = priority;
    t.update = entry;
    auto pos = std::upper_bound(_updates.begin(), _updates.end(), priority,
        [](int p, const std::shared_ptr<UpdateEntry>& e) { return p < e->priority; });
    _updates.insert(pos, entry);
    if (!_updating)
        purgeCancelled();
}

void Scheduler::unschedule(const std::string& key, void* target)
{
    Target* t = findTarget(target);
    if (!t)
        return;
    for (auto& timer : t->timers)
        if (timer->key == key)
            timer->cancelled = true;
    if (!_updating)
        purgeCancelled();
}

void Scheduler::unscheduleUpdate(void* target)
{
    Target* t = findTarget(target);
    if (!t || !t->update)
        return;
    t->update->deleted = true;
    t->update.reset();
    if (!_updating)
        purgeCancelled();
}

void Scheduler::cancelTarget(Target& t)
{
    for (auto& timer : t.timers)
        timer->cancelled = true;
    if (t.update) {
        t.update->deleted = true;
        t.update.reset();
    }
}

void Scheduler::unscheduleAllForTarget(void* target)
{
    Target* t = findTarget(target);
    if (!t)
        return;
    cancelTarget(*t);
    if (!_updating)
        purgeCancelled();
}

void Scheduler::unscheduleAll()
{
    for (auto& t : _targets)
        cancelTarget(*t);
    if (!_updating)
        purgeCancelled();
}

bool Scheduler::isScheduled(const std::string& key, const void* target) const
{
    Target* t = findTarget(target);
    if (!t)
        return false;
    for (const auto& timer : t->timers)
        if (!timer->cancelled && timer->key == key)
            return true;
    return false;
}

bool Scheduler::isUpdateScheduled(const void* target) const
{
    Target* t = findTarget(target);
    return t && t->update && !t->update->deleted;
}

void Scheduler::pauseTarget(void* target)
{
    if (Target* t = findTarget(target))
        t->paused = true;
}

void Scheduler::resumeTarget(void* target)
{
    if (Target* t = findTarget(target))
        t->paused = false;
}

bool Scheduler::isTargetPaused(void* target) const
{
    Target* t = findTarget(target);
    return t && t->paused;
}

void Scheduler::purgeCancelled()
{
    _updates.erase(std::remove_if(_updates.begin(), _updates.end(),
                       [](const std::shared_ptr<UpdateEntry>& e) { return e->deleted; }),
        _updates.end());
    for (auto& t : _targets) {
        auto& timers = t->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                         [](const std::shared_ptr<Timer>& timer) { return timer->cancelled; }),
            timers.end());
    }
    _targets.erase(std::remove_if(_targets.begin(), _targets.end(),
                       [this](const std::unique_ptr<Target>& t) {
                           bool unused = t->timers.empty() && !t->update;
                           if (unused)
                               _index.erase(t->target);
                           return unused;
                       }),
        _targets.end());
}

void Scheduler::runTimer(Timer& t, float dt)
{
    if (t.elapsed < 0) {
        t.elapsed = 0;
        t.timesExecuted = 0;
        return;
    }
    auto fire = [&t](float arg) {
        if (!t.cancelled)
            t.callback(arg);
        ++t.timesExecuted;
        if (!t.runForever && t.timesExecuted > t.repeat)
            t.cancelled = true;
    };
    t.elapsed += dt;
    if (t.useDelay) {
        if (t.elapsed < t.delay)
            return;
        t.useDelay = false;
        t.elapsed -= t.delay;
        fire(t.delay);
        if (t.cancelled)
            return;
        if (t.interval <= 0) {
            // Every-frame timers fire once per frame; the delayed call was it.
            t.elapsed = 0;
            return;
        }
    }
    float interval = t.interval > 0 ? t.interval : t.elapsed;
    while (t.elapsed >= interval) {
        fire(interval);
        t.elapsed -= interval;
        if (t.cancelled || t.elapsed <= 0)
            break;
    }
}

void Scheduler::update(float dt)
{
    dt *= _timeScale;
    ++_updateCount;
    bool wasUpdating = _updating;
    _updating = true;

    std::vector<std::shared_ptr<UpdateEntry>> updates = _updates;
    for (auto& e : updates) {
        if (e->deleted)
            continue;
        Target* t = findTarget(e->target);
        if (t && t->paused)
            continue;
        e->callback(dt);
    }

    // Targets added meanwhile are visited too: their first visit only
    // starts their clocks.
    for (size_t i = 0; i < _targets.size(); ++i) {
        Target* t = _targets[i].get();
        if (t->paused)
            continue;
        for (size_t k = 0; k < t->timers.size(); ++k) {
            std::shared_ptr<Timer> timer = t->timers[k];
            if (!timer->cancelled && timer->madeInUpdate != _updateCount)
                runTimer(*timer, dt);
        }
    }

    _updating = wasUpdating;
    if (!_updating)
        purgeCancelled();

    runPendingFunctions();
}

float Scheduler::getTimeToNextTimer() const
{
    float next = FLT_MAX;
    for (const auto& target : _targets) {
        if (target->paused)
            continue;
        for (const auto& t : target->timers) {
            if (t->cancelled)
                continue;
            float left;
            if (t->elapsed < 0)
                left = 0;
            else if (t->useDelay)
                left = t->delay - t->elapsed;
            else if (t->interval > 0)
                left = t->interval - t->elapsed;
            else
                continue; // every frame
            next = std::min(next, std::max(0.0f, left));
        }
    }
    if (next == FLT_MAX || _timeScale <= 0)
        return next;
    return next / _timeScale;
}

void Scheduler::performFunctionInCocosThread(std::function<void()> function)
{
    performFunctionInCocosThread(nullptr, std::move(function));
}

void Scheduler::performFunctionInCocosThread(void* key, std::function<void()> function)
{
    if (!function)
        return;
    std::lock_guard<std::mutex> lock(_performMutex);
    Pending p;
    p.key = key;
    p.function = std::move(function);
    _functionsToPerform.push_back(std::move(p));
}

void Scheduler::removeFunctionInCocosThread(void* key)
{
    if (!key)
        return; // unkeyed functions can only be removed all at once
    std::vector<std::function<void()>> dropped; // destroyed without the lock
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        for (auto it = _functionsToPerform.begin(); it != _functionsToPerform.end();) {
            if (it->key == key) {
                dropped.push_back(std::move(it->function));
                it = _functionsToPerform.erase(it);
            } else {
                ++it;
            }
        }
        for (size_t i = _runningIndex; i < _runningFunctions.size(); ++i) {
            Pending& p = _runningFunctions[i];
            if (p.key == key && !p.removed) {
                p.removed = true;
                dropped.push_back(std::move(p.function));
            }
        }
    }
}

void Scheduler::removeFunctionInCocosThread(void* key, const std::function<void()>&)
{
    removeFunctionInCocosThread(key);
}

void Scheduler::removeAllFunctionsToBePerformedInCocosThread()
{
    std::vector<Pending> dropped;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        dropped.swap(_functionsToPerform);
        for (size_t i = _runningIndex; i < _runningFunctions.size(); ++i) {
            _runningFunctions[i].removed = true;
            dropped.push_back(std::move(_runningFunctions[i]));
        }
    }
}

size_t Scheduler::getPendingFunctionCount() const
{
    std::lock_guard<std::mutex> lock(_performMutex);
    return _functionsToPerform.size();
}

void Scheduler::runPendingFunctions()
{
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        if (!_runningFunctions.empty())
            return; // called again from inside a running function
        _runningFunctions.swap(_functionsToPerform);
        _runningIndex = 0;
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(_performMutex);
            if (_runningIndex >= _runningFunctions.size()) {
                _runningFunctions.clear();
                _runningIndex = 0;
                break;
            }
            Pending& p = _runningFunctions[_runningIndex++];
            if (p.removed)
                continue;
            fn = std::move(p.function);
        }
        fn();
    }
}

NS_CC_END

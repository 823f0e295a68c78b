// The frame loop at rest: once nothing changes on screen and nothing runs,
// it wakes a few times a second instead of at every frame interval, and
// input wakes the next frame at once. The loop runs for real
// (Application::run) over a view without GL whose event wait advances the
// engine's stopped clock instead of sleeping, and delivers scripted input
// when the clock reaches it: every time below is the engine's clock, so the
// counts do not depend on how fast the machine is.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "cocos2d.h"

USING_NS_CC;

namespace {

constexpr int64_t kSecond = 1000000;

class ScriptedView : public GLView {
public:
    static ScriptedView* create(int64_t endAt)
    {
        auto* v = new ScriptedView();
        v->initView("idle", Rect(0, 0, 64, 64), 1.0f, RenderMode::None);
        v->_endAt = endAt;
        v->autorelease();
        return v;
    }
    bool windowShouldClose() override { return monotonicMicroseconds() >= _endAt || GLView::windowShouldClose(); }
    void pollEvents() override {}
    // Waits as the window system would: until the time is up or the next
    // scripted input comes, which is then handled.
    void waitEvents(double seconds) override
    {
        const int64_t now = monotonicMicroseconds();
        const int64_t until = now + std::max<int64_t>(1, std::llround(seconds * 1e6));
        if (_next < _inputsAt.size() && _inputsAt[_next] <= until) {
            advanceClock(std::max<int64_t>(0, _inputsAt[_next] - now));
            ++_next;
            injectKey(EventKeyboard::KeyCode::KEY_SPACE, true);
            injectKey(EventKeyboard::KeyCode::KEY_SPACE, false);
            return;
        }
        advanceClock(until - now);
    }
    std::vector<int64_t> _inputsAt;  // engine-clock times, ascending
    size_t _next = 0;
    int64_t _endAt = 0;
};

// Builds the scene; may add what keeps the screen or the actions busy.
using SceneMaker = std::function<Scene*()>;

class LoopApp : public Application {
public:
    LoopApp(SceneMaker make, int64_t start, int64_t endAt, std::vector<int64_t> inputs)
        : _make(std::move(make)), _start(start), _endAt(endAt), _inputs(std::move(inputs))
    {
    }
    bool applicationDidFinishLaunching() override
    {
        auto* view = ScriptedView::create(_endAt);
        view->_inputsAt = _inputs;
        Director* director = Director::getInstance();
        director->setOpenGLView(view);
        director->setAnimationInterval(1.0f / 60);
        Scene* scene = _make();
        // Each frame notes when it ran.
        director->getScheduler()->scheduleUpdateFunc(
            [this](float) { frames.push_back(monotonicMicroseconds() - _start); }, this, 0, false);
        auto* keys = EventListenerKeyboard::create();
        keys->onKeyPressed = [this](EventKeyboard::KeyCode, Event*) {
            keysAt.push_back(monotonicMicroseconds() - _start);
        };
        director->getEventDispatcher()->addEventListenerWithFixedPriority(keys, 1);
        director->runWithScene(scene);
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    void applicationWillTerminate() override
    {
        Director::getInstance()->getScheduler()->unscheduleUpdate(this);
        Director::getInstance()->getEventDispatcher()->removeAllEventListeners();
    }
    std::vector<int64_t> frames, keysAt;

private:
    SceneMaker _make;
    int64_t _start, _endAt;
    std::vector<int64_t> _inputs;
};

int framesBetween(const std::vector<int64_t>& frames, int64_t from, int64_t to)
{
    int n = 0;
    for (int64_t t : frames) n += t >= from && t < to;
    return n;
}

struct LoopRun {
    std::vector<int64_t> frames, keysAt;
};

LoopRun runLoop(const SceneMaker& make, int64_t length, std::vector<int64_t> inputs)
{
    setManualClock(true);
    const int64_t start = monotonicMicroseconds();
    for (int64_t& t : inputs) t += start;
    LoopRun run;
    {
        LoopApp app(make, start, start + length, inputs);
        EXPECT_EQ(app.run(), 0);
        run.frames = app.frames;
        run.keysAt = app.keysAt;
    }
    setManualClock(false);
    return run;
}

Scene* plainScene()
{
    Scene* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B(20, 40, 60, 255), 32, 32));
    return scene;
}

TEST(IdleLoop, AtRestTheLoopWakesRarelyAndBusyItRunsEveryFrame)
{
    struct Case {
        const char* what;
        SceneMaker make;
        bool idleWait;             // VIEWKIT_IDLE_WAIT
        int minFrames, maxFrames;  // frames in the second after 1 s at rest
    };
    const std::vector<Case> cases = {
        {"a still scene", plainScene, true, 1, 10},
        {"a still scene, the idle wait switched off", plainScene, false, 55, 61},
        {"an action runs (nothing moves)",
         [] {
             Scene* scene = plainScene();
             scene->runAction(RepeatForever::create(MoveTo::create(0.5f, scene->getPosition())));
             return scene;
         },
         true, 55, 61},
        {"the picture changes every frame",
         [] {
             Scene* scene = plainScene();
             auto* layer = LayerColor::create(Color4B(200, 0, 0, 255), 8, 8);
             scene->addChild(layer);
             layer->schedule([layer](float) { layer->setPositionX(std::fmod(layer->getPositionX() + 1, 30)); }, "move");
             return scene;
         },
         true, 55, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.idleWait)
            unsetenv("VIEWKIT_IDLE_WAIT");
        else
            setenv("VIEWKIT_IDLE_WAIT", "0", 1);
        LoopRun run = runLoop(c.make, 3 * kSecond, {});
        unsetenv("VIEWKIT_IDLE_WAIT");
        ASSERT_FALSE(run.frames.empty());
        // The first frame draws; from then on the scene is at rest for 1 s
        // by 1.1 s, and the second after that is counted.
        const int n = framesBetween(run.frames, 1100000, 2100000);
        EXPECT_GE(n, c.minFrames);
        EXPECT_LE(n, c.maxFrames);
    }
}

TEST(IdleLoop, InputWakesTheNextFrameWithinAFrameInterval)
{
    // Keys at rest, one just after a frame and others between frames.
    const std::vector<int64_t> inputs = {2000000, 2300003, 2470000, 2750000};
    LoopRun run = runLoop(plainScene, 3 * kSecond, inputs);
    ASSERT_EQ(run.keysAt.size(), inputs.size()) << "each key reaches the program";
    for (int64_t key : run.keysAt) {
        SCOPED_TRACE(key);
        auto next = std::lower_bound(run.frames.begin(), run.frames.end(), key);
        ASSERT_NE(next, run.frames.end());
        EXPECT_LE(*next - key, kSecond / 60) << "the frame after the key came late";
    }
    // Between the keys the loop rested again.
    EXPECT_LE(framesBetween(run.frames, 1100000, 2000000), 10);
}

// How long the loop may wait for the next timer: delays and intervals less
// the frame time run so far; per-frame work and paused targets do not count.
TEST(IdleLoop, TheTimeToTheNextTimer)
{
    struct Case
    {
        const char* what;
        float interval, delay;
        bool paused;
        float timeScale;
        std::vector<float> frames; // dt of each frame run before asking
        float expected;
    };
    const std::vector<Case> cases = {
        {"no frame yet: the next frame starts its clock", 0.3f, 0, false, 1, {}, 0},
        {"interval", 0.3f, 0, false, 1, {0.016f}, 0.3f},
        {"interval, part run", 0.3f, 0, false, 1, {0.016f, 0.1f}, 0.2f},
        {"after firing", 0.3f, 0, false, 1, {0.016f, 0.35f}, 0.25f},
        {"delay first", 0.2f, 1.0f, false, 1, {0.016f, 0.25f}, 0.75f},
        {"every frame: not waited for", 0, 0, false, 1, {0.016f}, FLT_MAX},
        {"every frame after a delay", 0, 0.5f, false, 1, {0.016f, 0.1f}, 0.4f},
        {"paused target", 0.3f, 0, true, 1, {0.016f}, FLT_MAX},
        {"time runs twice as fast", 0.3f, 0, false, 2, {0.016f}, 0.15f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* scheduler = new Scheduler();
        int target = 0;
        scheduler->setTimeScale(c.timeScale);
        scheduler->schedule([](float) {}, &target, c.interval, CC_REPEAT_FOREVER, c.delay, c.paused, "t");
        // A per-frame update never shortens the wait.
        int other = 0;
        scheduler->scheduleUpdateFunc([](float) {}, &other, 0, false);
        for (float dt : c.frames)
            scheduler->update(dt);
        if (c.expected == FLT_MAX)
            EXPECT_EQ(scheduler->getTimeToNextTimer(), FLT_MAX);
        else
            EXPECT_NEAR(scheduler->getTimeToNextTimer(), c.expected, 1e-5);
        scheduler->release();
    }
}

}  // namespace

#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "CCGeometry.h"
#include "CCRef.h"
#include "CCVector.h"

NS_CC_BEGIN

class Scene;
class Scheduler;
class ActionManager;
class EventDispatcher;
class GLView;
class Image;
class Node;
class Renderer;

// Runs the frames: each frame advances the scheduler (timers, actions,
// functions handed over from other threads), swaps in the next scene when
// one is pending, draws the running scene and the notification node when
// there is a view, and drains the engine thread's autorelease pool.
// It keeps the stack of scenes; the top one runs.
class CC_DLL Director : public Ref
{
public:
    static Director* getInstance();
    // True from the director's creation until end() or purgeDirector().
    // Any thread may ask.
    static bool isRunning();
    // True while a director exists (asking never makes one).
    static bool hasInstance();

    Scheduler* getScheduler() const { return _scheduler; }
    void setScheduler(Scheduler* scheduler);
    ActionManager* getActionManager() const { return _actionManager; }
    EventDispatcher* getEventDispatcher() const { return _eventDispatcher; }
    Renderer* getRenderer() const { return _renderer; }

    // The view the frames are drawn into (retained).
    GLView* getOpenGLView() const { return _openGLView; }
    void setOpenGLView(GLView* view);
    // The design area in points (the frame size before a view exists).
    Size getWinSize() const;
    Size getWinSizeInPixels() const;
    Size getVisibleSize() const;
    Vec2 getVisibleOrigin() const;
    void setContentScaleFactor(float scale) { _contentScaleFactor = scale; }
    float getContentScaleFactor() const { return _contentScaleFactor; }
    void setDisplayStats(bool display) { _displayStats = display; }
    bool isDisplayStats() const { return _displayStats; }
    // Drawn after the running scene, on top of it, in every frame.
    void setNotificationNode(Node* node);
    Node* getNotificationNode() const { return _notificationNode; }

    // Runs n frames (and the view's event polling) without sleeping.
    void stepFrames(int n);
    // Draws once, into a framebuffer of its own a few pixels large, what the
    // engine's nodes draw with: coloured layers, sprites and nine-slice
    // sprites on one texture of each format and size class in the texture
    // cache, labels on the glyph atlas, each also inside a scissor
    // rectangle. Drivers that build their code for a combination of state at
    // its first drawing (llvmpipe) do it now rather than in the first frame
    // of a new scene. Nothing on screen changes and the GL state the frames
    // rely on (program, framebuffer, blend, scissor, depth, viewport,
    // texture and buffer bindings, enabled vertex arrays) is as before.
    // Between frames only (a timer, an update), not from a node's drawing.
    // False (nothing drawn) without a window or GL.
    bool warmUpDrawing();
    // The last drawn frame as RGBA, rows from the top; null without GL.
    // The caller owns the image.
    Image* readFramePixels();

    // Latest frame read back after drawing while screenBufferEnabled is set
    // (at most once every screenBufferInterval ms): RGBA rows, bottom row
    // first. The caller gets its own reference; null when none, and while
    // screenBufferEnabled is off.
    static std::atomic<bool> screenBufferEnabled;
    static std::atomic<int> screenBufferInterval;
    // Frames read back so far.
    static std::atomic<unsigned int> screenBufferState;
    std::shared_ptr<const std::vector<unsigned char>> getScreenBuffer(int& width, int& height);

    // Reads the rectangle back after the next drawn frame, writes the file
    // (by its extension) on a worker and calls back on the engine thread.
    // The rectangle is in design points, origin bottom-left; an empty one
    // means the whole frame.
    void captureRect(const std::function<void(bool, const std::string&)>& callback, const std::string& fullPath,
        const Rect& rect);

    // The return key (Escape): nodes that asked for it, latest last.
    static void registerReturnKeyNode(Node* node);
    static void unregisterReturnKeyNode(Node* node);
    // Offers the key to the registered nodes that run in the running scene,
    // latest first, then to the scene; true when one handled it.
    bool dispatchReturnKey();

    Scene* getRunningScene() const { return _runningScene; }
    // The scene at the bottom of the stack, or null.
    Scene* getRootScene() const;
    ssize_t getSceneStackSize() const { return _scenesStack.size(); }
    // The scene on top of the stack: the running one, or the one that a
    // push, pop or replace of this frame makes run at the frame's end.
    Scene* getTopScene() const { return _scenesStack.empty() ? nullptr : _scenesStack.back(); }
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
    // Pops scene only while it is on top; true when it did. A scene's own
    // "back" uses it, so that a second click before the frame ends does not
    // pop the scene below as well (nor, from the last two, end the program).
    bool popSceneIfTop(Scene* scene);
    void popToRootScene();
    void popToSceneStackLevel(int level);

    // One frame. Swaps the scene at the end of the frame (after the timers).
    // While the animation is stopped it runs the timers, the functions handed
    // to the engine thread and the scene swap, but draws nothing and counts
    // no frame.
    void mainLoop();

    // For the engine thread while it waits on something outside the engine,
    // such as another program's window: the window keeps drawing (a picture
    // the window system lost is drawn again, each pass counts as a frame) and
    // its events are handled, but its input is held (GLView::setInputHeld)
    // and no timer, action, handed-over function or scene change runs, so
    // nothing on the caller's stack changes under it. finished() is asked
    // about every pollSeconds and whenever a window event comes. Returns
    // true once it answers true; false as soon as the window is to close or
    // a stop was requested (Application::isStopRequested): the caller then
    // gives up what it waits for, and the frame loop ends as usual.
    bool waitModally(const std::function<bool()>& finished, double pollSeconds = 0.05);

    void setAnimationInterval(float seconds) { _animationInterval = seconds; }
    float getAnimationInterval() const { return _animationInterval; }
    // For tests: every frame lasts exactly this long (0 = measure real time).
    void setFixedDeltaTime(float seconds) { _fixedDeltaTime = seconds; }
    float getDeltaTime() const { return _deltaTime; }
    void setNextDeltaTimeZero(bool zero) { _nextDeltaTimeZero = zero; }
    // Frames run (drawn or found unchanged) so far; readable from any thread.
    unsigned int getTotalFrames() const { return _totalFrames.load(std::memory_order_relaxed); }
    // Frames that ran but were not drawn because they would have drawn the
    // picture already on screen; readable from any thread.
    unsigned int getSkippedFrames() const { return _skippedFrames.load(std::memory_order_relaxed); }
    // True when the last frame changed nothing on screen (or the animation
    // is stopped) and nothing waits for the next one: no action runs, no
    // scene is about to come in, no function waits for the engine thread.
    // The frame loop then waits for input or the next timer instead of
    // waking at every frame interval (Application::run).
    bool isIdle() const;

    // A paused director keeps swapping scenes but runs no timers.
    void pause();
    void resume();
    bool isPaused() const { return _paused; }
    // A stopped animation draws nothing (mainLoop); the frame loop then runs
    // at most every kStoppedFrameInterval seconds (Application::run).
    void startAnimation();
    void stopAnimation();
    bool isAnimationStopped() const { return _invalid; }
    static constexpr float kStoppedFrameInterval = 0.1f;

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
    void drawScene();
    void afterDraw();
    void joinCaptureThreads(bool all);

    struct CaptureRequest
    {
        std::function<void(bool, const std::string&)> callback;
        std::string path;
        Rect rect;
    };

    Scheduler* _scheduler = nullptr;
    ActionManager* _actionManager = nullptr;
    EventDispatcher* _eventDispatcher = nullptr;
    Renderer* _renderer = nullptr;
    GLView* _openGLView = nullptr;
    Node* _notificationNode = nullptr;
    float _contentScaleFactor = 1.0f;
    bool _displayStats = false;
    std::vector<CaptureRequest> _captures;
    struct CaptureThread
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<CaptureThread> _captureThreads;
    std::mutex _screenMutex;
    std::shared_ptr<const std::vector<unsigned char>> _screenBuffer;
    int _screenWidth = 0, _screenHeight = 0;
    std::chrono::steady_clock::time_point _lastScreenRead;
    bool _screenBufferFresh = false;
    bool _lastFrameUnchanged = false; // the last frame drew what was on screen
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
    std::atomic<unsigned int> _skippedFrames{0};
};

NS_CC_END

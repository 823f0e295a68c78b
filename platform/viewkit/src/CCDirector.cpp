#include "CCDirector.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "CCAction.h"
#include "CCApplication.h"
#include "CCAutoreleasePool.h"
#include "CCCamera.h"
#include "CCConsole.h"
#include "CCEvent.h"
#include "CCGLView.h"
#include "CCImage.h"
#include "CCRenderer.h"
#include "CCScene.h"
#include "CCScheduler.h"
#include "CCTexture2D.h"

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

bool Director::hasInstance()
{
    return s_director != nullptr;
}

std::atomic<bool> Director::screenBufferEnabled{false};
std::atomic<int> Director::screenBufferInterval{0};
std::atomic<unsigned int> Director::screenBufferState{0};

namespace {
std::vector<Node*> s_returnKeyNodes;
}

Director::Director()
{
    PoolManager::getInstance(); // the engine thread is the one that makes the director
    _scheduler = new Scheduler();
    _actionManager = new ActionManager();
    ActionManager* am = _actionManager;
    _scheduler->scheduleUpdateFunc([am](float dt) { am->update(dt); }, _actionManager, Scheduler::PRIORITY_SYSTEM,
        false);
    _eventDispatcher = new EventDispatcher();
    _renderer = new Renderer();
    _lastUpdate = std::chrono::steady_clock::now();
}

Director::~Director()
{
    joinCaptureThreads(true);
    if (_scheduler)
        _scheduler->unscheduleUpdate(_actionManager);
    CC_SAFE_RELEASE_NULL(_actionManager);
    CC_SAFE_RELEASE_NULL(_eventDispatcher);
    CC_SAFE_RELEASE_NULL(_scheduler);
    delete _renderer;
    _renderer = nullptr;
    CC_SAFE_RELEASE_NULL(_openGLView);
}

void Director::setOpenGLView(GLView* view)
{
    if (view == _openGLView)
        return;
    CC_SAFE_RETAIN(view);
    CC_SAFE_RELEASE(_openGLView);
    _openGLView = view;
}

Size Director::getWinSize() const
{
    if (_openGLView)
        return _openGLView->getDesignResolutionSize();
    return Size(960, 640);
}

Size Director::getWinSizeInPixels() const
{
    if (_openGLView)
        return _openGLView->getFrameSize();
    return getWinSize();
}

Size Director::getVisibleSize() const
{
    return getWinSize();
}

Vec2 Director::getVisibleOrigin() const
{
    return Vec2();
}

void Director::setNotificationNode(Node* node)
{
    if (node == _notificationNode)
        return;
    if (_notificationNode) {
        _notificationNode->onExitTransitionDidStart();
        _notificationNode->onExit();
        _notificationNode->cleanup();
    }
    CC_SAFE_RETAIN(node);
    CC_SAFE_RELEASE(_notificationNode);
    _notificationNode = node;
    if (node) {
        node->onEnter();
        node->onEnterTransitionDidFinish();
    }
}

void Director::stepFrames(int n)
{
    for (int i = 0; i < n && s_director == this; ++i) {
        GLView* view = _openGLView;
        mainLoop();
        if (s_director != this)
            break;
        if (view)
            view->pollEvents();
    }
}

void Director::registerReturnKeyNode(Node* node)
{
    unregisterReturnKeyNode(node);
    s_returnKeyNodes.push_back(node);
}

void Director::unregisterReturnKeyNode(Node* node)
{
    s_returnKeyNodes.erase(std::remove(s_returnKeyNodes.begin(), s_returnKeyNodes.end(), node),
        s_returnKeyNodes.end());
}

bool Director::dispatchReturnKey()
{
    Scene* scene = _runningScene;
    if (!scene)
        return false;
    retain();
    std::vector<Node*> nodes(s_returnKeyNodes.rbegin(), s_returnKeyNodes.rend());
    bool handled = false;
    for (Node* node : nodes) {
        if (std::find(s_returnKeyNodes.begin(), s_returnKeyNodes.end(), node) == s_returnKeyNodes.end())
            continue; // went away meanwhile
        if (!node->isRunning() || node == scene)
            continue;
        const Node* root = node;
        while (root->getParent())
            root = root->getParent();
        if (root != scene)
            continue;
        if (node->onResponseReturn()) {
            handled = true;
            break;
        }
    }
    if (!handled && _runningScene == scene)
        handled = scene->onResponseReturn();
    release();
    return handled;
}

void Director::drawScene()
{
    if (!_openGLView)
        return;
    Size win = getWinSize();
    _renderer->clear();
    _renderer->setPointsToPixels(_openGLView->getScaleX(), _openGLView->getScaleY());
    _renderer->setVisibleRect(Rect(0, 0, win.width, win.height));
    _openGLView->makeCurrent(); // nodes may upload textures while visited
    Camera* camera = nullptr;
    if (_runningScene) {
        camera = _runningScene->getDefaultCamera();
        if (camera)
            camera->initDefault(win);
    }
    Mat4 projection;
    Mat4::createOrthographicOffCenter(0, win.width, 0, win.height, -1024, 1024, &projection);
    _renderer->setProjection(camera ? camera->getViewProjectionMatrix() : projection);
    Camera::_visitingCamera = camera;
    if (_runningScene)
        _runningScene->visit(_renderer, Mat4::IDENTITY, 0);
    _renderer->setProjection(projection);
    if (_notificationNode)
        _notificationNode->visit(_renderer, Mat4::IDENTITY, 0);
    // A frame that would draw what is already on screen is not drawn: the
    // loop keeps running timers, actions and input without the cost of
    // drawing and swapping. Frame-stepping runs with a fixed frame time, a
    // pending capture, a screen buffer behind the screen and the mode
    // without GL draw every frame.
    const bool forced = _fixedDeltaTime > 0 || !_captures.empty() || (screenBufferEnabled.load() && !_screenBufferFresh);
    _lastFrameUnchanged = !forced && _renderer->isSameAsLastRender();
    bool draw = !hasGLContext() || !_lastFrameUnchanged;
    if (!draw) {
        _renderer->discard();
        Camera::_visitingCamera = nullptr;
        _skippedFrames.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    _openGLView->beginFrame();
    _renderer->render();
    Camera::_visitingCamera = nullptr;
    afterDraw();
    _openGLView->swapBuffers();
}

namespace {
// Reads rows of RGBA from the bound framebuffer, bottom row first. The
// framebuffer's alpha is what blending left behind (partly transparent along
// text edges and shadows); a picture of the screen is opaque, so alpha is
// set to 255 and the colour channels are kept as they are.
bool readPixels(int x, int y, int w, int h, std::vector<unsigned char>& out)
{
    if (!hasGLContext() || w <= 0 || h <= 0)
        return false;
    out.resize(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (glGetError() != GL_NO_ERROR)
        return false;
    for (size_t i = 3; i < out.size(); i += 4)
        out[i] = 255;
    return true;
}

void flipRows(std::vector<unsigned char>& pixels, int w, int h)
{
    size_t row = size_t(w) * 4;
    std::vector<unsigned char> tmp(row);
    for (int y = 0; y < h / 2; ++y) {
        unsigned char* a = pixels.data() + size_t(y) * row;
        unsigned char* b = pixels.data() + size_t(h - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
}
}

void Director::afterDraw()
{
    const int fw = int(_openGLView->getFrameSize().width), fh = int(_openGLView->getFrameSize().height);
    // Whether the screen buffer shows the frame on screen: frames drawn but
    // not read back (switched off, or within the interval) make it stale,
    // and a stale buffer makes the next frames draw until one is read.
    _screenBufferFresh = false;
    if (screenBufferEnabled.load() && hasGLContext()) {
        auto now = std::chrono::steady_clock::now();
        int interval = screenBufferInterval.load();
        if (interval <= 0 || now - _lastScreenRead >= std::chrono::milliseconds(interval)) {
            _lastScreenRead = now;
            auto buffer = std::make_shared<std::vector<unsigned char>>();
            if (readPixels(0, 0, fw, fh, *buffer)) {
                std::lock_guard<std::mutex> lock(_screenMutex);
                _screenBuffer = buffer;
                _screenWidth = fw;
                _screenHeight = fh;
                screenBufferState.fetch_add(1);
                _screenBufferFresh = true;
            }
        }
    }
    if (_captures.empty())
        return;
    std::vector<CaptureRequest> captures;
    captures.swap(_captures);
    joinCaptureThreads(false);
    for (auto& c : captures) {
        int x0 = 0, y0 = 0, x1 = fw, y1 = fh;
        if (c.rect.size.width > 0 && c.rect.size.height > 0) {
            float sx = _openGLView->getScaleX(), sy = _openGLView->getScaleY();
            x0 = std::max(0, int(std::lround(c.rect.getMinX() * sx)));
            y0 = std::max(0, int(std::lround(c.rect.getMinY() * sy)));
            x1 = std::min(fw, int(std::lround(c.rect.getMaxX() * sx)));
            y1 = std::min(fh, int(std::lround(c.rect.getMaxY() * sy)));
        }
        auto pixels = std::make_shared<std::vector<unsigned char>>();
        int w = x1 - x0, h = y1 - y0;
        bool ok = w > 0 && h > 0 && readPixels(x0, y0, w, h, *pixels);
        Scheduler* scheduler = _scheduler;
        auto callback = c.callback;
        std::string path = c.path;
        if (!ok) {
            scheduler->performFunctionInCocosThread([callback, path] {
                if (callback)
                    callback(false, path);
            });
            continue;
        }
        flipRows(*pixels, w, h);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        scheduler->retain();
        std::thread worker([scheduler, callback, path, pixels, w, h, finished] {
            std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
            for (char& ch : ext)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            bool written = false;
            if (ext == ".png")
                written = Image::writePng(path, pixels->data(), w, h, true);
            else
                written = Image::writeJpeg(path, pixels->data(), w, h, true, 90);
            scheduler->performFunctionInCocosThread([callback, path, written] {
                if (callback)
                    callback(written, path);
            });
            scheduler->release();
            finished->store(true);
        });
        _captureThreads.push_back({std::move(worker), finished});
    }
}

void Director::joinCaptureThreads(bool all)
{
    for (auto it = _captureThreads.begin(); it != _captureThreads.end();) {
        if (all || it->finished->load()) {
            if (it->thread.joinable())
                it->thread.join();
            it = _captureThreads.erase(it);
        } else {
            ++it;
        }
    }
}

void Director::captureRect(const std::function<void(bool, const std::string&)>& callback, const std::string& fullPath,
    const Rect& rect)
{
    if (!_openGLView || !hasGLContext()) {
        _scheduler->performFunctionInCocosThread([callback, fullPath] {
            if (callback)
                callback(false, fullPath);
        });
        return;
    }
    _captures.push_back({callback, fullPath, rect});
}

std::shared_ptr<const std::vector<unsigned char>> Director::getScreenBuffer(int& width, int& height)
{
    // Switched off, there is no screen buffer, not even the last one read.
    if (!screenBufferEnabled.load()) {
        width = height = 0;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(_screenMutex);
    width = _screenBuffer ? _screenWidth : 0;
    height = _screenBuffer ? _screenHeight : 0;
    return _screenBuffer;
}

Image* Director::readFramePixels()
{
    if (!_openGLView || !hasGLContext())
        return nullptr;
    const int fw = int(_openGLView->getFrameSize().width), fh = int(_openGLView->getFrameSize().height);
    _openGLView->bindFrameTarget();
    bool window = _openGLView->getRenderMode() == RenderMode::Window;
    if (window)
        glReadBuffer(GL_FRONT);
    std::vector<unsigned char> pixels;
    bool ok = readPixels(0, 0, fw, fh, pixels);
    if (window)
        glReadBuffer(GL_BACK);
    if (!ok)
        return nullptr;
    flipRows(pixels, fw, fh);
    auto* image = new Image();
    if (!image->initWithRawData(pixels.data(), ssize_t(pixels.size()), fw, fh, 8, false)) {
        delete image;
        return nullptr;
    }
    return image;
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
    // The running scene ends only when it is the one replaced; replacing a
    // scene pushed above it (not yet running) keeps it on the stack, as the
    // push left it.
    if (_scenesStack.back() == _runningScene)
        _sendCleanupToScene = true;
    _scenesStack.replace(_scenesStack.size() - 1, scene);
    _nextScene = scene;
}

void Director::popScene()
{
    if (!_runningScene || _scenesStack.empty())
        return;
    const bool poppedRuns = _scenesStack.back() == _runningScene;
    _scenesStack.popBack();
    ssize_t c = _scenesStack.size();
    if (c == 0) {
        end();
    } else if (poppedRuns) {
        _sendCleanupToScene = true;
        _nextScene = _scenesStack.at(c - 1);
    } else {
        // A scene pushed but not yet running: the push is undone. The scene
        // below it comes next unless it is the one running now.
        Scene* top = _scenesStack.at(c - 1);
        _nextScene = top == _runningScene ? nullptr : top;
    }
}

void Director::popScene(int transition)
{
    (void)transition;
    popScene();
}

bool Director::popSceneIfTop(Scene* scene)
{
    if (!scene || getTopScene() != scene)
        return false;
    popScene();
    return true;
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
    retain(); // a frame may end the director; it stays valid until the frame ends
    TextureCache::setFrameInProgress(true);
    calculateDeltaTime();
    if (!_paused)
        _scheduler->update(_deltaTime);
    if (_nextScene)
        setNextScene();
    // A stopped animation (a minimised window) draws nothing, but what the
    // engine thread does for the rest of the program (timers, deliveries,
    // functions handed over by workers) goes on.
    if (!_invalid) {
        drawScene();
        _totalFrames.fetch_add(1, std::memory_order_relaxed);
    }
    PoolManager::getInstance()->getCurrentPool()->clear();
    // Pictures asked for during the frame are decoded now, between frames.
    TextureCache::setFrameInProgress(false);
    release();
}

bool Director::waitModally(const std::function<bool()>& finished, double pollSeconds)
{
    retain();
    GLView* view = _openGLView;
    if (view) {
        view->retain();
        view->setInputHeld(true);
    }
    // Objects autoreleased while waiting go to a pool of the wait's own: the
    // caller's are not released under it.
    AutoreleasePool pool("modal wait");
    // The frame that waits does not hold back the pictures it asked for, nor
    // those asked for while it waits.
    const bool inFrame = TextureCache::isFrameInProgress();
    TextureCache::setFrameInProgress(false);
    bool done = false;
    for (;;) {
        if (finished()) {
            done = true;
            break;
        }
        if (Application::isStopRequested() || (view && view->windowShouldClose()) || _purgeDirectorInNextLoop
            || s_director != this || _openGLView != view)
            break;
        if (!_invalid) {
            drawScene();
            _totalFrames.fetch_add(1, std::memory_order_relaxed);
        }
        pool.clear();
        if (view)
            view->waitEvents(pollSeconds);
        else
            std::this_thread::sleep_for(std::chrono::duration<double>(pollSeconds));
    }
    pool.clear();
    if (view) {
        view->setInputHeld(false);
        view->release();
    }
    TextureCache::setFrameInProgress(inFrame);
    // The time spent waiting does not count for timers and actions.
    _nextDeltaTimeZero = true;
    release();
    return done;
}

bool Director::isIdle() const
{
    if (_purgeDirectorInNextLoop || _nextScene)
        return false;
    if (!_invalid && !_lastFrameUnchanged)
        return false;
    if (_actionManager && !_paused && _actionManager->hasRunningActions())
        return false;
    return !_scheduler || _scheduler->getPendingFunctionCount() == 0;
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
    setNotificationNode(nullptr);
    stopAnimation();
    joinCaptureThreads(true);
    _captures.clear();
    _actionManager->removeAllActions();
    _scheduler->unscheduleAll();
    _scheduler->removeAllFunctionsToBePerformedInCocosThread();
    PoolManager::getInstance()->getCurrentPool()->clear();
    if (_openGLView)
        _openGLView->setWindowShouldClose(true);
    if (s_director == this)
        s_director = nullptr;
    release();
}

NS_CC_END

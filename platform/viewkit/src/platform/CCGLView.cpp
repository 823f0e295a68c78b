#include "CCGLView.h"
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
// From GLFW's native-access functions (X11 build); the native header would
// pull in the X extension headers for this one declaration.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);
#include "CCApplication.h"
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCGLProgram.h"
#include "CCIMEDispatcher.h"
#include "CCRenderer.h"
#include "CCString.h"
#include "CCTexture2D.h"
#include "../2d/CCGlyphCache.h"

NS_CC_BEGIN

namespace {
GLContextAttrs s_contextAttrs;
bool s_modeSet = false;
RenderMode s_defaultMode = RenderMode::Window;
bool s_glfwReady = false;
int s_liveWindows = 0;

void glfwError(int code, const char* text)
{
    log("GLFW error %d: %s", code, text ? text : "");
}

bool ensureGlfw()
{
    if (s_glfwReady)
        return true;
    glfwSetErrorCallback(glfwError);
    if (!glfwInit())
        return false;
    s_glfwReady = true;
    return true;
}

RenderMode modeFromEnvironment()
{
    const char* v = std::getenv("VIEWKIT_RENDER");
    if (!v)
        return RenderMode::Window;
    if (std::strcmp(v, "none") == 0)
        return RenderMode::None;
    if (std::strcmp(v, "offscreen") == 0)
        return RenderMode::Offscreen;
    return RenderMode::Window;
}

using KeyCode = EventKeyboard::KeyCode;

KeyCode mapKey(int key)
{
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
        return KeyCode(int(KeyCode::KEY_A) + (key - GLFW_KEY_A));
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
        return KeyCode(int(KeyCode::KEY_0) + (key - GLFW_KEY_0));
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
        return KeyCode(int(KeyCode::KEY_F1) + (key - GLFW_KEY_F1));
    switch (key) {
    case GLFW_KEY_SPACE: return KeyCode::KEY_SPACE;
    case GLFW_KEY_APOSTROPHE: return KeyCode::KEY_APOSTROPHE;
    case GLFW_KEY_COMMA: return KeyCode::KEY_COMMA;
    case GLFW_KEY_MINUS: return KeyCode::KEY_MINUS;
    case GLFW_KEY_PERIOD: return KeyCode::KEY_PERIOD;
    case GLFW_KEY_SLASH: return KeyCode::KEY_SLASH;
    case GLFW_KEY_SEMICOLON: return KeyCode::KEY_SEMICOLON;
    case GLFW_KEY_EQUAL: return KeyCode::KEY_EQUAL;
    case GLFW_KEY_LEFT_BRACKET: return KeyCode::KEY_LEFT_BRACKET;
    case GLFW_KEY_BACKSLASH: return KeyCode::KEY_BACK_SLASH;
    case GLFW_KEY_RIGHT_BRACKET: return KeyCode::KEY_RIGHT_BRACKET;
    case GLFW_KEY_GRAVE_ACCENT: return KeyCode::KEY_GRAVE;
    case GLFW_KEY_ESCAPE: return KeyCode::KEY_ESCAPE;
    case GLFW_KEY_ENTER: return KeyCode::KEY_KP_ENTER;
    case GLFW_KEY_KP_ENTER: return KeyCode::KEY_KP_ENTER;
    case GLFW_KEY_TAB: return KeyCode::KEY_TAB;
    case GLFW_KEY_BACKSPACE: return KeyCode::KEY_BACKSPACE;
    case GLFW_KEY_INSERT: return KeyCode::KEY_INSERT;
    case GLFW_KEY_DELETE: return KeyCode::KEY_DELETE;
    case GLFW_KEY_RIGHT: return KeyCode::KEY_RIGHT_ARROW;
    case GLFW_KEY_LEFT: return KeyCode::KEY_LEFT_ARROW;
    case GLFW_KEY_DOWN: return KeyCode::KEY_DOWN_ARROW;
    case GLFW_KEY_UP: return KeyCode::KEY_UP_ARROW;
    case GLFW_KEY_PAGE_UP: return KeyCode::KEY_PG_UP;
    case GLFW_KEY_PAGE_DOWN: return KeyCode::KEY_PG_DOWN;
    case GLFW_KEY_HOME: return KeyCode::KEY_HOME;
    case GLFW_KEY_END: return KeyCode::KEY_END;
    case GLFW_KEY_CAPS_LOCK: return KeyCode::KEY_CAPS_LOCK;
    case GLFW_KEY_SCROLL_LOCK: return KeyCode::KEY_SCROLL_LOCK;
    case GLFW_KEY_NUM_LOCK: return KeyCode::KEY_NUM_LOCK;
    case GLFW_KEY_PRINT_SCREEN: return KeyCode::KEY_PRINT;
    case GLFW_KEY_PAUSE: return KeyCode::KEY_PAUSE;
    case GLFW_KEY_KP_ADD: return KeyCode::KEY_KP_PLUS;
    case GLFW_KEY_KP_SUBTRACT: return KeyCode::KEY_KP_MINUS;
    case GLFW_KEY_KP_MULTIPLY: return KeyCode::KEY_KP_MULTIPLY;
    case GLFW_KEY_KP_DIVIDE: return KeyCode::KEY_KP_DIVIDE;
    case GLFW_KEY_LEFT_SHIFT: return KeyCode::KEY_LEFT_SHIFT;
    case GLFW_KEY_RIGHT_SHIFT: return KeyCode::KEY_RIGHT_SHIFT;
    case GLFW_KEY_LEFT_CONTROL: return KeyCode::KEY_LEFT_CTRL;
    case GLFW_KEY_RIGHT_CONTROL: return KeyCode::KEY_RIGHT_CTRL;
    case GLFW_KEY_LEFT_ALT: return KeyCode::KEY_LEFT_ALT;
    case GLFW_KEY_RIGHT_ALT: return KeyCode::KEY_RIGHT_ALT;
    case GLFW_KEY_MENU: return KeyCode::KEY_MENU;
    default: return KeyCode::KEY_NONE;
    }
}

std::string utf8(unsigned int cp)
{
    // Typed characters only: no surrogate halves, nothing beyond U+10FFFF.
    std::string out;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return out;
    StringUtils::appendUTF8(out, cp);
    return out;
}
} // namespace

struct GLViewCallbacks
{
    static GLView* view(GLFWwindow* w) { return static_cast<GLView*>(glfwGetWindowUserPointer(w)); }

    static void mouseButton(GLFWwindow* w, int button, int action, int)
    {
        if (button <= 2)
            view(w)->handleMouseButton(button, action == GLFW_PRESS);
    }
    static void cursorPos(GLFWwindow* w, double x, double y) { view(w)->handleCursorPos(x, y); }
    static void scroll(GLFWwindow* w, double x, double y) { view(w)->handleScroll(x, y); }
    static void key(GLFWwindow* w, int key, int, int action, int mods)
    {
        KeyCode code = mapKey(key);
        // The window system's view of the modifiers (it sees keys pressed
        // while another window had the focus); a modifier key's own event
        // is then applied by handleKey.
        int held = ((mods & GLFW_MOD_SHIFT) ? KEY_MOD_SHIFT : 0) | ((mods & GLFW_MOD_CONTROL) ? KEY_MOD_CONTROL : 0)
            | ((mods & GLFW_MOD_ALT) ? KEY_MOD_ALT : 0);
        IMEDispatcher::sharedDispatcher()->setModifiers(held);
        if (code != KeyCode::KEY_NONE)
            view(w)->handleKey(code, action != GLFW_RELEASE, action == GLFW_REPEAT);
    }
    static void character(GLFWwindow* w, unsigned int cp) { view(w)->handleChar(cp); }
    static void framebufferSize(GLFWwindow* w, int width, int height)
    {
        if (width > 0 && height > 0)
            view(w)->setFrameSize(float(width), float(height));
    }
    static void frameChanged(GLFWwindow* w)
    {
        GLView* v = view(w);
        int x = 0, y = 0, width = 0, height = 0;
        glfwGetWindowPos(w, &x, &y);
        glfwGetWindowSize(w, &width, &height);
        v->_windowX = x;
        v->_windowY = y;
        if (Application* app = Application::getInstance())
            app->applicationWindowFrameChanged(x, y, width, height, float(x), float(y));
    }
    static void windowPos(GLFWwindow* w, int, int) { frameChanged(w); }
    // The window system lost the window's pixels (uncovered, mapped again).
    static void refresh(GLFWwindow*) { Renderer::markContentChanged(); }
    static void windowSize(GLFWwindow* w, int, int) { frameChanged(w); }
    static void iconify(GLFWwindow* w, int iconified)
    {
        GLView* v = view(w);
        v->_iconified = iconified != 0;
        Renderer::markContentChanged();
        Application* app = Application::getInstance();
        if (!app)
            return;
        if (iconified)
            app->applicationDidEnterBackground();
        else
            app->applicationWillEnterForeground();
    }
    static void drop(GLFWwindow* w, int count, const char** paths)
    {
        if (view(w)->_inputHeld)
            return;
        Application* app = Application::getInstance();
        for (int i = 0; app && i < count; ++i)
            app->applicationOpenFile(paths[i] ? paths[i] : "");
    }
    static void close(GLFWwindow* w) { view(w)->_shouldClose = true; }
};

void GLView::setGLContextAttrs(GLContextAttrs& attrs)
{
    s_contextAttrs = attrs;
}

GLContextAttrs GLView::getGLContextAttrs()
{
    return s_contextAttrs;
}

void GLView::setDefaultRenderMode(RenderMode mode)
{
    s_defaultMode = mode;
    s_modeSet = true;
}

RenderMode GLView::getDefaultRenderMode()
{
    return s_modeSet ? s_defaultMode : modeFromEnvironment();
}

GLView::GLView() = default;

GLView::~GLView()
{
    end();
    for (auto& kv : _touches)
        kv.second->release();
}

bool GLView::initView(const std::string& title, const Rect& rect, float frameZoom, RenderMode mode)
{
    _viewName = title;
    _mode = mode;
    _frameZoom = frameZoom > 0 ? frameZoom : 1.0f;
    int w = int(rect.size.width * _frameZoom), h = int(rect.size.height * _frameZoom);
    if (w <= 0 || h <= 0)
        return false;
    _frameSize = Size(float(w), float(h));
    _designResolutionSize = _frameSize;
    _requestedDesign = _frameSize;
    if (mode == RenderMode::None)
        return true;
    if (!ensureGlfw())
        return false;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_RED_BITS, s_contextAttrs.redBits);
    glfwWindowHint(GLFW_GREEN_BITS, s_contextAttrs.greenBits);
    glfwWindowHint(GLFW_BLUE_BITS, s_contextAttrs.blueBits);
    glfwWindowHint(GLFW_ALPHA_BITS, s_contextAttrs.alphaBits);
    glfwWindowHint(GLFW_DEPTH_BITS, s_contextAttrs.depthBits);
    glfwWindowHint(GLFW_STENCIL_BITS, s_contextAttrs.stencilBits);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_VISIBLE, mode == RenderMode::Window ? GLFW_TRUE : GLFW_FALSE);
    _window = glfwCreateWindow(w, h, title.c_str(), nullptr, nullptr);
    if (!_window)
        return false;
    glfwSetWindowUserPointer(_window, this);
    if (mode == RenderMode::Window)
        glfwSetWindowPos(_window, int(rect.origin.x), int(rect.origin.y));
    glfwMakeContextCurrent(_window);
    glewExperimental = GL_TRUE;
    GLenum err = glewInit();
    if (err != GLEW_OK && err != 4 /* no GLX display on some setups: functions still load */) {
        log("GLView: glewInit failed: %s", reinterpret_cast<const char*>(glewGetErrorString(err)));
        glfwDestroyWindow(_window);
        _window = nullptr;
        return false;
    }
    glGetError(); // glewInit may leave an error behind
    if (s_liveWindows == 0)
        glyphs::GlyphCache::dropAtlas(); // atlas pages made without a context
    setHasGLContext(true);
    ++s_liveWindows;
    glfwSwapInterval(0);
    if (mode == RenderMode::Window) {
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(_window, &fw, &fh);
        if (fw > 0 && fh > 0)
            _frameSize = Size(float(fw), float(fh));
        glfwSetMouseButtonCallback(_window, GLViewCallbacks::mouseButton);
        glfwSetCursorPosCallback(_window, GLViewCallbacks::cursorPos);
        glfwSetScrollCallback(_window, GLViewCallbacks::scroll);
        glfwSetKeyCallback(_window, GLViewCallbacks::key);
        glfwSetCharCallback(_window, GLViewCallbacks::character);
        glfwSetFramebufferSizeCallback(_window, GLViewCallbacks::framebufferSize);
        glfwSetWindowPosCallback(_window, GLViewCallbacks::windowPos);
        glfwSetWindowSizeCallback(_window, GLViewCallbacks::windowSize);
        glfwSetWindowIconifyCallback(_window, GLViewCallbacks::iconify);
        glfwSetDropCallback(_window, GLViewCallbacks::drop);
        glfwSetWindowCloseCallback(_window, GLViewCallbacks::close);
        glfwSetWindowRefreshCallback(_window, GLViewCallbacks::refresh);
        glfwGetWindowPos(_window, &_windowX, &_windowY);
    } else if (!createFrameTarget()) {
        log("GLView: the offscreen framebuffer is not complete");
        end();
        return false;
    }
    return true;
}

bool GLView::createFrameTarget()
{
    int w = int(_frameSize.width), h = int(_frameSize.height);
    glGenFramebuffers(1, &_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
    glGenRenderbuffers(1, &_fboColor);
    glBindRenderbuffer(GL_RENDERBUFFER, _fboColor);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _fboColor);
    glGenRenderbuffers(1, &_fboDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, _fboDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _fboDepth);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, _fboDepth);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return ok;
}

void GLView::destroyFrameTarget()
{
    if (!_fbo)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &_fbo);
    glDeleteRenderbuffers(1, &_fboColor);
    glDeleteRenderbuffers(1, &_fboDepth);
    _fbo = _fboColor = _fboDepth = 0;
}

void GLView::end()
{
    _shouldClose = true;
    if (!_window)
        return;
    glfwMakeContextCurrent(_window);
    destroyFrameTarget();
    glfwDestroyWindow(_window);
    _window = nullptr;
    if (--s_liveWindows == 0) {
        // The engine's GL objects lived in the context that has gone.
        GLProgramCache::destroyInstance();
        TextureCache::getInstance()->removeAllTextures();
        glyphs::GlyphCache::dropAtlas();
        setHasGLContext(false);
    } else if (Director::hasInstance()) {
        // The engine keeps drawing into the director's view.
        GLView* main = Director::getInstance()->getOpenGLView();
        if (main && main->_window)
            glfwMakeContextCurrent(main->_window);
    }
}

const char* const GLView::EVENT_WINDOW_RESIZED = "glview_window_resized";

void GLView::setFrameSize(float width, float height)
{
    if (width <= 0 || height <= 0)
        return;
    const bool changed = _frameSize.width != width || _frameSize.height != height;
    _frameSize = Size(width, height);
    Renderer::markContentChanged();
    if (_fbo && _window) {
        destroyFrameTarget();
        createFrameTarget();
    }
    updateDesignResolution();
    // Scenes lay themselves out again for the new size (once input flows
    // again, when it is held).
    if (changed && _inputHeld) {
        _resizeHeld = true;
        return;
    }
    if (changed && Director::hasInstance()) {
        Director* director = Director::getInstance();
        if (director->getOpenGLView() == this && director->getEventDispatcher())
            director->getEventDispatcher()->dispatchCustomEvent(EVENT_WINDOW_RESIZED);
    }
}

void GLView::setDesignResolutionSize(float width, float height, ResolutionPolicy policy)
{
    if (width <= 0 || height <= 0)
        return;
    _requestedDesign = Size(width, height);
    _resolutionPolicy = policy;
    updateDesignResolution();
}

void GLView::updateDesignResolution()
{
    Size d = _requestedDesign;
    float sx = _frameSize.width / d.width, sy = _frameSize.height / d.height;
    switch (_resolutionPolicy) {
    case ResolutionPolicy::FIXED_HEIGHT:
        _scaleX = _scaleY = sy;
        d.width = _frameSize.width / sy;
        break;
    case ResolutionPolicy::FIXED_WIDTH:
        _scaleX = _scaleY = sx;
        d.height = _frameSize.height / sx;
        break;
    case ResolutionPolicy::NO_BORDER:
    case ResolutionPolicy::SHOW_ALL: {
        float s = _resolutionPolicy == ResolutionPolicy::NO_BORDER ? std::max(sx, sy) : std::min(sx, sy);
        _scaleX = _scaleY = s;
        d = Size(_frameSize.width / s, _frameSize.height / s);
        break;
    }
    case ResolutionPolicy::EXACT_FIT:
        _scaleX = sx;
        _scaleY = sy;
        break;
    default:
        _scaleX = sx;
        _scaleY = sy;
        break;
    }
    _designResolutionSize = d;
    // The pointer may not move again before its next press: the point
    // under it is worked out again for the new frame and design sizes (and,
    // for a window resized from its top or left edge, its new place in it).
    if (_cursorKnown) {
        if (_window && _mode == RenderMode::Window) {
            double x = 0, y = 0;
            glfwGetCursorPos(_window, &x, &y);
            _cursorWindow = Vec2(float(x), float(y));
        }
        _cursor = windowToDesign(_cursorWindow.x, _cursorWindow.y);
    }
}

void* GLView::getSubView()
{
    if (!_window || _mode != RenderMode::Window)
        return nullptr;
    return reinterpret_cast<void*>(glfwGetX11Window(_window));
}

void GLView::putbackSubView(void*) {}

bool GLView::windowShouldClose()
{
    if (_window && glfwWindowShouldClose(_window))
        _shouldClose = true;
    return _shouldClose;
}

void GLView::setWindowShouldClose(bool close)
{
    _shouldClose = close;
    if (_window)
        glfwSetWindowShouldClose(_window, close ? GLFW_TRUE : GLFW_FALSE);
}

void GLView::pollEvents()
{
    if (_window)
        glfwPollEvents();
}

void GLView::bindFrameTarget()
{
    if (!_window)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
}

void GLView::setClearColor(float r, float g, float b, float a)
{
    _clearColor[0] = r;
    _clearColor[1] = g;
    _clearColor[2] = b;
    _clearColor[3] = a;
    Renderer::markContentChanged();
}

void GLView::makeCurrent()
{
    if (_window && glfwGetCurrentContext() != _window)
        glfwMakeContextCurrent(_window);
}

void GLView::waitEvents(double seconds)
{
    if (_window && seconds > 0)
        glfwWaitEventsTimeout(seconds);
    else if (_window)
        glfwPollEvents();
    else if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void GLView::beginFrame()
{
    if (!_window)
        return;
    if (glfwGetCurrentContext() != _window)
        glfwMakeContextCurrent(_window);
    bindFrameTarget();
    glViewport(0, 0, GLsizei(_frameSize.width), GLsizei(_frameSize.height));
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(_clearColor[0], _clearColor[1], _clearColor[2], _clearColor[3]);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void GLView::swapBuffers()
{
    if (!_window)
        return;
    if (_mode == RenderMode::Window)
        glfwSwapBuffers(_window);
    else
        glFlush();
}

void GLView::setWindowPosition(int left, int top)
{
    if (_window && _mode == RenderMode::Window)
        glfwSetWindowPos(_window, left, top);
}

void GLView::setWindowSize(int width, int height)
{
    if (_window && _mode == RenderMode::Window)
        glfwSetWindowSize(_window, width, height);
    else
        setFrameSize(float(width), float(height));
}

bool GLView::getWindowRect(int& left, int& top, int& width, int& height) const
{
    if (!_window || _mode != RenderMode::Window)
        return false;
    glfwGetWindowPos(_window, &left, &top);
    glfwGetWindowSize(_window, &width, &height);
    return true;
}

void GLView::getWindowFrameExtents(int& left, int& top, int& right, int& bottom) const
{
    left = top = right = bottom = 0;
    if (_window && _mode == RenderMode::Window)
        glfwGetWindowFrameSize(_window, &left, &top, &right, &bottom);
}

bool GLView::getWorkArea(int& x, int& y, int& width, int& height) const
{
    if (!s_glfwReady)
        return false;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor)
        return false;
    x = y = width = height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        if (!mode)
            return false;
        glfwGetMonitorPos(monitor, &x, &y);
        width = mode->width;
        height = mode->height;
    }
    return true;
}

GLView::Placement GLView::fitFrameInArea(const Placement& client, const int extents[4], const Placement& area)
{
    const int l = std::max(0, extents[0]), t = std::max(0, extents[1]), r = std::max(0, extents[2]),
              b = std::max(0, extents[3]);
    Placement p = client;
    p.width = std::max(1, std::min(p.width, area.width - l - r));
    p.height = std::max(1, std::min(p.height, area.height - t - b));
    // Right and bottom edges first, so that the left and top edges (title
    // bar, close button) win when the frame cannot fit at all.
    p.left = std::min(p.left, area.left + area.width - r - p.width);
    p.top = std::min(p.top, area.top + area.height - b - p.height);
    p.left = std::max(p.left, area.left + l);
    p.top = std::max(p.top, area.top + t);
    return p;
}

bool GLView::keepFrameInWorkArea(Placement* placed)
{
    Placement client {};
    Placement area {};
    if (!getWindowRect(client.left, client.top, client.width, client.height)
        || !getWorkArea(area.left, area.top, area.width, area.height))
        return false;
    int extents[4] = {0, 0, 0, 0};
    getWindowFrameExtents(extents[0], extents[1], extents[2], extents[3]);
    Placement fitted = fitFrameInArea(client, extents, area);
    if (fitted == client)
        return false;
    if (fitted.width != client.width || fitted.height != client.height)
        glfwSetWindowSize(_window, fitted.width, fitted.height);
    glfwSetWindowPos(_window, fitted.left, fitted.top);
    if (placed)
        *placed = fitted;
    return true;
}

// Input

Vec2 GLView::windowToDesign(float x, float y) const
{
    float ww = _frameSize.width, wh = _frameSize.height;
    if (_window && _mode == RenderMode::Window) {
        int iw = 0, ih = 0;
        glfwGetWindowSize(_window, &iw, &ih);
        if (iw > 0 && ih > 0) {
            ww = float(iw);
            wh = float(ih);
        }
    }
    float px = x * _frameSize.width / ww;
    float py = (wh - y) * _frameSize.height / wh;
    return Vec2(px / _scaleX, py / _scaleY);
}

void GLView::dispatchTouches(EventTouch::EventCode code, int id, const Vec2& point)
{
    Director* director = Director::getInstance();
    Touch* touch = nullptr;
    auto it = _touches.find(id);
    if (code == EventTouch::EventCode::BEGAN) {
        if (it != _touches.end())
            return; // already down
        touch = new Touch();
        _touches[id] = touch;
    } else {
        if (it == _touches.end())
            return;
        touch = it->second;
    }
    touch->setTouchInfo(id, point.x, point.y);
    auto* event = new EventTouch();
    event->setEventCode(code);
    event->setTouches({touch});
    touch->retain();
    director->getEventDispatcher()->dispatchEvent(event);
    event->release();
    if (code == EventTouch::EventCode::ENDED || code == EventTouch::EventCode::CANCELLED) {
        auto again = _touches.find(id);
        if (again != _touches.end() && again->second == touch) {
            _touches.erase(again);
            touch->release();
        }
    }
    touch->release();
}

void GLView::setInputHeld(bool held)
{
    if (_inputHeld == held)
        return;
    _inputHeld = held;
    if (held || !_resizeHeld)
        return;
    _resizeHeld = false;
    if (Director::hasInstance()) {
        Director* director = Director::getInstance();
        if (director->getOpenGLView() == this && director->getEventDispatcher())
            director->getEventDispatcher()->dispatchCustomEvent(EVENT_WINDOW_RESIZED);
    }
}

void GLView::handleMouseButton(int button, bool pressed)
{
    if (_inputHeld)
        return;
    Director* director = Director::getInstance();
    if (button == 0) {
        _leftDown = pressed;
        dispatchTouches(pressed ? EventTouch::EventCode::BEGAN : EventTouch::EventCode::ENDED, 0, _cursor);
    }
    if (pressed) {
        _buttonsDown |= 1 << button;
        _mouseStart = _cursor;
    } else {
        _buttonsDown &= ~(1 << button);
    }
    auto* event = new EventMouse(pressed ? EventMouse::MouseEventType::MOUSE_DOWN : EventMouse::MouseEventType::MOUSE_UP);
    event->setCursorPosition(_cursor.x, _cursor.y);
    event->setPreviousLocation(_prevCursor);
    event->setStartLocation(_mouseStart);
    event->setMouseButton(button);
    director->getEventDispatcher()->dispatchEvent(event);
    event->release();
}

void GLView::handleCursorPos(double x, double y)
{
    _prevCursor = _cursor;
    _cursorWindow = Vec2(float(x), float(y));
    _cursorKnown = true;
    _cursor = windowToDesign(float(x), float(y));
    if (_inputHeld)
        return;
    if (_leftDown)
        dispatchTouches(EventTouch::EventCode::MOVED, 0, _cursor);
    auto* event = new EventMouse(EventMouse::MouseEventType::MOUSE_MOVE);
    event->setCursorPosition(_cursor.x, _cursor.y);
    event->setPreviousLocation(_prevCursor);
    event->setStartLocation(_mouseStart);
    int button = -1;
    for (int b = 0; b < 3; ++b) {
        if (_buttonsDown & (1 << b)) {
            button = b;
            break;
        }
    }
    event->setMouseButton(button);
    Director::getInstance()->getEventDispatcher()->dispatchEvent(event);
    event->release();
}

void GLView::handleScroll(double xoffset, double yoffset)
{
    if (_inputHeld)
        return;
    auto* event = new EventMouse(EventMouse::MouseEventType::MOUSE_SCROLL);
    event->setCursorPosition(_cursor.x, _cursor.y);
    event->setPreviousLocation(_prevCursor);
    event->setScrollData(float(xoffset), float(-yoffset));
    Director::getInstance()->getEventDispatcher()->dispatchEvent(event);
    event->release();
}

void GLView::handleKey(EventKeyboard::KeyCode code, bool pressed, bool repeat)
{
    if (_inputHeld)
        return;
    Director* director = Director::getInstance();
    IMEDispatcher* ime = IMEDispatcher::sharedDispatcher();
    int modifier = 0;
    switch (code) {
    case KeyCode::KEY_LEFT_SHIFT:
    case KeyCode::KEY_RIGHT_SHIFT: modifier = KEY_MOD_SHIFT; break;
    case KeyCode::KEY_LEFT_CTRL:
    case KeyCode::KEY_RIGHT_CTRL: modifier = KEY_MOD_CONTROL; break;
    case KeyCode::KEY_LEFT_ALT:
    case KeyCode::KEY_RIGHT_ALT: modifier = KEY_MOD_ALT; break;
    default: break;
    }
    if (modifier)
        ime->setModifiers(pressed ? ime->getModifiers() | modifier : ime->getModifiers() & ~modifier);
    if (pressed && code == KeyCode::KEY_BACKSPACE)
        ime->dispatchDeleteBackward();
    else if (pressed && code == KeyCode::KEY_DELETE)
        ime->dispatchDeleteForward();
    else if (pressed && code == KeyCode::KEY_KP_ENTER)
        ime->dispatchInsertText("\n", 1);
    else if (pressed && !modifier && ime->dispatchKeyPressed(code))
        return; // an edit box took the key (arrows, Home, End, Ctrl+C ...)
    auto* event = new EventKeyboard(code, pressed);
    director->getEventDispatcher()->dispatchEvent(event);
    event->release();
    if (pressed && !repeat && code == KeyCode::KEY_ESCAPE && Director::hasInstance())
        Director::getInstance()->dispatchReturnKey();
}

void GLView::handleChar(unsigned int codepoint)
{
    if (_inputHeld)
        return;
    std::string text = utf8(codepoint);
    if (!text.empty())
        IMEDispatcher::sharedDispatcher()->dispatchInsertText(text.c_str(), text.size());
}

void GLView::injectTouch(TouchPhase phase, int id, float x, float y)
{
    Vec2 p = windowToDesign(x, y);
    EventTouch::EventCode code = EventTouch::EventCode::BEGAN;
    switch (phase) {
    case TouchPhase::BEGAN: code = EventTouch::EventCode::BEGAN; break;
    case TouchPhase::MOVED: code = EventTouch::EventCode::MOVED; break;
    case TouchPhase::ENDED: code = EventTouch::EventCode::ENDED; break;
    case TouchPhase::CANCELLED: code = EventTouch::EventCode::CANCELLED; break;
    }
    dispatchTouches(code, id, p);
}

void GLView::injectMouse(int button, TouchPhase phase, float x, float y)
{
    handleCursorPos(x, y);
    if (phase == TouchPhase::BEGAN)
        handleMouseButton(button, true);
    else if (phase == TouchPhase::ENDED || phase == TouchPhase::CANCELLED)
        handleMouseButton(button, false);
}

void GLView::injectScroll(float dy)
{
    handleScroll(0, dy);
}

void GLView::injectKey(EventKeyboard::KeyCode code, bool pressed)
{
    handleKey(code, pressed, false);
}

void GLView::injectText(const std::string& text)
{
    if (!text.empty())
        IMEDispatcher::sharedDispatcher()->dispatchInsertText(text.c_str(), text.size());
}

std::string GLView::getClipboardText() const
{
    if (_window) {
        const char* t = glfwGetClipboardString(_window);
        return t ? t : "";
    }
    return _memoryClipboard;
}

void GLView::setClipboardText(const std::string& text)
{
    if (_window)
        glfwSetClipboardString(_window, text.c_str());
    else
        _memoryClipboard = text;
}

// Construction

GLViewImpl* GLViewImpl::createWithMode(const std::string& viewName, const Rect& rect, RenderMode mode)
{
    auto* v = new (std::nothrow) GLViewImpl();
    if (v && v->initView(viewName, rect, 1.0f, mode)) {
        v->autorelease();
        return v;
    }
    delete v;
    return nullptr;
}

GLViewImpl* GLViewImpl::createWithRect(const std::string& viewName, const Rect& rect, float frameZoom, bool)
{
    auto* v = new (std::nothrow) GLViewImpl();
    if (v && v->initView(viewName, rect, frameZoom, getDefaultRenderMode())) {
        v->autorelease();
        return v;
    }
    delete v;
    return nullptr;
}

GLViewImpl* GLViewImpl::create(const std::string& viewName)
{
    return createWithRect(viewName, Rect(0, 0, 960, 640));
}

NS_CC_END

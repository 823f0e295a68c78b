#pragma once
#include <string>
#include <unordered_map>
#include <vector>
#include "CCEvent.h"
#include "CCGL.h"
#include "CCGeometry.h"
#include "CCRef.h"

struct GLFWwindow;

NS_CC_BEGIN

enum class ResolutionPolicy { EXACT_FIT, NO_BORDER, SHOW_ALL, FIXED_HEIGHT, FIXED_WIDTH, UNKNOWN };

struct GLContextAttrs
{
    int redBits = 8, greenBits = 8, blueBits = 8, alphaBits = 8, depthBits = 24, stencilBits = 8;
};

// The window and its GL context (GLFW + GLEW), the design resolution, and
// the translation of window input into the engine's touch, mouse, keyboard
// and text events.
//
// Render modes (see RenderMode): chosen with setDefaultRenderMode or the
// environment variable VIEWKIT_RENDER ("none", "offscreen", "window"; the
// default is the visible window). In offscreen mode the frame is drawn into
// a framebuffer object of the frame size inside a hidden window.
//
// Coordinates of the input functions are window pixels, y down, as the
// window system gives them; events carry design points, y up.
class CC_DLL GLView : public Ref
{
public:
    static void setGLContextAttrs(GLContextAttrs& attrs);
    static GLContextAttrs getGLContextAttrs();
    static void setDefaultRenderMode(RenderMode mode);
    static RenderMode getDefaultRenderMode();

    RenderMode getRenderMode() const { return _mode; }
    bool isOpenGLReady() const { return _mode == RenderMode::None || _window != nullptr; }

    // Sent through the director's event dispatcher (a custom event, no user
    // data) after the frame size of the director's view has changed: the
    // window was resized, or setWindowSize changed a view without a window.
    // The design resolution has been worked out again for the new frame by
    // then.
    static const char* const EVENT_WINDOW_RESIZED;

    // Frame: the drawable size in pixels.
    const Size& getFrameSize() const { return _frameSize; }
    virtual void setFrameSize(float width, float height);
    void setDesignResolutionSize(float width, float height, ResolutionPolicy policy);
    const Size& getDesignResolutionSize() const { return _designResolutionSize; }
    ResolutionPolicy getResolutionPolicy() const { return _resolutionPolicy; }
    Size getVisibleSize() const { return _designResolutionSize; }
    Vec2 getVisibleOrigin() const { return Vec2(); }
    // Pixels per design point.
    float getScaleX() const { return _scaleX; }
    float getScaleY() const { return _scaleY; }
    void setViewName(const std::string& name) { _viewName = name; }
    const std::string& getViewName() const { return _viewName; }
    // No on-screen keyboard on the desktop.
    void setIMEKeyboardState(bool open) {}

    // The native window to parent child windows on (an X11 Window id), and
    // its hand-back; 0 without a window.
    void* getSubView();
    void putbackSubView(void* subView);
    GLFWwindow* getWindow() const { return _window; }

    // Frame loop hooks.
    virtual bool windowShouldClose();
    void setWindowShouldClose(bool close);
    virtual void pollEvents();
    // Handles window events, waiting for them at most `seconds` (sleeps
    // that long without a window).
    virtual void waitEvents(double seconds);
    // Makes the view's GL context the current one.
    void makeCurrent();
    // Makes the context current, binds the drawing target, sets the viewport
    // and clears colour, depth and stencil.
    virtual void beginFrame();
    virtual void swapBuffers();
    virtual void end();
    // Binds the framebuffer the frame is drawn into.
    void bindFrameTarget();
    void setClearColor(float r, float g, float b, float a);

    // Window placement.
    void setWindowPosition(int left, int top);
    void setWindowSize(int width, int height);
    // The visible window's client area: left, top (screen pixels, y down),
    // width and height; false without a visible window.
    bool getWindowRect(int& left, int& top, int& width, int& height) const;
    // The window manager's frame around the client area (its
    // _NET_FRAME_EXTENTS: left, top, right, bottom); zeros without one.
    void getWindowFrameExtents(int& left, int& top, int& right, int& bottom) const;
    // The primary monitor's work area (_NET_WORKAREA where the window
    // manager offers it, else the whole monitor): x, y (top), w, h.
    bool getWorkArea(int& x, int& y, int& width, int& height) const;
    // Moves the visible window, and shrinks it where it is larger, so that
    // its whole frame (title bar and borders) lies inside the work area.
    // True when the window was moved or resized; placed (when given) then
    // holds the client rectangle asked for.
    struct Placement
    {
        int left, top, width, height;
        bool operator==(const Placement& o) const
        {
            return left == o.left && top == o.top && width == o.width && height == o.height;
        }
    };
    bool keepFrameInWorkArea(Placement* placed = nullptr);
    // The client rectangle nearest to `client` whose frame (extents: left,
    // top, right, bottom) fits the area (x, y, w, h); a client too large for
    // the area is shrunk to the room left (at least 1 x 1).
    static Placement fitFrameInArea(const Placement& client, const int extents[4], const Placement& area);

    // Input, window pixels (y down). Buttons: 0 left, 1 right, 2 middle.
    void handleMouseButton(int button, bool pressed);
    void handleCursorPos(double x, double y);
    void handleScroll(double xoffset, double yoffset);
    void handleKey(EventKeyboard::KeyCode code, bool pressed, bool repeat = false);
    void handleChar(unsigned int codepoint);

    // While held, input to the window (buttons, pointer, wheel, keys, text)
    // is dropped, as for a window disabled under a modal dialog, and the
    // window-resized event waits: it is sent once when the hold ends if the
    // frame size changed meanwhile. The pointer's position is still followed.
    void setInputHeld(bool held);
    bool isInputHeld() const { return _inputHeld; }

    // Test hooks (window pixels, y down).
    enum class TouchPhase { BEGAN, MOVED, ENDED, CANCELLED };
    void injectTouch(TouchPhase phase, int id, float x, float y);
    void injectMouse(int button, TouchPhase phase, float x, float y);
    void injectScroll(float dy);
    void injectKey(EventKeyboard::KeyCode code, bool pressed);
    void injectText(const std::string& utf8);
    // Window pixels to design points (y up).
    Vec2 windowToDesign(float x, float y) const;

    // Clipboard: the window system's, or an in-memory one without a window.
    std::string getClipboardText() const;
    void setClipboardText(const std::string& text);

protected:
    GLView();
    ~GLView() override;
    bool initView(const std::string& title, const Rect& rect, float frameZoom, RenderMode mode);
    void updateDesignResolution();
    bool createFrameTarget();
    void destroyFrameTarget();
    void dispatchTouches(EventTouch::EventCode code, int id, const Vec2& point);

    RenderMode _mode = RenderMode::None;
    GLFWwindow* _window = nullptr;
    std::string _viewName;
    Size _frameSize;
    Size _designResolutionSize;
    Size _requestedDesign;
    ResolutionPolicy _resolutionPolicy = ResolutionPolicy::UNKNOWN;
    float _scaleX = 1, _scaleY = 1;
    float _frameZoom = 1;
    bool _shouldClose = false;
    float _clearColor[4] = {0, 0, 0, 1};
    GLuint _fbo = 0, _fboColor = 0, _fboDepth = 0;
    // input state
    bool _leftDown = false;
    int _buttonsDown = 0;
    Vec2 _cursor;      // design points
    Vec2 _cursorWindow;         // window pixels (y down), as last reported
    bool _cursorKnown = false;  // a pointer position has been reported
    Vec2 _prevCursor;  // design points
    Vec2 _mouseStart;
    std::unordered_map<int, Touch*> _touches;
    std::string _memoryClipboard;
    bool _iconified = false;
    bool _inputHeld = false;
    bool _resizeHeld = false; // the frame size changed while input was held
    int _windowX = 0, _windowY = 0;

    friend struct GLViewCallbacks;
};

class CC_DLL GLViewImpl : public GLView
{
public:
    // A window of rect.size (times frameZoom) at rect.origin (left, top in
    // screen coordinates), in the default render mode. Null when the window
    // or the GL context cannot be made.
    static GLViewImpl* createWithRect(const std::string& viewName, const Rect& rect, float frameZoom = 1.0f,
        bool resizable = false);
    static GLViewImpl* create(const std::string& viewName);
    static GLViewImpl* createWithMode(const std::string& viewName, const Rect& rect, RenderMode mode);

protected:
    GLViewImpl() = default;
};

NS_CC_END

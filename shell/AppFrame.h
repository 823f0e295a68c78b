// Window geometry of the main window: the first-run fit to the desktop, the
// saved frame, and the design size scaled by the screen's DPI.
#pragma once

#include "CCGeometry.h"

struct WindowRect {
    int left = 0;
    int top = 0;
    int width = 960;
    int height = 640;
};

// What the first-run fit needs of the desktop, in screen pixels.
struct DesktopMetrics {
    int displayWidth = 0;     // the current display mode
    int displayHeight = 0;
    int screenHeight = 0;     // height of the whole screen
    int workAreaTop = 0;      // the work area (the screen without panels)
    int workAreaLeft = 0;
    int workAreaWidth = 0;
    int workAreaBottom = 0;   // one past its last row
    int captionHeight = 0;    // a window's title bar
    int frameWidth = 0;       // a sizing frame
    int frameHeight = 0;
};

// The first-run window: left 2 x frame width, top frame height + 2 x caption,
// width display - 4 x frame width, height display - 3 x frame height -
// (screen height - work-area bottom) - 2 x caption - 40. A width or height
// that comes out below 1 (a small desktop) is replaced by the work area's.
WindowRect firstRunWindowRect(const DesktopMetrics& metrics);

// The desktop as the window system reports it: the primary monitor's mode
// and work area. The title-bar and frame sizes are those of the window
// manager's decorations as far as it announces them (0 without one).
DesktopMetrics queryDesktopMetrics();

// The largest window position (either sign) and size the window system takes.
constexpr int kLargestWindowCoordinate = 32767;

// The frame saved by the last run ("app_frame_inited..." settings), or the
// first-run fit when none is saved or the saved one is damaged (no area, or
// a position or size beyond kLargestWindowCoordinate).
WindowRect savedOrFirstRunRect();

// 25.4 / DPI / 0.2, clamped to 0.5 - 1.0 (the division by the DPI in single
// precision, as the design size has always been computed).
double designScaleForDpi(float dpi);

// The frame size times designScaleForDpi, each side truncated.
cocos2d::Size designSizeForFrame(const cocos2d::Size& frame, float dpi);

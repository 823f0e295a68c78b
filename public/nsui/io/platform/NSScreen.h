// Widget image set and the window-shape queries.
#pragma once

#include <atomic>
#include <memory>

namespace NSUI {

// When true the widgets take their images as sprite frames of
// "uitool/uitool.plist" ("uitoolres/..."), else as files under "UIRes".
extern std::atomic<bool> useWidgetSpriteSheet;

// Selects the sprite-sheet image set (called once during start-up).
void loadWidgetSpriteSheet();

// The phone-layout flag; the desktop program never sets it.
bool isPhoneLayout();

// Where the window size (in points) and the screen's DPI come from. The
// application installs a source backed by its window once that exists; until
// then the fallback answers 960 x 640 at 96 DPI.
class ScreenInfoSource {
public:
    virtual ~ScreenInfoSource() = default;
    virtual void windowSize(float& width, float& height) = 0;
    virtual float dpi() = 0;
};

// Null restores the fallback.
void setScreenInfoSource(std::shared_ptr<ScreenInfoSource> source);

// Wider than high and wider than 1800 points.
bool isLargeLandscapeWindow();
// Higher than wide.
bool isPortraitWindow();
// A window diagonal of at most 17 inches (chooses the frame rate).
bool isSmallScreen();

// The rule of isSmallScreen: the diagonal in points, cut to an integer, over
// the DPI is at most 17 (a DPI of 0 or less counts as 96).
bool isSmallScreenSize(float width, float height, float dpi);

}  // namespace NSUI

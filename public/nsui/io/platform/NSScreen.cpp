#include "nsui/io/platform/NSScreen.h"

#include <cmath>
#include <mutex>

namespace NSUI {

std::atomic<bool> useWidgetSpriteSheet{false};

namespace {

class FallbackScreenInfo : public ScreenInfoSource {
public:
    void windowSize(float& width, float& height) override
    {
        width = 960.0f;
        height = 640.0f;
    }
    float dpi() override { return 96.0f; }
};

std::mutex screenSourceMutex;
std::shared_ptr<ScreenInfoSource> currentScreenSource;

std::shared_ptr<ScreenInfoSource> screenSource()
{
    std::lock_guard<std::mutex> lock(screenSourceMutex);
    if (!currentScreenSource)
        currentScreenSource = std::make_shared<FallbackScreenInfo>();
    return currentScreenSource;
}

}  // namespace

void loadWidgetSpriteSheet()
{
    useWidgetSpriteSheet.store(true);
}

namespace {
// The phone-layout flag. The program never sets it; tests set it through
// setPhoneLayoutFlag, which only tests/support declares.
std::atomic<bool> phoneLayoutFlag{false};
}  // namespace

bool isPhoneLayout()
{
    return phoneLayoutFlag.load();
}

void setPhoneLayoutFlag(bool on)
{
    phoneLayoutFlag.store(on);
}

void setScreenInfoSource(std::shared_ptr<ScreenInfoSource> replacement)
{
    std::lock_guard<std::mutex> lock(screenSourceMutex);
    currentScreenSource = std::move(replacement);
}

bool isLargeLandscapeWindow()
{
    float width = 0, height = 0;
    screenSource()->windowSize(width, height);
    return width > height && width > 1800.0f;
}

bool isPortraitWindow()
{
    float width = 0, height = 0;
    screenSource()->windowSize(width, height);
    return height > width;
}

bool isSmallScreen()
{
    auto info = screenSource();
    float width = 0, height = 0;
    info->windowSize(width, height);
    return isSmallScreenSize(width, height, info->dpi());
}

bool isSmallScreenSize(float width, float height, float dpi)
{
    if (!(dpi > 0.0f))
        dpi = 96.0f;
    double diagonal = std::floor(std::sqrt(double(width) * width + double(height) * height));
    return diagonal * 25.4 / dpi / 25.4 <= 17.0;
}

}  // namespace NSUI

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

std::mutex sourceMutex;
std::shared_ptr<ScreenInfoSource> currentSource;

std::shared_ptr<ScreenInfoSource> source()
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    if (!currentSource)
        currentSource = std::make_shared<FallbackScreenInfo>();
    return currentSource;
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
    std::lock_guard<std::mutex> lock(sourceMutex);
    currentSource = std::move(replacement);
}

bool isLargeLandscapeWindow()
{
    float width = 0, height = 0;
    source()->windowSize(width, height);
    return width > height && width > 1800.0f;
}

bool isPortraitWindow()
{
    float width = 0, height = 0;
    source()->windowSize(width, height);
    return height > width;
}

bool isSmallScreen()
{
    auto info = source();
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

#include "nsui/capture/NSCapture.h"

#include <algorithm>
#include <memory>

#include "CCFileUtils.h"
#include "CCImage.h"
#include "CCUtils.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace NSUI {

std::string captureFolder()
{
    return cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/capture/";
}

void postCaptureSaved(const std::string& path)
{
    NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CAPTURE_SAVED, path, nullptr, false);
}

void captureScreenToFile(int x, int y, int width, int height, const std::string& path)
{
    const std::string folder = captureFolder();
    cocos2d::FileUtils::getInstance()->createDirectory(folder);
    const std::string name = path.empty() ? folder + timestampText() + ".jpg" : path;
    // The centre must exist before the completion can come from elsewhere.
    NSNotificationCenter::getInstance();
    cocos2d::utils::captureScreen(
        [](bool succeeded, const std::string& written) {
            if (succeeded)
                postCaptureSaved(written);
        },
        name, float(x), float(y), float(width), float(height));
}

namespace {

struct Stamp {
    int size;
    int step;
};

// The stamp for a picture whose smaller side is `side`, or size 0.
Stamp stampFor(int side)
{
    const int d = static_cast<int>(side * 0.2);
    if (d < 100)
        return {0, 0};
    if (d >= 225)
        return {300, 1};
    if (d < 125)
        return {100, 3};
    return {150, 2};
}

}  // namespace

void stampCornerImage(const std::string& picturePath, bool sized, const std::string& overlayPath)
{
    auto picture = std::make_unique<cocos2d::Image>();
    auto overlay = std::make_unique<cocos2d::Image>();
    if (!picture->initWithImageFile(picturePath) || !overlay->initWithImageFile(overlayPath))
        return;
    // 3-byte picture, 4-byte overlay; anything else stays as it is.
    if (picture->hasAlpha() || !overlay->hasAlpha())
        return;
    const int pw = picture->getWidth(), ph = picture->getHeight();
    const int ow = overlay->getWidth(), oh = overlay->getHeight();
    unsigned char* dst = picture->getData();
    const unsigned char* src = overlay->getData();
    auto copyPixel = [&](int pictureRow, int pictureCol, int overlayRow, int overlayCol) {
        unsigned char* d = dst + (static_cast<size_t>(pictureRow) * pw + pictureCol) * 3;
        const unsigned char* s = src + (static_cast<size_t>(overlayRow) * ow + overlayCol) * 4;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    };
    if (sized) {
        const Stamp stamp = stampFor(std::min(pw, ph));
        if (stamp.size == 0)
            return;
        for (int r = 0; r < stamp.size; ++r) {
            const int orow = r * stamp.step;
            if (orow >= oh)
                break;
            for (int c = 0; c < stamp.size; ++c) {
                const int ocol = c * stamp.step;
                if (ocol >= ow)
                    break;
                copyPixel(ph - stamp.size + r, pw - stamp.size + c, orow, ocol);
            }
        }
    } else {
        if (pw < 350 || ph < 100 || pw < ow || ph < oh)
            return;
        for (int r = 0; r < oh; ++r)
            for (int c = 0; c < ow; ++c)
                copyPixel(ph - oh + r, pw - ow + c, r, c);
    }
    picture->saveToFile(picturePath, true);
}

bool saveRgbToPng(int width, int height, const unsigned char* pixels, const std::string& path, bool fast)
{
    if (!pixels || width <= 0 || height <= 0)
        return false;
    return cocos2d::Image::writePng(cocos2d::FileUtils::getInstance()->getSuitableFOpen(path), pixels, width, height,
                                    false, fast);
}

}  // namespace NSUI

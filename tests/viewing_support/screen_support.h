// Shared equipment of the viewing screen tests: the offscreen GL window and
// the frame read back from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "ui/UIText.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

namespace viewing {

// An offscreen window of width × height design points at 96 DPI with a fixed
// frame time of 1/60 s, the resources on the search paths and the
// notification centre made; the director is purged at the end.
class OffscreenEnvironment : public ::testing::Environment {
public:
    OffscreenEnvironment(const char* name, int width, int height) : name(name), width(width), height(height) {}
    void SetUp() override
    {
        using namespace cocos2d;
        Device::setDPIOverride(96);
        Director* d = Director::getInstance();
        auto* view = GLViewImpl::createWithMode(name, Rect(0, 0, float(width), float(height)), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen GL view (is there an X display?)";
        d->setOpenGLView(view);
        view->setDesignResolutionSize(float(width), float(height), ResolutionPolicy::FIXED_HEIGHT);
        d->setFixedDeltaTime(1.0f / 60);
        addResourcePaths();
        NSUI::NSNotificationCenter::getInstance();
    }
    void TearDown() override
    {
        if (cocos2d::Director::hasInstance())
            cocos2d::Director::getInstance()->purgeDirector();
    }

private:
    const char* name;
    int width, height;
};

// RGBA of a frame, rows from the top in memory.
struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // Window convention: x from the left, y from the bottom.
    const unsigned char* at(int x, int y) const
    {
        return &rgba[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4];
    }
};

// The frame last drawn; also written as saveAs into ORVEXA_SCREENSHOT_DIR
// when that is set and a name is given.
inline Frame readFrame(const std::string& saveAs = "")
{
    Frame f;
    cocos2d::Image* img = cocos2d::Director::getInstance()->readFramePixels();
    if (!img)
        return f;
    f.width = img->getWidth();
    f.height = img->getHeight();
    f.rgba.assign(img->getData(), img->getData() + img->getDataLen());
    if (const char* dir = std::getenv("ORVEXA_SCREENSHOT_DIR"); dir && !saveAs.empty())
        img->saveToFile(std::string(dir) + "/" + saveAs, false);
    delete img;
    return f;
}

// The text of the message box over the running scene; "" when none is on
// show (the box, or one of its parents, hidden).
inline std::string messageBoxText()
{
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    auto* text = scene ? dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("messageBox.text")) : nullptr;
    if (!text)
        return "";
    for (cocos2d::Node* n = text; n; n = n->getParent())
        if (!n->isVisible())
            return "";
    return text->getString();
}

}  // namespace viewing

#include "headless_director.h"

#include <chrono>
#include <thread>

#include "cocos2d.h"

namespace testsupport {

void headlessDirector(float frameTime)
{
    cocos2d::Director::getInstance()->setFixedDeltaTime(frameTime);
}

void headlessDirectorWithView(int width, int height, float frameTime)
{
    auto* director = cocos2d::Director::getInstance();
    if (!director->getOpenGLView()) {
        auto* view = cocos2d::GLViewImpl::createWithMode(
            "test", cocos2d::Rect(0, 0, static_cast<float>(width), static_cast<float>(height)),
            cocos2d::RenderMode::None);
        director->setOpenGLView(view);
    }
    director->setFixedDeltaTime(frameTime);
}

void endDirector()
{
    if (cocos2d::Director::hasInstance()) cocos2d::Director::getInstance()->purgeDirector();
}

void stepFrame()
{
    // The engine's own step: one frame, then the window's events when there
    // is a window.
    if (cocos2d::Director::hasInstance()) cocos2d::Director::getInstance()->stepFrames(1);
}

void stepFrames(int count)
{
    for (int i = 0; i < count; ++i) stepFrame();
}

void resizeWindow(float width, float height)
{
    auto* director = cocos2d::Director::getInstance();
    director->getOpenGLView()->setDesignResolutionSize(width, height, cocos2d::ResolutionPolicy::EXACT_FIT);
    director->getEventDispatcher()->dispatchCustomEvent(cocos2d::GLView::EVENT_WINDOW_RESIZED);
}

KeptWindowSize::KeptWindowSize()
{
    const cocos2d::Size size = cocos2d::Director::getInstance()->getWinSize();
    width = size.width;
    height = size.height;
}

KeptWindowSize::~KeptWindowSize()
{
    if (cocos2d::Director::hasInstance() && cocos2d::Director::getInstance()->getOpenGLView())
        resizeWindow(width, height);
}

bool stepUntil(const std::function<bool()>& pred, int maxFrames, int pauseMs)
{
    for (int i = 0; i < maxFrames; ++i) {
        if (pred()) return true;
        stepFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return pred();
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

}  // namespace testsupport

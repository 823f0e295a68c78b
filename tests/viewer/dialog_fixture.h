// Shared by the tests of the viewer's dialogs and pop-ups: an offscreen
// window of 1280 x 800 at 96 DPI with a fixed frame time, the program's
// resources, sprite sheets and text table, the notification centre running,
// observers that log every delivery with the dispatch it came in, injected
// taps, and named screenshots (into ORVEXA_SCREENSHOT_DIR, else the build's
// tests/viewer/shots).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/config/AppConfig.h"

namespace dialogtest {

using namespace cocos2d;

constexpr int kW = 1280, kH = 800;

class Thing : public Ref {
public:
    Thing() = default;
};

struct Delivery {
    unsigned int id;
    std::string text;
    int key;
    int addressee;       // the observer's filter id, 0 without one
    Ref* poster;         // identity only
    int frame;           // the frame in which it was delivered
    std::string buffer;  // a copy of the payload's buffer, when one was asked for
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device::setDPIOverride(96);
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("viewerDialogs", Rect(0, 0, kW, kH), renderMode());
        ASSERT_NE(view, nullptr) << "no view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        FileUtils::getInstance()->setSearchPaths({resources + "res/pad", resources});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("res/res.plist");
        AppConfig::destroyInstance();
        AppConfig::getInstance()->loadTables();
        AppConfig::getInstance()->setWinSize(Size(kW, kH));
        scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(30, 34, 40, 255)), -100);
        director->runWithScene(scene);
        centre = NSUI::NSNotificationCenter::getInstance();
        director->stepFrames(40);  // the centre's first dispatch is half a second away
    }
    // Offscreen drawing; RenderMode::None for headless cases.
    virtual RenderMode renderMode() const { return RenderMode::Offscreen; }
    void TearDown() override
    {
        for (Ref* ref : held) ref->release();
        held.clear();
        if (centre) centre->removeAllObservers();
        NSUI::NSNotificationCenter::destroyInstance();
        director->purgeDirector();
        SpriteFrameCache::getInstance()->removeSpriteFrames();
        AppConfig::destroyInstance();
    }
    Ref* object()
    {
        held.push_back(new Thing());
        return held.back();
    }
    // Logs every delivery of id that reaches an observer with this filter;
    // bufferBytes > 0 keeps a copy of that many bytes of the buffer.
    void observe(Ref* filter, int id, size_t bufferBytes = 0)
    {
        const int filterId = filter ? int(filter->getRefID()) : 0;
        centre->addObserver(
            object(), filter,
            [this, filterId, bufferBytes](Ref* poster, unsigned int key, NSUI::NSNotificationData* data) {
                Delivery d{key, data ? data->text : "", data ? data->getKey() : -1, filterId, poster, frame, ""};
                if (data && data->buffer && bufferBytes)
                    d.buffer.assign(static_cast<const char*>(data->buffer), bufferBytes);
                received.push_back(d);
            },
            id);
    }
    void step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) {
            ++frame;
            director->stepFrames(1);
        }
    }
    void touch(GLView::TouchPhase phase, Vec2 at) { director->getOpenGLView()->injectTouch(phase, 0, at.x, kH - at.y); }
    void tap(Vec2 at)
    {
        touch(GLView::TouchPhase::BEGAN, at);
        touch(GLView::TouchPhase::ENDED, at);
    }
    static Vec2 worldCentre(Node* node)
    {
        const Size size = node->getContentSize();
        return node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
    }
    static std::string shotDir()
    {
        if (const char* dir = std::getenv("ORVEXA_SCREENSHOT_DIR"); dir && *dir) return dir;
        const std::string dir = std::string(ORVEXA_BINARY_DIR) + "/tests/viewer/shots";
        mkdir(dir.c_str(), 0755);
        return dir;
    }
    // Draws a frame and saves it under the name; the frame is returned.
    std::unique_ptr<Image> shot(const std::string& name)
    {
        step(2);
        std::unique_ptr<Image> image(director->readFramePixels());
        if (image && !name.empty()) image->saveToFile(shotDir() + "/" + name, false);
        return image;
    }
    static std::vector<int> pixel(const Image& image, int x, int y)
    {
        const unsigned char* p = image.getData() + (size_t(image.getHeight() - 1 - y) * image.getWidth() + x) * 4;
        return {p[0], p[1], p[2]};
    }

    Director* director = nullptr;
    Scene* scene = nullptr;
    NSUI::NSNotificationCenter* centre = nullptr;
    std::vector<Ref*> held;
    std::vector<Delivery> received;
    int frame = 0;
};

}  // namespace dialogtest

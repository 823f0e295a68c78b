// Offscreen window helpers of the measurement drawing tests: a pass that
// draws its children through a camera of its own (as a render window does),
// and frame reading.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace measuretest {

// Opens an offscreen window of width × height pixels (design = pixels).
inline bool openWindow(int width, int height)
{
    using namespace cocos2d;
    Director* d = Director::getInstance();
    auto* view = GLViewImpl::createWithMode("measure test", Rect(0, 0, float(width), float(height)),
                                            RenderMode::Offscreen);
    if (!view)
        return false;
    d->setOpenGLView(view);
    view->setDesignResolutionSize(float(width), float(height), ResolutionPolicy::FIXED_HEIGHT);
    view->setClearColor(0, 0, 0, 1);
    d->setFixedDeltaTime(1.0f / 60);
    FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
    return true;
}

// Makes scene the running one and steps a frame.
inline void runScene(cocos2d::Scene* scene)
{
    cocos2d::Director* d = cocos2d::Director::getInstance();
    if (d->getRunningScene())
        d->replaceScene(scene);
    else
        d->runWithScene(scene);
    d->stepFrames(1);
}

// One offscreen window of width × height for the whole test program.
class WindowEnvironment : public ::testing::Environment {
public:
    WindowEnvironment(int width, int height) : width(width), height(height) {}
    void SetUp() override { ASSERT_TRUE(openWindow(width, height)) << "no offscreen GL view (xvfb-run?)"; }
    void TearDown() override
    {
        if (cocos2d::Director::hasInstance())
            cocos2d::Director::getInstance()->purgeDirector();
        NSUI::NSNotificationCenter::destroyInstance();
    }

private:
    int width, height;
};

// The one window of the program: every drawing test draws in it.
constexpr int W = 960, H = 640;
inline const ::testing::Environment* const windowEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment(W, H));

// Visits its children with its camera's view-projection and as that camera,
// so that only nodes carrying the camera's flag draw.
class CameraPass : public cocos2d::Node {
public:
    static CameraPass* create(cocos2d::Camera* camera)
    {
        auto* p = new CameraPass();
        p->init();
        p->camera = camera;
        camera->retain();
        p->autorelease();
        return p;
    }
    void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t flags) override
    {
        using namespace cocos2d;
        const Mat4 saved = renderer->getProjection();
        Camera* savedCamera = Camera::_visitingCamera;
        renderer->setProjection(camera->getViewProjectionMatrix());
        Camera::_visitingCamera = camera;
        Node::visit(renderer, parentTransform, flags);
        Camera::_visitingCamera = savedCamera;
        renderer->setProjection(saved);
    }
    cocos2d::Camera* camera = nullptr;

protected:
    ~CameraPass() override { camera->release(); }
};

// An orthographic camera with flag 2 whose window shows world x from
// left to left + width / zoom and y from bottom to bottom + height / zoom.
inline cocos2d::Camera* zoomedCamera(int width, int height, float zoom, float left, float bottom)
{
    using namespace cocos2d;
    Camera* c = Camera::createOrthographic(float(width) / zoom, float(height) / zoom, -1000, 1000);
    c->setCameraFlag(CameraFlag::USER1);
    c->setPosition3D(Vec3(left, bottom, 100));
    return c;
}

struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // rows from the top
    const unsigned char* at(int x, int yFromBottom) const
    {
        return &rgba[(size_t(height - 1 - yFromBottom) * size_t(width) + size_t(x)) * 4];
    }
    bool lit(int x, int y) const
    {
        const unsigned char* p = at(x, y);
        return p[0] > 40 || p[1] > 40 || p[2] > 40;
    }
};

// Draws two frames and reads the second; with MEASURE_SHOTS set, also
// writes it there as name.png to be looked at.
inline Frame drawAndRead(const char* name)
{
    using namespace cocos2d;
    Director::getInstance()->stepFrames(2);
    Frame f;
    Image* img = Director::getInstance()->readFramePixels();
    if (!img)
        return f;
    f.width = img->getWidth();
    f.height = img->getHeight();
    f.rgba.assign(img->getData(), img->getData() + img->getDataLen());
    if (const char* dir = std::getenv("MEASURE_SHOTS"))
        img->saveToFile(std::string(dir) + "/" + name + ".png");
    delete img;
    return f;
}

}  // namespace measuretest

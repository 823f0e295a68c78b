#include "ui_env.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

USING_NS_CC;

namespace uitest {

namespace {

class UiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Director* d = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("viewkit ui test", Rect(0, 0, 960, 640), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen GL view (is there an X display?)";
        d->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        d->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->addSearchPath(fixtures());
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile(fixtures() + "sheet.plist");
    }
    void TearDown() override
    {
        cocostudio::destroyCocosStudio();
        if (Director::hasInstance())
            Director::getInstance()->purgeDirector();
    }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

GLView* view()
{
    return Director::getInstance()->getOpenGLView();
}

} // namespace

Scene* freshScene()
{
    Director* d = Director::getInstance();
    Scene* scene = Scene::create();
    if (d->getRunningScene())
        d->replaceScene(scene);
    else
        d->runWithScene(scene);
    d->stepFrames(1);
    return scene;
}

void frames(int n)
{
    Director::getInstance()->stepFrames(n);
}

// One finger; window pixels are design points here (960 x 640 both), y down.
void press(const Vec2& p)
{
    view()->injectTouch(GLView::TouchPhase::BEGAN, 0, p.x, 640 - p.y);
}

void moveTo(const Vec2& p)
{
    view()->injectTouch(GLView::TouchPhase::MOVED, 0, p.x, 640 - p.y);
}

void release(const Vec2& p)
{
    view()->injectTouch(GLView::TouchPhase::ENDED, 0, p.x, 640 - p.y);
}

void click(const Vec2& p)
{
    press(p);
    release(p);
}

Frame readFrame(const std::string& name)
{
    Frame f;
    Image* img = Director::getInstance()->readFramePixels();
    if (!img)
        return f;
    f.width = img->getWidth();
    f.height = img->getHeight();
    f.rgba.assign(img->getData(), img->getData() + img->getDataLen());
    if (!name.empty())
        img->saveToFile(std::string(ORVEXA_BINARY_DIR) + "/viewkit_ui_" + name + ".png", true);
    delete img;
    return f;
}

bool near(const unsigned char* px, int r, int g, int b, int tol)
{
    return std::abs(px[0] - r) <= tol && std::abs(px[1] - g) <= tol && std::abs(px[2] - b) <= tol;
}

std::string tempDir(const char* tag)
{
    std::string tmpl = std::string(ORVEXA_BINARY_DIR) + "/uitest-" + tag + "-XXXXXX";
    char* p = mkdtemp(&tmpl[0]);
    return p ? std::string(p) + "/" : std::string();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

} // namespace uitest

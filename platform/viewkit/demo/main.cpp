// A window with a few nodes of each kind, for looking at what the engine
// draws. VIEWKIT_DEMO_FRAMES=n ends after n frames; VIEWKIT_DEMO_CAPTURE=path
// writes the window to that file first.
#include <cstdlib>
#include <string>
#include <vector>
#include "cocos2d.h"

USING_NS_CC;

namespace {

Texture2D* checkerTexture()
{
    std::vector<unsigned char> px;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool on = ((x / 8) + (y / 8)) % 2 == 0;
            px.insert(px.end(), {(unsigned char)(on ? 240 : 40), (unsigned char)(x * 4), (unsigned char)(y * 4), 255});
        }
    auto* t = new Texture2D();
    t->initWithData(px.data(), ssize_t(px.size()), Texture2D::PixelFormat::RGBA8888, 64, 64, Size(64, 64));
    t->autorelease();
    return t;
}

class DemoApp : public Application
{
public:
    void initGLContextAttrs() override
    {
        GLContextAttrs attrs;
        GLView::setGLContextAttrs(attrs);
    }

    bool applicationDidFinishLaunching() override
    {
        Director* director = Director::getInstance();
        auto* view = GLViewImpl::createWithRect("Orvexa viewkit demo", Rect(40, 40, 960, 640));
        if (!view)
            return false;
        director->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        director->setAnimationInterval(1.0f / 60);

        auto* scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(30, 40, 60, 255)));
        auto* panel = LayerColor::create(Color4B(70, 90, 130, 255), 400, 240);
        panel->setPosition(60, 340);
        scene->addChild(panel);

        auto* title = Label::createWithSystemFont("Orvexa viewkit", "", 40);
        title->setTextColor(Color4B(255, 220, 120, 255));
        title->setPosition(260, 520);
        scene->addChild(title);
        auto* wrapped = Label::createWithSystemFont("Sprites, labels, draw nodes, actions 中文 日本語 한국어", "", 22,
            Size(360, 0), TextHAlignment::CENTER);
        wrapped->enableShadow(Color4B(0, 0, 0, 200), Size(2, -2));
        wrapped->setPosition(260, 420);
        scene->addChild(wrapped);

        auto* sprite = Sprite::createWithTexture(checkerTexture());
        sprite->setPosition(650, 450);
        sprite->setScale(2);
        sprite->runAction(RepeatForever::create(RotateBy::create(4, 360)));
        scene->addChild(sprite);

        auto* shapes = DrawNode::create();
        shapes->setLineWidth(2);
        shapes->drawRect(Vec2(560, 80), Vec2(900, 300), Color4F(1, 1, 1, 1));
        shapes->drawLine(Vec2(560, 80), Vec2(900, 300), Color4F(1, 0.4f, 0.2f, 1));
        shapes->drawSolidRect(Vec2(60, 80), Vec2(300, 140), Color4F(0.2f, 0.8f, 0.4f, 1));
        shapes->drawDot(Vec2(400, 200), 30, Color4F(0.9f, 0.2f, 0.6f, 1));
        scene->addChild(shapes);

        director->runWithScene(scene);

        const char* frames = std::getenv("VIEWKIT_DEMO_FRAMES");
        if (frames) {
            int n = std::atoi(frames);
            const char* capture = std::getenv("VIEWKIT_DEMO_CAPTURE");
            scene->scheduleOnce([capture](float) {
                if (capture)
                    utils::captureScreen([](bool ok, const std::string& path) {
                        log("demo capture %s: %s", ok ? "written" : "failed", path.c_str());
                    }, capture);
            }, n / 120.0f, "capture");
            scene->scheduleOnce([](float) { Director::getInstance()->end(); }, n / 60.0f, "end");
        }
        return true;
    }
    void applicationDidEnterBackground() override { Director::getInstance()->stopAnimation(); }
    void applicationWillEnterForeground() override { Director::getInstance()->startAnimation(); }
};

} // namespace

int main()
{
    DemoApp app;
    return Application::getInstance()->run();
}

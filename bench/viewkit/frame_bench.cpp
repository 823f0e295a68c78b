// Frame time of 1,000 sprites and 100 labels drawn offscreen (960 x 640),
// with and without reading the frame back for the screen buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "cocos2d.h"

USING_NS_CC;

namespace {

Scene* buildScene(int sprites, int labels)
{
    std::vector<unsigned char> px(32 * 32 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = (unsigned char)(i % 251);
        px[i + 1] = (unsigned char)(i % 127);
        px[i + 2] = 200;
        px[i + 3] = 255;
    }
    auto* texture = new Texture2D();
    texture->initWithData(px.data(), ssize_t(px.size()), Texture2D::PixelFormat::RGBA8888, 32, 32, Size(32, 32));
    auto* scene = Scene::create();
    scene->addChild(LayerColor::create(Color4B(20, 20, 30, 255)));
    for (int i = 0; i < sprites; ++i) {
        auto* s = Sprite::createWithTexture(texture);
        s->setPosition(float((i * 37) % 960), float((i * 53) % 640));
        s->setRotation(float(i % 360));
        scene->addChild(s);
    }
    for (int i = 0; i < labels; ++i) {
        auto* l = Label::createWithSystemFont("Series " + std::to_string(i), "", 14);
        l->setPosition(float((i * 97) % 900 + 30), float((i * 61) % 600 + 20));
        scene->addChild(l);
    }
    texture->release();
    return scene;
}

void setUpDirector(benchmark::State& state)
{
    Director* d = Director::getInstance();
    if (d->getOpenGLView())
        return;
    auto* view = GLViewImpl::createWithMode("bench", Rect(0, 0, 960, 640), RenderMode::Offscreen);
    if (!view) {
        state.SkipWithError("no offscreen GL view (run under xvfb-run)");
        return;
    }
    d->setOpenGLView(view);
    view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
    d->setFixedDeltaTime(1.0f / 60);
}

void BM_Frame(benchmark::State& state)
{
    setUpDirector(state);
    Director* d = Director::getInstance();
    if (!d->getOpenGLView())
        return;
    Scene* scene = buildScene(int(state.range(0)), int(state.range(1)));
    if (d->getRunningScene())
        d->replaceScene(scene);
    else
        d->runWithScene(scene);
    Director::screenBufferEnabled = state.range(2) != 0;
    d->stepFrames(3); // scene swap, label textures, shader compiles
    for (auto _ : state) {
        d->stepFrames(1);
        glFinish(); // count the GPU work of the frame too
    }
    Director::screenBufferEnabled = false;
    state.counters["batches"] = double(d->getRenderer()->getDrawnBatches());
}

BENCHMARK(BM_Frame)
    ->Args({1000, 100, 0})
    ->Args({1000, 100, 1})
    ->Args({0, 100, 0})
    ->Args({1000, 0, 0})
    ->ArgNames({"sprites", "labels", "screenbuffer"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The 2-D viewer with a GL context (the engine's offscreen mode, under
// xvfb-run), run_bench.py's program: a WIDTH x HEIGHT frame, every frame
// drawn and finished (glFinish), its wall time measured. Scenarios:
//   scroll    200 wheel steps on one cell over a 512 x 512 x 400 int16
//             volume, one step per frame;
//   window    120 window drags on that cell, one per frame;
//   tiles4    a browser of 2 x 2 tiles of a 256 x 256 series, cine running,
//             frames over SECONDS seconds;
//   tiles25   the same browser at 5 x 5 tiles;
//   oblique   300 oblique rotation drags on the cell in the oblique view.
// PATH is "shader" (the image node's default) or "cpu" (the processor node).
// Prints "name value" lines: SCENARIO_p50_ms, SCENARIO_p95_ms (frame wall
// time) and SCENARIO_cpu_ms (median engine-thread CPU time per frame), and
// shader_ok (1 when the shader path ran without falling back).
// usage: imaging_viewers_run WIDTH HEIGHT PATH SECONDS
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../imaging_image_actor/bench_volume.h"
#include "cocos2d.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

struct Samples {
    std::vector<double> wall, cpu;
};

// One frame after the action: drawn, finished by GL, timed.
void timedFrame(Samples& s, const std::function<void()>& action)
{
    const auto a = Clock::now();
    const double c = threadMs();
    action();
    cocos2d::Director::getInstance()->stepFrames(1);
    glFinish();
    s.cpu.push_back(threadMs() - c);
    s.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void report(const char* name, const Samples& s)
{
    std::printf("%s_p50_ms %.6f\n%s_p95_ms %.6f\n%s_cpu_ms %.6f\n", name, percentile(s.wall, 0.5), name,
                percentile(s.wall, 0.95), name, percentile(s.cpu, 0.5));
}

NSUI::NSNotificationData* textPayload(const std::string& text)
{
    auto* p = NSUI::NSNotificationData::create();
    p->text = text;
    return p;
}

// A stack of 256 x 256 int16 slices, 1 mm apart.
isImageData* series256(int count)
{
    isImageData* d = isImageData::create();
    for (int i = 0; i < count; ++i) {
        isSliceInfo* s = viewing::makeRampSlice(viewing::kInt16, 256, 256);
        cocos2d::Mat4::createTranslation(0, 0, float(i), &s->imageMatrix);
        d->addSliceCopy(s);
        isSliceInfo::freeWithPixels(s);
    }
    return d;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: imaging_viewers_run WIDTH HEIGHT PATH SECONDS\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const bool cpuPath = std::string(argv[3]) == "cpu";
    const double seconds = std::atof(argv[4]);
    using namespace cocos2d;
    Device::setDPIOverride(96);
    Director* d = Director::getInstance();
    auto* view =
        GLViewImpl::createWithMode("viewer bench", Rect(0, 0, float(width), float(height)), RenderMode::Offscreen);
    if (!view) {
        std::fprintf(stderr, "no offscreen GL view (is there an X display?)\n");
        return 1;
    }
    d->setOpenGLView(view);
    view->setDesignResolutionSize(float(width), float(height), ResolutionPolicy::FIXED_HEIGHT);
    d->setFixedDeltaTime(1.0f / 60);
    viewing::addResourcePaths();
    NSUI::NSNotificationCenter::getInstance();
    Scene* scene = Scene::create();
    d->runWithScene(scene);
    d->stepFrames(40);

    isImageData* volume = benchvolume::make();
    auto* cell = isViewerImage::create();
    cell->setContentSize(Size(float(width), float(height)));
    scene->addChild(cell);
    cell->setImageData(volume);
    if (cpuPath)
        cell->getImageActor()->useCpuNode();
    cell->onCommand(NOTIFY_VIEW_AXIAL, nullptr, nullptr);
    d->stepFrames(5);
    auto* shader = dynamic_cast<isNodeImageByShader*>(cell->getImageActor()->getNode());
    bool shaderOk = cpuPath || (shader && !shader->isFallback());

    Samples scroll;
    cell->goToSlice(50, false);
    for (int i = 0; i < 200; ++i)
        timedFrame(scroll, [&] { cell->onCommand(NOTIFY_SLICE_PREVIOUS, nullptr, nullptr); });

    Samples window;
    for (int i = 0; i < 120; ++i) {
        const std::string text = i % 2 ? "{\"ww\":\"3.00\",\"wl\":\"-1.00\"}" : "{\"ww\":\"-2.00\",\"wl\":\"2.00\"}";
        timedFrame(window, [&] { cell->onCommand(NOTIFY_DRAG_WINDOW, textPayload(text), nullptr); });
    }

    Samples oblique;
    cell->onCommand(NOTIFY_VIEW_OBLIQUE, nullptr, nullptr);
    for (int i = 0; i < 300; ++i)
        timedFrame(oblique, [&] {
            cell->onCommand(NOTIFY_DRAG_OBLIQUE_ROTATE, textPayload("{\"x\":\"0.600\",\"y\":\"0.300\"}"), nullptr);
        });
    if (!cpuPath)
        shaderOk = shaderOk && shader == dynamic_cast<isNodeImageByShader*>(cell->getImageActor()->getNode()) &&
                   !shader->isFallback();
    cell->removeFromParent();
    d->stepFrames(3);

    isImageData* series = series256(100);
    Samples tiles[2];
    const int grids[2][2] = {{2, 2}, {5, 5}};
    for (int g = 0; g < 2; ++g) {
        auto* browser = isViewerBrowser::create();
        browser->setContentSize(Size(float(width), float(height)));
        scene->addChild(browser);
        browser->setImageData(series);
        browser->setTile(grids[g][0], grids[g][1]);
        if (cpuPath)
            for (isViewerImage* tile : browser->getTiles())
                tile->getImageActor()->useCpuNode();
        d->stepFrames(5);
        browser->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, nullptr);
        const auto start = Clock::now();
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds)
            timedFrame(tiles[g], [] {});
        browser->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, nullptr);
        browser->removeFromParent();
        d->stepFrames(3);
    }

    std::printf("shader_ok %d\n", shaderOk ? 1 : 0);
    report("scroll", scroll);
    report("window", window);
    report("tiles4", tiles[0]);
    report("tiles25", tiles[1]);
    report("oblique", oblique);
    volume->release();
    series->release();
    d->purgeDirector();
    return 0;
}

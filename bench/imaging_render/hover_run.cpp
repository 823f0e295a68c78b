// Hovering in probe mode over the "mpr" layout as the viewer shows it, in
// the engine's offscreen mode (fixed frame time 1/60 s, 96 DPI; run under
// xvfb-run), run_bench.py's program. One display-mode manager (appManager)
// fills the WIDTH x HEIGHT frame with the "mpr" layout of a 512 x 512 x 512
// signed 16-bit volume at 0.5 mm (the image actor benchmarks' ramp): the
// axial, sagittal and coronal cells, linked, each with its image actor,
// overlay and reference lines. The axial cell is focused and its tool is
// the probe (9041, as the tool panel sends it); each frame gets one finger
// move over it, as hovering does. The probed point (9105) goes through the
// cell, its browser and the area to the linked cells, which move their
// planes through it (their slices cut again), their cursors and reference
// lines follow, and the overlays show the point.
//
// One frame is: the move (the interactor's handling and posts), one delivery
// step of the notification centre (as its per-frame schedule runs it), then
// the frame drawn (where the image nodes load their new slices) and finished
// with glFinish. Prints "name value" lines:
//   move_cpu_ms      median engine-thread CPU time of the move and the
//                    delivery step (handling and traffic);
//   frame_cpu_ms     median engine-thread CPU time of the whole frame with a
//                    move (handling, traffic, the slices cut, drawing);
//   idle_cpu_ms      the same for a frame without a move;
//   added_cpu_ms     frame_cpu_ms - idle_cpu_ms: what one move adds to the
//                    engine thread, its slices cut included;
//   move_wall_ms     median wall time of the move and the delivery step (the
//                    engine thread's own work and its waits for helper
//                    threads);
//   draw_cpu_ms      median engine-thread CPU time of drawing a frame with a
//                    move (the slices cut and the drawing);
//   frame_wall_ms    median wall time of the whole frame with glFinish;
//   sync_per_move    deliveries of 9105 per move;
//   planes_per_move  linked cells whose shown plane moved, per move;
//   cells            cells in the layout; hovered_type its view type (1
//                    axial).
// usage: imaging_render_hover_run WIDTH HEIGHT moves
// With PERF_CTL_FIFO set (perf record --control fifo:PATH -D -1), perf's
// sampling is enabled for the timed moves only.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "../imaging_image_actor/bench_volume.h"
#include "cocos2d.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;
using cocos2d::Vec2;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSide = 512;
constexpr float kSpacing = 0.5f;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Turns perf's sampling on or off when the run is profiled.
void perfControl(const char* command)
{
    if (const char* fifo = std::getenv("PERF_CTL_FIFO")) {
        std::ofstream control(fifo);
        control << command << '\n';
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

isViewerImage* tileOf(KeyViewProperty* cell)
{
    return cell && cell->browser() ? cell->browser()->getFocusedTile() : nullptr;
}

// The plane a cell shows: its image actor's slice matrix, as bytes.
std::vector<float> planeOf(KeyViewProperty* cell)
{
    isViewerImage* tile = tileOf(cell);
    isActorImage* actor = tile ? tile->getImageActor() : nullptr;
    if (!actor) return {};
    const cocos2d::Mat4 m = actor->getSliceMatrix();
    return std::vector<float>(m.m, m.m + 16);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: imaging_render_hover_run WIDTH HEIGHT moves\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int moves = std::max(10, std::atoi(argv[3]));
    using namespace cocos2d;
    Device::setDPIOverride(96);
    Director* d = Director::getInstance();
    auto* view =
        GLViewImpl::createWithMode("hover bench", Rect(0, 0, float(width), float(height)), RenderMode::Offscreen);
    if (!view) {
        std::fprintf(stderr, "no offscreen GL view (is there an X display?)\n");
        return 1;
    }
    d->setOpenGLView(view);
    view->setDesignResolutionSize(float(width), float(height), ResolutionPolicy::FIXED_HEIGHT);
    d->setFixedDeltaTime(1.0f / 60);
    viewing::addResourcePaths();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    Scene* scene = Scene::create();
    d->runWithScene(scene);
    d->stepFrames(40);  // the centre's first scheduled delivery is due
    // The delivery step runs here, once per frame, where it can be timed.
    d->getScheduler()->unschedule(NSUI::NSNotificationCenter::kScheduleKey, centre);

    isImageData* volume = benchvolume::make(kSide, kSpacing, kSpacing);
    appManager* manager = appManager::create();
    manager->retain();
    isViewerMulti* multi = manager->getViewerMulti();
    scene->addChild(multi);
    manager->setImage(volume, Rect(0, 0, float(width), float(height)), appManager::kMpr);
    for (int i = 0; i < 5; ++i) {
        centre->dispatchNotifications(0);
        d->stepFrames(1);
    }
    KeyViewProperty* hovered = nullptr;
    for (KeyViewProperty* c : multi->allCells())
        if (c->getViewType() == isViewer::kAxial && !hovered) hovered = c;
    isViewerImage* tile = tileOf(hovered);
    if (!tile) {
        std::fprintf(stderr, "the mpr layout has no axial cell\n");
        return 1;
    }
    // Focused as a click on it does, and the probe tool chosen.
    multi->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, dynamic_cast<cocos2d::Ref*>(hovered->getViewer()));
    multi->sendCommand(NOTIFY_TOOL_SELECT, nullptr);
    for (int i = 0; i < 5; ++i) {
        centre->dispatchNotifications(0);
        d->stepFrames(1);
    }

    int sync = 0;
    centre->setDeliveryTap([&](const NSUI::NSNotificationTapRecord& r) { sync += r.id == NOTIFY_SYNC_POSITION; });

    // A finger on the axial cell's middle, then one move per frame along a
    // circle inside it.
    const Size size = tile->getContentSize();
    const Vec2 middle = tile->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
    auto at = [&](int k) {
        const float a = float(k) * 0.05f;
        return middle + Vec2(std::cos(a), std::sin(a)) * (0.3f * std::min(size.width, size.height));
    };
    const Vec2 start = at(0);
    view->injectTouch(GLView::TouchPhase::BEGAN, 1, start.x, float(height) - start.y);
    centre->dispatchNotifications(0);
    d->stepFrames(1);
    // Warm-up: glyphs, textures and programs made once.
    for (int k = 1; k <= 20; ++k) {
        const Vec2 p = at(k);
        view->injectTouch(GLView::TouchPhase::MOVED, 1, p.x, float(height) - p.y);
        centre->dispatchNotifications(0);
        d->stepFrames(1);
    }
    glFinish();

    std::vector<KeyViewProperty*> others;
    for (KeyViewProperty* c : multi->allCells())
        if (c != hovered && c->browser()) others.push_back(c);
    std::vector<std::vector<float>> planes;
    for (KeyViewProperty* c : others) planes.push_back(planeOf(c));
    sync = 0;
    int moved = 0;
    std::vector<double> moveCpu, moveWall, frameCpu, drawCpu, frameWall;
    perfControl("enable");
    for (int k = 0; k < moves; ++k) {
        const Vec2 p = at(21 + k);
        const auto wall0 = Clock::now();
        const double c0 = threadCpuMs();
        view->injectTouch(GLView::TouchPhase::MOVED, 1, p.x, float(height) - p.y);
        centre->dispatchNotifications(0);
        const double c1 = threadCpuMs();
        moveWall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall0).count());
        d->stepFrames(1);
        glFinish();
        const double c2 = threadCpuMs();
        frameWall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall0).count());
        moveCpu.push_back(c1 - c0);
        drawCpu.push_back(c2 - c1);
        frameCpu.push_back(c2 - c0);
        for (size_t i = 0; i < others.size(); ++i) {
            std::vector<float> now = planeOf(others[i]);
            moved += now != planes[i];
            planes[i] = std::move(now);
        }
    }
    perfControl("disable");
    const double perMove = 1.0 / moves;
    const double syncPerMove = sync * perMove, planesPerMove = moved * perMove;

    // The same frames without a move.
    std::vector<double> idleCpu;
    for (int k = 0; k < moves; ++k) {
        const double c0 = threadCpuMs();
        centre->dispatchNotifications(0);
        d->stepFrames(1);
        glFinish();
        idleCpu.push_back(threadCpuMs() - c0);
    }

    const double frame = median(frameCpu), idle = median(idleCpu);
    std::printf(
        "move_cpu_ms %.6f\nframe_cpu_ms %.6f\nidle_cpu_ms %.6f\nadded_cpu_ms %.6f\ndraw_cpu_ms %.6f\n"
        "frame_wall_ms %.6f\nmove_wall_ms %.6f\nsync_per_move %.3f\nplanes_per_move %.3f\ncells %zu\nhovered_type %u\n",
        median(moveCpu), frame, idle, frame - idle, median(drawCpu), median(frameWall), median(moveWall), syncPerMove,
        planesPerMove, multi->allCells().size(), hovered->getViewType());
    std::fflush(stdout);

    view->injectTouch(GLView::TouchPhase::ENDED, 1, start.x, float(height) - start.y);
    centre->setDeliveryTap({});
    multi->removeFromParent();
    manager->release();
    d->replaceScene(Scene::create());
    d->stepFrames(3);
    volume->release();
    d->purgeDirector();
    return 0;
}

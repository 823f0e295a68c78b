// Hovering over a 2 x 2 layout of render windows in the engine's offscreen
// mode (fixed frame time 1/60 s, 96 DPI; run under xvfb-run), run_bench.py's
// program. A 512 x 512 x 512 signed 16-bit volume is shown axial, sagittal,
// coronal and axial again (the image actor benchmarks' ramp), each window with its image actor (512 x 512
// slices), its overlay (the probed point, the slice, the window and a
// patient line) and its reference lines. The image interactor of the first
// window is in probe mode; each frame gets one finger move over it, as
// hovering does. The window answers the probed point (9105) as the viewer
// does: it sends its plane through that point to all four windows (9107),
// which rebuild their lines at the next frame tick; the overlay follows the
// point (9090).
//
// One frame is: the move (the interactor's handling and posts), one delivery
// step of the notification centre (as its per-frame schedule runs it: the
// overlay texts, the plane sent on, the lines rebuilt), then the frame drawn
// and finished with glFinish. Prints "name value" lines:
//   move_cpu_ms     median engine-thread CPU time of the move and the
//                   delivery step (the handling, without drawing);
//   draw_cpu_ms     median engine-thread CPU time of drawing that frame;
//   frame_wall_ms   median wall time of the whole frame with glFinish;
//   idle_cpu_ms     median engine-thread CPU time of the same frame without
//                   a move (delivery step and frame);
//   move_share      move_cpu_ms / 33.3 ms (a frame at 30 per second);
//   mouse_pos_per_move, sync_per_move, plane_per_move, lines_per_move:
//                   deliveries of 9090, 9105 and 9107 and views whose lines
//                   were rebuilt through a new point, per move, to show
//                   that the whole path ran (1, 1, 4 and 4 expected).
// usage: imaging_render_hover_run WIDTH HEIGHT moves
#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../imaging_image_actor/bench_volume.h"
#include "cocos2d.h"
#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeLine.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/render/isRenderWindow.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;
using cocos2d::Vec2;
using cocos2d::Vec3;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSide = 512;
constexpr float kSpacing = 0.5f;
constexpr double kFrameMs = 1000.0 / 30.0;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A view as the 2-D cell builds it, reduced to what hovering touches.
class HoverWindow : public isRenderWindow {
public:
    static HoverWindow* create()
    {
        auto* w = new HoverWindow();
        if (w->init()) {
            w->autorelease();
            return w;
        }
        delete w;
        return nullptr;
    }
    ~HoverWindow() override { CC_SAFE_RELEASE(image); }
    void collectCommandIds() override { commandIds.push_back(NOTIFY_SYNC_POSITION); }

    void show(isImageData* volume, int orientation)
    {
        image = isActorImage::create();
        image->retain();
        image->setInput(this);
        image->setImageData(volume);
        if (orientation == 1)
            image->setSagittal();
        else if (orientation == 2)
            image->setCoronal();
        else
            image->setAxial();
        image->setSliceIndex(kSide / 2);
        const cocos2d::Mat4 m = image->getSliceMatrix();
        const Vec3 normal(m.m[8], m.m[9], m.m[10]);
        const Vec3 down(m.m[4], m.m[5], m.m[6]);
        centre = image->getSliceCenter();
        setCameraPosition(centre - normal * 2000);
        setCameraLookAt(centre, -down);
        zoomBy(std::min(getContentSize().width, getContentSize().height) / (kSide * kSpacing));

        auto* overlay = dynamic_cast<isActorOverlay*>(actorManager->getOverlay());
        overlay->addTopLeftText("")->setContent("", "", "", NOTIFY_OVERLAY_MOUSE_POS, false);
        overlay->addBottomLeftText("")->setContent("", "", "", NOTIFY_OVERLAY_SLICE_INDEX, false);
        overlay->addBottomLeftRow();
        overlay->addBottomLeftText("")->setContent("", "W:", "", NOTIFY_OVERLAY_WINDOW_LEVEL, false);
        overlay->addTopRightText("Bench^Patient");
        image->postOverlayTexts();

        crossLine = dynamic_cast<isActorCrossLine*>(actorManager->getCrossLine());
        crossLine->setColourIndex(orientation);
        crossLine->setLineVisible(true);
    }

    // The shown slice's plane.
    bool windowToPlane(const Vec2& point, Vec3& world) override
    {
        Vec3 origin, direction;
        windowToRay(point, origin, direction);
        const cocos2d::Mat4 m = image->getSliceMatrix();
        const Vec3 normal(m.m[8], m.m[9], m.m[10]);
        const float d = direction.dot(normal);
        if (std::fabs(d) < 1e-6f)
            return false;
        world = origin + direction * ((centre - origin).dot(normal) / d);
        return true;
    }

    // The probed point goes to every view as this view's plane through it,
    // with the lines wanted again.
    void onCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender) override
    {
        if (id != NOTIFY_SYNC_POSITION || !data) {
            isRenderWindow::onCommand(id, data, sender);
            return;
        }
        const cocos2d::Mat4 m = image->getSliceMatrix();
        std::string text;
        const char* keys[3][3] = {{"nx1", "nx2", "nx3"}, {"ny1", "ny2", "ny3"}, {"nz1", "nz2", "nz3"}};
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                NSUI::UIJson::setJsonValue(text, keys[c][r], NSUI::formatString("%.6f", m.m[4 * c + r]));
        for (const char* key : {"x", "y", "z"})
            NSUI::UIJson::setJsonValue(text, key, NSUI::UIJson::getJsonValue(data->text, key));
        auto* centreOf = NSUI::NSNotificationCenter::getInstance();
        for (HoverWindow* peer : *peers) {
            peer->crossLine->setLineVisible(true);
            centreOf->postString(this, NOTIFY_CROSSLINE_MOUSE_POS, text, peer, true);
        }
    }

    isActorImage* image = nullptr;
    isActorCrossLine* crossLine = nullptr;
    Vec3 centre;
    const std::vector<HoverWindow*>* peers = nullptr;
};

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
    auto* view = GLViewImpl::createWithMode("hover bench", Rect(0, 0, float(width), float(height)),
                                            RenderMode::Offscreen);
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
    std::vector<HoverWindow*> windows;
    const float w = float(width) / 2, h = float(height) / 2;
    const int orientations[4] = {0, 1, 2, 0};
    for (int i = 0; i < 4; ++i) {
        HoverWindow* win = HoverWindow::create();
        win->setPosition(Vec2(float(i % 2) * w, float(1 - i / 2) * h));
        win->setContentSize(Size(w - 2, h - 2));
        scene->addChild(win);
        win->peers = &windows;
        windows.push_back(win);
        win->show(volume, orientations[i]);
    }
    // The hovered view: the top-left one.
    HoverWindow* hovered = windows[0];
    isInteractorImage* interactor = isInteractorImage::create();
    interactor->setWindow(hovered);
    interactor->setMode(0);
    hovered->setInteractor(interactor);

    int mousePos = 0, sync = 0, plane = 0;
    centre->setDeliveryTap([&](const NSUI::NSNotificationTapRecord& r) {
        mousePos += r.id == NOTIFY_OVERLAY_MOUSE_POS;
        sync += r.id == NOTIFY_SYNC_POSITION;
        plane += r.id == NOTIFY_CROSSLINE_MOUSE_POS;
    });
    for (int i = 0; i < 5; ++i) {
        centre->dispatchNotifications(0);
        d->stepFrames(1);
    }

    // A finger on the hovered view's middle, then one move per frame along
    // a circle inside it.
    const Vec2 middle = hovered->getPosition() + Vec2(w / 2, h / 2);
    auto at = [&](int k) {
        const float a = float(k) * 0.05f;
        return middle + Vec2(std::cos(a), std::sin(a)) * (0.3f * std::min(w, h));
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

    mousePos = sync = plane = 0;
    int rebuilds = 0;
    // The bytes of a view's line vertices: a rebuild through a new point
    // changes them.
    auto linesOf = [](HoverWindow* win) {
        const auto& v = win->crossLine->getLineNode()->getVertices();
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
    };
    std::vector<std::string> lines;
    for (HoverWindow* win : windows)
        lines.push_back(linesOf(win));
    std::vector<double> moveCpu, drawCpu, frameWall;
    for (int k = 0; k < moves; ++k) {
        const Vec2 p = at(21 + k);
        const auto wall0 = Clock::now();
        const double c0 = threadCpuMs();
        view->injectTouch(GLView::TouchPhase::MOVED, 1, p.x, float(height) - p.y);
        centre->dispatchNotifications(0);
        const double c1 = threadCpuMs();
        for (size_t i = 0; i < windows.size(); ++i) {
            const std::string now = linesOf(windows[i]);
            rebuilds += now != lines[i];
            lines[i] = now;
        }
        d->stepFrames(1);
        glFinish();
        const double c2 = threadCpuMs();
        moveCpu.push_back(c1 - c0);
        drawCpu.push_back(c2 - c1);
        frameWall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall0).count());
    }
    const double perMove = 1.0 / moves;
    const double mousePosPerMove = mousePos * perMove, syncPerMove = sync * perMove, planePerMove = plane * perMove;

    // The same frames without a move (the lines fade after half a second).
    std::vector<double> idleCpu;
    for (int k = 0; k < moves; ++k) {
        const double c0 = threadCpuMs();
        centre->dispatchNotifications(0);
        d->stepFrames(1);
        glFinish();
        idleCpu.push_back(threadCpuMs() - c0);
    }

    const double move = median(moveCpu);
    std::printf("move_cpu_ms %.6f\ndraw_cpu_ms %.6f\nframe_wall_ms %.6f\nidle_cpu_ms %.6f\nmove_share %.6f\n"
                "mouse_pos_per_move %.3f\nsync_per_move %.3f\nplane_per_move %.3f\nlines_per_move %.3f\n",
                move, median(drawCpu), median(frameWall), median(idleCpu), move / kFrameMs, mousePosPerMove,
                syncPerMove, planePerMove, rebuilds * perMove);

    view->injectTouch(GLView::TouchPhase::ENDED, 1, start.x, float(height) - start.y);
    centre->setDeliveryTap({});
    for (HoverWindow* win : windows)
        win->removeFromParent();
    volume->release();
    d->purgeDirector();
    return 0;
}

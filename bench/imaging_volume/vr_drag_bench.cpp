// A trackball drag in a 512 x 512 volume cell: the volume viewer, its
// actor, the bridge node and the renderer, in an offscreen GL window with
// real frame timing (no fixed frame time), the engine paced at 60 frames
// per second.
//
//   vr_drag_bench PHANTOM.raw opaque|semi LOD [moves (100)]
//
// PHANTOM.raw is voxelry_bench's 512 x 512 x 400 int16 phantom. The cell
// shows it from the front (the viewer's initial view) with the bone preset
// (opaque) or the soft-tissue preset (semi-transparent). The interaction
// level of detail is LOD (NOTIFY_VR_LOD). The drag: the mouse-down event
// (9114), one trackball move of 2 points (about 1.5 degrees about the
// view-up) per engine frame, then the end of the drag (9115).
//
// Prints "name value" lines:
//   drag_s                 the drag's wall time (first move to the last frame)
//   drag_pictures          pictures delivered to the engine during the drag
//   drag_pictures_per_s    drag_pictures / drag_s
//   drag_renderer_ms       the renderer's time per drag picture (median of
//                          GetLastFrameInfo after each delivery)
//   drag_internal_px       the width the drag pictures were cast at (median)
//   final_s                from posting 9115 to the delivery of the picture
//                          of the final-quality state
//   final_renderer_ms      the renderer's time for that picture
//   engine_p95_ms          95th percentile of the engine's frame time (the
//                          work of a frame, without the pacing sleep) from
//                          the first move to the final picture
//   engine_max_ms          the slowest such frame
//   cancel_s               a second drag begun right after the end of the
//                          first: from its first move to its first picture
//                          (the final picture it cancels is not waited for)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isActorVR.h"
#include "imaging/volume/isVRRenderer.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "voxelry/controller.h"
#include "vr_bench_phantom.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCell = 512;
constexpr double kFrame = 1.0 / 60;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The engine paced at 60 frames per second; records each frame's work.
class Engine {
public:
    void frame()
    {
        const Clock::time_point start = Clock::now();
        cocos2d::Director::getInstance()->stepFrames(1);
        const Clock::time_point end = Clock::now();
        if (recording)
            frameMs.push_back(seconds(start, end) * 1000.0);
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrame));
        if (next > end)
            std::this_thread::sleep_until(next);
        else
            next = end;
    }
    // Frames until the condition holds; false after the limit.
    bool until(const std::function<bool()>& condition, double limit = 120)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>(limit));
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            frame();
        }
        return true;
    }

    Clock::time_point next = Clock::now();
    bool recording = false;
    std::vector<double> frameMs;
};

DUZEVORAROVUZUZ::VRFrameInfo lastFrame(MedicalViewNode* bridge)
{
    DUZEVORAROVUZUZ::VRFrameInfo info;
    DUZEVORAROVUZUZ::CImageViewerController::getInstance()->GetLastFrameInfo(bridge->getViewId(), &info);
    return info;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PHANTOM.raw opaque|semi LOD [moves]\n", argv[0]);
        return 2;
    }
    const bool opaque = std::string(argv[2]) == "opaque";
    const float lod = std::strtof(argv[3], nullptr);
    const int moves = argc > 4 ? std::atoi(argv[4]) : 100;

    using namespace cocos2d;
    Director* director = Director::getInstance();
    auto* view = GLViewImpl::createWithMode("vr drag", Rect(0, 0, kCell, kCell), RenderMode::Offscreen);
    if (view == nullptr) {
        std::fprintf(stderr, "no offscreen GL view (is there an X display?)\n");
        return 1;
    }
    director->setOpenGLView(view);
    view->setDesignResolutionSize(kCell, kCell, ResolutionPolicy::FIXED_HEIGHT);
    FileUtils::getInstance()->addSearchPath(std::string(ORVEXA_SOURCE_DIR) + "/resources/");
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    Scene* scene = Scene::create();
    director->runWithScene(scene);
    Engine engine;
    for (int i = 0; i < 40; ++i)  // past the centre's first dispatch
        engine.frame();

    isImageData* image = isImageData::create();
    if (!vrbench::loadPhantom(argv[1], image)) {
        std::fprintf(stderr, "cannot read the phantom %s\n", argv[1]);
        return 1;
    }
    isViewerVR* viewer = isViewerVR::create();
    viewer->retain();
    viewer->setContentSize(Size(kCell, kCell));
    scene->addChild(viewer);
    viewer->setTrackballInteractor();
    viewer->setImageData(image);
    MedicalViewNode* bridge = viewer->getActor()->getVRView()->getBridge();
    isVRPresetData preset = vrbench::preset(opaque ? 0 : 1);
    auto* chosen = NSUI::NSNotificationData::create();
    chosen->setBuffer(&preset);
    viewer->onCommand(NOTIFY_VR_PRESET_SELECTED, chosen, nullptr);
    centre->postFloat(nullptr, NOTIFY_VR_LOD, lod, nullptr, true);

    // The newest state shown: every command applied, then its picture.
    auto shown = [&] {
        return bridge->pendingCommandCount() == 0 && bridge->pendingJobCount() == 0 &&
               bridge->getDeliveredGeneration() >= getVRRenderer()->GetRenderGeneration(bridge->getViewId());
    };
    if (!engine.until(shown)) {
        std::fprintf(stderr, "the first picture never came\n");
        return 1;
    }
    auto* trackball = dynamic_cast<isInteractorTrackVR*>(viewer->getInteractor());

    auto drag = [&](int count, std::vector<double>& rendererMs, std::vector<double>& widths, int& pictures) {
        centre->postNotificationTo(viewer, NOTIFY_VR_ACTOR_EVENT_9114, nullptr, viewer, true);
        engine.frame();  // delivers 9114
        uint32_t seen = bridge->getDeliveredGeneration();
        for (int m = 0; m < count; ++m) {
            trackball->onDrag(Vec2(2, 0), 0);
            engine.frame();
            const uint32_t now = bridge->getDeliveredGeneration();
            if (now != seen) {
                seen = now;
                ++pictures;
                const DUZEVORAROVUZUZ::VRFrameInfo info = lastFrame(bridge);
                rendererMs.push_back(info.milliseconds);
                widths.push_back(info.internalWidth);
            }
        }
    };

    std::vector<double> rendererMs, widths;
    int pictures = 0;
    engine.recording = true;
    const Clock::time_point dragStart = Clock::now();
    drag(moves, rendererMs, widths, pictures);
    const Clock::time_point dragEnd = Clock::now();
    centre->postNotificationTo(viewer, NOTIFY_VR_ACTOR_EVENT_9115, nullptr, viewer, true);
    const Clock::time_point released = Clock::now();
    if (!engine.until(shown)) {
        std::fprintf(stderr, "the final picture never came\n");
        return 1;
    }
    const Clock::time_point finalShown = Clock::now();
    engine.recording = false;
    const DUZEVORAROVUZUZ::VRFrameInfo finalInfo = lastFrame(bridge);

    // A second drag right after the end of another: its first picture
    // comes without waiting for the other's final one.
    centre->postNotificationTo(viewer, NOTIFY_VR_ACTOR_EVENT_9115, nullptr, viewer, true);
    engine.frame();
    const Clock::time_point cancelStart = Clock::now();
    centre->postNotificationTo(viewer, NOTIFY_VR_ACTOR_EVENT_9114, nullptr, viewer, true);
    engine.frame();
    const uint32_t before = bridge->getDeliveredGeneration();
    trackball->onDrag(Vec2(2, 0), 0);
    engine.until([&] { return bridge->getDeliveredGeneration() != before; });
    const Clock::time_point cancelFirst = Clock::now();
    centre->postNotificationTo(viewer, NOTIFY_VR_ACTOR_EVENT_9115, nullptr, viewer, true);
    engine.until(shown);

    const double dragSeconds = seconds(dragStart, dragEnd);
    std::printf("drag_s %.6f\n", dragSeconds);
    std::printf("drag_pictures %d\n", pictures);
    std::printf("drag_pictures_per_s %.6f\n", pictures / dragSeconds);
    std::printf("drag_renderer_ms %.6f\n", median(rendererMs));
    std::printf("drag_internal_px %.0f\n", median(widths));
    std::printf("final_s %.6f\n", seconds(released, finalShown));
    std::printf("final_renderer_ms %.6f\n", finalInfo.milliseconds);
    std::printf("engine_p95_ms %.6f\n", percentile(engine.frameMs, 0.95));
    std::printf("engine_max_ms %.6f\n", percentile(engine.frameMs, 1.0));
    std::printf("cancel_s %.6f\n", seconds(cancelStart, cancelFirst));
    std::fflush(stdout);

    viewer->removeFromParent();
    viewer->release();
    image->release();
    director->purgeDirector();
    return 0;
}

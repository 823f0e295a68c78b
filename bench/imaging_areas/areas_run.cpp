// Viewer areas with a GL context (the engine's offscreen mode, under
// xvfb-run), run_bench.py's program: one display-mode manager filling a
// WIDTH x HEIGHT frame, every timed frame drawn and finished (glFinish),
// its wall time measured. One scenario per process, so that the process's
// peak resident memory belongs to that scenario alone:
//   mpr         "mpr" of a 512 x 512 x 400 int16 volume, 200 slice steps on
//               the focused cell whose plane lies across the slices (512 x
//               512, the plane the peer steps); a step is the command, the
//               linked cells following it and one frame;
//   mpr3d       "mpr3d" of that volume: for SECONDS seconds, each frame one
//               trackball move of the volume cell and one slice step of that
//               same cell, the engine paced at 60 frames per second as the
//               program runs it; the volume pictures arrive from the
//               renderer's thread;
//   compare2d   "compare2d" of nine 512 x 512 x 200 series, 200 steps of
//               the focused cell that the eight others follow;
//   fusion      "petctfusion" of a CT and a PET series of 512 x 512 x 1000
//               with the volume cell rendering: frames with a slice step
//               each for SECONDS seconds, paced as mpr3d;
//   modeswitch  one 512 x 512 x 400 volume switched between the modes of
//               one series (mpr, mpr3d, mpr2, browser2d, volume, 2dslice,
//               2dview) four times round; a switch is setDisplayMode and the
//               first frame of the new layout (the data is loaded before).
// Prints "name value" lines: SCENARIO_p50_ms, SCENARIO_p95_ms (frame wall
// time, or the work of a paced frame), SCENARIO_max_ms, and for mpr3d and
// fusion SCENARIO_pictures_per_s (volume pictures delivered per second),
// for mpr and mpr3d the stepped cell's view type and plane size
// (SCENARIO_stepped_type, SCENARIO_plane_w, SCENARIO_plane_h);
// SCENARIO_ok is 1 when the linked cells ended on one cursor (mpr,
// compare2d), every cell was laid out (fusion, modeswitch) or pictures
// came (mpr3d); rss_mb is the resident memory at the end.
// usage: imaging_areas_run WIDTH HEIGHT SCENARIO SECONDS
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../imaging_image_actor/bench_volume.h"
#include "../imaging_volume/vr_bench_phantom.h"
#include "cocos2d.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isActorVR.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFrame = 1.0 / 60;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void report(const std::string& name, const std::vector<double>& frames)
{
    std::printf("%s_p50_ms %.6f\n%s_p95_ms %.6f\n%s_max_ms %.6f\n", name.c_str(), percentile(frames, 0.5),
                name.c_str(), percentile(frames, 0.95), name.c_str(), percentile(frames, 1.0));
}

// One frame after the action: drawn, finished by GL, timed.
void timedFrame(std::vector<double>& out, const std::function<void()>& action)
{
    const auto a = Clock::now();
    action();
    cocos2d::Director::getInstance()->stepFrames(1);
    glFinish();
    out.push_back(ms(a, Clock::now()));
}

// Frames paced at 60 per second: the work of each is timed, the rest of
// its slot is slept (the renderer's thread gets the cores meanwhile).
class Pacer {
public:
    double frame(const std::function<void()>& action)
    {
        const auto a = Clock::now();
        action();
        cocos2d::Director::getInstance()->stepFrames(1);
        glFinish();
        const auto b = Clock::now();
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrame));
        if (next > b)
            std::this_thread::sleep_until(next);
        else
            next = b;
        return ms(a, b);
    }
    Clock::time_point next = Clock::now();
};

double residentMb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof(line), f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024.0;
}

KeyViewProperty* cellOfType(isViewerMulti* multi, uint32_t type)
{
    for (KeyViewProperty* c : multi->allCells())
        if (c->getViewType() == type)
            return c;
    return nullptr;
}

cocos2d::Vec3 cursorOf(KeyViewProperty* cell)
{
    float p[3] = {0, 0, 0};
    if (isViewerBrowser* b = cell->browser())
        b->getCursorPosition(p);
    return cocos2d::Vec3(p[0], p[1], p[2]);
}

// Every linked 2-D cell on the focused cell's cursor.
bool oneCursor(isViewerMulti* multi)
{
    KeyViewProperty* focused = multi->getFocusedCell();
    if (!focused || !focused->browser())
        return false;
    const cocos2d::Vec3 p = cursorOf(focused);
    for (KeyViewProperty* c : multi->allCells())
        if (c->browser() && c->isLinked() && cursorOf(c).distance(p) > 1e-3f)
            return false;
    return true;
}

// The view type and the shown plane's size of the focused cell, the one the
// steps go to: SCENARIO_stepped_type, SCENARIO_plane_w, SCENARIO_plane_h.
void reportStepped(const std::string& name, isViewerMulti* multi)
{
    KeyViewProperty* cell = multi->getFocusedCell();
    isViewerImage* tile = cell && cell->browser() ? cell->browser()->getFocusedTile() : nullptr;
    isActorImage* actor = tile ? tile->getImageActor() : nullptr;
    isSliceInfo* plane = actor ? actor->getSliceInfo() : nullptr;
    std::printf("%s_stepped_type %u\n%s_plane_w %d\n%s_plane_h %d\n", name.c_str(), cell ? cell->getViewType() : 0u,
                name.c_str(), plane ? int(plane->width) : 0, name.c_str(), plane ? int(plane->height) : 0);
}

// The 2-D cell whose plane lies across the volume's slices (its image
// actor in orientation 0): the 512 x 512 plane that the peer steps too.
// Which view type shows it depends on the volume's orientation (for this
// one, identity-oriented, the cell of view type 3).
KeyViewProperty* acrossSlicesCell(isViewerMulti* multi)
{
    for (KeyViewProperty* c : multi->allCells()) {
        isViewerImage* tile = c->browser() ? c->browser()->getFocusedTile() : nullptr;
        isActorImage* actor = tile ? tile->getImageActor() : nullptr;
        if (actor && actor->isPlaneMode() && actor->getOrientation() == 0)
            return c;
    }
    return nullptr;
}

void focus(isViewerMulti* multi, KeyViewProperty* cell)
{
    if (cell)
        multi->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, dynamic_cast<cocos2d::Ref*>(cell->getViewer()));
}

// The bone preset to the volume cell; returns its bridge node.
MedicalViewNode* presetVolume(isViewerMulti* multi, KeyViewProperty* volume)
{
    isViewerVR* viewer = volume ? volume->volumeViewer() : nullptr;
    if (!viewer || !viewer->getActor())
        return nullptr;
    isVRPresetData preset = vrbench::preset(0);
    auto* data = NSUI::NSNotificationData::create();
    data->setBuffer(&preset);
    viewer->onCommand(NOTIFY_VR_PRESET_SELECTED, data, nullptr);
    data->setBuffer(nullptr);
    return viewer->getActor()->getVRView() ? viewer->getActor()->getVRView()->getBridge() : nullptr;
}

// The bone preset to the volume cell and the stepped cell focused; frames
// until the volume's first picture (bounded) so that no timing includes
// it. Returns the volume cell's bridge node (null without one).
MedicalViewNode* startVolume(isViewerMulti* multi, KeyViewProperty* volume, KeyViewProperty* stepped, Pacer& pacer)
{
    MedicalViewNode* bridge = presetVolume(multi, volume);
    focus(multi, stepped);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (bridge && bridge->getDeliveredGeneration() == 0 && Clock::now() < deadline)
        pacer.frame([] {});
    return bridge;
}

// Slice steps that go back and forth over the volume: down for `run`
// steps, then up, and so on.
unsigned stepCommand(int i, int run)
{
    return (i / run) % 2 ? NOTIFY_SLICE_NEXT : NOTIFY_SLICE_PREVIOUS;
}

isImageData* modality(isImageData* data, int value)
{
    for (isSliceInfo* s : data->slices)
        s->modality = value;
    return data;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: imaging_areas_run WIDTH HEIGHT SCENARIO SECONDS\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const std::string scenario = argv[3];
    const double seconds = std::atof(argv[4]);
    using namespace cocos2d;
    Device::setDPIOverride(96);
    Director* d = Director::getInstance();
    auto* view =
        GLViewImpl::createWithMode("areas bench", Rect(0, 0, float(width), float(height)), RenderMode::Offscreen);
    if (!view) {
        std::fprintf(stderr, "no offscreen GL view (is there an X display?)\n");
        return 1;
    }
    d->setOpenGLView(view);
    view->setDesignResolutionSize(float(width), float(height), ResolutionPolicy::FIXED_HEIGHT);
    viewing::addResourcePaths();
    NSUI::NSNotificationCenter::getInstance();
    Scene* scene = Scene::create();
    d->runWithScene(scene);
    d->stepFrames(40);

    const Rect area(0, 0, float(width), float(height));
    appManager* manager = appManager::create();
    manager->retain();
    scene->addChild(manager->getViewerMulti());
    isViewerMulti* multi = manager->getViewerMulti();
    std::vector<isImageData*> data;
    std::vector<double> frames;
    bool ok = false;
    double picturesPerSecond = -1;

    if (scenario == "mpr") {
        data.push_back(benchvolume::make());
        manager->setImage(data[0], area, appManager::kMpr);
        focus(multi, acrossSlicesCell(multi));
        d->stepFrames(5);
        for (int i = 0; i < 10; ++i)
            multi->sendCommand(NOTIFY_SLICE_NEXT, nullptr);
        d->stepFrames(2);
        for (int i = 0; i < 200; ++i)
            timedFrame(frames, [&] { multi->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr); });
        ok = multi->allCells().size() == 3 && oneCursor(multi);
        reportStepped(scenario, multi);
    } else if (scenario == "mpr3d") {
        data.push_back(benchvolume::make());
        manager->setImage(data[0], area, appManager::kMpr3D);
        KeyViewProperty* volume = cellOfType(multi, isViewer::kVolume);
        Pacer pacer;
        MedicalViewNode* bridge = startVolume(multi, volume, acrossSlicesCell(multi), pacer);
        auto* trackball = volume && volume->volumeViewer()
                              ? dynamic_cast<isInteractorTrackVR*>(volume->volumeViewer()->getInteractor())
                              : nullptr;
        if (!bridge || !trackball) {
            std::fprintf(stderr, "the volume cell has no renderer or no trackball\n");
            return 1;
        }
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        centre->postNotificationTo(volume->volumeViewer(), NOTIFY_VR_ACTOR_EVENT_9114, nullptr,
                                   volume->volumeViewer(), true);
        pacer.frame([] {});
        const uint32_t first = bridge->getDeliveredGeneration();
        uint32_t seen = first;
        int pictures = 0;
        const auto start = Clock::now();
        for (int i = 0; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++i) {
            frames.push_back(pacer.frame([&] {
                trackball->onDrag(Vec2(2, 0), 0);
                multi->sendCommand(stepCommand(i, 150), nullptr);
            }));
            if (bridge->getDeliveredGeneration() != seen) {
                seen = bridge->getDeliveredGeneration();
                ++pictures;
            }
        }
        picturesPerSecond = pictures / std::chrono::duration<double>(Clock::now() - start).count();
        centre->postNotificationTo(volume->volumeViewer(), NOTIFY_VR_ACTOR_EVENT_9115, nullptr,
                                   volume->volumeViewer(), true);
        pacer.frame([] {});
        ok = pictures > 0 && oneCursor(multi);
        reportStepped(scenario, multi);
    } else if (scenario == "compare2d") {
        for (int k = 0; k < 9; ++k)
            data.push_back(benchvolume::make(200));
        manager->setCompareImages(data, area);
        focus(multi, multi->allCells().empty() ? nullptr : multi->allCells()[0]);
        d->stepFrames(5);
        for (int i = 0; i < 200; ++i)
            timedFrame(frames, [&] { multi->sendCommand(stepCommand(i, 100), nullptr); });
        int linked = 0;
        for (KeyViewProperty* c : multi->allCells())
            linked += c->isLinked() ? 1 : 0;
        ok = linked == 9 && oneCursor(multi);
    } else if (scenario == "fusion") {
        data.push_back(modality(benchvolume::make(1000), 0));
        data.push_back(modality(benchvolume::make(1000), 1));
        manager->setFusionImages(data[0], data[1], area, appManager::kFusion);
        KeyViewProperty* volume = cellOfType(multi, isViewer::kVolume);
        Pacer pacer;
        MedicalViewNode* bridge = startVolume(multi, volume, cellOfType(multi, isViewer::kAxial), pacer);
        const uint32_t first = bridge ? bridge->getDeliveredGeneration() : 0;
        const auto start = Clock::now();
        for (int i = 0; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++i)
            frames.push_back(pacer.frame([&] { multi->sendCommand(stepCommand(i, 150), nullptr); }));
        ok = multi->allCells().size() == 11 && bridge && first > 0;
    } else if (scenario == "modeswitch") {
        data.push_back(benchvolume::make());
        manager->setImage(data[0], area, appManager::kMpr);
        d->stepFrames(5);
        const int modes[] = {appManager::kMpr3D,  appManager::kMpr2,    appManager::kBrowser2D, appManager::kVolume,
                             appManager::k2DSlice, appManager::k2DView, appManager::kMpr};
        ok = true;
        for (int round = 0; round < 4; ++round)
            for (int mode : modes) {
                timedFrame(frames, [&] { manager->setDisplayMode(mode); });
                ok = ok && manager->getDisplayMode() == mode && !multi->allCells().empty();
                d->stepFrames(5);
            }
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }

    report(scenario, frames);
    if (picturesPerSecond >= 0)
        std::printf("%s_pictures_per_s %.6f\n", scenario.c_str(), picturesPerSecond);
    std::printf("%s_ok %d\n", scenario.c_str(), ok ? 1 : 0);
    std::printf("rss_mb %.3f\n", residentMb());
    std::fflush(stdout);
    manager->getViewerMulti()->removeFromParent();
    manager->release();
    d->replaceScene(Scene::create());
    d->stepFrames(3);
    for (isImageData* v : data)
        v->release();
    d->purgeDirector();
    return 0;
}

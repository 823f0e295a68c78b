// Our side of the measurement benchmark (run_bench.py), windowless. Prints
// "name value" lines:
//   setup_s      building the slice, the actors and the measurements;
//   stats_ms     median of the statistics of a polygon covering a whole
//                512 x 512 signed 16-bit slice (the image actor's answer
//                text, as a measurement actor gets it);
//   stats_total  the region's total, stats_min and stats_max its extremes
//                (to compare with the peer);
//   rebuild_ms   median of one slice change of a window's measurement
//                container (the report delivered, the measurements of the
//                new slice rebuilt), 100 measurements of mixed kinds on one
//                slice and none on the other;
//   frame_ms     median of the engine frame after such a change and the
//                delivery of the window's per-frame event, on which the new
//                actors draw their shapes and texts;
//   change_ms    median of the two together: the engine thread's work for
//                one change;
//   shown, drawn the actors after the last change, and those of them that
//                have drawn.
// usage: imaging_measure_run repeats changes
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/measure/isROIManager.h"
#include "imaging/render/isRenderWindowBase.h"
#include "nsui/messaging/NSNotificationCenter.h"

using namespace isImageSDK;
using cocos2d::Vec3;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSide = 512;
constexpr float kSpacing = 0.7f;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class BenchWindow : public isRenderWindowBase {
public:
    static BenchWindow* create()
    {
        auto* w = new BenchWindow();
        if (w->init()) {
            w->autorelease();
            return w;
        }
        delete w;
        return nullptr;
    }
};

// The number after "Name:" in an answer text.
double field(const std::string& text, const char* name)
{
    const size_t at = text.find(name);
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + std::char_traits<char>::length(name));
}

void drain(NSUI::NSNotificationCenter* centre)
{
    for (int i = 0; i < 4; ++i)
        centre->dispatchNotifications(0);
}

void report(NSUI::NSNotificationCenter* centre, isRenderWindowBase* window, int id, const char* key, int value)
{
    const std::string text = std::string("{\"") + key + "\":\"" + std::to_string(value) + "\"}";
    centre->postString(nullptr, id, text, window, true);
}

}  // namespace

int main(int argc, char** argv)
{
    const int repeats = std::max(1, argc > 1 ? std::atoi(argv[1]) : 50);
    const int changes = std::max(1, argc > 2 ? std::atoi(argv[2]) : 50);
    const auto t0 = Clock::now();
    testsupport::headlessDirectorWithView(960, 640, 1.0f / 60);
    auto* centre = NSUI::NSNotificationCenter::getInstance();

    // The slice: the same values stats_peer.py makes.
    isImageData* data = isImageData::create();
    isSliceInfo* slice = data->addSlice(kSide, kSide, 1, kSpacing, kSpacing, 1, 0, 0, cocos2d::Mat4::IDENTITY);
    auto* px = static_cast<int16_t*>(slice->pixels);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            px[size_t(y) * kSide + size_t(x)] = int16_t((73 * x + 151 * y) % 4096 - 1024);
    isActorImage* actor = isActorImage::create();
    actor->retain();
    actor->useCpuNode();
    actor->setImageData(data);

    // 64 vertices along a square a quarter pixel outside the outer pixel
    // centres, 16 on each side, in millimetres.
    ROIPolygon* polygon = ROIPolygon::create();
    polygon->retain();
    const double lo = -0.25, hi = kSide - 0.25;
    for (int side = 0; side < 4; ++side) {
        for (int k = 0; k < 16; ++k) {
            const double t = lo + (hi - lo) * k / 16.0;
            double u = 0, v = 0;
            switch (side) {
            case 0: u = t, v = lo; break;
            case 1: u = hi, v = t; break;
            case 2: u = hi - (t - lo), v = hi; break;
            default: u = lo, v = hi - (t - lo); break;
            }
            polygon->vertices.push_back(Vec3(float((u - 0.5) * kSpacing), float((v - 0.5) * kSpacing), 0));
        }
    }

    // A window with its container on slice 5; 100 measurements there.
    auto* scene = cocos2d::Scene::create();
    cocos2d::Director::getInstance()->runWithScene(scene);
    BenchWindow* window = BenchWindow::create();
    window->retain();
    scene->addChild(window);
    window->setContentSize(cocos2d::Size(600, 400));
    window->setCameraPosition(Vec3(0, 0, -500));
    window->setCameraLookAt(Vec3(0, 0, 0), Vec3(0, -1, 0));
    isActorROI* container = isActorROI::create();
    container->retain();
    container->setInput(window);
    container->setImageKey(42);
    report(centre, window, NOTIFY_IMAGE_ACTOR_9122, "orient", 1);
    report(centre, window, NOTIFY_IMAGE_ACTOR_9121, "index", 5);
    drain(centre);
    for (int i = 0; i < 100; ++i) {
        const float x = float(i % 10) * 30, y = float(i / 10) * 30;
        switch (i % 6) {
        case 0:
            container->addLine(Vec3(x, y, 0), Vec3(x + 20, y + 5, 0));
            break;
        case 1:
            container->addPoint(Vec3(x, y, 0));
            break;
        case 2:
            container->addCircle(Vec3(x, y, 0), Vec3(x + 8, y, 0));
            break;
        case 3: {
            isActorROIBase* a = container->addPolygon(Vec3(x, y, 0), Vec3(x + 15, y, 0));
            static_cast<ROIPolygon*>(a->getROIData())->vertices.push_back(Vec3(x + 10, y + 12, 0));
            break;
        }
        case 4:
            container->addLabel(Vec3(x, y, 0), Vec3(x + 10, y + 10, 0));
            break;
        default: {
            isActorROIBase* a = container->addAngle(Vec3(x, y, 0));
            a->getROIData()->setPoint(1, Vec3(x + 15, y, 0));
            a->getROIData()->setPoint(2, Vec3(x, y + 15, 0));
            break;
        }
        }
    }
    testsupport::stepFrames(2);
    std::printf("setup_s %.6f\n", ms(t0, Clock::now()) / 1000);

    std::vector<double> stats;
    std::string text;
    for (int i = 0; i < repeats; ++i) {
        const auto a = Clock::now();
        text = actor->measureText(polygon);
        stats.push_back(ms(a, Clock::now()));
    }

    std::vector<double> rebuilds, frames, changesTimed;
    size_t shown = 0, drawn = 0;
    for (int i = 0; i < 2 * changes; ++i) {
        const int slice = i % 2 == 0 ? 6 : 5;
        report(centre, window, NOTIFY_IMAGE_ACTOR_9121, "index", slice);
        const auto a = Clock::now();
        drain(centre);
        const auto b = Clock::now();
        // The window's next frame asks its actors to draw.
        testsupport::stepFrame();
        drain(centre);
        const auto c = Clock::now();
        if (slice == 5) {
            rebuilds.push_back(ms(a, b));
            frames.push_back(ms(b, c));
            changesTimed.push_back(ms(a, c));
            shown = container->getActors().size();
            drawn = size_t(std::count_if(container->getActors().begin(), container->getActors().end(),
                                         [](isActorROIBase* actor) { return !actor->isModified(); }));
        }
    }
    std::printf("stats_ms %.6f\nstats_total %.0f\nstats_min %.0f\nstats_max %.0f\n", median(stats),
                field(text, "Total:"), field(text, "Min:"), field(text, "Max:"));
    std::printf("change_ms %.6f\n", median(changesTimed));
    std::printf("rebuild_ms %.6f\nframe_ms %.6f\nshown %zu\ndrawn %zu\n", median(rebuilds), median(frames), shown,
                drawn);

    container->removeAllROIs();
    container->cleanup();
    container->release();
    window->release();
    polygon->release();
    actor->cleanup();
    actor->release();
    data->release();
    return 0;
}

// Our side of the image actor benchmark (run_bench.py), windowless: a
// 512 x 512 x 400 signed 16-bit volume in memory, shown by an image actor
// on the processor path. Prints "name value" lines:
//   setup_s     building the volume and the actor;
//   step_ms     median of one slice step (plane cut, slice filter, the
//               node's texture built through the window, posts);
//   window_ms   median of one window change with the texture rebuilt;
//   map_ms      median of the window mapping of one 512 x 512 slice alone;
//   checksum    sum of the grey levels of that mapping (window 400 / 40).
// usage: imaging_image_actor_window_run updates
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_volume.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/messaging/NSNotificationCenter.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

using benchvolume::kSide;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int updates = std::max(1, argc > 1 ? std::atoi(argv[1]) : 100);
    const auto t0 = Clock::now();
    testsupport::headlessDirectorWithView(960, 640, 1.0f / 60);
    NSUI::NSNotificationCenter::getInstance();
    isImageData* volume = benchvolume::make();
    isActorImage* actor = isActorImage::create();
    actor->retain();
    actor->useCpuNode();
    actor->setImageData(volume);
    isNodeImage* node = actor->getNode();
    node->setSliceInfo(actor->getSliceInfo());
    std::printf("setup_s %.6f\n", ms(t0, Clock::now()) / 1000);

    std::vector<double> steps;
    for (int i = 0; i < updates; ++i) {
        const auto a = Clock::now();
        actor->setSliceIndex(100 + i % 200);
        node->setSliceInfo(actor->getSliceInfo());
        steps.push_back(ms(a, Clock::now()));
        if (i % 20 == 0)
            testsupport::stepFrame();  // lets the posts and textures go
    }
    std::vector<double> windows;
    for (int i = 0; i < updates; ++i) {
        const auto a = Clock::now();
        actor->setWindowLevel(float(400 + i % 50), 40);
        node->setSliceInfo(node->getSliceInfo());
        windows.push_back(ms(a, Clock::now()));
        if (i % 20 == 0)
            testsupport::stepFrame();
    }
    actor->setSliceIndex(200);
    node->setSliceInfo(actor->getSliceInfo());
    actor->setWindowLevel(400, 40);
    std::vector<double> maps;
    uint64_t checksum = 0;
    for (int i = 0; i < updates; ++i) {
        const auto a = Clock::now();
        node->buildRgbTexture();
        maps.push_back(ms(a, Clock::now()));
        if (i % 20 == 0)
            testsupport::stepFrame();
    }
    // The grey levels of the mapped slice, through the table the node used.
    const isSliceInfo* shown = node->getSliceInfo();
    const isClut* table = node->getClut();
    const auto* values = static_cast<const int16_t*>(shown->pixels);
    for (size_t k = 0; k < size_t(kSide) * kSide; ++k)
        checksum += table->lookupTable[values[k] - table->inputMin];
    std::printf("step_ms %.6f\nwindow_ms %.6f\nmap_ms %.6f\nchecksum %llu\n", median(steps), median(windows),
                median(maps), static_cast<unsigned long long>(checksum));
    actor->cleanup();
    actor->release();
    volume->release();
    return 0;
}

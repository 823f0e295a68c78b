// Our side of the image actor benchmark (run_bench.py), windowless: a
// 512 x 512 x 400 signed 16-bit volume in memory, shown by an image actor
// on the processor path. Prints "name value" lines:
//   setup_s        building the volume and the actor;
//   step_ms        median of one slice step (plane cut, slice filter, the
//                  node's texture built through the window, posts);
//   window_ms      median of one window change with the texture rebuilt;
//   map_ms         median of the window mapping of one 512 x 512 slice as a
//                  window drag does it: a new window (401 + i % 50 / 40) and
//                  the node's refresh into the texture it already shows
//                  (the table lookup rebuilt, every texel mapped);
//   map_fixed_ms   the same refresh with the window unchanged (the mapping
//                  alone, the lookup kept);
//   textures_made  textures the node made during the mappings (0 when every
//                  refresh filled the shown texture in place);
//   checksum       sum of the red bytes of the texture's texels after the
//                  last refresh at window 400 / 40.
// usage: imaging_image_actor_window_run updates [TEXELS_FILE]
// TEXELS_FILE receives those texels (RGB rows, row 0 first) for a
// texel-by-texel comparison with the peer's output.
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
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/messaging/NSNotificationCenter.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

using benchvolume::kSide;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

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
        if (i % 20 == 0) testsupport::stepFrame();  // lets the posts and textures go
    }
    std::vector<double> windows;
    for (int i = 0; i < updates; ++i) {
        const auto a = Clock::now();
        actor->setWindowLevel(float(400 + i % 50), 40);
        node->setSliceInfo(node->getSliceInfo());
        windows.push_back(ms(a, Clock::now()));
        if (i % 20 == 0) testsupport::stepFrame();
    }
    actor->setSliceIndex(200);
    node->setSliceInfo(actor->getSliceInfo());
    actor->setWindowLevel(400, 40);
    node->refreshFrame();
    int texturesMade = 0;
    cocos2d::Texture2D* shown = node->getTexture();
    // A window drag: each update a new window, the mapping into the shown
    // texture.
    std::vector<double> maps;
    for (int i = 0; i < updates; ++i) {
        const auto a = Clock::now();
        actor->setWindowLevel(float(401 + i % 50), 40);
        node->refreshFrame();
        maps.push_back(ms(a, Clock::now()));
        if (i % 20 == 0) testsupport::stepFrame();
        if (node->getTexture() != shown) {
            ++texturesMade;
            shown = node->getTexture();
        }
    }
    // The mapping alone: the window and its lookup unchanged.
    actor->setWindowLevel(400, 40);
    node->refreshFrame();
    std::vector<double> fixedMaps;
    for (int i = 0; i < updates; ++i) {
        const auto a = Clock::now();
        node->refreshFrame();
        fixedMaps.push_back(ms(a, Clock::now()));
        if (i % 20 == 0) testsupport::stepFrame();
        if (node->getTexture() != shown) {
            ++texturesMade;
            shown = node->getTexture();
        }
    }
    // What was drawn: the texels the node handed to its texture (without a
    // GL context the texture keeps them in memory).
    if (!shown) {
        std::fprintf(stderr, "the node shows no texture\n");
        return 1;
    }
    const std::vector<unsigned char>& texels = shown->getCpuPixels();
    const size_t texelCount = size_t(kSide) * kSide;
    uint64_t checksum = 0;
    if (shown->getPixelsWide() != kSide || shown->getPixelsHigh() != kSide ||
        shown->getPixelFormat() != cocos2d::Texture2D::PixelFormat::RGB888 || texels.size() != texelCount * 3) {
        std::fprintf(stderr, "the shown texture is not the 512 x 512 RGB slice\n");
        return 1;
    }
    for (size_t k = 0; k < texelCount; ++k) checksum += texels[k * 3];
    if (argc > 2) {
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(texels.data(), 1, texels.size(), f) != texels.size()) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        std::fclose(f);
    }
    std::printf("step_ms %.6f\nwindow_ms %.6f\nmap_ms %.6f\nmap_fixed_ms %.6f\ntextures_made %d\nchecksum %llu\n",
                median(steps), median(windows), median(maps), median(fixedMaps), texturesMade,
                static_cast<unsigned long long>(checksum));
    actor->cleanup();
    actor->release();
    volume->release();
    return 0;
}

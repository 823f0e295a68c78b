// The processor path of the image node after a window change: the byte
// lookup rebuilt for the new window (65,536 entries), 262,144 lookups of a
// 512 x 512 int16 slice into RGB and the texture upload, under a real GL
// context (offscreen view; run under xvfb-run).
//
// usage: imaging_actors_texture_run UPDATES [cpu]
// With "cpu" the view has no GL: the texture keeps its bytes in memory, so
// the figure is the lookup and the mapping without the upload.
// Prints "name value" lines: setup_s, update_ms (median), update_min_ms,
// checksum (sum of the last picture's grey levels, the same as the peers'
// for the same last window).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isSliceInfo.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    const int updates = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const bool cpu = argc > 2 && std::string(argv[2]) == "cpu";
    const auto t0 = Clock::now();
    using namespace cocos2d;
    Director* director = Director::getInstance();
    auto* view = GLViewImpl::createWithMode("texture bench", Rect(0, 0, 64, 64),
                                            cpu ? RenderMode::None : RenderMode::Offscreen);
    if (!view) {
        std::fprintf(stderr, "no offscreen GL view (is there an X display?)\n");
        return 1;
    }
    director->setOpenGLView(view);

    constexpr int W = 512, H = 512;
    auto* slice = new isSliceInfo();
    slice->width = W;
    slice->height = H;
    slice->pixelType = 1;
    slice->pixelBytes = size_t(W) * H * 2;
    slice->pixels = std::malloc(slice->pixelBytes);
    auto* px = static_cast<int16_t*>(slice->pixels);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            px[r * W + c] = int16_t(4 * c - 2 * r - 500);
    auto* node = isNodeImage::create();
    node->retain();
    auto* clut = isClut::create();
    node->setClut(clut);
    std::printf("setup_s %.6f\n", std::chrono::duration<double>(Clock::now() - t0).count());

    std::vector<double> ms;
    for (int i = 0; i < updates; ++i) {
        // A window drag: the width moves by one each update.
        const float width = 400 + (i % 100);
        const auto start = Clock::now();
        clut->setWindow(width, 40);
        node->setSliceInfo(slice);  // lookup rebuild, mapping, upload
        if (!cpu)
            glFinish();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // The last picture's grey levels (the byte lookup the texture was made
    // through, grey table), summed as the peers sum theirs.
    uint64_t sum = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i)
        sum += clut->lookupTable[int64_t(px[i]) - clut->inputMin];
    std::sort(ms.begin(), ms.end());
    std::printf("update_ms %.6f\n", ms[ms.size() / 2]);
    std::printf("update_min_ms %.6f\n", ms.front());
    std::printf("checksum %llu\n", static_cast<unsigned long long>(sum));
    node->release();
    isSliceInfo::freeWithPixels(slice);
    director->purgeDirector();
    return 0;
}

// One side of the orthogonal-plane comparison (run_bench.py): a 512^3
// signed 16-bit volume whose voxel (x, y, z) is
// (73 x + 151 y + 283 z) mod 4096 - 1024, and an isImagePlane scrolled
// through the planes of one orientation, one plane index per update, as the
// image actor does. Prints "name value" lines: setup_s, plane_ms (median
// update), plane_min_ms and checksum (sum of plane 200's values, which the
// peer prints too, so both sides are seen to cut the same plane).
//
// usage: imaging_filters_plane_run orientation(0|1|2) updates
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/filters/isImagePlane.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int N = 512;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int64_t checksum(isImageData* out)
{
    const isSliceInfo* s = out->slices.front();
    const auto* p = static_cast<const int16_t*>(s->pixels);
    int64_t sum = 0;
    for (int64_t i = 0; i < int64_t(s->width) * s->height; ++i) sum += p[i];
    return sum;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s orientation updates\n", argv[0]);
        return 2;
    }
    const int orientation = std::atoi(argv[1]);
    const int updates = std::max(1, std::atoi(argv[2]));

    const auto t0 = Clock::now();
    isImageData* volume = isImageData::create();
    const int32_t dims[3] = {N, N, N};
    const float spacing[3] = {1, 1, 1};
    volume->initVolume(dims, spacing, 1, 0, 0, cocos2d::Mat4::IDENTITY);
    auto* v = static_cast<int16_t*>(volume->voxels);
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                *v++ = int16_t((73 * x + 151 * y + 283 * z) % 4096 - 1024);
    isImagePlane* plane = isImagePlane::create();
    plane->setInputImage(volume);
    plane->orientation = orientation;
    isImageData* out = plane->getOutputImage();
    std::printf("setup_s %.6f\n", since(t0));

    // Plane 200 for the checksum, then the scroll.
    plane->sliceIndex = 200;
    plane->modified = plane->informationModified = true;
    out->update();
    std::printf("checksum %lld\n", static_cast<long long>(checksum(out)));

    std::vector<double> times;
    times.reserve(size_t(updates));
    for (int u = 0; u < updates; ++u) {
        // Neighbouring planes, as a scroll moves: 100, 101, ... 399, 100, ...
        plane->sliceIndex = 100 + u % 300;
        plane->modified = plane->informationModified = true;
        const auto t = Clock::now();
        out->update();
        times.push_back(since(t) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    std::printf("plane_ms %.6f\n", times[times.size() / 2]);
    std::printf("plane_min_ms %.6f\n", times.front());
    plane->release();
    volume->release();
    return 0;
}

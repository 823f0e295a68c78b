// One side of the plane comparison (run_bench.py): a 512^3 signed 16-bit
// volume whose voxel (x, y, z) is (73 x + 151 y + 283 z) mod 4096 - 1024,
// and a plane moved one step per update, as the image actor moves it:
//   axial, sagittal, coronal: an isImagePlane scrolled through the planes
//     of one orientation, one plane index per update;
//   oblique0, oblique30x30, oblique45: an isImageReslice2D through the
//     volume's centre, turned by (x, y, z) degrees (0/0/0, 30/30/0, 0/0/45),
//     moved along its normal by -20 .. 20 mm, one millimetre per update
//     (trilinear samples of the whole plane each time).
// Prints "name value" lines: setup_s, plane_ms (median update),
// plane_min_ms, threads (the cores the process may run on, which is what
// the filters split their jobs over), width, height and checksum (sum of
// the values of plane 200, or of the oblique plane through the centre at
// the samples at least one voxel inside the volume, which the peer prints
// too, so both sides are seen to cut the same plane).
//
// usage: imaging_filters_plane_run KIND updates
//        imaging_filters_plane_run grid KIND
// The second form prints the oblique plane's sampling grid as the filter
// lays it out ("width height spacing_x spacing_y" and the 16 elements of
// the plane's matrix in voxel millimetres, column by column), for the peer.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"

using namespace isImageSDK;
using cocos2d::Mat4;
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

// The sum of an oblique plane's values at the samples at least one voxel
// inside the volume (the peer treats the border's last half voxel in its
// own way), the samples placed as the grid lays them out, in double.
int64_t insideChecksum(isImageData* out, const isImageReslice2D* reslice)
{
    const isSliceInfo* s = out->slices.front();
    const auto* p = static_cast<const int16_t*>(s->pixels);
    const float* m = reslice->resliceMatrix.m;
    int64_t sum = 0;
    for (int j = 0; j < s->height; ++j) {
        for (int i = 0; i < s->width; ++i) {
            bool inside = true;
            for (int r = 0; r < 3; ++r) {
                const double c = double(m[12 + r]) + double(i) * reslice->outputSpacingX * m[r] +
                                 double(j) * reslice->outputSpacingY * m[4 + r];
                inside = inside && c >= 1.0 && c <= N - 2.0;
            }
            if (inside) sum += p[int64_t(j) * s->width + i];
        }
    }
    return sum;
}

int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The oblique plane through the volume's centre, turned by the angles of
// its name; false for another name.
bool obliquePlane(const std::string& kind, Mat4* plane)
{
    float ax = 0, ay = 0, az = 0;
    if (kind == "oblique30x30") {
        ax = ay = 30;
    } else if (kind == "oblique45") {
        az = 45;
    } else if (kind != "oblique0") {
        return false;
    }
    Mat4 rx, ry, rz;
    const float k = 3.14159265358979f / 180.0f;
    Mat4::createRotationX(ax * k, &rx);
    Mat4::createRotationY(ay * k, &ry);
    Mat4::createRotationZ(az * k, &rz);
    *plane = rz * ry * rx;
    plane->m[12] = plane->m[13] = plane->m[14] = (N - 1) / 2.0f;
    return true;
}

isImageData* makeVolume()
{
    isImageData* volume = isImageData::create();
    const int32_t dims[3] = {N, N, N};
    const float spacing[3] = {1, 1, 1};
    volume->initVolume(dims, spacing, 1, 0, 0, Mat4::IDENTITY);
    auto* v = static_cast<int16_t*>(volume->voxels);
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) *v++ = int16_t((73 * x + 151 * y + 283 * z) % 4096 - 1024);
    return volume;
}

void report(std::vector<double>& times)
{
    std::sort(times.begin(), times.end());
    std::printf("plane_ms %.6f\n", times[times.size() / 2]);
    std::printf("plane_min_ms %.6f\n", times.front());
}

int runOblique(const Mat4& plane, int updates)
{
    const auto t0 = Clock::now();
    isImageData* volume = makeVolume();
    isImageReslice2D* reslice = isImageReslice2D::create();
    reslice->setInputImage(volume);
    isImageData* out = reslice->getOutputImage();
    std::printf("setup_s %.6f\n", since(t0));
    std::printf("threads %d\n", cores());

    const auto moved = [&](int offset) {
        Mat4 m = plane;
        for (int r = 0; r < 3; ++r) m.m[12 + r] += float(offset) * plane.m[8 + r];
        return m;
    };
    reslice->setResliceMatrix(moved(0));
    out->update();
    std::printf("width %d\nheight %d\n", reslice->outputWidth, reslice->outputHeight);
    std::printf("checksum %lld\n", static_cast<long long>(insideChecksum(out, reslice)));

    std::vector<double> times;
    times.reserve(size_t(updates));
    for (int u = 0; u < updates; ++u) {
        const auto t = Clock::now();
        reslice->setResliceMatrix(moved(u % 41 - 20));
        out->update();
        times.push_back(since(t) * 1000.0);
    }
    report(times);
    reslice->release();
    volume->release();
    return 0;
}

int runPlane(int orientation, int updates)
{
    const auto t0 = Clock::now();
    isImageData* volume = makeVolume();
    isImagePlane* plane = isImagePlane::create();
    plane->setInputImage(volume);
    plane->orientation = orientation;
    isImageData* out = plane->getOutputImage();
    std::printf("setup_s %.6f\n", since(t0));
    std::printf("threads %d\n", cores());

    // Plane 200 for the checksum, then the scroll.
    plane->sliceIndex = 200;
    plane->modified = plane->informationModified = true;
    out->update();
    std::printf("width %d\nheight %d\n", out->slices.front()->width, out->slices.front()->height);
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
    report(times);
    plane->release();
    volume->release();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KIND updates | grid KIND\n", argv[0]);
        return 2;
    }
    const std::string first = argv[1];
    Mat4 plane;
    if (first == "grid") {
        if (!obliquePlane(argv[2], &plane)) {
            return 2;
        }
        // The grid alone needs the volume's size, not its values.
        isImageData* volume = isImageData::create();
        const int32_t dims[3] = {N, N, N};
        const float spacing[3] = {1, 1, 1};
        volume->initVolume(dims, spacing, 1, 0, 0, Mat4::IDENTITY);
        isImageReslice2D* reslice = isImageReslice2D::create();
        reslice->setInputImage(volume);
        reslice->setResliceMatrix(plane);
        std::printf("%d %d %.9g %.9g", reslice->outputWidth, reslice->outputHeight, reslice->outputSpacingX,
                    reslice->outputSpacingY);
        for (float v : reslice->resliceMatrix.m) std::printf(" %.9g", v);
        std::printf("\n");
        reslice->release();
        volume->release();
        return 0;
    }
    const int updates = std::max(1, std::atoi(argv[2]));
    if (obliquePlane(first, &plane)) {
        return runOblique(plane, updates);
    }
    const char* names[] = {"axial", "sagittal", "coronal"};
    for (int o = 0; o < 3; ++o) {
        if (first == names[o]) {
            return runPlane(o, updates);
        }
    }
    std::fprintf(stderr, "unknown kind %s\n", argv[1]);
    return 2;
}

// Speed of the orthogonal plane and slab filter, the oblique reslice filter
// and the trilinear interpolator on a 512^3 signed 16-bit volume, each beside
// the same workload run by an independent implementation (numpy slicing,
// VTK's vtkImageReslice with linear interpolation on one thread, scipy's
// map_coordinates with order 1; see reference.py). Every benchmark reports
// its own time in ms, the reference's ("*_ms") and the ratio ours / theirs
// ("*_ratio": below 1 is faster). A reference that is not installed
// reports nan.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/filters/CTriLinear.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"

using cocos2d::Mat4;
using namespace isImageSDK;

namespace {

constexpr int N = 512;
constexpr int kPoints = 10000000;
constexpr int kPointVolume = 256;

isImageData* bigVolume()
{
    static isImageData* volume = [] {
        isImageData* v = isImageData::create();
        const int32_t dims[3] = {N, N, N};
        const float spacing[3] = {1, 1, 1};
        v->initVolume(dims, spacing, 1, 0, 0, Mat4::IDENTITY);
        auto* p = static_cast<int16_t*>(v->voxels);
        uint32_t state = 12345;
        for (size_t i = 0; i < size_t(N) * N * N; ++i) {
            state = state * 1664525u + 1013904223u;
            p[i] = int16_t(int(state >> 20) % 4024 - 1024);
        }
        return v;
    }();
    return volume;
}

Mat4 planeAboutCentre(float ax, float ay, float az)
{
    Mat4 rx, ry, rz;
    const float k = 3.14159265358979f / 180.0f;
    Mat4::createRotationX(ax * k, &rx);
    Mat4::createRotationY(ay * k, &ry);
    Mat4::createRotationZ(az * k, &rz);
    Mat4 m = rz * ry * rx;
    m.m[12] = m.m[13] = m.m[14] = (N - 1) / 2.0f;
    return m;
}

std::map<std::string, double> references;

double reference(const std::string& name)
{
    auto it = references.find(name);
    return it == references.end() ? std::nan("") : it->second;
}

// Runs body in the benchmark loop and reports ours, the references and the
// ratios.
void timed(benchmark::State& state, const std::function<void()>& body,
           const std::vector<std::pair<std::string, std::string>>& refs)
{
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    const double ours = runs > 0 ? total / double(runs) : 0;
    state.counters["ours_ms"] = ours;
    for (const auto& r : refs) {
        const double theirs = reference(r.second);
        state.counters[r.first + "_ms"] = theirs;
        state.counters[r.first + "_ratio"] = ours / theirs;
    }
}

const char* kModes[] = {"min", "max", "avg", "sum"};
const char* kOrientations[] = {"axial", "sagittal", "coronal"};

struct Oblique {
    std::string name;
    Mat4 plane;
    int slab;
    int mode;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    isImageData* volume = bigVolume();
    std::string jobs;

    // Orthogonal planes and slabs.
    struct PlaneWork {
        std::string name;
        int orientation, slab, mode;
    };
    std::vector<PlaneWork> planes;
    for (int o = 0; o < 3; ++o) {
        planes.push_back({std::string("plane/") + kOrientations[o], o, 1, 1});
        for (int slab : {5, 21})
            for (int mode = 0; mode < 4; ++mode)
                planes.push_back({std::string("slab/") + kOrientations[o] + "/" + std::to_string(slab) + "/" +
                                      kModes[mode],
                                  o, slab, mode});
    }
    for (const PlaneWork& p : planes) {
        jobs += "plane " + p.name + " " + std::to_string(p.orientation) + " 200 " + std::to_string(p.slab) + " " +
                std::to_string(p.mode) + "\n";
    }

    // Oblique planes: the grid comes from the filter itself.
    std::vector<Oblique> obliques;
    const std::pair<const char*, Mat4> angles[] = {{"0", planeAboutCentre(0, 0, 0)},
                                                   {"30x30", planeAboutCentre(30, 30, 0)},
                                                   {"45", planeAboutCentre(0, 0, 45)}};
    for (const auto& a : angles) {
        obliques.push_back({std::string("oblique/") + a.first, a.second, 1, 1});
        obliques.push_back({std::string("oblique/") + a.first + "/max21", a.second, 21, 1});
        obliques.push_back({std::string("oblique/") + a.first + "/avg21", a.second, 21, 2});
    }
    char line[1024];
    for (const Oblique& o : obliques) {
        isImageReslice2D* r = isImageReslice2D::create();
        r->setInputImage(volume);
        r->setResliceMatrix(o.plane);
        if (o.slab > 1) {
            r->setSlabThickness(float(o.slab - 1) * r->normalSpacing);
        }
        std::string matrix;
        for (float v : r->resliceMatrix.m) {
            std::snprintf(line, sizeof line, " %.9g", v);
            matrix += line;
        }
        std::snprintf(line, sizeof line, " %d %d %.9g %.9g %.9g %d %d", r->outputWidth, r->outputHeight,
                      r->outputSpacingX, r->outputSpacingY, r->slabStep, r->slabCount, o.mode);
        jobs += "oblique vtk:" + o.name + line + matrix + "\n";
        if (o.slab == 1) {
            jobs += "oblique-scipy scipy:" + o.name + line + matrix + "\n";
        }
        r->release();
    }
    for (int type = 0; type < 4; ++type) {
        jobs += "points points/" + std::to_string(type) + " " + std::to_string(type) + " " +
                std::to_string(kPoints) + "\n";
    }

    // The references, in one Python run.
    const std::string jobFile = "/tmp/orvexa_filter_bench_jobs_" + std::to_string(getpid()) + ".txt";
    if (FILE* f = std::fopen(jobFile.c_str(), "w")) {
        std::fputs(jobs.c_str(), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "running the reference implementations...\n");
    const std::string command = std::string("/usr/bin/python3 ") + ORVEXA_FILTER_REFERENCE + " " + jobFile;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            char name[256];
            char value[64];
            if (std::sscanf(line, "%255s %63s", name, value) == 2) {
                references[name] = std::strtod(value, nullptr);
            }
        }
        pclose(pipe);
    }
    std::remove(jobFile.c_str());

    for (const PlaneWork& p : planes) {
        benchmark::RegisterBenchmark(p.name.c_str(), [p, volume](benchmark::State& state) {
            isImagePlane* plane = isImagePlane::create();
            plane->setInputImage(volume);
            plane->orientation = p.orientation;
            plane->sliceIndex = 200;
            plane->slabCount = p.slab;
            plane->projectionMode = p.mode;
            isImageData* out = plane->getOutputImage();
            timed(
                state,
                [&] {
                    plane->modified = plane->informationModified = true;
                    out->update();
                    benchmark::DoNotOptimize(out->slices.front()->pixels);
                },
                {{"numpy", p.name}});
            plane->release();
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    for (const Oblique& o : obliques) {
        benchmark::RegisterBenchmark(o.name.c_str(), [o, volume](benchmark::State& state) {
            isImageReslice2D* r = isImageReslice2D::create();
            r->setInputImage(volume);
            r->setResliceMatrix(o.plane);
            if (o.slab > 1) {
                r->setSlabThickness(float(o.slab - 1) * r->normalSpacing);
            }
            r->projectionMode = o.mode;
            isImageData* out = r->getOutputImage();
            std::vector<std::pair<std::string, std::string>> refs = {{"vtk", "vtk:" + o.name}};
            if (o.slab == 1) {
                refs.push_back({"scipy", "scipy:" + o.name});
            }
            timed(
                state,
                [&] {
                    r->modified = r->informationModified = true;
                    out->update();
                    benchmark::DoNotOptimize(out->slices.front()->pixels);
                },
                refs);
            state.counters["samples"] = double(r->outputWidth) * r->outputHeight * r->slabCount;
            r->release();
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }

    // ns per interpolated sample on random interior points.
    auto points = std::make_shared<std::vector<float>>(size_t(3) * kPoints);
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.0f, float(kPointVolume - 1));
        for (float& v : *points) v = u(rng);
    }
    auto pointBench = [points](auto tag, int type, const char* name) {
        using T = decltype(tag);
        benchmark::RegisterBenchmark(name, [points, type](benchmark::State& state) {
            const size_t n = size_t(kPointVolume) * kPointVolume * kPointVolume;
            std::vector<T> voxels(n);
            uint32_t s = 99;
            for (T& v : voxels) {
                s = s * 1664525u + 1013904223u;
                v = T(s >> 25);
            }
            CTriLinear<T> sampler(voxels.data(), kPointVolume, kPointVolume, kPointVolume, 1, 1, 1, T(0));
            const float* p = points->data();
            timed(
                state,
                [&] {
                    double sum = 0;
                    for (int i = 0; i < kPoints; ++i) {
                        sum += double(sampler.interpolate(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
                    }
                    benchmark::DoNotOptimize(sum);
                },
                {{"scipy", "points/" + std::to_string(type)}});
            state.counters["ns_per_sample"] = state.counters["ours_ms"] * 1e6 / kPoints;
            state.counters["scipy_ns_per_sample"] = reference("points/" + std::to_string(type)) * 1e6 / kPoints;
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    pointBench((unsigned char)0, 0, "points/uint8");
    pointBench((short)0, 1, "points/int16");
    pointBench((float)0, 2, "points/float");
    pointBench((unsigned short)0, 3, "points/uint16");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

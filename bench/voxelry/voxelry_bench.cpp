// Speed of the ray caster on a CT-like phantom of 512 x 512 x 400 int16 at
// 0.7 x 0.7 x 1.0 mm, 512 x 512 pictures. Pool size from VOXELRY_THREADS.
// With --dump-raw=PATH it writes the voxels once as raw little-endian int16
// (x fastest) for the peer comparison in compare_vtk.py and exits. With
// --pictures=PREFIX [--presets=a,b] it is one side of run_bench.py (see
// pictures()).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voxelry/controller.h"

using namespace DUZEVORAROVUZUZ;

namespace {

constexpr int NX = 512, NY = 512, NZ = 400;
constexpr double SX = 0.7, SY = 0.7, SZ = 1.0;
constexpr int W = 512, H = 512;

// The phantom, by formula: air, an elliptic soft-tissue body, a bone-like
// rib shell and spine ring, a solid bone cylinder and contrast-filled tubes.
int16_t phantomValue(double x, double y, double z) {
    // x, y in mm from the centre of the slice, z in mm from the first slice.
    double body = (x * x) / (160.0 * 160.0) + (y * y) / (115.0 * 115.0);
    if (body > 1) return -1000;
    double v = 40;
    double ribs = (x * x) / (145.0 * 145.0) + (y * y) / (100.0 * 100.0);
    if (ribs > 0.86 && ribs < 0.93 && std::fmod(z, 25.0) < 12.0) v = 900;
    double sx = x, sy = y - 70; // spine: a ring with a marrow core
    double rs = std::sqrt(sx * sx + sy * sy);
    if (rs < 18) v = rs > 13 ? 1100 : 250;
    double cx = x + 60, cy = y + 20; // a solid bone-like cylinder
    if (cx * cx + cy * cy < 12 * 12) v = 700;
    for (int t = 0; t < 3; ++t) { // contrast tubes wandering along z
        double tx = -40.0 + 40.0 * t + 15.0 * std::sin(z / 40.0 + t);
        double ty = -10.0 + 12.0 * std::cos(z / 55.0 + 2 * t);
        double dx = x - tx, dy = y - ty;
        if (dx * dx + dy * dy < 5.0 * 5.0) v = 300;
    }
    return static_cast<int16_t>(v);
}

const std::vector<int16_t>& phantom() {
    static std::vector<int16_t> voxels;
    static std::once_flag once;
    std::call_once(once, [] {
        voxels.resize(size_t(NX) * NY * NZ);
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < n; ++w)
            workers.emplace_back([w, n] {
                for (int k = int(w); k < NZ; k += int(n))
                    for (int j = 0; j < NY; ++j)
                        for (int i = 0; i < NX; ++i)
                            voxels[(size_t(k) * NY + j) * NX + i] =
                                phantomValue((i - (NX - 1) / 2.0) * SX, (j - (NY - 1) / 2.0) * SY, k * SZ);
            });
        for (auto& t : workers) t.join();
    });
    return voxels;
}

MED_STRUCT_SERIES* makeSeries() {
    const auto& vox = phantom();
    auto* records = new MED_STRUCT_SLICE[NZ]();
    auto* head = new MED_STRUCT_SERIES();
    head->slices = reinterpret_cast<uintptr_t>(records);
    head->sliceCount = NZ;
    head->pixelCode = 0;
    head->voxels = reinterpret_cast<uintptr_t>(vox.data());
    head->flag24 = head->flag25 = 1;
    head->sliceDistance = SZ;
    for (int k = 0; k < NZ; ++k) {
        MED_STRUCT_SLICE& r = records[k];
        std::strcpy(r.modality, "DCMCT");
        r.widthMm = float(NX * SX);
        r.heightMm = float(NY * SY);
        r.columns = NX;
        r.rows = NY;
        float cos[6] = {1, 0, 0, 0, 1, 0};
        std::memcpy(r.cosines, cos, sizeof cos);
        float pos[3] = {0, 0, float(k * SZ)};
        std::memcpy(r.position, pos, sizeof pos);
        r.pixelCode = 0;
        r.pixels = reinterpret_cast<uintptr_t>(vox.data() + size_t(k) * NX * NY);
    }
    return head;
}

struct Point {
    double value, opacity;
    int r, g, b;
};

// The presets, shared with compare_vtk.py (keep both in step).
const std::vector<Point> kBone = {{-1000, 0, 0, 0, 0}, {150, 0, 230, 210, 180}, {300, 1, 240, 225, 200}, {3000, 1, 255, 255, 255}};
const std::vector<Point> kSoft = {{-1000, 0, 0, 0, 0}, {-300, 0, 0, 0, 0}, {-100, 0.02, 200, 120, 100},
                                  {100, 0.05, 230, 150, 120}, {300, 0.3, 255, 230, 200}, {1500, 0.6, 255, 255, 255}};
const std::vector<Point> kMip = {{-200, 1, 0, 0, 0}, {1200, 1, 255, 255, 255}};

std::unique_ptr<KIS_VOLRENDER_CONFIG> config(const std::vector<Point>& pts, int mode, bool shading) {
    auto c = std::make_unique<KIS_VOLRENDER_CONFIG>();
    std::memset(c.get(), 0, sizeof *c);
    c->shading = shading;
    c->mode = mode;
    c->pointCount = int(pts.size());
    for (size_t k = 0; k < pts.size(); ++k) {
        c->points[k].value = pts[k].value;
        c->points[k].opacity = pts[k].opacity;
        c->points[k].red = uint8_t(pts[k].r);
        c->points[k].green = uint8_t(pts[k].g);
        c->points[k].blue = uint8_t(pts[k].b);
    }
    c->diffuse = 0.9;
    c->ambient = 0.15;
    c->specular = 0.3;
    c->specularPower = 15;
    return c;
}

class Counter : public IVSDK::CCallbackBase {
public:
    void onRenderResult(int, VRResultImage* image) override {
        if (keep) {
            kept.assign(image->pixels, image->pixels + size_t(image->pixelCount) * 4);
            keptWidth = image->width;
            keptHeight = image->height;
        }
        delete[] image->pixels;
        delete image;
        ++count;
    }
    std::atomic<int> count{0};
    // The last picture, when keep is set (RGBA, rows bottom first).
    bool keep = false;
    std::vector<uint8_t> kept;
    int keptWidth = 0, keptHeight = 0;
};

// Anterior view of the whole phantom, turned by `angle` radians about the long axis.
KIS_Status_CameraProperty camera(double angle) {
    double cx = 0, cy = 0, cz = (NZ - 1) * SZ / 2;
    KIS_Status_CameraProperty c{};
    double p[12] = {cx + 500 * std::sin(angle), cy - 500 * std::cos(angle), cz, cx, cy, cz, 0, 0, 1, 1, 2000, 210};
    std::memcpy(&c, p, sizeof p);
    return c;
}

struct Session {
    CImageViewerController* c;
    int view;
    Counter counter;
    Session() {
        c = CImageViewerController::getInstance();
        parentViewInfo info{0, 0, W, H};
        c->InitializeView(&info);
        view = c->CreateSingleVRView(&info);
        c->MoveView(view, 0, 0, W, H);
        c->RegisterVRResultCallBack(view, &counter);
    }
    ~Session() {
        c->RemoveView(view, true);
        CImageViewerController::destroyInstance();
    }
    void render() {
        int before = counter.count.load();
        // Poll as a render thread does, without taking a core from the pool.
        while (counter.count.load() == before) {
            c->Render(view);
            if (counter.count.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
};

struct Preset {
    const std::vector<Point>* points;
    int mode;
    bool shading;
};
const Preset kPresets[] = {{&kBone, 2, false}, {&kBone, 2, true}, {&kSoft, 2, false}, {&kSoft, 2, true}, {&kMip, 0, false}};
const char* kPresetNames[] = {"bone", "bone_shaded", "soft", "soft_shaded", "mip"};

// The first picture of a new series: preprocessing and the first frame.
void BM_FirstPicture(benchmark::State& state) {
    const Preset& p = kPresets[state.range(0)];
    phantom();
    Session s;
    auto cfg = config(*p.points, p.mode, p.shading);
    auto cam = camera(0);
    s.c->SetCamera(s.view, &cam);
    s.c->SetVRLOD(s.view, 0.1);
    for (auto _ : state) {
        s.c->SetViewData(s.view, makeSeries());
        s.c->SetVRConfig(s.view, 0, cfg.get());
        s.render();
        state.PauseTiming();
        s.c->SetViewData(s.view, nullptr);
        s.render();
        state.ResumeTiming();
    }
    state.counters["internal"] = W; // every report row carries the same counters
    state.SetLabel(kPresetNames[state.range(0)]);
}

// A final-quality picture (or an interaction frame at a level of detail)
// after a camera change.
void BM_Frame(benchmark::State& state) {
    const Preset& p = kPresets[state.range(0)];
    const double lod = state.range(1) / 10.0;
    phantom();
    Session s;
    s.c->SetViewData(s.view, makeSeries());
    auto cfg = config(*p.points, p.mode, p.shading);
    s.c->SetVRConfig(s.view, 0, cfg.get());
    s.c->SetVRLOD(s.view, lod);
    s.render(); // preprocessing
    int k = 0;
    for (auto _ : state) {
        auto cam = camera(0.02 * (++k % 10));
        s.c->SetCamera(s.view, &cam);
        s.render();
    }
    VRFrameInfo info;
    s.c->GetLastFrameInfo(s.view, &info);
    state.counters["internal"] = info.internalWidth;
    state.SetLabel(std::string(kPresetNames[state.range(0)]) + " lod " + std::to_string(lod).substr(0, 3));
}

} // namespace

BENCHMARK(BM_FirstPicture)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Frame)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1}})
    ->ArgsProduct({{0, 2}, {10, 30, 50}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One side of run_bench.py: every preset's first picture (preprocessing and
// the first final-quality frame) and the median of five final-quality
// frames after camera changes, as "name value" lines; each preset's picture
// at the first camera is written to PREFIX<preset>.rgba.
int pictures(const std::string& prefix, const std::string& only) {
    phantom();
    for (int k = 0; k < 5; ++k) {
        if (!only.empty() && ("," + only + ",").find(std::string(",") + kPresetNames[k] + ",") == std::string::npos)
            continue;
        const Preset& p = kPresets[k];
        Session s;
        s.counter.keep = true;
        auto cfg = config(*p.points, p.mode, p.shading);
        auto cam = camera(0);
        s.c->SetCamera(s.view, &cam);
        s.c->SetVRLOD(s.view, 0.1);
        auto t0 = std::chrono::steady_clock::now();
        s.c->SetViewData(s.view, makeSeries());
        s.c->SetVRConfig(s.view, 0, cfg.get());
        s.render();
        std::printf("%s_first_s %.6f\n", kPresetNames[k], seconds(t0));
        const std::string path = prefix + kPresetNames[k] + ".rgba";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(s.counter.kept.data(), 1, s.counter.kept.size(), f);
            std::fclose(f);
        }
        std::vector<double> frames;
        for (int n = 1; n <= 5; ++n) {
            auto moved = camera(0.02 * n);
            s.c->SetCamera(s.view, &moved);
            t0 = std::chrono::steady_clock::now();
            s.render();
            frames.push_back(seconds(t0));
        }
        std::sort(frames.begin(), frames.end());
        std::printf("%s_final_s %.6f\n", kPresetNames[k], frames[2]);
    }
    return 0;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pictures=", 11) == 0)
            return pictures(argv[i] + 11, i + 1 < argc && std::strncmp(argv[i + 1], "--presets=", 10) == 0
                                              ? std::string(argv[i + 1] + 10)
                                              : std::string());
        if (std::strncmp(argv[i], "--dump-raw=", 11) == 0) {
            const auto& v = phantom();
            FILE* f = std::fopen(argv[i] + 11, "wb");
            if (!f) return 1;
            std::fwrite(v.data(), sizeof(int16_t), v.size(), f);
            std::fclose(f);
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

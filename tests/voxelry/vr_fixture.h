// Test equipment for the renderer: analytic volumes with exact geometry,
// series records built around them, camera helpers and a picture collector.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "voxelry/controller.h"

namespace vrtest {

using namespace DUZEVORAROVUZUZ;

struct V3 {
    double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline V3 unit(V3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }

// A volume in memory: voxel (i, j, k) lies at origin + row*sx*i + col*sy*j + slice*sz*k.
struct Volume {
    int nx = 32, ny = 32, nz = 32;
    double sx = 1, sy = 1, sz = 1;
    V3 origin{0, 0, 0}, row{1, 0, 0}, col{0, 1, 0}, slice{0, 0, 1};
    int pixelCode = 0; // 0 int16, 1 uint16, 2 float
    std::vector<int16_t> s16;
    std::vector<uint16_t> u16;
    std::vector<float> f32;
    bool pet = false;
    float windowCenter = 40, windowWidth = 400;

    size_t count() const { return size_t(nx) * ny * nz; }
    V3 world(double i, double j, double k) const {
        return origin + row * (sx * i) + col * (sy * j) + slice * (sz * k);
    }
    V3 centre() const { return world((nx - 1) / 2.0, (ny - 1) / 2.0, (nz - 1) / 2.0); }
    const void* data() const {
        return pixelCode == 0 ? (const void*)s16.data() : pixelCode == 1 ? (const void*)u16.data() : (const void*)f32.data();
    }
    size_t bytesPerVoxel() const { return pixelCode == 2 ? 4 : 2; }

    // Fills every voxel from a function of its world position.
    void fill(const std::function<double(V3)>& f) {
        s16.clear();
        u16.clear();
        f32.clear();
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    double v = f(world(i, j, k));
                    if (pixelCode == 0) s16.push_back(static_cast<int16_t>(std::lround(v)));
                    else if (pixelCode == 1) u16.push_back(static_cast<uint16_t>(std::lround(v)));
                    else f32.push_back(static_cast<float>(v));
                }
    }

    // The same voxels stored with the slices in reverse order: slice
    // direction -slice, first slice the former last.
    Volume reversedStack() const {
        Volume r = *this;
        r.origin = world(0, 0, nz - 1);
        r.slice = slice * -1.0;
        size_t plane = size_t(nx) * ny;
        for (int k = 0; k < nz; ++k) {
            size_t from = size_t(nz - 1 - k) * plane, to = size_t(k) * plane;
            if (pixelCode == 0) std::copy(s16.begin() + from, s16.begin() + from + plane, r.s16.begin() + to);
            if (pixelCode == 1) std::copy(u16.begin() + from, u16.begin() + from + plane, r.u16.begin() + to);
            if (pixelCode == 2) std::copy(f32.begin() + from, f32.begin() + from + plane, r.f32.begin() + to);
        }
        return r;
    }
};

// Series head and records for a volume, laid out as the program hands them
// over (ownership passes to the renderer with SetViewData).
inline MED_STRUCT_SERIES* makeSeries(const Volume& v, double sliceDistance = -1) {
    auto* records = new MED_STRUCT_SLICE[v.nz]();
    auto* head = new MED_STRUCT_SERIES();
    head->slices = reinterpret_cast<uintptr_t>(records);
    head->sliceCount = v.nz;
    head->pixelCode = v.pixelCode;
    head->voxels = reinterpret_cast<uintptr_t>(v.data());
    head->flag24 = 1;
    head->flag25 = 1;
    head->sliceDistance = sliceDistance > 0 ? sliceDistance : v.sz;
    for (int k = 0; k < v.nz; ++k) {
        MED_STRUCT_SLICE& r = records[k];
        std::strcpy(r.modality, v.pet ? "DCMPET" : "DCMCT");
        r.one10 = 1;
        r.widthMm = float(v.nx * v.sx);
        r.heightMm = float(v.ny * v.sy);
        r.columns = uint16_t(v.nx);
        r.rows = uint16_t(v.ny);
        std::snprintf(r.index, sizeof r.index, "%i", k);
        float cos[6] = {float(v.row.x), float(v.row.y), float(v.row.z), float(v.col.x), float(v.col.y), float(v.col.z)};
        std::memcpy(r.cosines, cos, sizeof cos);
        V3 c = v.world((v.nx - 1) / 2.0, (v.ny - 1) / 2.0, k);
        float pos[3] = {float(c.x), float(c.y), float(c.z)};
        std::memcpy(r.position, pos, sizeof pos);
        r.windowCenter = v.windowCenter;
        r.windowWidth = v.windowWidth;
        r.rescaleSlope = 1;
        r.pixelCode = v.pixelCode;
        r.pixels = reinterpret_cast<uintptr_t>(static_cast<const char*>(v.data()) +
                                               size_t(k) * v.nx * v.ny * v.bytesPerVoxel());
    }
    return head;
}

struct TfPoint {
    double value, opacity;
    int r, g, b;
};

inline std::unique_ptr<KIS_VOLRENDER_CONFIG> makeConfig(const std::vector<TfPoint>& pts, int mode = 2,
                                                       bool shading = false) {
    auto c = std::make_unique<KIS_VOLRENDER_CONFIG>();
    std::memset(c.get(), 0, sizeof *c);
    c->shading = shading ? 1 : 0;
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

struct Camera {
    V3 position, focal, up;
    double parallelScale;
    KIS_Status_CameraProperty record() const {
        KIS_Status_CameraProperty c{};
        double p[12] = {position.x, position.y, position.z, focal.x, focal.y, focal.z, up.x, up.y, up.z, 1, 1000,
                        parallelScale};
        std::memcpy(&c, p, sizeof p);
        return c;
    }
    // Axes as the renderer resolves them.
    V3 z() const { return unit(position - focal); }
    V3 x() const { return unit(cross(up, z())); }
    V3 y() const { return cross(z(), x()); }
    // World point of pixel (i, j) (j from the bottom) on the focal plane.
    V3 pixel(int i, int j, int w, int h) const {
        double size = 2 * parallelScale / h;
        return focal + x() * ((i + 0.5 - w / 2.0) * size) + y() * ((j + 0.5 - h / 2.0) * size);
    }
};

// Chord of the line p + t d (|d| = 1) through the box of voxel centres.
inline double chord(const Volume& v, V3 p, V3 d, double* tEnter = nullptr, double* tExit = nullptr) {
    double t0 = -1e30, t1 = 1e30;
    V3 axes[3] = {v.row, v.col, v.slice};
    double ext[3] = {(v.nx - 1) * v.sx, (v.ny - 1) * v.sy, (v.nz - 1) * v.sz};
    for (int a = 0; a < 3; ++a) {
        double o = dot(p - v.origin, axes[a]), dd = dot(d, axes[a]);
        if (std::fabs(dd) < 1e-12) {
            if (o < 0 || o > ext[a]) return 0;
            continue;
        }
        double ta = (0 - o) / dd, tb = (ext[a] - o) / dd;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (tEnter) *tEnter = t0;
    if (tExit) *tExit = t1;
    return t1 > t0 ? t1 - t0 : 0;
}

// A picture received through the result callback.
struct Picture {
    int width = 0, height = 0;
    uint32_t generation = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int i, int j) const { return &rgba[(size_t(j) * width + i) * 4]; }
    int alpha(int i, int j) const { return at(i, j)[3]; }
};

class Collector : public IVSDK::CCallbackBase {
public:
    void onRenderResult(int code, VRResultImage* image) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Picture p;
        p.width = image->width;
        p.height = image->height;
        p.generation = image->generation;
        p.rgba.assign(image->pixels, image->pixels + size_t(image->width) * image->height * 4);
        codes.push_back(code);
        pictures.push_back(std::move(p));
        counts.push_back(image->pixelCount);
        delete[] image->pixels;
        delete image;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pictures.size();
    }
    Picture last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pictures.back();
    }
    std::vector<Picture> pictures;
    std::vector<int> codes, counts;

private:
    std::mutex mutex_;
};

// Calls Render until a new picture arrives (or 60 s pass).
inline Picture renderOnce(CImageViewerController* c, int view, Collector& col) {
    size_t before = col.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (col.size() == before && std::chrono::steady_clock::now() < deadline) {
        c->Render(view);
        if (col.size() == before) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_GT(col.size(), before) << "no picture arrived";
    return col.size() > before ? col.last() : Picture{};
}

// One view of the calling thread with a collector, removed at the end.
struct ViewSession {
    CImageViewerController* c;
    int view;
    Collector collector;
    ViewSession(int w, int h) {
        parentViewInfo info{0, 0, w, h};
        CImageViewerController::InitializeView(&info);
        c = CImageViewerController::getInstance();
        view = c->CreateSingleVRView(&info);
        c->MoveView(view, 0, 0, w, h);
        c->RegisterVRResultCallBack(view, &collector);
    }
    ~ViewSession() {
        c->RemoveView(view, true);
        CImageViewerController::destroyInstance();
    }
    Picture render() { return renderOnce(c, view, collector); }
};

} // namespace vrtest

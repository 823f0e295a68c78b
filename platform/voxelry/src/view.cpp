#include "view.h"

#include <algorithm>
#include <cmath>

#include "volume.h"
#include "worker_pool.h"

namespace voxelry {

using DUZEVORAROVUZUZ::VRFrameInfo;

namespace {
constexpr double kSlowFrameMs = 120.0;
constexpr int kMaxDivisor = 8;
constexpr int kMaxTiles = 64;
} // namespace

bool Frame::isFinished() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

void Frame::waitFinished() {
    std::unique_lock<std::mutex> lock(mutex);
    finishedCv.wait(lock, [this] { return finished; });
}

WindowState View::window() const {
    WindowState w;
    double cw = 0, cl = 0;
    bool hasRef = configWindow(config, &cw, &cl);
    if (hasRef) {
        w.refWidth = cw;
        w.refLevel = cl;
    }
    if (windowOverride) {
        w.width = overrideWidth;
        w.level = overrideLevel;
        w.remap = hasRef;
    } else if (hasRef) {
        w.width = cw;
        w.level = cl;
    } else if (geometry.valid) {
        w.width = geometry.windowWidth;
        w.level = geometry.windowCenter;
    }
    return w;
}

void View::cancelFrame() {
    if (!frame) return;
    touch();
    frame->waitFinished();
    frame.reset();
}

VRResultImage* makeTransparentPicture(int width, int height, uint32_t generation) {
    auto* img = new VRResultImage;
    img->width = width;
    img->height = height;
    img->pixelCount = width * height;
    img->pixels = new uint8_t[static_cast<size_t>(width) * height * 4]();
    img->generation = generation;
    return img;
}

VRResultImage* View::poll(WorkerPool& pool, bool mayStart) {
    if (frame) {
        if (!frame->isFinished()) return nullptr;
        std::shared_ptr<Frame> f = std::move(frame);
        if (!f->aborted && f->generation == generation()) return finishFrame(*f);
        // An abandoned frame: its state is gone; the newest one starts below.
    }
    if (mayStart && generation() != startedGeneration) return startFrame(pool);
    return nullptr;
}

VRResultImage* View::startFrame(WorkerPool& pool) {
    const uint32_t gen = generation();
    if (width <= 0 || height <= 0) {
        startedGeneration = gen;
        return nullptr;
    }
    if (!geometry.valid || !volume) {
        startedGeneration = gen;
        return makeTransparentPicture(width, height, gen);
    }
    if (!volume->ready()) return nullptr; // starts at a later poll
    if (config.present && config.mode != 0 && config.shading && !volume->gradientsReady()) {
        volume->startGradients(pool);
        return nullptr;
    }
    startedGeneration = gen;

    const double smallest = std::min({geometry.sx, geometry.sy, geometry.sz});
    int divisor = 1;
    double step = 0.5 * smallest;
    bool interaction = lod > 0.5;
    if (interaction) {
        double L = std::clamp(lod, 1.0, 5.0);
        divisor = std::min(1 + static_cast<int>(std::lround(L)) + extraDivisor, kMaxDivisor);
        step = (1.0 + (L - 1.0) / 4.0) * smallest;
    } else {
        extraDivisor = 0;
    }
    const int iw = std::max(1, width / divisor), ih = std::max(1, height / divisor);

    CameraFrame cam;
    if (!hasCamera || !cameraFromRecord(camera, &cam)) cam = defaultCamera(geometry);

    auto f = std::make_shared<Frame>();
    f->generation = gen;
    f->shared = shared;
    f->volume = volume;
    f->pictureWidth = width;
    f->pictureHeight = height;
    f->divisor = divisor;
    f->interaction = interaction;
    f->setup = makeRaySetup(geometry, *volume, cam, width, height, iw, ih, step);
    RaySetup& s = f->setup;
    WindowState win = window();
    if (config.present && config.mode == 0) {
        s.mip = true;
        s.mipWidth = win.width;
        s.mipLevel = win.level;
        if (clutOverride) {
            s.mipColours = clut;
        } else {
            mipColoursOf(config, s.mipColours.data());
        }
    } else {
        s.table = buildSampleTable(config, win, clutOverride ? &clut : nullptr, step, volume->dataMin,
                                   volume->dataMax, volume->pixelCode != 2);
        s.brickVisible.resize(volume->brickMin.size());
        for (size_t b = 0; b < s.brickVisible.size(); ++b)
            s.brickVisible[b] = s.table.anyVisible(volume->brickMin[b], volume->brickMax[b]) ? 1 : 0;
        s.shading = config.shading;
        s.ambient = static_cast<float>(config.ambient);
        s.diffuse = static_cast<float>(config.diffuse);
        s.specular = static_cast<float>(config.specular);
        s.specularTable.resize(256);
        for (int i = 0; i < 256; ++i)
            s.specularTable[i] = static_cast<float>(std::pow(i / 255.0, std::max(config.specularPower, 0.0)));
    }
    buildBlocks(s, *volume);
    f->rgba.assign(static_cast<size_t>(iw) * ih * 4, 0.f);
    f->start = std::chrono::steady_clock::now();

    const int tiles = std::min(ih, kMaxTiles);
    f->remaining.store(tiles);
    frame = f;
    for (int t = 0; t < tiles; ++t) {
        int r0 = static_cast<int>(int64_t(ih) * t / tiles), r1 = static_cast<int>(int64_t(ih) * (t + 1) / tiles);
        pool.submit([f, r0, r1] {
            if (!f->aborted.load(std::memory_order_relaxed) &&
                !castRows(f->setup, *f->volume, r0, r1, f->rgba.data(), f->shared->generation, f->generation))
                f->aborted.store(true);
            if (f->remaining.fetch_sub(1) == 1) {
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f->start).count();
                std::lock_guard<std::mutex> lock(f->mutex);
                f->milliseconds = ms;
                f->finished = true;
                f->finishedCv.notify_all();
            }
        });
    }
    return nullptr;
}

namespace {

inline uint8_t toByte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<uint8_t>(v * 255.f + 0.5f);
}

inline void storeStraight(const float* p, uint8_t* out) {
    float a = p[3];
    uint8_t ab = toByte(a);
    if (ab == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    float inv = 1.f / a;
    out[0] = toByte(p[0] * inv);
    out[1] = toByte(p[1] * inv);
    out[2] = toByte(p[2] * inv);
    out[3] = ab;
}

} // namespace

VRResultImage* View::finishFrame(Frame& f) {
    const int w = f.pictureWidth, h = f.pictureHeight;
    const int iw = f.setup.width, ih = f.setup.height;
    VRResultImage* img = makeTransparentPicture(w, h, f.generation);
    const float* src = f.rgba.data();
    if (iw == w && ih == h) {
        for (size_t p = 0; p < size_t(w) * h; ++p) storeStraight(src + p * 4, img->pixels + p * 4);
    } else {
        // Bilinear upscaling of the premultiplied picture, pixel centres aligned.
        std::vector<int> x0(w), x1(w);
        std::vector<float> fx(w);
        for (int i = 0; i < w; ++i) {
            float sx = std::clamp((i + 0.5f) * iw / w - 0.5f, 0.f, float(iw - 1));
            x0[i] = static_cast<int>(sx);
            x1[i] = std::min(x0[i] + 1, iw - 1);
            fx[i] = sx - x0[i];
        }
        for (int j = 0; j < h; ++j) {
            float sy = std::clamp((j + 0.5f) * ih / h - 0.5f, 0.f, float(ih - 1));
            int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, ih - 1);
            float fy = sy - y0;
            const float* r0 = src + size_t(y0) * iw * 4;
            const float* r1 = src + size_t(y1) * iw * 4;
            uint8_t* out = img->pixels + size_t(j) * w * 4;
            for (int i = 0; i < w; ++i) {
                float p[4];
                const float *a = r0 + x0[i] * 4, *b = r0 + x1[i] * 4, *c = r1 + x0[i] * 4, *d = r1 + x1[i] * 4;
                for (int q = 0; q < 4; ++q) {
                    float top = a[q] + (b[q] - a[q]) * fx[i];
                    float bottom = c[q] + (d[q] - c[q]) * fx[i];
                    p[q] = top + (bottom - top) * fy;
                }
                storeStraight(p, out + i * 4);
            }
        }
    }
    if (f.interaction && f.milliseconds > kSlowFrameMs) {
        if (f.divisor < kMaxDivisor) ++extraDivisor;
    }
    VRFrameInfo info;
    info.internalWidth = iw;
    info.internalHeight = ih;
    info.stepMm = f.setup.step;
    info.divisor = f.divisor;
    info.milliseconds = f.milliseconds;
    info.generation = f.generation;
    lastFrame = info;
    return img;
}

} // namespace voxelry

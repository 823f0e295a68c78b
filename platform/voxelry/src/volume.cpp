#include "volume.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "worker_pool.h"

namespace voxelry {

namespace {

// Asks for huge pages under a large buffer that is about to be written in
// full: faulting it in 4 KiB at a time costs more than the gradients written
// into it. Only the 2 MiB-aligned inside of the buffer can take them; a
// refusal leaves ordinary pages.
void preferHugePages(void* buffer, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

} // namespace

VolumeData::VolumeData(const SeriesGeometry& g)
    : voxels(g.voxels), nx(g.nx), ny(g.ny), nz(g.nz), pixelCode(g.pixelCode), sx(g.sx), sy(g.sy),
      sz(g.sz) {
    bx = (nx + kBrick - 1) / kBrick;
    by = (ny + kBrick - 1) / kBrick;
    bz = (nz + kBrick - 1) / kBrick;
}

void VolumeData::startPreprocessing(WorkerPool& pool) {
    std::shared_ptr<VolumeData> self = shared_from_this();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) return;
        started_ = true;
        pending_ += bz;
        rangesLeft_ = bz;
    }
    size_t bricks = static_cast<size_t>(bx) * by * bz;
    brickMin.assign(bricks, 0.f);
    brickMax.assign(bricks, 0.f);
    layerMin_.assign(bz, std::numeric_limits<float>::max());
    layerMax_.assign(bz, std::numeric_limits<float>::lowest());
    for (int layer = 0; layer < bz; ++layer) {
        pool.submit([self, layer] {
            if (!self->cancel_.load(std::memory_order_relaxed)) self->processLayer(layer);
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (--self->rangesLeft_ == 0 && !self->cancel_.load(std::memory_order_relaxed)) {
                self->dataMin = *std::min_element(self->layerMin_.begin(), self->layerMin_.end());
                self->dataMax = *std::max_element(self->layerMax_.begin(), self->layerMax_.end());
                self->ready_.store(true, std::memory_order_release);
            }
            if (--self->pending_ == 0) self->idle_.notify_all();
        });
    }
}

void VolumeData::startGradients(WorkerPool& pool) {
    std::shared_ptr<VolumeData> self = shared_from_this();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gradientsStarted_ || cancel_.load()) return;
        gradientsStarted_ = true;
        pending_ += bz;
        gradientsLeft_ = bz;
    }
    // Left unfilled: the tasks write every voxel of their layers, so the
    // pages are first touched by the workers in parallel rather than all
    // by this (the caller's render) thread.
    const size_t bytes = static_cast<size_t>(nx) * ny * nz * 4;
    normals.reset(new int8_t[bytes]);
    preferHugePages(normals.get(), bytes);
    for (int layer = 0; layer < bz; ++layer) {
        pool.submit([self, layer] {
            if (!self->cancel_.load(std::memory_order_relaxed)) self->processGradients(layer);
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (--self->gradientsLeft_ == 0 && !self->cancel_.load(std::memory_order_relaxed))
                self->gradientsReady_.store(true, std::memory_order_release);
            if (--self->pending_ == 0) self->idle_.notify_all();
        });
    }
}

void VolumeData::cancelAndWait() {
    cancel_.store(true);
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
}

namespace {

template <typename T>
void processLayerT(VolumeData& v, int layer, const T* data, float& outMin, float& outMax) {
    const int nx = v.nx, ny = v.ny, nz = v.nz;
    const size_t sy = static_cast<size_t>(nx), sz = static_cast<size_t>(nx) * ny;

    // Bricks of this layer cover voxels [8b, 8b + 8] so that every trilinear
    // neighbourhood that starts inside a brick stays within its range.
    int k0 = layer * kBrick, k1 = std::min(k0 + kBrick, nz - 1);
    float lmin = std::numeric_limits<float>::max(), lmax = std::numeric_limits<float>::lowest();
    for (int by = 0; by < v.by; ++by) {
        int j0 = by * kBrick, j1 = std::min(j0 + kBrick, ny - 1);
        for (int bx = 0; bx < v.bx; ++bx) {
            int i0 = bx * kBrick, i1 = std::min(i0 + kBrick, nx - 1);
            float mn = std::numeric_limits<float>::max(), mx = std::numeric_limits<float>::lowest();
            for (int k = k0; k <= k1; ++k)
                for (int j = j0; j <= j1; ++j) {
                    const T* row = data + j * sy + k * sz;
                    for (int i = i0; i <= i1; ++i) {
                        float f = static_cast<float>(row[i]);
                        mn = std::min(mn, f);
                        mx = std::max(mx, f);
                    }
                }
            size_t b = bx + static_cast<size_t>(v.bx) * (by + static_cast<size_t>(v.by) * layer);
            v.brickMin[b] = mn;
            v.brickMax[b] = mx;
            lmin = std::min(lmin, mn);
            lmax = std::max(lmax, mx);
        }
    }
    outMin = lmin;
    outMax = lmax;
}

// The binomial weights 1 6 15 20 15 6 1 (a Gaussian of about 1.2 voxels).
constexpr int kSmoothRadius = 3;
constexpr float kSmooth[2 * kSmoothRadius + 1] = {1 / 64.f, 6 / 64.f, 15 / 64.f, 20 / 64.f,
                                                  15 / 64.f, 6 / 64.f, 1 / 64.f};

template <typename T>
void gradientsLayerT(VolumeData& v, int layer, const T* data) {
    const int nx = v.nx, ny = v.ny, nz = v.nz;
    const size_t sy = static_cast<size_t>(nx), sz = static_cast<size_t>(nx) * ny;
    // Unit gradients, in millimetres along the row, column and slice
    // directions, of the volume smoothed along all three: central
    // differences (one side at the borders). Plain differences of the
    // voxels turn the stairs of a sampled curved surface (seen at a slant)
    // into normals that jump from one voxel column to the next, which
    // shading shows as stripes; those of the smoothed volume follow the
    // surface. The smoothing only shapes the normals, never what is drawn.
    const int k0 = layer * kBrick, kEnd = std::min((layer + 1) * kBrick, nz);
    // Slices smoothed in-plane: those the slice smoothing of k0 - 1 ...
    // kEnd reads.
    const int p0 = std::max(k0 - 1 - kSmoothRadius, 0), p1 = std::min(kEnd + kSmoothRadius, nz - 1);
    // Each pass runs along contiguous rows (the weights applied to whole rows
    // at a time), so the compiler vectorises it and the caches hold it.
    // Scratch written in full before it is read (not zero-filled).
    std::unique_ptr<float[]> plane(new float[static_cast<size_t>(p1 - p0 + 1) * sz]);
    std::unique_ptr<float[]> across(new float[sz]);
    for (int k = p0; k <= p1; ++k) {
        // Along the rows, into `across`.
        for (int j = 0; j < ny; ++j) {
            const T* row = data + j * sy + k * sz;
            float* out = across.get() + j * sy;
            for (int i = 0; i < nx; ++i) {
                float sum = 0;
                if (i >= kSmoothRadius && i + kSmoothRadius < nx) {
                    for (int t = -kSmoothRadius; t <= kSmoothRadius; ++t)
                        sum += kSmooth[t + kSmoothRadius] * static_cast<float>(row[i + t]);
                } else {
                    for (int t = -kSmoothRadius; t <= kSmoothRadius; ++t)
                        sum += kSmooth[t + kSmoothRadius] * static_cast<float>(row[std::min(std::max(i + t, 0), nx - 1)]);
                }
                out[i] = sum;
            }
        }
        // Along the columns: whole rows weighted and added.
        float* out = plane.get() + static_cast<size_t>(k - p0) * sz;
        for (int j = 0; j < ny; ++j) {
            float* target = out + j * sy;
            std::fill(target, target + nx, 0.f);
            for (int t = -kSmoothRadius; t <= kSmoothRadius; ++t) {
                const float w = kSmooth[t + kSmoothRadius];
                const float* source = across.get() + std::min(std::max(j + t, 0), ny - 1) * sy;
                for (int i = 0; i < nx; ++i) target[i] += w * source[i];
            }
        }
    }
    // The smoothed volume at slices k0 - 1 ... kEnd (those that exist):
    // whole slices weighted and added.
    const int s0 = std::max(k0 - 1, 0), s1 = std::min(kEnd, nz - 1);
    std::unique_ptr<float[]> volume(new float[static_cast<size_t>(s1 - s0 + 1) * sz]);
    for (int k = s0; k <= s1; ++k) {
        float* out = volume.get() + static_cast<size_t>(k - s0) * sz;
        std::fill(out, out + sz, 0.f);
        for (int t = -kSmoothRadius; t <= kSmoothRadius; ++t) {
            const float w = kSmooth[t + kSmoothRadius];
            const float* source = plane.get() + static_cast<size_t>(std::min(std::max(k + t, 0), nz - 1) - p0) * sz;
            for (size_t q = 0; q < sz; ++q) out[q] += w * source[q];
        }
    }
    auto at = [&](int i, int j, int k) -> float { return volume[static_cast<size_t>(k - s0) * sz + j * sy + i]; };
    for (int k = k0; k < kEnd; ++k) {
        int km = std::max(k - 1, 0), kp = std::min(k + 1, nz - 1);
        double dz = (kp - km) * v.sz;
        for (int j = 0; j < ny; ++j) {
            int jm = std::max(j - 1, 0), jp = std::min(j + 1, ny - 1);
            double dy = (jp - jm) * v.sy;
            int8_t* out = v.normals.get() + (static_cast<size_t>(k) * sz + j * sy) * 4;
            for (int i = 0; i < nx; ++i, out += 4) {
                int im = std::max(i - 1, 0), ip = std::min(i + 1, nx - 1);
                double dx = (ip - im) * v.sx;
                double gx = dx > 0 ? (at(ip, j, k) - at(im, j, k)) / dx : 0.0;
                double gy = dy > 0 ? (at(i, jp, k) - at(i, jm, k)) / dy : 0.0;
                double gz = dz > 0 ? (at(i, j, kp) - at(i, j, km)) / dz : 0.0;
                double len = std::sqrt(gx * gx + gy * gy + gz * gz);
                if (len > 1e-6) {
                    double s = 127.0 / len;
                    out[0] = static_cast<int8_t>(std::lround(gx * s));
                    out[1] = static_cast<int8_t>(std::lround(gy * s));
                    out[2] = static_cast<int8_t>(std::lround(gz * s));
                } else {
                    out[0] = out[1] = out[2] = 0;
                }
                out[3] = 0;
            }
        }
    }
}

} // namespace

void VolumeData::processLayer(int layer) {
    float mn = 0, mx = 0;
    switch (pixelCode) {
    case 0: processLayerT(*this, layer, static_cast<const int16_t*>(voxels), mn, mx); break;
    case 1: processLayerT(*this, layer, static_cast<const uint16_t*>(voxels), mn, mx); break;
    default: processLayerT(*this, layer, static_cast<const float*>(voxels), mn, mx); break;
    }
    layerMin_[layer] = mn;
    layerMax_[layer] = mx;
}

void VolumeData::processGradients(int layer) {
    switch (pixelCode) {
    case 0: gradientsLayerT(*this, layer, static_cast<const int16_t*>(voxels)); break;
    case 1: gradientsLayerT(*this, layer, static_cast<const uint16_t*>(voxels)); break;
    default: gradientsLayerT(*this, layer, static_cast<const float*>(voxels)); break;
    }
}

} // namespace voxelry

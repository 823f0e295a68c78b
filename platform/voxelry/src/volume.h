// A voxel block prepared for ray casting: 8^3-brick minima and maxima for
// empty-space skipping, the value range, and unit gradients for shading.
// One VolumeData is shared by every view that shows the same block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry.h"

namespace voxelry {

class WorkerPool;

constexpr int kBrickShift = 3;
constexpr int kBrick = 1 << kBrickShift;

struct VolumeKey {
    const void* voxels;
    int nx, ny, nz, pixelCode;
    double sx, sy, sz;
    bool operator==(const VolumeKey& o) const {
        return voxels == o.voxels && nx == o.nx && ny == o.ny && nz == o.nz &&
               pixelCode == o.pixelCode && sx == o.sx && sy == o.sy && sz == o.sz;
    }
};

class VolumeData : public std::enable_shared_from_this<VolumeData> {
public:
    explicit VolumeData(const SeriesGeometry& g);

    // Queues the preprocessing on the pool, one task per brick layer: brick
    // ranges first; the gradients only when a shaded frame first asks.
    void startPreprocessing(WorkerPool& pool);
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    void startGradients(WorkerPool& pool);
    bool gradientsReady() const { return gradientsReady_.load(std::memory_order_acquire); }
    // Stops queued and running preprocessing and waits until none runs, so
    // that the borrowed voxel block is no longer read.
    void cancelAndWait();

    VolumeKey key() const { return {voxels, nx, ny, nz, pixelCode, sx, sy, sz}; }

    const void* voxels;
    int nx, ny, nz, pixelCode;
    double sx, sy, sz;
    int bx, by, bz; // bricks per axis
    // Valid once ready():
    std::vector<float> brickMin, brickMax;
    // Once gradientsReady(): 4 per voxel: x, y, z (unit x 127 along row,
    // column, slice; 0, 0, 0 where the gradient vanishes), 0. Not
    // zero-filled when made: the gradient tasks write every voxel.
    std::unique_ptr<int8_t[]> normals;
    float dataMin = 0, dataMax = 0;

    int viewRefs = 0; // views showing this block; guarded by the controller

private:
    void processLayer(int layer);
    void processGradients(int layer);

    std::atomic<bool> ready_{false};
    std::atomic<bool> gradientsReady_{false};
    bool gradientsStarted_ = false;
    std::atomic<bool> cancel_{false};
    std::vector<float> layerMin_, layerMax_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int pending_ = 0;      // queued or running tasks of both kinds
    int rangesLeft_ = 0;
    int gradientsLeft_ = 0;
    bool started_ = false;
};

} // namespace voxelry

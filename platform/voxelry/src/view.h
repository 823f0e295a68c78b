// One renderer view: its state, the frame in flight and how frames start and
// finish.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "geometry.h"
#include "ray_caster.h"
#include "transfer_function.h"
#include "voxelry/callback.h"
#include "voxelry/controller.h"
#include "voxelry/records.h"

namespace voxelry {

class VolumeData;
class WorkerPool;

// State the tiles of a frame read while the view may change.
struct ViewShared {
    std::atomic<uint32_t> generation{0};
};

struct Frame {
    uint32_t generation = 0;
    std::shared_ptr<ViewShared> shared;
    std::shared_ptr<VolumeData> volume;
    RaySetup setup;
    std::vector<float> rgba; // internal picture, premultiplied
    int pictureWidth = 0, pictureHeight = 0, divisor = 1;
    bool interaction = false;
    std::chrono::steady_clock::time_point start;

    std::atomic<int> remaining{0};
    std::atomic<bool> aborted{false};
    std::mutex mutex;
    std::condition_variable finishedCv;
    bool finished = false; // guarded by mutex
    double milliseconds = 0;

    bool isFinished();
    void waitFinished();
};

struct View {
    int id = 0;
    std::thread::id owner;
    DUZEVORAROVUZUZ::parentViewInfo parent{};
    int width = 0, height = 0;

    DUZEVORAROVUZUZ::MED_STRUCT_SERIES* head = nullptr; // owned with its records
    SeriesGeometry geometry;
    std::shared_ptr<VolumeData> volume;

    IVSDK::CCallbackBase* callback = nullptr;
    int mouseActions[3] = {0, 0, 0};

    RenderConfig config;  // table 0
    RenderConfig config2; // table 1: kept, not drawn
    bool windowOverride = false;
    double overrideWidth = 0, overrideLevel = 0;
    bool clutOverride = false;
    Clut clut{};
    bool hasCamera = false;
    DUZEVORAROVUZUZ::KIS_Status_CameraProperty camera{};
    double lod = 0;
    int extraDivisor = 0;

    std::shared_ptr<ViewShared> shared = std::make_shared<ViewShared>();
    uint32_t startedGeneration = 0;
    std::shared_ptr<Frame> frame;
    DUZEVORAROVUZUZ::VRFrameInfo lastFrame;

    uint32_t generation() const { return shared->generation.load(); }
    void touch() { shared->generation.fetch_add(1); }
    // The window in effect and what the transfer function is remapped from.
    WindowState window() const;
    // Abandons the frame in flight and waits until its tiles have stopped.
    void cancelFrame();
    // Delivers a finished frame of the newest state, or starts a new frame
    // when the state changed. Returns a picture to hand to the callback.
    VRResultImage* poll(WorkerPool& pool, bool mayStart);

private:
    VRResultImage* startFrame(WorkerPool& pool);
    VRResultImage* finishFrame(Frame& f);
};

VRResultImage* makeTransparentPicture(int width, int height, uint32_t generation);

} // namespace voxelry

// Steps shared by the plane, slice and reslice filters.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "imaging/data/isImageData.h"
#include "imaging/data/isImageFilter.h"

namespace isImageSDK {
namespace filtersteps {

// Allocates a filter and runs init; null when init fails. Not
// autoreleased: the caller holds the only reference.
template <typename Filter>
Filter* create()
{
    auto* filter = new (std::nothrow) Filter();
    if (filter != nullptr && !filter->init()) {
        delete filter;
        return nullptr;
    }
    return filter;
}

// The data stage's common start: false when nothing here or upstream is
// modified. Otherwise runs the base steps (input first, clear the flag,
// flag the consumers), then empties the output and returns true when there
// is an output to rebuild.
inline bool beginExecute(isImageFilter& filter)
{
    if (!filter.isModified()) {
        return false;
    }
    filter.isFilterObject::execute();
    filter.getOutput();
    if (filter.outputImage == nullptr) {
        return false;
    }
    filter.outputImage->releaseAll();
    filter.outputImage->reset();
    return true;
}

// 2 * trunc(thickness / (2 * spacing)) + 1 samples across a slab, kept
// representable; no spacing and no thickness (a NaN) count as 1.
inline int32_t slabSampleCount(double thickness, double spacing)
{
    double n = std::trunc(thickness / (spacing * 2.0));
    if (!(n == n)) {
        n = 0.0;
    }
    n = std::max(-1.0e9, std::min(1.0e9, n));
    return int32_t(2.0 * n + 1.0);
}

// A sum or average stored as a pixel: truncated toward zero and kept inside
// the integer types (a float is converted).
template <typename T>
T toPixel(double value)
{
    if constexpr (std::is_same_v<T, float>) {
        return float(value);
    } else {
        if (!(value < double(std::numeric_limits<T>::max()))) {
            return std::numeric_limits<T>::max();
        }
        if (value < double(std::numeric_limits<T>::lowest())) {
            return std::numeric_limits<T>::lowest();
        }
        return static_cast<T>(value);
    }
}

// Threads a large pixel job is split over (the calling thread included).
constexpr int kMaxWorkers = 2;
// Below this many element visits one thread does the whole job: starting a
// helper costs more than it saves.
constexpr int64_t kSplitWork = 1 << 17;

// One helper thread kept for split jobs, started on first use and joined
// when the program exits, so that a job does not pay for starting a thread.
// One job at a time: a caller that finds it taken starts a thread of its
// own, as before. Waking a sleeping thread costs tens of microseconds on
// some machines, about as much as a plane's whole job: the helper waits a
// short while for the next job before it sleeps, and the caller waits a
// short while for the helper's range before it sleeps.
class PersistentHelper {
public:
    // How long either side waits before it sleeps.
    static constexpr std::chrono::microseconds kSpin{100};

    static PersistentHelper& instance()
    {
        static PersistentHelper helper;
        return helper;
    }

    PersistentHelper(const PersistentHelper&) = delete;
    PersistentHelper& operator=(const PersistentHelper&) = delete;

    ~PersistentHelper()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping.store(true, std::memory_order_release);
        }
        wake.notify_one();
        if (thread.joinable()) {
            thread.join();
        }
    }

    // Takes the helper for one job: false when another caller has it (or
    // this caller, from inside a job). giveBack returns it.
    bool claim() { return !taken.exchange(true, std::memory_order_acquire); }
    void giveBack() { taken.store(false, std::memory_order_release); }

    // Hands job(context) to the helper (the caller holds the claim); false
    // when the thread cannot be started, and then nothing runs.
    bool start(void (*job)(void*), void* context)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!thread.joinable()) {
                try {
                    thread = std::thread([this] { loop(); });
                } catch (...) {
                    return false;
                }
            }
            task = job;
            taskContext = context;
            pending.store(true, std::memory_order_release);
        }
        wake.notify_one();
        return true;
    }

    // Returns when the job handed over by start has run.
    void wait()
    {
        if (spinUntil([this] { return !pending.load(std::memory_order_acquire); })) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return !pending.load(std::memory_order_acquire); });
    }

private:
    PersistentHelper() = default;

    template <typename Ready>
    static bool spinUntil(Ready&& ready)
    {
        const auto end = std::chrono::steady_clock::now() + kSpin;
        for (;;) {
            for (int k = 0; k < 64; ++k) {
                if (ready()) {
                    return true;
                }
                std::this_thread::yield();
            }
            if (std::chrono::steady_clock::now() >= end) {
                return ready();
            }
        }
    }

    void loop()
    {
        for (;;) {
            spinUntil([this] {
                return pending.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire);
            });
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] {
                return pending.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire);
            });
            if (!pending.load(std::memory_order_acquire)) {
                return;  // stopping, nothing pending
            }
            void (*job)(void*) = task;
            void* context = taskContext;
            lock.unlock();
            job(context);
            lock.lock();
            pending.store(false, std::memory_order_release);
            lock.unlock();
            done.notify_all();
        }
    }

    std::atomic<bool> taken{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> pending{false};
    void (*task)(void*) = nullptr;
    void* taskContext = nullptr;
};

// Runs body(first, end) over [0, count) in contiguous ranges, one per
// worker, the calling thread taking the first range; returns when all are
// done. work is the job's size in element visits, used to decide whether
// to split at all. The ranges write disjoint outputs, so the result does
// not depend on how the job is split. The second range goes to the kept
// helper thread when it is free.
template <typename Body>
void splitRange(int64_t count, int64_t work, Body&& body)
{
    int workers = 1;
    if (work >= kSplitWork && count > 1) {
        const unsigned cores = std::thread::hardware_concurrency();
        workers = int(std::min<int64_t>({int64_t(kMaxWorkers), int64_t(cores > 0 ? cores : 1), count}));
    }
    if (workers <= 1) {
        body(int64_t(0), count);
        return;
    }
    struct Range {
        Body* body;
        int64_t first;
        int64_t end;
        static void run(void* self)
        {
            Range* r = static_cast<Range*>(self);
            (*r->body)(r->first, r->end);
        }
    };
    Range kept{&body, count / workers, count * 2 / workers};
    PersistentHelper& helper = PersistentHelper::instance();
    const bool claimed = helper.claim();
    const bool onHelper = claimed && helper.start(&Range::run, &kept);
    if (claimed && !onHelper) {
        helper.giveBack();
    }
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(workers - 1));
    for (int t = onHelper ? 2 : 1; t < workers; ++t) {
        const int64_t a = count * t / workers;
        const int64_t b = count * (t + 1) / workers;
        try {
            helpers.emplace_back([&body, a, b] { body(a, b); });
        } catch (...) {
            body(a, b);  // no thread to be had: run the range here
        }
    }
    try {
        body(int64_t(0), count / workers);
    } catch (...) {
        // The kept helper still reads body and kept: let it finish first.
        if (onHelper) {
            helper.wait();
            helper.giveBack();
        }
        throw;
    }
    for (std::thread& thread : helpers) {
        thread.join();
    }
    if (onHelper) {
        helper.wait();
        helper.giveBack();
    }
}

}  // namespace filtersteps
}  // namespace isImageSDK

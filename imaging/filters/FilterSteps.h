// Steps shared by the plane, slice and reslice filters.
#pragma once

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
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

// How many threads a pixel job runs on (the calling thread included): the
// cores the calling thread may run on (its affinity mask), at most
// kMaxWorkers, at most one per range of the job (a row, a column, an axis),
// and at most one per kWorkPerWorker element visits, so that a few rows get
// no thread at all. Below kSplitWork element visits the calling thread does
// the whole job: waking a helper costs more than it saves.
constexpr int kMaxWorkers = 64;
constexpr int64_t kSplitWork = 1 << 17;
constexpr int64_t kWorkPerWorker = 1 << 15;

// The cores the calling thread may run on; at least 1.
inline int callerCores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

// The number of threads splitRange gives a job of count ranges and work
// element visits, by the rule above.
inline int workersFor(int64_t count, int64_t work)
{
    if (work < kSplitWork || count <= 1) {
        return 1;
    }
    return int(std::min<int64_t>(
        {int64_t(kMaxWorkers), int64_t(callerCores()), count, std::max<int64_t>(1, work / kWorkPerWorker)}));
}

// A split job as the threads see it: count indices cut into chunks ranges,
// handed out one at a time to whichever thread asks next, so that a thread
// the machine holds back leaves its share to the others.
struct SharedJob {
    void (*runRange)(void* body, int64_t first, int64_t end) = nullptr;
    void* body = nullptr;
    int64_t count = 0;
    int64_t chunks = 0;
    std::atomic<int64_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;

    // Runs ranges until none is left; the first exception is kept for the
    // caller and the ranges not yet taken are dropped.
    void work()
    {
        for (;;) {
            const int64_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) {
                return;
            }
            try {
                runRange(body, count * c / chunks, count * (c + 1) / chunks);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                next.store(chunks, std::memory_order_relaxed);
            }
        }
    }
};

// Helper threads kept for split jobs, started on first use (as many as the
// largest job has asked for) and joined when the program exits, so that a
// job does not pay for starting threads. A caller claims the free helpers it
// needs; a helper taken by another caller (or by this caller, from inside a
// job) is not waited for: the job's ranges go to the threads it has. Waking
// a sleeping thread costs tens of microseconds on some machines, about as
// much as a plane's whole job: a helper waits a short while for its next job
// before it sleeps, and the caller waits a short while for its helpers
// before it sleeps. A helper that has not started by the time the caller has
// run out of ranges is taken back without waiting for it.
class HelperPool {
public:
    // How long either side waits before it sleeps.
    static constexpr std::chrono::microseconds kSpin{100};
    static constexpr int kHelpers = kMaxWorkers - 1;

    static HelperPool& instance()
    {
        static HelperPool pool;
        return pool;
    }

    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    ~HelperPool()
    {
        for (Helper& helper : helpers) {
            {
                std::lock_guard<std::mutex> lock(helper.mutex);
                helper.stopping.store(true, std::memory_order_release);
            }
            helper.wake.notify_one();
            if (helper.thread.joinable()) {
                helper.thread.join();
            }
        }
    }

    // Claims up to wanted free helpers and hands them the job; their
    // indices go to claimed, and the count is returned.
    int offer(SharedJob& job, int wanted, int* claimed)
    {
        int n = 0;
        for (int i = 0; i < kHelpers && n < wanted; ++i) {
            Helper& helper = helpers[size_t(i)];
            if (helper.taken.exchange(true, std::memory_order_acquire)) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(helper.mutex);
                if (!helper.thread.joinable()) {
                    try {
                        helper.thread = std::thread([&helper] { loop(helper); });
                    } catch (...) {
                        helper.taken.store(false, std::memory_order_release);
                        break;  // no thread to be had: run with those there are
                    }
                }
                helper.job = &job;
                helper.state.store(kOffered, std::memory_order_release);
            }
            helper.wake.notify_one();
            claimed[n++] = i;
        }
        return n;
    }

    // Returns when the helper no longer touches the job (taken back before
    // it started, or finished), and frees it for other callers.
    void finish(int index)
    {
        Helper& helper = helpers[size_t(index)];
        int expected = kOffered;
        if (!helper.state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) {
            if (!spinUntil([&helper] { return helper.state.load(std::memory_order_acquire) == kIdle; })) {
                std::unique_lock<std::mutex> lock(helper.mutex);
                helper.done.wait(lock, [&helper] { return helper.state.load(std::memory_order_acquire) == kIdle; });
            }
        }
        helper.taken.store(false, std::memory_order_release);
    }

private:
    enum { kIdle = 0, kOffered = 1, kRunning = 2 };

    struct Helper {
        std::atomic<bool> taken{false};
        std::atomic<int> state{kIdle};
        std::atomic<bool> stopping{false};
        SharedJob* job = nullptr;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        std::thread thread;
    };

    HelperPool() = default;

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

    static void loop(Helper& helper)
    {
        const auto ready = [&helper] {
            return helper.state.load(std::memory_order_acquire) == kOffered ||
                   helper.stopping.load(std::memory_order_acquire);
        };
        for (;;) {
            spinUntil(ready);
            std::unique_lock<std::mutex> lock(helper.mutex);
            helper.wake.wait(lock, ready);
            int expected = kOffered;
            if (!helper.state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
                if (helper.stopping.load(std::memory_order_acquire)) {
                    return;
                }
                continue;  // taken back before it started
            }
            SharedJob* job = helper.job;
            lock.unlock();
            job->work();
            lock.lock();
            helper.state.store(kIdle, std::memory_order_release);
            lock.unlock();
            helper.done.notify_all();
        }
    }

    std::array<Helper, size_t(kHelpers)> helpers;
};

// Runs body(first, end) over [0, count) in contiguous ranges on the number
// of threads workersFor gives (the calling thread and kept helpers) and
// returns when all are done; an exception from a range is thrown here once
// every thread has let go of the job. work is the job's size in element
// visits. The ranges write disjoint outputs, so the result does not depend
// on how the job is split nor on which thread runs which range.
template <typename Body>
void splitRange(int64_t count, int64_t work, Body&& body)
{
    const int workers = workersFor(count, work);
    if (workers <= 1) {
        body(int64_t(0), count);
        return;
    }
    using Plain = std::remove_reference_t<Body>;
    SharedJob job;
    job.runRange = [](void* b, int64_t first, int64_t end) { (*static_cast<Plain*>(b))(first, end); };
    job.body = const_cast<void*>(static_cast<const void*>(std::addressof(body)));
    job.count = count;
    // A few ranges per thread, each of at least one index.
    job.chunks = std::min<int64_t>(count, int64_t(workers) * 4);
    HelperPool& pool = HelperPool::instance();
    int claimed[HelperPool::kHelpers];
    const int helpers = pool.offer(job, workers - 1, claimed);
    job.work();
    for (int i = 0; i < helpers; ++i) {
        pool.finish(claimed[i]);
    }
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
}

}  // namespace filtersteps
}  // namespace isImageSDK

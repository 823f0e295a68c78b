// A fixed pool of worker threads running queued tasks in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace voxelry {

class WorkerPool {
public:
    explicit WorkerPool(int threads);
    // Runs what is still queued, then joins the workers.
    ~WorkerPool();

    void submit(std::function<void()> task);
    int size() const { return static_cast<int>(threads_.size()); }

    // max(1, cores - 1), or VOXELRY_THREADS when it holds a positive count.
    static int defaultSize();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace voxelry

// NSLatch: a count that threads wait to reach zero.
//
// The one way the toolkit and the services wait for another thread: instead
// of sleeping and checking a flag, a thread waits on the latch and is woken
// by the count reaching zero. Every wait may be bounded. A latch made with a
// count of 1 and counted down once is a one-time gate; a latch counted up per
// piece of work in flight and down as each ends tells when all have ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace NSUI {

class NSLatch {
public:
    explicit NSLatch(int count = 0) : remaining(count < 0 ? 0 : count) {}
    NSLatch(const NSLatch&) = delete;
    NSLatch& operator=(const NSLatch&) = delete;

    void countUp()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++remaining;
    }

    // Wakes the waiters when the count reaches zero. The waiters are woken
    // while the lock is held, so a waiter that then deletes the latch never
    // races this call.
    void countDown()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (remaining > 0 && --remaining == 0) zero.notify_all();
    }

    // Sets the count to zero and wakes every waiter (a stop request).
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        remaining = 0;
        zero.notify_all();
    }

    bool isReleased() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return remaining == 0;
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        zero.wait(lock, [this] { return remaining == 0; });
    }

    // True when the count reached zero within `limit`.
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return zero.wait_for(lock, limit, [this] { return remaining == 0; });
    }

private:
    mutable std::mutex mutex;
    std::condition_variable zero;
    int remaining;
};

}  // namespace NSUI

// Worker threads: queued workers (NSThread with NSThreadRequest), one-shot
// threads (NSRunableThread) and the mixin with which an owner waits for its
// worker to be gone (NSThreadSafeDestroy).
//
// Workers never touch nodes. Finished requests come back on the engine
// thread through the completion handler, one call per request, in the order
// in which run returned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CCRef.h"
#include "nsui/NSLatch.h"

namespace cocos2d {
class Scheduler;
}

namespace NSUI {

// Reference-counted base of the toolkit's plain objects.
class NSObject : public cocos2d::Ref {
public:
    NSObject() = default;
};

// Base of every queued request. Subclasses add their own fields.
class NSThreadRequest : public NSObject {
public:
    NSThreadRequest();
    ~NSThreadRequest() override = default;

    // Set by NSThread::cancelAllRequests when this request is the one running.
    bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }

    void* userData = nullptr;
    int32_t type = 0;
    std::string text;
    std::atomic<bool> cancelled{false};
    // The microsecond clock at construction (seconds * 1000000 + microseconds,
    // wrapping in 32 bits). Owners may set their own id (a hash key, say).
    int32_t requestId = 0;
};

// Queued worker. Made with new by its owner; deletes itself after stop().
// The owner never deletes it and waits for it through NSThreadSafeDestroy.
class NSThread {
public:
    NSThread();

    // Retains the request and queues it; the first call starts the thread.
    // False (nothing queued, the caller's reference untouched) once stopping,
    // and for a null request.
    virtual bool postRequest(NSThreadRequest* request);

protected:
    virtual ~NSThread();

public:
    // Handles one request on the worker thread, with no lock held.
    virtual void run(NSThreadRequest* request);

    bool start();
    // Engine thread. Ends the worker: pending and finished requests are
    // dropped unanswered, the running one is finished and dropped, then the
    // worker deletes itself. A worker never started is deleted at once.
    void stop();
    // Drops every pending and finished request and flags the running one as
    // cancelled; it still completes. The thread keeps running.
    void cancelAllRequests();
    // Moves the first pending request with this id to the front.
    void prioritizeRequest(int32_t requestId);
    // Appends every pending, finished and running request, each retained for
    // the caller, who releases them.
    void collectRequests(std::vector<NSThreadRequest*>& out);
    // Engine thread: hands the oldest finished request to completionHandler.
    void completeOnCocosThread();

    bool isStarted() const { return started.load(std::memory_order_acquire); }

    std::recursive_mutex queueMutex;
    std::recursive_mutex finishedMutex;
    std::recursive_mutex stateMutex;
    std::condition_variable_any requestCondition;
    std::deque<NSThreadRequest*>* pendingRequests = nullptr;
    std::deque<NSThreadRequest*>* finishedRequests = nullptr;
    NSThreadRequest* stopSentinel = nullptr;
    NSThreadRequest* currentRequest = nullptr;
    std::function<void(NSThreadRequest*)> completionHandler;
    std::atomic<bool> stopping{false};
    std::recursive_mutex* waiterMutex = nullptr;
    std::condition_variable_any* waiterCondition = nullptr;
    std::atomic<bool>* waiterFlag = nullptr;
    std::thread::id threadId;

private:
    void threadLoop();
    void dropAll(std::deque<NSThreadRequest*>* queue);

    std::atomic<bool> started{false};
    cocos2d::Scheduler* scheduler = nullptr;
};

// Mixin of the owners of workers and one-shot threads.
class NSThreadSafeDestroy {
public:
    NSThreadSafeDestroy() = default;
    NSThreadSafeDestroy(const NSThreadSafeDestroy&) = delete;
    NSThreadSafeDestroy& operator=(const NSThreadSafeDestroy&) = delete;

    // Engine thread. Stops the worker and blocks until its destructor has run.
    void stopThreadAndWait(NSThread* worker);

    // Blocks until the guarded one-shot thread has ended; false when `limit`
    // ran out first.
    bool waitUntilFinished(std::chrono::milliseconds limit = std::chrono::hours(24));

    std::recursive_mutex mutex;
    std::condition_variable_any condition;
    // False while a guarded worker or one-shot thread is alive.
    std::atomic<bool> finished{true};

    // Wakes waitUntilFinished. Shared with the one-shot thread, which raises
    // `finished` as its last touch of the owner and then signals here: an
    // owner that sees the flag may be deleted at once.
    struct EndSignal {
        std::mutex mutex;
        std::condition_variable ended;
    };
    const std::shared_ptr<EndSignal> endSignal = std::make_shared<EndSignal>();
};

// One-shot thread: runs function(argument) once on a new detached thread,
// then queues the completion (when given) on the engine thread, and deletes
// itself. A caller never uses the object after set-up.
class NSRunableThread {
public:
    using Function = std::function<void(void*)>;
    using Completion = std::function<void()>;

    NSRunableThread(const Function& function, void* argument, NSThreadSafeDestroy* guard);
    NSRunableThread(const Function& function, void* argument, NSThreadSafeDestroy* guard,
                    const Completion& completion);
    static NSRunableThread* create(const Function& function, void* argument, NSThreadSafeDestroy* guard,
                                   const Completion& completion);

protected:
    virtual ~NSRunableThread();
    virtual void start(const Function& function, void* argument, NSThreadSafeDestroy* owner);

private:
    void threadMain();

    Function function;
    void* argument = nullptr;
    std::thread::id threadId;
    // Opened as the constructor's last step: the new thread never sees a
    // half-built object.
    NSLatch released{1};
    std::atomic<bool>* guardFinished = nullptr;
    std::shared_ptr<NSThreadSafeDestroy::EndSignal> guardSignal;
    Completion completion;
    bool hasCompletion = false;
    cocos2d::Scheduler* scheduler = nullptr;
};

}  // namespace NSUI

#include "nsui/messaging/NSThread.h"

#include <chrono>

#include "cocos2d.h"

namespace NSUI {

namespace {

int32_t microClock()
{
    struct timeval now;
    cocos2d::gettimeofday(&now, nullptr);
    const uint32_t value = static_cast<uint32_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_usec);
    return static_cast<int32_t>(value);
}

cocos2d::Scheduler* engineScheduler()
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    return director ? director->getScheduler() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// NSThreadRequest

NSThreadRequest::NSThreadRequest() : requestId(microClock()) {}

// ---------------------------------------------------------------------------
// NSThread

NSThread::NSThread() : stopSentinel(new NSThreadRequest()) {}

NSThread::~NSThread()
{
    if (stopSentinel) {
        stopSentinel->release();
        stopSentinel = nullptr;
    }
    if (threadId != std::thread::id()) cocos2d::PoolManager::getInstance()->removeThread(threadId);
    if (waiterMutex && waiterCondition && waiterFlag) {
        std::lock_guard<std::recursive_mutex> lock(*waiterMutex);
        waiterFlag->store(true, std::memory_order_release);
        waiterCondition->notify_all();
    }
}

void NSThread::run(NSThreadRequest*) {}

bool NSThread::postRequest(NSThreadRequest* request)
{
    if (stopping.load(std::memory_order_acquire)) return false;
    start();
    if (!request) return false;
    request->retain();
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    pendingRequests->push_back(request);
    requestCondition.notify_one();
    return true;
}

bool NSThread::start()
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (pendingRequests) return true;
    pendingRequests = new std::deque<NSThreadRequest*>();
    finishedRequests = new std::deque<NSThreadRequest*>();
    scheduler = engineScheduler();
    started.store(true, std::memory_order_release);
    std::thread worker([this] { threadLoop(); });
    // The worker registers itself with the pools before it runs anything.
    worker.detach();
    return true;
}

void NSThread::dropAll(std::deque<NSThreadRequest*>* queue)
{
    if (!queue) return;
    for (auto* request : *queue) {
        if (request && request != stopSentinel) request->release();
    }
    queue->clear();
}

void NSThread::threadLoop()
{
    threadId = std::this_thread::get_id();
    cocos2d::PoolManager::getInstance()->addThread(threadId);

    for (;;) {
        NSThreadRequest* request = nullptr;
        {
            std::unique_lock<std::recursive_mutex> lock(queueMutex);
            requestCondition.wait(lock, [this] { return !pendingRequests->empty(); });
            request = pendingRequests->front();
            pendingRequests->pop_front();
            currentRequest = request;
        }
        if (request == stopSentinel) break;

        run(request);

        // finished, then state: the declared lock order. Holding both across
        // the hand-over keeps it apart from stop(): once stop() has returned,
        // no completion for this worker gets queued any more.
        std::lock_guard<std::recursive_mutex> finishedLock(finishedMutex);
        std::lock_guard<std::recursive_mutex> stateLock(stateMutex);
        // currentRequest is read only by holders of all three locks, so
        // clearing it under these two is enough (and taking queueMutex here
        // would break the lock order).
        currentRequest = nullptr;
        if (stopping.load(std::memory_order_acquire)) {
            request->release();
            continue;
        }
        finishedRequests->push_back(request);
        if (scheduler) scheduler->performFunctionInCocosThread(this, [this] { completeOnCocosThread(); });
    }

    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        currentRequest = nullptr;
        dropAll(pendingRequests);
        delete pendingRequests;
        pendingRequests = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(finishedMutex);
        dropAll(finishedRequests);
        delete finishedRequests;
        finishedRequests = nullptr;
    }
    delete this;
}

void NSThread::completeOnCocosThread()
{
    NSThreadRequest* request = nullptr;
    std::function<void(NSThreadRequest*)> handler;
    {
        std::lock_guard<std::recursive_mutex> lock(finishedMutex);
        if (stopping.load(std::memory_order_acquire)) return;
        if (!finishedRequests || finishedRequests->empty()) return;
        request = finishedRequests->front();
        finishedRequests->pop_front();
        handler = completionHandler;
    }
    // The handler may stop this worker; nothing of this object is used after it.
    if (handler) handler(request);
    request->release();
}

void NSThread::stop()
{
    if (!isStarted()) {
        if (cocos2d::Scheduler* s = engineScheduler()) s->removeFunctionInCocosThread(this);
        delete this;
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> queueLock(queueMutex);
        std::lock_guard<std::recursive_mutex> finishedLock(finishedMutex);
        std::lock_guard<std::recursive_mutex> stateLock(stateMutex);
        if (stopping.load(std::memory_order_acquire)) return;  // a second stop changes nothing
        dropAll(pendingRequests);
        dropAll(finishedRequests);
        stopping.store(true, std::memory_order_release);
        if (scheduler) scheduler->removeFunctionInCocosThread(this);
        pendingRequests->push_back(stopSentinel);
        // Signalled before the lock goes: once it is released the worker may
        // take the marker and delete this object.
        requestCondition.notify_one();
    }
}

void NSThread::cancelAllRequests()
{
    if (!isStarted()) return;
    std::lock_guard<std::recursive_mutex> queueLock(queueMutex);
    std::lock_guard<std::recursive_mutex> finishedLock(finishedMutex);
    std::lock_guard<std::recursive_mutex> stateLock(stateMutex);
    if (stopping.load(std::memory_order_acquire)) return;
    dropAll(pendingRequests);
    dropAll(finishedRequests);
    if (currentRequest) currentRequest->cancelled.store(true, std::memory_order_release);
}

void NSThread::prioritizeRequest(int32_t id)
{
    if (!isStarted()) return;
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (!pendingRequests) return;
    for (auto it = pendingRequests->begin(); it != pendingRequests->end(); ++it) {
        if (*it == stopSentinel || (*it)->requestId != id) continue;
        if (it != pendingRequests->begin()) {
            NSThreadRequest* request = *it;
            pendingRequests->erase(it);
            pendingRequests->push_front(request);
        }
        return;
    }
}

void NSThread::collectRequests(std::vector<NSThreadRequest*>& out)
{
    if (!isStarted()) return;
    std::lock_guard<std::recursive_mutex> queueLock(queueMutex);
    std::lock_guard<std::recursive_mutex> finishedLock(finishedMutex);
    std::lock_guard<std::recursive_mutex> stateLock(stateMutex);
    auto append = [&](NSThreadRequest* request) {
        if (!request || request == stopSentinel) return;
        request->retain();
        out.push_back(request);
    };
    if (pendingRequests)
        for (auto* request : *pendingRequests) append(request);
    if (finishedRequests)
        for (auto* request : *finishedRequests) append(request);
    append(currentRequest);
}

// ---------------------------------------------------------------------------
// NSThreadSafeDestroy

void NSThreadSafeDestroy::stopThreadAndWait(NSThread* worker)
{
    if (!worker) return;
    finished.store(false, std::memory_order_release);
    worker->waiterFlag = &finished;
    worker->waiterCondition = &condition;
    worker->waiterMutex = &mutex;
    worker->stop();
    std::unique_lock<std::recursive_mutex> lock(mutex);
    condition.wait(lock, [this] { return finished.load(std::memory_order_acquire); });
}

bool NSThreadSafeDestroy::waitUntilFinished(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(endSignal->mutex);
    return endSignal->ended.wait_for(lock, limit, [this] { return finished.load(std::memory_order_acquire); });
}

// ---------------------------------------------------------------------------
// NSRunableThread

NSRunableThread::NSRunableThread(const Function& fn, void* arg, NSThreadSafeDestroy* guard)
{
    start(fn, arg, guard);
    hasCompletion = false;
    released.countDown();
}

NSRunableThread::NSRunableThread(const Function& fn, void* arg, NSThreadSafeDestroy* guard,
                                 const Completion& done)
{
    start(fn, arg, guard);
    completion = done;
    hasCompletion = true;
    released.countDown();
}

NSRunableThread* NSRunableThread::create(const Function& fn, void* arg, NSThreadSafeDestroy* guard,
                                         const Completion& done)
{
    return new NSRunableThread(fn, arg, guard, done);
}

void NSRunableThread::start(const Function& fn, void* arg, NSThreadSafeDestroy* owner)
{
    scheduler = engineScheduler();
    function = fn;
    argument = arg;
    if (owner) {
        guardFinished = &owner->finished;
        guardSignal = owner->endSignal;
        guardFinished->store(false, std::memory_order_release);
    }
    // The new thread waits for `released`, which the constructor opens as its
    // last step, so it never sees a half-built object.
    std::thread worker([this] { threadMain(); });
    worker.detach();
}

void NSRunableThread::threadMain()
{
    released.wait();
    threadId = std::this_thread::get_id();
    cocos2d::PoolManager::getInstance()->addThread(threadId);
    if (function) function(argument);
    cocos2d::PoolManager::getInstance()->removeThread(threadId);
    if (hasCompletion) {
        if (scheduler) scheduler->performFunctionInCocosThread(this, completion);
    }
    delete this;
}

NSRunableThread::~NSRunableThread()
{
    // The callables go first: once the flag is up the owner may be gone.
    function = nullptr;
    completion = nullptr;
    if (guardFinished) {
        // The flag is the last touch of the owner; the signal is shared, so
        // waking a waiter never reads an owner that is already gone.
        guardFinished->store(true, std::memory_order_release);
        std::lock_guard<std::mutex> lock(guardSignal->mutex);
        guardSignal->ended.notify_all();
    }
}

}  // namespace NSUI

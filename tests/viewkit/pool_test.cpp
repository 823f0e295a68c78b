#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "tracked.h"

USING_NS_CC;
using vktest::Tracked;

namespace {

TEST(PoolManager, WorkerPoolDrainsOnlyAtRemoveThread)
{
    PoolManager* pm = PoolManager::getInstance();
    AutoreleasePool* enginePool = pm->getCurrentPool();
    int base = Tracked::alive;

    std::mutex m;
    std::condition_variable cv;
    bool added = false, autoreleased = false, removed = false;
    Tracked* obj = nullptr;
    AutoreleasePool* workerPool = nullptr;

    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return added; });
        obj = new Tracked();
        obj->autorelease();
        workerPool = PoolManager::getInstance()->getCurrentPool();
        autoreleased = true;
        cv.notify_all();
        cv.wait(lock, [&] { return removed; });
    });
    pm->addThread(worker.get_id());
    EXPECT_TRUE(pm->isThreadAdded(worker.get_id()));
    {
        std::unique_lock<std::mutex> lock(m);
        added = true;
        cv.notify_all();
        cv.wait(lock, [&] { return autoreleased; });
    }
    EXPECT_NE(enginePool, workerPool);
    enginePool->clear(); // an engine frame ends: the worker's object stays
    EXPECT_EQ(base + 1, Tracked::alive.load());
    EXPECT_FALSE(enginePool->contains(obj));

    pm->removeThread(worker.get_id());
    EXPECT_EQ(base, Tracked::alive.load());
    EXPECT_FALSE(pm->isThreadAdded(worker.get_id()));
    {
        std::lock_guard<std::mutex> lock(m);
        removed = true;
        cv.notify_all();
    }
    worker.join();
}

TEST(PoolManager, WorkerRemovingItselfDrainsOnItsOwnThread)
{
    int base = Tracked::alive;
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 100; ++i)
            (new Tracked())->autorelease();
        PoolManager::getInstance()->removeThread(std::this_thread::get_id());
    });
    PoolManager::getInstance()->addThread(worker.get_id());
    go = true;
    worker.join();
    EXPECT_EQ(base, Tracked::alive.load());
}

TEST(PoolManager, UnregisteredThreadNeverUsesTheEnginePool)
{
    PoolManager* pm = PoolManager::getInstance();
    AutoreleasePool* enginePool = pm->getCurrentPool();
    int base = Tracked::alive;
    std::thread::id id;
    Tracked* obj = nullptr;
    std::thread t([&] {
        obj = new Tracked();
        obj->autorelease();
        id = std::this_thread::get_id();
    });
    t.join();
    EXPECT_FALSE(enginePool->contains(obj));
    enginePool->clear();
    EXPECT_EQ(base + 1, Tracked::alive.load());
    pm->removeThread(id);
    EXPECT_EQ(base, Tracked::alive.load());
}

TEST(PoolManager, ManyThreadsAutoreleaseAtOnce)
{
    int base = Tracked::alive;
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (ready.load() < 8)
                std::this_thread::yield();
            for (int k = 0; k < 200; ++k) {
                Tracked* t = new Tracked(k);
                t->autorelease();
                t->retain();
                t->release();
            }
            PoolManager::getInstance()->removeThread(std::this_thread::get_id());
        });
        PoolManager::getInstance()->addThread(threads.back().get_id());
        ++ready;
    }
    // Meanwhile the engine thread keeps draining its own pool.
    for (int k = 0; k < 100; ++k) {
        (new Tracked())->autorelease();
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(base, Tracked::alive.load());
}

TEST(PoolManager, RemovingTheEngineThreadOrAnUnknownIdIsHarmless)
{
    PoolManager* pm = PoolManager::getInstance();
    AutoreleasePool* pool = pm->getCurrentPool();
    pm->removeThread(std::this_thread::get_id());
    pm->removeThread(std::thread::id());
    EXPECT_EQ(pool, pm->getCurrentPool());
}

}

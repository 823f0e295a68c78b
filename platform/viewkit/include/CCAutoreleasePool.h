#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include "CCRef.h"

NS_CC_BEGIN

// Holds autoreleased objects until clear() releases them once each.
// A pool made with the public constructors becomes the current pool of the
// thread that made it until it is destroyed.
class CC_DLL AutoreleasePool
{
public:
    AutoreleasePool();
    explicit AutoreleasePool(const std::string& name);
    ~AutoreleasePool();

    void addObject(Ref* object);
    // Releases every object once. Objects autoreleased while clearing land
    // in the pool again and wait for the next clear.
    void clear();
    bool contains(Ref* object) const;
    bool isClearing() const { return _isClearing; }
    size_t size() const;
    const std::string& getName() const { return _name; }

private:
    friend class PoolManager;
    struct Internal {};
    AutoreleasePool(const std::string& name, Internal);

    mutable std::mutex _mutex;
    std::vector<Ref*> _managedObjectArray;
    std::string _name;
    bool _isClearing = false;
    std::thread::id _owner;
    bool _pushed = false;
    bool _internal = false;
};

// Keeps one stack of pools per thread. The engine thread (the thread that
// first asked for the manager) has its stack from the start and drains its
// current pool every frame. A worker thread gets its stack from addThread and
// loses it, drained, at removeThread.
//
// A thread that autoreleases without having been added gets a stack of its
// own on first use (a line is logged once per thread), so it never touches the
// engine's pool; that stack is drained by removeThread with its id, or at
// destroyInstance.
class CC_DLL PoolManager
{
public:
    static PoolManager* getInstance();
    // Drains and frees every pool. For tests and the end of the process.
    static void destroyInstance();

    // The calling thread's current pool.
    AutoreleasePool* getCurrentPool();
    bool isObjectInPools(Ref* object) const;

    void addThread(std::thread::id id);
    void removeThread(std::thread::id id);
    bool isThreadAdded(std::thread::id id) const;
    std::thread::id getEngineThreadId() const { return _engineThread; }

private:
    friend class AutoreleasePool;
    PoolManager();
    ~PoolManager();
    void push(AutoreleasePool* pool);
    void pop(AutoreleasePool* pool);
    std::vector<AutoreleasePool*>& stackForLocked(std::thread::id id);

    mutable std::mutex _mutex;
    std::unordered_map<std::thread::id, std::vector<AutoreleasePool*>> _stacks;
    std::thread::id _engineThread;
};

NS_CC_END

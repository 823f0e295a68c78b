#include "CCAutoreleasePool.h"
#include "CCConsole.h"

#include <algorithm>
#include <sstream>

NS_CC_BEGIN

namespace {
std::mutex& instanceMutex()
{
    static std::mutex m;
    return m;
}
PoolManager* s_poolManager = nullptr;

std::string threadText(std::thread::id id)
{
    std::ostringstream s;
    s << id;
    return s.str();
}
}

AutoreleasePool::AutoreleasePool() : AutoreleasePool(std::string()) {}

AutoreleasePool::AutoreleasePool(const std::string& name)
    : _name(name), _owner(std::this_thread::get_id())
{
    _managedObjectArray.reserve(64);
    PoolManager::getInstance()->push(this);
    _pushed = true;
}

AutoreleasePool::AutoreleasePool(const std::string& name, Internal)
    : _name(name), _internal(true)
{
    _managedObjectArray.reserve(64);
}

AutoreleasePool::~AutoreleasePool()
{
    clear();
    if (_pushed)
        PoolManager::getInstance()->pop(this);
}

void AutoreleasePool::addObject(Ref* object)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _managedObjectArray.push_back(object);
}

void AutoreleasePool::clear()
{
    std::vector<Ref*> releasing;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        releasing.swap(_managedObjectArray);
        _isClearing = true;
    }
    // Released without the lock: a destructor may autorelease again.
    for (Ref* obj : releasing)
        obj->release();
    std::lock_guard<std::mutex> lock(_mutex);
    _isClearing = false;
}

bool AutoreleasePool::contains(Ref* object) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return std::find(_managedObjectArray.begin(), _managedObjectArray.end(), object) != _managedObjectArray.end();
}

size_t AutoreleasePool::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _managedObjectArray.size();
}

PoolManager* PoolManager::getInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (!s_poolManager)
        s_poolManager = new PoolManager();
    return s_poolManager;
}

void PoolManager::destroyInstance()
{
    PoolManager* pm;
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        pm = s_poolManager;
    }
    if (!pm)
        return;
    // Drain until nothing is left: releasing may autorelease more.
    for (;;) {
        std::vector<AutoreleasePool*> pools;
        {
            std::lock_guard<std::mutex> lock(pm->_mutex);
            for (auto& kv : pm->_stacks)
                pools.insert(pools.end(), kv.second.begin(), kv.second.end());
        }
        bool any = false;
        for (AutoreleasePool* p : pools) {
            if (p->size() > 0) {
                any = true;
                p->clear();
            }
        }
        if (!any)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        s_poolManager = nullptr;
    }
    delete pm;
}

PoolManager::PoolManager() : _engineThread(std::this_thread::get_id())
{
    _stacks[_engineThread].push_back(new AutoreleasePool("cocos2d autorelease pool", AutoreleasePool::Internal{}));
}

PoolManager::~PoolManager()
{
    for (auto& kv : _stacks) {
        for (auto it = kv.second.rbegin(); it != kv.second.rend(); ++it) {
            AutoreleasePool* p = *it;
            p->_pushed = false; // already leaving the stack
            if (p->_internal)
                delete p;
            else
                p->clear(); // owned by its maker

        }
    }
}

std::vector<AutoreleasePool*>& PoolManager::stackForLocked(std::thread::id id)
{
    auto it = _stacks.find(id);
    if (it != _stacks.end() && !it->second.empty())
        return it->second;
    auto& stack = _stacks[id];
    if (stack.empty()) {
        if (id != _engineThread) {
            // An unregistered thread: give it a pool of its own rather than
            // sharing the engine's, which the engine drains every frame.
            log("PoolManager: thread %s autoreleases without addThread; it gets its own pool",
                threadText(id).c_str());
        }
        stack.push_back(new AutoreleasePool("thread autorelease pool", AutoreleasePool::Internal{}));
    }
    return stack;
}

AutoreleasePool* PoolManager::getCurrentPool()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return stackForLocked(std::this_thread::get_id()).back();
}

bool PoolManager::isObjectInPools(Ref* object) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& kv : _stacks)
        for (AutoreleasePool* p : kv.second)
            if (p->contains(object))
                return true;
    return false;
}

void PoolManager::addThread(std::thread::id id)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto& stack = _stacks[id];
    if (stack.empty())
        stack.push_back(new AutoreleasePool("thread autorelease pool", AutoreleasePool::Internal{}));
}

void PoolManager::removeThread(std::thread::id id)
{
    std::vector<AutoreleasePool*> pools;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (id == _engineThread)
            return; // the engine's pools stay for the life of the manager
        auto it = _stacks.find(id);
        if (it == _stacks.end())
            return;
        pools.swap(it->second);
        _stacks.erase(it);
    }
    for (auto it = pools.rbegin(); it != pools.rend(); ++it) {
        (*it)->_pushed = false;
        if ((*it)->_internal)
            delete *it; // clears first
        else
            (*it)->clear(); // owned by its maker
    }
}

bool PoolManager::isThreadAdded(std::thread::id id) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _stacks.find(id);
    return it != _stacks.end() && !it->second.empty();
}

void PoolManager::push(AutoreleasePool* pool)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stacks[pool->_owner].push_back(pool);
}

void PoolManager::pop(AutoreleasePool* pool)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _stacks.find(pool->_owner);
    if (it == _stacks.end())
        return;
    auto& stack = it->second;
    auto pos = std::find(stack.begin(), stack.end(), pool);
    if (pos != stack.end())
        stack.erase(pos);
}

NS_CC_END

#include "CCRef.h"
#include "CCAutoreleasePool.h"
#include "CCConsole.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

NS_CC_BEGIN

Clonable::~Clonable() = default;

namespace {
// Ids in use. Only objects that were asked for their id take part, so
// ordinary objects pay nothing.
struct RefIdRegistry
{
    std::mutex mutex;
    std::unordered_set<unsigned int> live;
    unsigned int next = 0;
};

RefIdRegistry& idRegistry()
{
    static RefIdRegistry* r = new RefIdRegistry(); // lives for the whole process
    return *r;
}
}

Ref::Ref() : _referenceCount(1), _refID(0) {}

Ref::Ref(const Ref&) : _referenceCount(1), _refID(0) {}

Ref& Ref::operator=(const Ref&)
{
    // The count and the id belong to the object, not to its value.
    return *this;
}

Ref::~Ref()
{
    unsigned int id = _refID.load(std::memory_order_acquire);
    if (id != 0) {
        RefIdRegistry& r = idRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.erase(id);
    }
}

void Ref::retain()
{
    unsigned int before = _referenceCount.fetch_add(1, std::memory_order_relaxed);
    if (before == 0) {
        log("Ref::retain: object %p has no reference left", static_cast<void*>(this));
        abort();
    }
}

void Ref::release()
{
    unsigned int before = _referenceCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) {
        log("Ref::release: object %p released once too often", static_cast<void*>(this));
        abort();
    }
    if (before == 1)
        delete this;
}

Ref* Ref::autorelease()
{
    PoolManager::getInstance()->getCurrentPool()->addObject(this);
    return this;
}

unsigned int Ref::getReferenceCount() const
{
    return _referenceCount.load(std::memory_order_relaxed);
}

unsigned int Ref::getRefID() const
{
    unsigned int id = _refID.load(std::memory_order_acquire);
    if (id != 0)
        return id;
    RefIdRegistry& r = idRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    id = _refID.load(std::memory_order_relaxed);
    if (id != 0)
        return id;
    do {
        ++r.next;
        if (r.next == 0)
            ++r.next; // 0 is never an id
    } while (r.live.count(r.next) != 0);
    id = r.next;
    r.live.insert(id);
    _refID.store(id, std::memory_order_release);
    return id;
}

void Ref::setNextRefIDForTesting(unsigned int value)
{
    RefIdRegistry& r = idRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.next = value;
}

NS_CC_END

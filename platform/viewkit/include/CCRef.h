#pragma once
#include <atomic>
#include <new>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

class Ref;

// Objects that can make a copy of themselves. The copy is autoreleased.
class CC_DLL Clonable
{
public:
    virtual Clonable* clone() const = 0;
    virtual ~Clonable();
};

// Reference-counted base. An object starts with one reference, held by its
// creator. The count is atomic, so retain and release may come from any
// thread; the last release deletes the object.
class CC_DLL Ref
{
public:
    void retain();
    void release();
    // Hands the creator's reference to the calling thread's current pool.
    Ref* autorelease();
    unsigned int getReferenceCount() const;

    // A number that names this object: never 0, distinct among live objects.
    // It is given on first request.
    unsigned int getRefID() const;
    // For tests: the next id handed out is the first one after value that is
    // neither 0 nor in use (ids wrap around past the largest unsigned).
    static void setNextRefIDForTesting(unsigned int value);
    // True when other is this very object.
    bool equal(const Ref* other) const { return other == this; }

    virtual ~Ref();

protected:
    Ref();
    Ref(const Ref& other);
    Ref& operator=(const Ref& other);

private:
    std::atomic<unsigned int> _referenceCount;
    mutable std::atomic<unsigned int> _refID;
};

NS_CC_END

#pragma once
#include <sys/types.h>
#include <vector>
#include "CCRef.h"

NS_CC_BEGIN

// An ordered list of reference-counted objects; it holds one reference to
// each element.
class CC_DLL __Array : public Ref, public Clonable
{
public:
    static __Array* create();
    static __Array* createWithCapacity(ssize_t capacity);
    static __Array* createWithArray(__Array* other);

    __Array();
    ~__Array() override;

    ssize_t count() const { return static_cast<ssize_t>(_data.size()); }
    ssize_t capacity() const { return static_cast<ssize_t>(_data.capacity()); }
    // Null when the index is out of range.
    Ref* getObjectAtIndex(ssize_t index) const;
    Ref* getLastObject() const;
    ssize_t getIndexOfObject(Ref* object) const; // -1 when absent
    bool containsObject(Ref* object) const;

    void addObject(Ref* object);
    void addObjectsFromArray(__Array* other);
    void insertObject(Ref* object, ssize_t index);
    void removeObjectAtIndex(ssize_t index);
    void removeObject(Ref* object);
    void removeLastObject();
    void removeAllObjects();

    __Array* clone() const override;

    std::vector<Ref*>::const_iterator begin() const { return _data.begin(); }
    std::vector<Ref*>::const_iterator end() const { return _data.end(); }

private:
    std::vector<Ref*> _data;
};

NS_CC_END

#include "CCArray.h"

#include <algorithm>

NS_CC_BEGIN

__Array* __Array::create()
{
    __Array* a = new __Array();
    a->autorelease();
    return a;
}

__Array* __Array::createWithCapacity(ssize_t capacity)
{
    __Array* a = create();
    if (capacity > 0)
        a->_data.reserve(static_cast<size_t>(capacity));
    return a;
}

__Array* __Array::createWithArray(__Array* other)
{
    __Array* a = create();
    a->addObjectsFromArray(other);
    return a;
}

__Array::__Array() = default;

__Array::~__Array()
{
    removeAllObjects();
}

Ref* __Array::getObjectAtIndex(ssize_t index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return _data[static_cast<size_t>(index)];
}

Ref* __Array::getLastObject() const
{
    return _data.empty() ? nullptr : _data.back();
}

ssize_t __Array::getIndexOfObject(Ref* object) const
{
    auto it = std::find(_data.begin(), _data.end(), object);
    return it == _data.end() ? -1 : static_cast<ssize_t>(it - _data.begin());
}

bool __Array::containsObject(Ref* object) const
{
    return getIndexOfObject(object) >= 0;
}

void __Array::addObject(Ref* object)
{
    if (!object)
        return;
    object->retain();
    _data.push_back(object);
}

void __Array::addObjectsFromArray(__Array* other)
{
    if (!other || other == this)
        return;
    for (Ref* o : other->_data)
        addObject(o);
}

void __Array::insertObject(Ref* object, ssize_t index)
{
    if (!object || index < 0 || index > count())
        return;
    object->retain();
    _data.insert(_data.begin() + index, object);
}

void __Array::removeObjectAtIndex(ssize_t index)
{
    if (index < 0 || index >= count())
        return;
    Ref* o = _data[static_cast<size_t>(index)];
    _data.erase(_data.begin() + index);
    o->release();
}

void __Array::removeObject(Ref* object)
{
    ssize_t i = getIndexOfObject(object);
    if (i >= 0)
        removeObjectAtIndex(i);
}

void __Array::removeLastObject()
{
    if (!_data.empty())
        removeObjectAtIndex(count() - 1);
}

void __Array::removeAllObjects()
{
    std::vector<Ref*> old;
    old.swap(_data);
    for (Ref* o : old)
        o->release();
}

__Array* __Array::clone() const
{
    __Array* a = createWithCapacity(count());
    for (Ref* o : _data) {
        Clonable* c = dynamic_cast<Clonable*>(o);
        if (c) {
            Ref* copy = dynamic_cast<Ref*>(c->clone());
            if (copy)
                a->addObject(copy);
        }
    }
    return a;
}

NS_CC_END

#include "CCDictionary.h"
#include "CCConsole.h"

NS_CC_BEGIN

__Dictionary* __Dictionary::create()
{
    __Dictionary* d = new __Dictionary();
    d->autorelease();
    return d;
}

__Dictionary::__Dictionary() = default;

__Dictionary::~__Dictionary()
{
    removeAllObjects();
}

bool __Dictionary::accept(DictType kind)
{
    if (_type == DictType::UNKNOWN)
        _type = kind;
    if (_type != kind) {
        log("__Dictionary: text and integer keys cannot be mixed");
        return false;
    }
    return true;
}

void __Dictionary::insertEntry(Entry e)
{
    e.object->retain();
    _entries.push_back(e);
    auto it = std::prev(_entries.end());
    if (_type == DictType::STRING_KEY)
        _byString[e.strKey] = it;
    else
        _byInt[e.intKey] = it;
}

namespace {
void setKey(std::string& strKey, intptr_t&, const std::string& key) { strKey = key; }
void setKey(std::string&, intptr_t& intKey, intptr_t key) { intKey = key; }
}

template <class Key, class Index>
void __Dictionary::store(Ref* object, const Key& key, Index& index, DictType kind)
{
    if (!object || !accept(kind))
        return;
    auto found = index.find(key);
    if (found != index.end() && found->second->object == object)
        return;
    object->retain(); // the new object may be owned only by the old entry
    if (found != index.end())
        removeObjectForKey(key);
    Entry e;
    setKey(e.strKey, e.intKey, key);
    e.object = object;
    insertEntry(e);
    object->release();
}

void __Dictionary::setObject(Ref* object, const std::string& key)
{
    store(object, key, _byString, DictType::STRING_KEY);
}

void __Dictionary::setObject(Ref* object, intptr_t key)
{
    store(object, key, _byInt, DictType::INT_KEY);
}

Ref* __Dictionary::objectForKey(const std::string& key) const
{
    if (_type != DictType::STRING_KEY)
        return nullptr;
    auto it = _byString.find(key);
    return it == _byString.end() ? nullptr : it->second->object;
}

Ref* __Dictionary::objectForKey(intptr_t key) const
{
    if (_type != DictType::INT_KEY)
        return nullptr;
    auto it = _byInt.find(key);
    return it == _byInt.end() ? nullptr : it->second->object;
}

void __Dictionary::removeObjectForKey(const std::string& key)
{
    auto it = _byString.find(key);
    if (it == _byString.end())
        return;
    Ref* obj = it->second->object;
    _entries.erase(it->second);
    _byString.erase(it);
    obj->release();
}

void __Dictionary::removeObjectForKey(intptr_t key)
{
    auto it = _byInt.find(key);
    if (it == _byInt.end())
        return;
    Ref* obj = it->second->object;
    _entries.erase(it->second);
    _byInt.erase(it);
    obj->release();
}

void __Dictionary::removeAllObjects()
{
    List old;
    old.swap(_entries);
    _byString.clear();
    _byInt.clear();
    for (Entry& e : old)
        e.object->release();
}

__Array* __Dictionary::allKeys() const
{
    __Array* keys = __Array::createWithCapacity(static_cast<ssize_t>(_entries.size()));
    for (const Entry& e : _entries) {
        if (_type == DictType::STRING_KEY)
            keys->addObject(__String::create(e.strKey));
        else
            keys->addObject(__Integer::create(static_cast<int>(e.intKey)));
    }
    return keys;
}

std::vector<std::string> __Dictionary::allStringKeys() const
{
    std::vector<std::string> keys;
    if (_type == DictType::STRING_KEY)
        for (const Entry& e : _entries)
            keys.push_back(e.strKey);
    return keys;
}

__Dictionary* __Dictionary::clone() const
{
    __Dictionary* d = create();
    for (const Entry& e : _entries) {
        Clonable* c = dynamic_cast<Clonable*>(e.object);
        if (!c)
            continue;
        Ref* copy = dynamic_cast<Ref*>(c->clone());
        if (!copy)
            continue;
        if (_type == DictType::STRING_KEY)
            d->setObject(copy, e.strKey);
        else
            d->setObject(copy, e.intKey);
    }
    return d;
}

NS_CC_END

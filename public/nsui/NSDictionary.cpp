#include "nsui/NSDictionary.h"

#include <new>

#include "CCArray.h"
#include "CCFileUtils.h"
#include "CCString.h"

namespace NSUI {

cocos2d::Ref* convertPlistValue(const cocos2d::Value& value);

namespace {

std::string storedKey(const std::string& key) {
    if (key.size() <= NSDictionary::kMaxKeyLength) return key;
    return key.substr(key.size() - NSDictionary::kMaxKeyLength);
}

cocos2d::__Array* convertVector(const cocos2d::ValueVector& values) {
    auto* array = new (std::nothrow) cocos2d::__Array();
    if (!array) return nullptr;
    for (const cocos2d::Value& element : values) {
        cocos2d::Ref* object = convertPlistValue(element);
        if (!object) continue;
        array->addObject(object);
        object->release();
    }
    return array;
}

}  // namespace

// A new object (reference count 1) for the value.
cocos2d::Ref* convertPlistValue(const cocos2d::Value& value) {
    switch (value.getType()) {
        case cocos2d::Value::Type::MAP:
            return NSDictionary::createWithValueMap(value.asValueMap(), false);
        case cocos2d::Value::Type::VECTOR:
            return convertVector(value.asValueVector());
        default:
            return new (std::nothrow) cocos2d::__String(value.asString());
    }
}

NSDictionary::NSDictionary() = default;

NSDictionary::~NSDictionary() { removeAllObjects(); }

NSDictionary* NSDictionary::create() {
    auto* dict = new (std::nothrow) NSDictionary();
    if (dict) dict->autorelease();
    return dict;
}

NSDictionary* NSDictionary::createWithValueMap(const cocos2d::ValueMap& map, bool autorelease) {
    auto* dict = new (std::nothrow) NSDictionary();
    if (!dict) return nullptr;
    for (const auto& item : map) {
        cocos2d::Ref* object = convertPlistValue(item.second);
        if (!object) continue;
        dict->setObject(object, item.first);
        object->release();
    }
    if (autorelease) dict->autorelease();
    return dict;
}

NSDictionary* NSDictionary::createWithContentsOfFile(const char* path) {
    cocos2d::ValueMap map;
    if (path && *path) map = cocos2d::FileUtils::getInstance()->getValueMapFromFile(path);
    return createWithValueMap(map, false);
}

NSDictionary* NSDictionary::createWithData(const std::string& plistText) {
    cocos2d::ValueMap map;
    if (!plistText.empty())
        map = cocos2d::FileUtils::getInstance()->getValueMapFromData(
            plistText.data(), static_cast<int>(plistText.size()));
    return createWithValueMap(map, true);
}

cocos2d::Ref* NSDictionary::objectForKey(const std::string& key) const {
    if (_entries.empty()) return nullptr;
    auto found = _index.find(key);
    return found == _index.end() ? nullptr : found->second->object;
}

void NSDictionary::setObject(cocos2d::Ref* object, const std::string& key) {
    if (!object) return;
    const std::string k = storedKey(key);
    auto found = _index.find(k);
    if (found != _index.end()) {
        if (found->second->object == object) return;
        // Keep the old object alive until the new entry is in place: it may
        // own the new object.
        cocos2d::Ref* old = found->second->object;
        old->retain();
        removeObjectForKey(k);
        object->retain();
        _entries.push_back(Entry{k, object});
        _index[k] = std::prev(_entries.end());
        old->release();
        return;
    }
    object->retain();
    _entries.push_back(Entry{k, object});
    _index[k] = std::prev(_entries.end());
}

void NSDictionary::removeObjectForKey(const std::string& key) {
    auto found = _index.find(key);
    if (found == _index.end()) return;
    cocos2d::Ref* object = found->second->object;
    _entries.erase(found->second);
    _index.erase(found);
    object->release();
}

void NSDictionary::removeAllObjects() {
    std::list<Entry> entries;
    entries.swap(_entries);
    _index.clear();
    for (Entry& e : entries) e.object->release();
}

std::vector<std::string> NSDictionary::allKeys() const {
    std::vector<std::string> keys;
    keys.reserve(_entries.size());
    for (const Entry& e : _entries) keys.push_back(e.key);
    return keys;
}

NSDictionary* NSDictionary::clone() const {
    NSDictionary* copy = create();
    if (!copy) return nullptr;
    for (const Entry& e : _entries) {
        auto* clonable = dynamic_cast<cocos2d::Clonable*>(e.object);
        if (!clonable) continue;
        auto* object = dynamic_cast<cocos2d::Ref*>(clonable->clone());
        if (object) copy->setObject(object, e.key);
    }
    return copy;
}

}  // namespace NSUI

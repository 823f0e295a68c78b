#include "imaging/data/isSharedObjects.h"

#include <algorithm>

namespace isImageSDK {

namespace {

std::mutex instanceMutex;
isSharedObjects* instance = nullptr;

}  // namespace

isSharedObjects* isSharedObjects::getInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instance == nullptr) {
        // The creator's reference is the one the stored pointer keeps.
        instance = new isSharedObjects();
        instance->init();
    }
    return instance;
}

void isSharedObjects::destroyInstance()
{
    isSharedObjects* registry = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        registry = instance;
        instance = nullptr;
    }
    if (registry != nullptr) {
        registry->removeAllObjects();
        registry->release();
    }
}

isSharedObjects::~isSharedObjects()
{
    std::vector<isObject*> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.swap(objects);
    }
    for (isObject* object : held) {
        object->release();
    }
}

void isSharedObjects::removeAllObjects()
{
    std::vector<isObject*> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.swap(objects);
    }
    // Released outside the lock: a destructor may use the registry.
    for (isObject* object : held) {
        object->release();
    }
}

void isSharedObjects::addObject(isObject* object)
{
    if (object == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (isObject* registered : objects) {
        if (registered->equal(object)) {
            return;
        }
    }
    object->retain();
    objects.push_back(object);
}

isObject* isSharedObjects::findObject(std::string name)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (isObject* object : objects) {
        if (object->name == name) {
            return object;
        }
    }
    return nullptr;
}

void isSharedObjects::removeObject(std::string name)
{
    isObject* removed = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::find_if(objects.begin(), objects.end(),
                               [&name](const isObject* object) { return object->name == name; });
        if (it == objects.end()) {
            return;
        }
        removed = *it;
        objects.erase(it);
    }
    removed->release();
}

size_t isSharedObjects::getObjectCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return objects.size();
}

}  // namespace isImageSDK

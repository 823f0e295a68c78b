// The process-wide registry of named SDK objects. A viewer scene's loading
// thread registers each series reader under its series id (the reader's
// name); the scene's views find the series by that id, and the scene removes
// it when the series is closed. The registry holds one reference to every
// registered object, so a series stays loaded while it is registered.
//
// Every operation takes the registry's lock, so registration on a loading
// thread and lookups on the engine thread may overlap. findObject returns a
// pointer without a reference: use it on the thread that removes objects (the
// engine thread), or retain it there before handing it on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CCRef.h"
#include "imaging/data/isObject.h"

namespace isImageSDK {

class isSharedObjects : public cocos2d::Ref {
public:
    // The registry, made on first use.
    static isSharedObjects* getInstance();
    // SDK shutdown: unregisters everything, drops the registry and forgets
    // it; a later getInstance makes a new, empty one.
    static void destroyInstance();

    // Releases every registered object.
    ~isSharedObjects() override;

    virtual bool init() { return true; }
    // Releases every registered object and empties the registry.
    virtual void removeAllObjects();

    // Registers and retains the object; the same object twice stays one
    // entry. Two objects with the same name can both be registered.
    void addObject(isObject* object);
    // The first object in registration order whose name is exactly this
    // text, or null. Not retained.
    isObject* findObject(std::string name);
    // Unregisters and releases the first object with this name.
    void removeObject(std::string name);

    // Number of registered objects.
    size_t getObjectCount();

private:
    isSharedObjects() = default;

    std::mutex mutex;
    std::vector<isObject*> objects;
};

}  // namespace isImageSDK

// The base of the imaging SDK's objects: reference counted, with an id and
// a name.
#pragma once

#include <cstdint>
#include <string>

#include "CCRef.h"

namespace isImageSDK {

class isObject : public cocos2d::Ref {
public:
    isObject() = default;
    ~isObject() override = default;

    // Unlinks the object from its neighbours; nothing here.
    virtual void cleanup() {}
    // Sets id to -1 and name to empty.
    virtual bool init();

    std::string getName() const { return name; }

    // -1 when unset.
    int32_t id = -1;
    // Assigned directly by owners, e.g. a series reader is named after its
    // series id before it is registered with isSharedObjects.
    std::string name;
};

}  // namespace isImageSDK

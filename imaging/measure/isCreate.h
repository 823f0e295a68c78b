// The static create of the measurement classes: allocate, init,
// autorelease; null when init fails.
#pragma once

#include <new>

namespace isImageSDK {

template <class T>
T* createInitialized()
{
    T* object = new (std::nothrow) T();
    if (object && object->init()) {
        object->autorelease();
        return object;
    }
    delete object;
    return nullptr;
}

}  // namespace isImageSDK

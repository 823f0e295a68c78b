// The imaging SDK's mixin of its engine nodes (sprites, cameras, render
// windows): it marks a node as one of the SDK's and carries one hook that
// does nothing here.
#pragma once

namespace isImageSDK {

class isNodeObject {
public:
    virtual ~isNodeObject() = default;
    virtual void nodeObjectHook() {}
};

}  // namespace isImageSDK

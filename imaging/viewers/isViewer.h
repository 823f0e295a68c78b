// What a cell of a viewer area shows: one image data (and optionally a
// second, fused one) in one view type. The area drives every kind of cell
// (the browser of 2-D tiles, a single 2-D tile, the volume viewer) through
// this interface. It has no engine base: the classes that implement it
// forward retain and release to their engine object.
#pragma once

#include <cstdint>

namespace isImageSDK {

class isImageData;

class isViewer {
public:
    // View types.
    enum ViewType : uint32_t {
        kSlice = 0,  // the acquired slices as stored
        kAxial = 1,
        kSagittal = 2,
        kCoronal = 3,
        kOblique = 4,
        kVolume = 5,   // volume rendering
        kVolume2 = 6,  // the second volume kind
        kNone = 7
    };

    virtual ~isViewer() = default;
    virtual void setViewType(uint32_t type) {}
    virtual void retain() {}
    virtual void release() {}
    virtual void setImageData(isImageData* primary) {}
    virtual isImageData* getImageData() { return nullptr; }
    virtual void setFusionData(isImageData* secondary) {}
    virtual isImageData* getFusionData() { return nullptr; }
    virtual void setVisible(bool visible) {}

    uint32_t getViewType() const { return viewType; }
    bool isLinked() const { return linked; }
    void setLinked(bool value) { linked = value; }

    uint32_t viewType = kNone;
    // A linked viewer follows its linked neighbours in the same area.
    bool linked = true;
};

}  // namespace isImageSDK

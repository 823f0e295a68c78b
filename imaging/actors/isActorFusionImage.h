// The image actor of every 2-D render window. Without second data it is a
// plain image actor; given a second series (the PET of a PET-CT pair) it
// adds a second image layer in the same window: a processor image node in
// blend mode with a red ramp whose opacity grows with the value, following
// every plane the first image shows. Engine thread only.
#pragma once

#include "imaging/actors/isActorImage.h"

namespace isImageSDK {

class isActorFusionImage : public isActorImage {
public:
    static isActorFusionImage* create();
    ~isActorFusionImage() override;

    // The base's clean-up; the second layer is released and forgotten.
    void cleanup() override;
    bool init() override;
    // Also attaches the second layer.
    void setInput(isActorHost* window) override;

    // Shows the data as the second layer (made on the first call; later
    // calls give it the new data). Both layers draw on the processor; the
    // layer takes the plane of the first image at once.
    void setSecondImageData(isImageData* data);
    // Makes the second layer follow: the orthogonal plane through the
    // matrix origin when the plane is perpendicular to an axis of the
    // second volume, else the same oblique plane.
    void onSliceMatrixChanged(const cocos2d::Mat4& matrix) override;
    void onSliceMatrixChanged2(const cocos2d::Mat4& matrix) override {}

    isActorImage* getSecondLayer() const { return secondLayer; }

protected:
    isActorFusionImage() = default;

    isActorImage* secondLayer = nullptr;  // retained
};

}  // namespace isImageSDK

// The first slice of its input, copied: the image actors put it behind a
// plane or reslice filter and draw its output's slice.
#pragma once

#include "imaging/data/isImageFilter.h"

namespace isImageSDK {

class isImageSlice : public isImageFilter {
public:
    // A new filter, init run; null when init fails. Not autoreleased: the
    // caller holds the only reference.
    static isImageSlice* create();

    isImageSlice() = default;
    ~isImageSlice() override;

    void cleanup() override;
    bool init() override;
    void execute() override;
    void requestData(isImageData* input, isImageData* output) override;
};

}  // namespace isImageSDK

#include "imaging/filters/isImageSlice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/FilterSteps.h"

namespace isImageSDK {

isImageSlice* isImageSlice::create()
{
    return filtersteps::create<isImageSlice>();
}

isImageSlice::~isImageSlice()
{
    isImageSlice::cleanup();
}

void isImageSlice::cleanup()
{
    isImageFilter::cleanup();
}

bool isImageSlice::init()
{
    return isImageFilter::init();
}

void isImageSlice::execute()
{
    if (!filtersteps::beginExecute(*this)) {
        return;
    }
    if (inputImage != nullptr && inputImage->getSliceCount() > 0) {
        const isSliceInfo* first = inputImage->getSlice(0);
        if (first != nullptr) {
            outputImage->addSliceCopy(first);
        }
    }
}

void isImageSlice::requestData(isImageData* /*input*/, isImageData* /*output*/)
{
    if (outputImage == nullptr || inputImage == nullptr) {
        return;
    }
    outputImage->update();
    const isSliceInfo* target = outputImage->getSlice(0);
    const isSliceInfo* source = inputImage->getSlice(0);
    if (target == nullptr || source == nullptr || target->pixels == nullptr || source->pixels == nullptr) {
        return;
    }
    // The output was rebuilt from this slice; should they ever differ,
    // only what both hold is copied.
    const uint64_t bytes = std::min(source->frameBytes(), target->frameBytes());
    std::memcpy(target->pixels, source->pixels, size_t(bytes));
}

}  // namespace isImageSDK

// The base of filters and readers whose input and output are image data.
#pragma once

#include <string>

#include "imaging/data/isFilterObject.h"

namespace isImageSDK {

class isImageData;

class isImageFilter : public isFilterObject {
public:
    // Also forgets inputImage and outputImage, which alias input and output.
    void cleanup() override;

    // When the information changed here or upstream: brings the input's
    // information up to date, flags the consumers, then fills the output
    // with requestData. Nothing runs at all otherwise.
    void executeInformation() override;
    // Makes an empty isImageData as the output, once.
    void createOutput() override;

    // setInput with the image, then remembers it as inputImage. Null
    // disconnects the filter.
    virtual void setInputImage(isImageData* image);
    // A hint that owner wants the slice with this file path now. Only the
    // series cache reader acts on it.
    virtual void prioritize(cocos2d::Ref* owner, std::string filePath) {}
    // Fills the output from the input.
    virtual void requestData(isImageData* inputImage, isImageData* outputImage) = 0;

    // getOutput, seen as image data.
    isImageData* getOutputImage();

    // The same objects as input and output; no references of their own.
    isImageData* inputImage = nullptr;
    isImageData* outputImage = nullptr;

protected:
    isImageFilter() = default;
};

}  // namespace isImageSDK

#include "imaging/data/isImageFilter.h"

#include "imaging/data/isImageData.h"

namespace isImageSDK {

void isImageFilter::cleanup()
{
    isFilterObject::cleanup();
    inputImage = nullptr;
    outputImage = nullptr;
}

void isImageFilter::executeInformation()
{
    // When nothing changed, nothing runs, not even requestData.
    if (!isInformationModified()) {
        return;
    }
    isFilterObject::executeInformation();
    requestData(inputImage, outputImage);
}

void isImageFilter::createOutput()
{
    if (outputImage != nullptr) {
        return;
    }
    isImageData* image = isImageData::create();
    if (image == nullptr) {
        return;
    }
    outputImage = image;
    output = image;
    image->releaseAll();
    image->reset();
    image->setInput(this);
}

void isImageFilter::setInputImage(isImageData* image)
{
    setInput(image);
    inputImage = image;
}

isImageData* isImageFilter::getOutputImage()
{
    getOutput();
    return outputImage;
}

}  // namespace isImageSDK

// A capture request as the 2-D viewer hands it to the favourite writer: the
// first slice of a DICOM file, its pixels copied. Null when the file has no
// pixels; the caller owns the request.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/dicom/isDcmReader.h"

inline isImageSDK::isSliceInfo* requestFrom(const std::string& source)
{
    isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
    reader->setFileName(source);
    reader->update();
    isImageSDK::isImageData* image = reader->getOutputImage();
    isImageSDK::isSliceInfo* slice = image ? image->getSlice(0) : nullptr;
    if (!slice || !slice->pixels) {
        reader->release();
        return nullptr;
    }
    auto* request = new isImageSDK::isSliceInfo();
    slice->copyInfoTo(*request);
    request->width = slice->width;
    request->height = slice->height;
    request->pixelType = slice->pixelType;
    request->spacingX = slice->spacingX;
    request->spacingY = slice->spacingY;
    request->frames = 1;
    const uint64_t bytes = slice->frameBytes();
    request->pixels = std::malloc(bytes);
    std::memcpy(request->pixels, slice->pixels, bytes);
    request->pixelBytes = bytes;
    request->filePath = source;
    reader->release();
    return request;
}

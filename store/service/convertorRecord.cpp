#include "store/service/convertorRecord.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "cocos2d.h"
#include "nsui/NSUtils.h"

namespace convertorRecord {

using isImageSDK::isSliceInfo;

namespace {

void copyVector(const isSliceInfo& slice, const float* from, float* to)
{
    cocos2d::Vec3 vector(from[0], from[1], from[2]);
    slice.applyPatientPosition(vector);
    to[0] = vector.x;
    to[1] = vector.y;
    to[2] = vector.z;
}

}  // namespace

double floatToWords(const float* values, size_t count, int16_t* words)
{
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    float lowest = 99999.0f;
    float highest = -99999.0f;
    for (size_t i = 0; i < count; ++i) {
        const float v = finite(values[i]);
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    }
    const float magnitude = std::max(std::fabs(lowest), std::fabs(highest));
    const double scale = magnitude < 0.01f ? 1.0 : 32000.0 / double(magnitude);
    for (size_t i = 0; i < count; ++i) words[i] = static_cast<int16_t>(std::trunc(scale * double(finite(values[i]))));
    return 1.0 / scale;
}

bool fillFromSlice(const isSliceInfo& slice, Record& record, std::unique_ptr<int16_t[]>& converted, std::string& reason)
{
    memset(&record, 0, sizeof record);
    converted.reset();
    reason.clear();
    const int bytes = isImageSDK::bytesPerPixel(slice.pixelType);
    if (!slice.pixels)
        reason = "the slice has no pixels";
    else if (slice.width <= 0 || slice.height <= 0)
        reason = "the slice has no size";
    else if (bytes == 0)
        reason = "unknown pixel type " + std::to_string(slice.pixelType);
    if (!reason.empty()) return false;
    const size_t count = size_t(slice.width) * size_t(slice.height);
    if (slice.pixelBytes != 0 && slice.pixelBytes < count * size_t(bytes)) {
        reason = "the pixel buffer is shorter than the slice";
        return false;
    }

    setText(record.sourcePath, slice.filePath);
    record.rows = slice.height;
    record.columns = slice.width;
    record.windowWidth = slice.windowWidth;
    record.windowCenter = slice.windowCenter;
    // No spacing of its own (the reader assumed one): none is written.
    record.spacingX = slice.hasPixelSpacing ? slice.spacingX : 0.0f;
    record.spacingY = slice.hasPixelSpacing ? slice.spacingY : 0.0f;
    const float* m = slice.imageMatrix.m;
    // Without a position and orientation of its own the image gets none.
    if (slice.hasGeometry) {
        copyVector(slice, m + 12, record.position);
        copyVector(slice, m + 0, record.rowDirection);
        copyVector(slice, m + 4, record.columnDirection);
    }
    // Shown inverted (MONOCHROME1): the file says so, or it reads as a negative.
    if (slice.representation >= 2 && slice.pixelType != 4) record.reserved[0] = dcmSDK::dcmConvertor::kMonochrome1;
    record.highBit = 15;
    record.rescaleSlope = 1.0f;
    record.rescaleIntercept = 0.0f;
    record.pixelRepresentation = slice.pixelType == 1 || slice.pixelType == 2 ? 1 : 0;

    switch (slice.pixelType) {
    case 2:
    case 0: {
        converted.reset(new (std::nothrow) int16_t[count]);
        if (!converted) {
            reason = "out of memory";
            return false;
        }
        if (slice.pixelType == 2) {
            record.rescaleSlope =
                static_cast<float>(floatToWords(static_cast<const float*>(slice.pixels), count, converted.get()));
        } else {
            const auto* source = static_cast<const uint8_t*>(slice.pixels);
            for (size_t i = 0; i < count; ++i) converted[i] = static_cast<int16_t>(source[i]);
        }
        record.pixels = converted.get();
        break;
    }
    case 4:
        record.samplesMarker = dcmSDK::dcmConvertor::kSamplesRGB;
        record.pixels = slice.pixels;
        break;
    default: record.pixels = slice.pixels; break;
    }

    NSUI::DateTimeFields now;
    NSUI::parseDateTime(NSUI::currentTimeText(), now);
    char text[32];
    snprintf(text, sizeof text, "%i%02d%02d", now.year, now.month, now.day);
    setText(record.date, text);
    snprintf(text, sizeof text, "%02d%02d%02d", now.hour, now.minute, now.second);
    setText(record.time, text);
    return true;
}

bool makeFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return true;
    const std::string folder = path.substr(0, slash + 1);
    auto* files = cocos2d::FileUtils::getInstance();
    if (files->isDirectoryExist(folder)) return true;
    return files->createDirectory(folder);
}

}  // namespace convertorRecord

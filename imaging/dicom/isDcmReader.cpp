#include "imaging/dicom/isDcmReader.h"
#include "imaging/dicom/isDicomLanguage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/dicom/isDicomAttributes.h"
#include "imaging/dicom/isPixelRescale.h"
#include "medlink/dcmReader.h"

namespace isImageSDK {

namespace {

const int kTextLength = 1024;

bool isWhole(double value) { return std::trunc(value) == value; }

}  // namespace

isDcmReader* isDcmReader::create()
{
    isDcmReader* reader = new (std::nothrow) isDcmReader();
    if (reader && !reader->init()) {
        reader->release();
        return nullptr;
    }
    return reader;
}

isDcmReader::~isDcmReader() { cleanup(); }

bool isDcmReader::init()
{
    if (!isImageFilter::init()) return false;
    fileName.clear();
    return true;
}

void isDcmReader::cleanup()
{
    isImageFilter::cleanup();
    inputImage = nullptr;
    outputImage = nullptr;
}

void isDcmReader::setFileName(std::string path)
{
    fileName = std::move(path);
    modified = true;
    informationModified = true;
}

void isDcmReader::execute()
{
    bool wasModified = isModified();
    isFilterObject::execute();
    if (!wasModified) return;
    isImageData* out = getOutputImage();
    if (!out) return;
    out->releaseAll();
    out->reset();

    dcmSDK::dcmReader reader;
    reader.setLanguage(engineLanguage());
    std::string openPath = cocos2d::FileUtils::getInstance()->getSuitableFOpen(fileName);
    if (!reader.setFileName(openPath.c_str())) return;

    isSliceInfo slice;
    slice.filePath = fileName;
    char text[kTextLength];
    auto readText = [&](unsigned short group, unsigned short element) {
        return reader.readDicomTagString(group, element, text, kTextLength);
    };
    // Also where enhanced multi-frame images keep it.
    auto readImageText = [&](unsigned short group, unsigned short element) {
        return readImageAttribute(reader, group, element, text, kTextLength);
    };

    if (readText(0x0008, 0x0060)) slice.modality = modalityCode(text);
    const bool pet = slice.modality == 1;

    slice.positionVariant = 0;
    slice.headFeet = 0;
    if (readText(0x0018, 0x5100)) {
        if (!patientPositionCode(text, slice.positionVariant, slice.headFeet)) {
            slice.positionVariant = 0;
            slice.headFeet = 2;
            slice.hasGeometry = false;
        }
    } else if (slice.modality == 0 || slice.modality == 1 || slice.modality == 3) {
        slice.headFeet = 2;
    } else {
        slice.hasGeometry = false;
    }

    double position[3] = {0, 0, 0};
    if (!readText(0x0020, 0x0032) || parseMultiValue(text, position, 3) != 3) {
        position[0] = position[1] = position[2] = 0;
        slice.hasGeometry = false;
    }
    double orientation[6] = {1, 0, 0, 0, 1, 0};
    if (!readText(0x0020, 0x0037) || parseMultiValue(text, orientation, 6) != 6) {
        const double identity[6] = {1, 0, 0, 0, 1, 0};
        memcpy(orientation, identity, sizeof(identity));
        slice.hasGeometry = false;
    }

    unsigned short columns = 0, rows = 0;
    if (!reader.readDicomTagUint16(0x0028, 0x0011, columns) || !reader.readDicomTagUint16(0x0028, 0x0010, rows))
        return;
    slice.width = columns;
    slice.height = rows;
    int frames = checkedInt(readText(0x0028, 0x0008) ? text : nullptr, 1);
    slice.frames = static_cast<int16_t>(frames < 1 || frames > 32767 ? 1 : frames);

    if (readImageText(0x0028, 0x0030)) {
        double spacing[2] = {1.0, 1.0};
        if (parseMultiValue(text, spacing, 2) == 2) {
            slice.spacingX = static_cast<float>(spacing[1]);
            slice.spacingY = static_cast<float>(spacing[0]);
        } else {
            slice.spacingX = slice.spacingY = 1.0f;
        }
    } else {
        slice.spacingX = slice.spacingY = 1.0f;
        slice.hasPixelSpacing = false;
    }

    double matrix[12];
    buildImageMatrix(orientation, position, slice.positionVariant, slice.headFeet, matrix);
    float* m = slice.imageMatrix.m;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 3; ++row) m[column * 4 + row] = clampedFloat(matrix[column * 3 + row]);
        m[column * 4 + 3] = column == 3 ? 1.0f : 0.0f;
    }

    if (readText(0x0010, 0x0040)) slice.sex = strcmp(text, "M") == 0 ? 1 : strcmp(text, "F") == 0 ? 2 : 3;
    if (readText(0x0010, 0x1030)) slice.weight = checkedFloat(text, slice.weight);
    if (readText(0x0010, 0x1020)) slice.size = checkedFloat(text, slice.size);
    if (slice.modality == 0 && readText(0x0018, 0x0022)) slice.scanOptions = std::string(text).substr(0, 9);
    unsigned short number = 0;
    if (pet && reader.readDicomTagUint16(0x0018, 0x1060, number)) slice.triggerTime = static_cast<int16_t>(number);
    unsigned short bitsAllocated = 8;
    if (!reader.readDicomTagUint16(0x0028, 0x0100, bitsAllocated)) bitsAllocated = 8;
    slice.intercept = checkedFloat(readImageText(0x0028, 0x1052) ? text : nullptr, 0.0f);
    slice.slope = checkedFloat(readImageText(0x0028, 0x1053) ? text : nullptr, 1.0f);
    unsigned short representation = 0;
    if (!reader.readDicomTagUint16(0x0028, 0x0103, representation)) representation = 0;
    slice.representation = representation ? 1 : 0;
    if (readText(0x0028, 0x0004) && strcmp(text, "MONOCHROME1") == 0) slice.representation += 2;
    slice.windowCenter = checkedFloat(readImageText(0x0028, 0x1050) ? text : nullptr, pet ? 10000.0f : 128.0f);
    slice.windowWidth = checkedFloat(readImageText(0x0028, 0x1051) ? text : nullptr, pet ? 20000.0f : 255.0f);

    if (pet) {
        isPetAttributes petValues;
        slice.datesValid = readPetAttributes(reader, petValues, slice.acquisitionDateTime, slice.injectionDateTime);
        slice.decayFactor = petValues.decayFactor;
        slice.decayCorrection = petValues.decayCorrection;
        slice.totalDose = petValues.totalDose;
        slice.suvFactor = petValues.suvFactor;
        slice.halfLife = petValues.halfLife;
        slice.units = petValues.units;
    }

    int libraryType = -1, count = 0;
    void* pixels = reader.readDicomPixelPointer(libraryType, count);
    if (!pixels || count <= 0) return;
    // The decoder's frames x rows x columns must be the slice's.
    if (int64_t(count) != int64_t(slice.frames) * slice.width * slice.height) {
        CCLOG("isDcmReader: refused %s: %d pixels decoded, the header describes %d frames of %d x %d",
              fileName.c_str(), count, int(slice.frames), int(slice.width), int(slice.height));
        return;
    }

    const bool fractional = !isWhole(slice.slope) || !isWhole(slice.intercept);
    if (bitsAllocated == 8) {
        if (libraryType == 0)
            slice.pixelType = 0;
        else if (libraryType == 2)
            slice.pixelType = 4;
        else
            return;
    } else if (bitsAllocated == 24) {
        slice.pixelType = 4;
    } else if (bitsAllocated == 16 && libraryType == 1) {
        if (pet || fractional || slice.slope > 1.0f)
            slice.pixelType = 2;
        else if (slice.representation == 1 || slice.representation == 3 || slice.intercept < 0 || slice.slope < 0)
            slice.pixelType = 1;
        else
            slice.pixelType = 3;
    } else {
        return;
    }
    // The layer's buffer must hold what the pixel type needs.
    if ((slice.pixelType == 4) != (libraryType == 2)) return;

    slice.loaded = false;
    if (!out->addSliceCopy(&slice)) {
        if (out->getSliceCount() == 0) return;
    }
    out->update();
    isSliceInfo* target = out->getSlice(0);
    if (!target || !target->pixels) return;
    // The copy takes geometry flags from its own making; these come from the file.
    target->hasGeometry = slice.hasGeometry;
    target->hasPixelSpacing = slice.hasPixelSpacing;

    uint64_t n = uint64_t(slice.frames) * uint64_t(slice.height) * uint64_t(slice.width);
    if (n > uint64_t(count)) n = uint64_t(count);
    // As the series loaders do it: a rescale whose values leave 16 bits
    // (a slope of -100000, an intercept of 1e12) saturates.
    rescalePixelsInto(target, pixels, libraryType, size_t(n));
    target->loaded = true;
}

}  // namespace isImageSDK

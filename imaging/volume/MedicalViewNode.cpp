#include "imaging/volume/MedicalViewNode.h"

#include <cstdio>
#include <cstring>

#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"

namespace isImageSDK {

using DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG;
using DUZEVORAROVUZUZ::MED_STRUCT_SERIES;
using DUZEVORAROVUZUZ::MED_STRUCT_SLICE;

namespace {

// Pixel code of the renderer and bytes per voxel for an SDK pixel type;
// false for the types it has no code for (8-bit, RGB).
bool pixelCodeOf(int32_t pixelType, int32_t& code, uint64_t& bytes)
{
    switch (pixelType) {
    case 1:
        code = 0;
        bytes = 2;
        return true;
    case 3:
        code = 1;
        bytes = 2;
        return true;
    case 2:
        code = 2;
        bytes = 4;
        return true;
    default:
        return false;
    }
}

// The image data whose voxel block is shown: for multi-phase data the phase
// at the chain's shown index, else (or when no phase has that index) the
// image data itself.
isImageData* shownPhase(isImageData* image)
{
    isImageData* head = image->headPhase;
    if (head == nullptr || !head->multiPhase) {
        return image;
    }
    isImageData* phase = head;
    for (int index = 0; phase != nullptr && index < head->phaseCount; ++index) {
        if (index == head->currentPhase) {
            return phase;
        }
        phase = phase->nextPhase;
    }
    return image;
}

// Component x 255, clamped to 0..255 and truncated; NaN gives 0.
uint8_t colourByte(float component)
{
    const float scaled = component * 255.0f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    if (scaled >= 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(scaled);
}

}  // namespace

MED_STRUCT_SERIES* MedicalViewNode::toSeries(isImageData* image)
{
    if (image == nullptr) {
        return nullptr;
    }
    image->update();

    int32_t pixelCode = 0;
    uint64_t bytesPerVoxel = 0;
    if (!pixelCodeOf(image->pixelType, pixelCode, bytesPerVoxel)) {
        return nullptr;
    }

    int32_t dimensions[3];
    float spacing[3];
    image->getDimensions(dimensions);
    image->getSpacing(spacing);
    const int32_t columns = dimensions[0];
    const int32_t rows = dimensions[1];
    const int32_t sliceCount = dimensions[2] > 0 ? dimensions[2] : 0;
    int32_t positionVariant = 0;
    int32_t headFeet = 0;
    image->getPatientPosition(positionVariant, headFeet);
    const bool pet = image->getModality() == 1;
    float windowWidth = 0.0f;
    float windowCenter = 0.0f;
    image->getDefaultWindow(windowWidth, windowCenter);
    const cocos2d::Mat4 matrix = image->effectiveMatrix;

    const auto block = reinterpret_cast<uintptr_t>(shownPhase(image)->getVoxels());
    const uint64_t sliceBytes = uint64_t(columns > 0 ? columns : 0) * uint64_t(rows > 0 ? rows : 0) * bytesPerVoxel;

    auto* records = new MED_STRUCT_SLICE[size_t(sliceCount)]();
    auto* head = new MED_STRUCT_SERIES();
    head->slices = reinterpret_cast<uintptr_t>(records);
    head->sliceCount = sliceCount;
    head->pixelCode = pixelCode;
    head->voxels = block;
    head->flag24 = 1;
    head->flag25 = 1;
    head->sliceDistance = spacing[2];

    const float hx = float(columns - 1) * 0.5f * spacing[0];
    const float hy = float(rows - 1) * 0.5f * spacing[1];
    const float cosines[6] = {matrix.m[0], matrix.m[1], matrix.m[2], matrix.m[4], matrix.m[5], matrix.m[6]};

    for (int32_t i = 0; i < sliceCount; ++i) {
        MED_STRUCT_SLICE& record = records[i];
        std::strcpy(record.modality, pet ? "DCMPET" : "DCMCT");
        record.one10 = 1;
        std::strcpy(record.text171, "1");
        record.patientPosition = uint8_t(positionVariant & 0xff);
        record.headFeet = uint8_t(headFeet & 0xff);
        std::strcpy(record.text189, "1");
        record.widthMm = float(columns) * spacing[0];
        record.heightMm = float(rows) * spacing[1];
        record.columns = uint16_t(columns);
        record.rows = uint16_t(rows);
        std::snprintf(record.index, sizeof(record.index), "%i", i);
        std::memcpy(record.cosines, cosines, sizeof(cosines));

        // The centre of slice i: half the in-plane extent from the first
        // pixel, i slice distances along the third column.
        float position[3];
        for (int r = 0; r < 3; ++r) {
            position[r] = matrix.getElement(r, 0) * hx + matrix.getElement(r, 1) * hy + matrix.m[12 + r] +
                          matrix.getElement(r, 2) * spacing[2] * float(i);
        }
        std::memcpy(record.position, position, sizeof(position));

        record.windowCenter = windowCenter;
        record.windowWidth = windowWidth;
        record.rescaleIntercept = 0.0f;
        record.rescaleSlope = 1.0f;

        record.tagTable.reserved = 0;
        for (int t = 0; t < DUZEVORAROVUZUZ::kSliceTagCount; ++t) {
            record.tagTable.tags[t].group = DUZEVORAROVUZUZ::kSliceTags[t][0];
            record.tagTable.tags[t].element = DUZEVORAROVUZUZ::kSliceTags[t][1];
        }

        record.pixelCode = pixelCode;
        // Without a block there is nothing to point into.
        record.pixels = block != 0 ? uint64_t(block) + uint64_t(i) * sliceBytes : 0;
    }
    return head;
}

KIS_VOLRENDER_CONFIG* MedicalViewNode::toRenderConfig(const isVRPresetData* preset, int table)
{
    if (preset == nullptr || (table != 0 && table != 1)) {
        return nullptr;
    }
    const float(*points)[5] = table == 0 ? preset->points : preset->points2;
    int32_t count = table == 0 ? preset->num : preset->num2;
    if (count < 0) {
        count = 0;
    } else if (count > isVRPresetData::kMaxPoints) {
        count = isVRPresetData::kMaxPoints;
    }

    auto* config = new KIS_VOLRENDER_CONFIG();
    config->shading = preset->shading ? 1 : 0;
    config->reserved4 = 0;
    config->mode = preset->vrtype == 2 ? 0 : 2;
    for (int32_t k = 0; k < count; ++k) {
        config->points[k].value = double(points[k][isVRPresetData::kValue]);
        config->points[k].opacity = double(points[k][isVRPresetData::kOpacity]);
        config->points[k].red = colourByte(points[k][isVRPresetData::kRed]);
        config->points[k].green = colourByte(points[k][isVRPresetData::kGreen]);
        config->points[k].blue = colourByte(points[k][isVRPresetData::kBlue]);
    }
    config->pointCount = count;
    config->reserved12312 = 0;
    config->reserved12368 = 0.0;
    config->diffuse = double(preset->diffuse);
    config->ambient = double(preset->ambient);
    config->specular = double(preset->specular);
    config->specularPower = double(preset->specularPower);
    return config;
}

}  // namespace isImageSDK

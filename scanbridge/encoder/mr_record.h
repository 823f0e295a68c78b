// The MR image record of EncBWMRToDcm is declared in the public header; its
// layout is part of the interface the console relies on, so it is pinned
// here for every part of the library that reads it.
#ifndef SCANBRIDGE_ENCODER_MR_RECORD_H
#define SCANBRIDGE_ENCODER_MR_RECORD_H

#include <cstddef>
#include <cstdint>

#include "scanbridge.h"

static_assert(sizeof(void *) == 8, "the record layout assumes 64-bit pointers");
static_assert(offsetof(MrImageRecord, softwareVersion) == 0, "layout");
static_assert(offsetof(MrImageRecord, columns) == 12, "layout");
static_assert(offsetof(MrImageRecord, rows) == 16, "layout");
static_assert(offsetof(MrImageRecord, bitsPerPixel) == 20, "layout");
static_assert(offsetof(MrImageRecord, patientName) == 24, "layout");
static_assert(offsetof(MrImageRecord, patientIdNumber) == 44, "layout");
static_assert(offsetof(MrImageRecord, patientAge) == 48, "layout");
static_assert(offsetof(MrImageRecord, stationName) == 60, "layout");
static_assert(offsetof(MrImageRecord, patientSex) == 52, "layout");
static_assert(offsetof(MrImageRecord, institutionName) == 80, "layout");
static_assert(offsetof(MrImageRecord, scanDateTime) == 130, "layout");
static_assert(offsetof(MrImageRecord, seriesNumber) == 148, "layout");
static_assert(offsetof(MrImageRecord, repetitionTime) == 152, "layout");
static_assert(offsetof(MrImageRecord, echoTime) == 156, "layout");
static_assert(offsetof(MrImageRecord, studyNumber) == 160, "layout");
static_assert(offsetof(MrImageRecord, imageNumber) == 164, "layout");
static_assert(offsetof(MrImageRecord, imagesInAcquisition) == 168, "layout");
static_assert(offsetof(MrImageRecord, acquisitionNumber) == 172, "layout");
static_assert(offsetof(MrImageRecord, privateValueB) == 176, "layout");
static_assert(offsetof(MrImageRecord, privateValueA) == 180, "layout");
static_assert(offsetof(MrImageRecord, sliceThickness) == 200, "layout");
static_assert(offsetof(MrImageRecord, sliceSpacing) == 204, "layout");
static_assert(offsetof(MrImageRecord, windowWidth) == 220, "layout");
static_assert(offsetof(MrImageRecord, windowCenter) == 224, "layout");
static_assert(offsetof(MrImageRecord, pixelSpacing) == 236, "layout");
static_assert(offsetof(MrImageRecord, bodyPartCode) == 248, "layout");
static_assert(offsetof(MrImageRecord, orientationCode) == 252, "layout");
static_assert(offsetof(MrImageRecord, seriesDescription) == 268, "layout");
static_assert(offsetof(MrImageRecord, privateText) == 292, "layout");
static_assert(offsetof(MrImageRecord, imagePosition) == 302, "layout");
static_assert(offsetof(MrImageRecord, pixelData) == 1024, "layout");
static_assert(sizeof(MrImageRecord) == 1032, "layout");

#endif

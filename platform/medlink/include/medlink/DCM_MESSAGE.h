// DCM_MESSAGE: the record of one stored DICOM file, filled by the storage
// service and by the import, read by the study store. Sixteen 256-byte texts,
// then the file name and the series folder of 1024 bytes each; every field is
// a zero-terminated text shorter than its width. A new record is all zeros.
#pragma once

#include <cstddef>

struct DCM_MESSAGE {
    char modality[256];
    char studyInstanceUID[256];
    char studyID[256];
    char studyDate[256];
    char studyTime[256];
    char seriesInstanceUID[256];
    char seriesDate[256];
    char seriesTime[256];
    char studyDescription[256];
    char seriesDescription[256];
    char sopInstanceUID[256];
    char patientName[256];
    char patientID[256];
    char patientBirthDate[256];
    char patientSex[256];
    char instanceNumber[256];
    // Name of the stored file inside its series folder.
    char fileName[1024];
    // The series folder relative to the store root.
    char seriesFolder[1024];

    DCM_MESSAGE() : modality{}, studyInstanceUID{}, studyID{}, studyDate{}, studyTime{}, seriesInstanceUID{},
                    seriesDate{}, seriesTime{}, studyDescription{}, seriesDescription{}, sopInstanceUID{},
                    patientName{}, patientID{}, patientBirthDate{}, patientSex{}, instanceNumber{},
                    fileName{}, seriesFolder{} {}
};

static_assert(sizeof(DCM_MESSAGE) == 6144, "DCM_MESSAGE is 6144 bytes");
static_assert(offsetof(DCM_MESSAGE, modality) == 0, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, studyInstanceUID) == 256, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, studyID) == 512, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, studyDate) == 768, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, studyTime) == 1024, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, seriesInstanceUID) == 1280, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, seriesDate) == 1536, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, seriesTime) == 1792, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, studyDescription) == 2048, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, seriesDescription) == 2304, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, sopInstanceUID) == 2560, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, patientName) == 2816, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, patientID) == 3072, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, patientBirthDate) == 3328, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, patientSex) == 3584, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, instanceNumber) == 3840, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, fileName) == 4096, "DCM_MESSAGE layout");
static_assert(offsetof(DCM_MESSAGE, seriesFolder) == 5120, "DCM_MESSAGE layout");

// Byte layout of the ".prebin" series cache file.
//
// A file is: one isPrebinHeader; then either `count` isPrebinSliceRecords
// (kind "series") or one isPrebinVolumeRecord followed by `sliceCount`
// isPrebinVolumeSliceRecords (kind "volume"); then one isPrebinNamesLength;
// then the names text of `namesLength` bytes, no terminating zero: each
// record's file name relative to the series folder, in record order, joined
// by ",". A name that itself holds "," or "%" is written with those two
// characters escaped as "%2C" and "%25"; other names are written unchanged.
//
// Integers are little-endian, floats IEEE-754 single precision, texts
// zero-terminated in fixed fields; unused bytes are written as zero. The
// image matrix holds R, C, N, P as the columns of a row-major 4 x 4 matrix:
// Rx Cx Nx Px, Ry Cy Ny Py, Rz Cz Nz Pz, 0 0 0 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace isImageSDK {

#pragma pack(push, 1)

// Six int32: year, month, day, hour, minute, second.
struct isPrebinDateTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

struct isPrebinHeader {
    char magic[15];  // "ISImage.prebin"
    char version[5];  // "v3.0"
    isPrebinDateTime writtenAt;
    char kind[20];  // "series" or "volume"
    int16_t count;
    uint8_t unused[2];
};

// Bits of a record's assumed: the pixel spacing was missing or unusable and
// is taken as 1 mm; the orientation was unusable and is taken as axial.
constexpr uint8_t kAssumedSpacing = 1;
constexpr uint8_t kAssumedOrientation = 2;

struct isPrebinSliceRecord {
    int32_t width;
    int32_t height;
    float spacingX;
    float spacingY;
    int16_t frames;
    uint8_t unused18[2];
    int32_t positionVariant;
    int32_t headFeet;
    float imageMatrix[16];
    uint8_t hasGeometry;
    uint8_t unused93[3];
    int32_t modality;
    char institution[100];
    char seriesDescription[256];
    isPrebinDateTime seriesDateTime;
    char patientName[20];
    char patientId[20];
    char sex;
    char age[10];
    // What the scan assumed for unusable values: kAssumedSpacing and
    // kAssumedOrientation bits (0 in caches written before).
    uint8_t assumed;
    float weight;
    float size;
    char studyId[20];
    char seriesNumber[20];
    int16_t instanceNumber;
    uint8_t unused582[2];
    int32_t pixelType;
    int32_t bitsAllocated;
    float intercept;
    float slope;
    int32_t representation;
    float windowWidth;
    float windowCenter;
    int32_t reserved;
    isPrebinDateTime acquisitionDateTime;
    isPrebinDateTime injectionDateTime;
    uint8_t datesValid;
    uint8_t unused665[3];
    float halfLife;
    int32_t decayCorrection;
    float decayFactor;
    float totalDose;
    int32_t units;
    float suvFactor;
    char scanOptions[10];
    int16_t triggerTime;
    int16_t rrIntervals;
    int16_t timeSlots;
    int16_t sliceCount4D;
    int16_t timeSlices;
};

struct isPrebinVolumeRecord {
    int32_t width;
    int32_t height;
    int32_t sliceCount;
    float spacingX;
    float spacingY;
    float meanSliceDistance;
    int32_t positionVariant;
    int32_t headFeet;
    float imageMatrix[16];
    int32_t modality;
    char institution[100];
    char seriesDescription[256];
    isPrebinDateTime seriesDateTime;
    char patientName[20];
    char patientId[20];
    char sex;
    char age[10];
    // What the scan assumed for unusable values: kAssumedSpacing and
    // kAssumedOrientation bits (0 in caches written before).
    uint8_t assumed;
    float weight;
    float size;
    char studyId[20];
    char seriesNumber[20];
    int32_t pixelType;
    float windowWidth;
    float windowCenter;
    int32_t reserved;
};

struct isPrebinVolumeSliceRecord {
    int16_t instanceNumber;
    uint8_t unused2[2];
    int32_t bitsAllocated;
    float intercept;
    float slope;
    int32_t representation;
    isPrebinDateTime acquisitionDateTime;
    isPrebinDateTime injectionDateTime;
    uint8_t datesValid;
    uint8_t unused69[3];
    float halfLife;
    int32_t decayCorrection;
    float decayFactor;
    float totalDose;
    int32_t units;
    float suvFactor;
};

struct isPrebinNamesLength {
    int32_t namesLength;
    uint8_t unused[12];
};

#pragma pack(pop)

static_assert(sizeof(isPrebinDateTime) == 24, "date-time record");
static_assert(sizeof(isPrebinHeader) == 68, "header");
static_assert(offsetof(isPrebinHeader, writtenAt) == 20 && offsetof(isPrebinHeader, kind) == 44 &&
                  offsetof(isPrebinHeader, count) == 64,
              "header offsets");
static_assert(sizeof(isPrebinSliceRecord) == 712, "slice record");
static_assert(offsetof(isPrebinSliceRecord, frames) == 16 && offsetof(isPrebinSliceRecord, positionVariant) == 20 &&
                  offsetof(isPrebinSliceRecord, imageMatrix) == 28 && offsetof(isPrebinSliceRecord, hasGeometry) == 92 &&
                  offsetof(isPrebinSliceRecord, modality) == 96 && offsetof(isPrebinSliceRecord, institution) == 100 &&
                  offsetof(isPrebinSliceRecord, seriesDescription) == 200 &&
                  offsetof(isPrebinSliceRecord, seriesDateTime) == 456 &&
                  offsetof(isPrebinSliceRecord, patientName) == 480 && offsetof(isPrebinSliceRecord, patientId) == 500 &&
                  offsetof(isPrebinSliceRecord, sex) == 520 && offsetof(isPrebinSliceRecord, age) == 521 &&
                  offsetof(isPrebinSliceRecord, weight) == 532 && offsetof(isPrebinSliceRecord, size) == 536 &&
                  offsetof(isPrebinSliceRecord, studyId) == 540 && offsetof(isPrebinSliceRecord, seriesNumber) == 560 &&
                  offsetof(isPrebinSliceRecord, instanceNumber) == 580 &&
                  offsetof(isPrebinSliceRecord, pixelType) == 584 &&
                  offsetof(isPrebinSliceRecord, bitsAllocated) == 588 &&
                  offsetof(isPrebinSliceRecord, intercept) == 592 && offsetof(isPrebinSliceRecord, slope) == 596 &&
                  offsetof(isPrebinSliceRecord, representation) == 600 &&
                  offsetof(isPrebinSliceRecord, windowWidth) == 604 &&
                  offsetof(isPrebinSliceRecord, windowCenter) == 608 && offsetof(isPrebinSliceRecord, reserved) == 612 &&
                  offsetof(isPrebinSliceRecord, acquisitionDateTime) == 616 &&
                  offsetof(isPrebinSliceRecord, injectionDateTime) == 640 &&
                  offsetof(isPrebinSliceRecord, datesValid) == 664 && offsetof(isPrebinSliceRecord, halfLife) == 668 &&
                  offsetof(isPrebinSliceRecord, decayCorrection) == 672 &&
                  offsetof(isPrebinSliceRecord, decayFactor) == 676 && offsetof(isPrebinSliceRecord, totalDose) == 680 &&
                  offsetof(isPrebinSliceRecord, units) == 684 && offsetof(isPrebinSliceRecord, suvFactor) == 688 &&
                  offsetof(isPrebinSliceRecord, scanOptions) == 692 &&
                  offsetof(isPrebinSliceRecord, triggerTime) == 702 &&
                  offsetof(isPrebinSliceRecord, rrIntervals) == 704 && offsetof(isPrebinSliceRecord, timeSlots) == 706 &&
                  offsetof(isPrebinSliceRecord, sliceCount4D) == 708 &&
                  offsetof(isPrebinSliceRecord, timeSlices) == 710,
              "slice record offsets");
static_assert(sizeof(isPrebinVolumeRecord) == 596, "volume record");
static_assert(offsetof(isPrebinVolumeRecord, sliceCount) == 8 &&
                  offsetof(isPrebinVolumeRecord, meanSliceDistance) == 20 &&
                  offsetof(isPrebinVolumeRecord, positionVariant) == 24 &&
                  offsetof(isPrebinVolumeRecord, imageMatrix) == 32 && offsetof(isPrebinVolumeRecord, modality) == 96 &&
                  offsetof(isPrebinVolumeRecord, institution) == 100 &&
                  offsetof(isPrebinVolumeRecord, seriesDateTime) == 456 &&
                  offsetof(isPrebinVolumeRecord, sex) == 520 && offsetof(isPrebinVolumeRecord, weight) == 532 &&
                  offsetof(isPrebinVolumeRecord, studyId) == 540 && offsetof(isPrebinVolumeRecord, pixelType) == 580 &&
                  offsetof(isPrebinVolumeRecord, windowWidth) == 584 &&
                  offsetof(isPrebinVolumeRecord, windowCenter) == 588 && offsetof(isPrebinVolumeRecord, reserved) == 592,
              "volume record offsets");
static_assert(sizeof(isPrebinVolumeSliceRecord) == 96, "volume slice record");
static_assert(offsetof(isPrebinVolumeSliceRecord, bitsAllocated) == 4 &&
                  offsetof(isPrebinVolumeSliceRecord, representation) == 16 &&
                  offsetof(isPrebinVolumeSliceRecord, acquisitionDateTime) == 20 &&
                  offsetof(isPrebinVolumeSliceRecord, injectionDateTime) == 44 &&
                  offsetof(isPrebinVolumeSliceRecord, datesValid) == 68 &&
                  offsetof(isPrebinVolumeSliceRecord, halfLife) == 72 &&
                  offsetof(isPrebinVolumeSliceRecord, suvFactor) == 92,
              "volume slice record offsets");
static_assert(sizeof(isPrebinNamesLength) == 16, "names record");

// A name of the names text as it was given: "%2C" and "%25" are the writer's
// escapes of "," and "%".
inline std::string isPrebinUnescapeName(const std::string& name)
{
    if (name.find('%') == std::string::npos) return name;
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && name.compare(i, 3, "%2C") == 0) {
            out += ',';
            i += 2;
        } else if (name[i] == '%' && name.compare(i, 3, "%25") == 0) {
            out += '%';
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

// The ".raw" is written under a temporary name of its writer's own beside
// it: the ".raw" path, ".part." and six characters chosen by mkostemp
// (isRawTemporaryTemplate). Writers of earlier versions used the ".raw" path
// and ".part" alone. A temporary file whose writer stopped (a crash, a kill)
// is left for the clean-ups, which recognise both forms.
inline std::string isRawTemporaryTemplate(const std::string& rawPath) { return rawPath + ".part.XXXXXX"; }

// True when name (a path, or a name within one folder) is a temporary file
// of the ".raw" at rawPath (the same form: both paths or both names).
inline bool isRawTemporaryOf(const std::string& name, const std::string& rawPath)
{
    const size_t stem = rawPath.size() + 5;
    if (name.size() != stem && name.size() != stem + 7) return false;
    if (name.compare(0, rawPath.size(), rawPath) != 0 || name.compare(rawPath.size(), 5, ".part") != 0) return false;
    return name.size() == stem || name[stem] == '.';
}

// True when the path names a temporary file of some ".raw".
inline bool isRawTemporaryPath(const std::string& path)
{
    for (size_t cut : {size_t(9), size_t(16)}) {
        if (path.size() < cut) continue;
        const std::string raw = path.substr(0, path.size() - cut + 4);
        if (raw.size() >= 4 && raw.compare(raw.size() - 4, 4, ".raw") == 0 && isRawTemporaryOf(path, raw)) return true;
    }
    return false;
}

}  // namespace isImageSDK

// dcmConvertor: writes a pixel buffer held in memory as a single-frame
// Secondary Capture DICOM file (explicit VR little endian, with its file
// meta group). The favourite capture and the reformat writer fill one
// PIXEL_Mem_ConvertorData each and hand it over. It also writes anonymised
// copies of DICOM files (hideInfo).
//
// One object per writing thread; several convertors may work in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dcmSDK {

// A new UID "2.25." + the decimal of a random 128-bit number (a version 4
// UUID from the system's random source). Thread-safe.
std::string newRandomUid();

class dcmConvertor {
public:
#pragma pack(push, 1)
    // The record handed to convert. Texts are zero-terminated inside their
    // arrays (a text that fills its array is cut at the array's end). All
    // bytes are zero before the caller fills it.
    struct PIXEL_Mem_ConvertorData {
        char outputPath[1024];
        // rows x columns values: 16-bit grey words, or 3 bytes per pixel
        // (R, G, B, pixel-interleaved) when samplesMarker is kSamplesRGB.
        void* pixels;
        // 0 for a favourite capture, 1 for a reformatted slice.
        bool flag;
        // The file the pixels came from; its patient attributes and
        // modality are copied when it can be read.
        char sourcePath[1024];
        char studyUID[256];
        char seriesUID[256];
        // A new UID is made when empty.
        char imageUID[256];
        char imageNumber[100];
        char seriesNumber[100];
        char studyID[100];
        // "YYYYMMDD" and "HHMMSS".
        char date[30];
        char time[30];
        // The first reserved byte: kSamplesRGB for 8-bit RGB pixels, 0 for
        // grey. The second: kMonochrome1 for grey shown with low values
        // white, else 0. The third stays 0.
        unsigned char samplesMarker;
        unsigned char reserved[2];
        int32_t rows;
        int32_t columns;
        float windowWidth;
        float windowCenter;
        float spacingX;
        float spacingY;
        float position[3];
        float rowDirection[3];
        float columnDirection[3];
        int32_t highBit;
        float rescaleSlope;
        float rescaleIntercept;
        // 0 unsigned, 1 signed (grey only).
        int32_t pixelRepresentation;
    };
#pragma pack(pop)

    static constexpr unsigned char kSamplesRGB = 3;
    static constexpr unsigned char kMonochrome1 = 1;
    // Size of the text buffer hideInfo reads and writes.
    static constexpr size_t kHideInfoBufferSize = 1024;

    dcmConvertor() = default;
    dcmConvertor(const dcmConvertor&) = delete;
    dcmConvertor& operator=(const dcmConvertor&) = delete;

    // Writes the file at record.outputPath through a temporary name in the
    // same folder, then syncs and renames it into place. True only when the
    // file is on disk; false (nothing left behind) for a record that cannot
    // describe an image (no pixels, no path, sizes out of range) or a write
    // that failed. The folder must exist.
    bool convert(const PIXEL_Mem_ConvertorData& record);

    // Writes an anonymised copy of the DICOM file source at target, in the
    // source's transfer syntax, through a temporary name in the target's
    // folder (which must exist), synced and renamed into place:
    //   - Patient's Name, Patient ID and Series Number become replacement;
    //     Patient's Birth Date is emptied. Inside sequences, at any depth,
    //     a Patient's Name or Patient ID present becomes replacement and a
    //     Patient's Birth Date present is emptied;
    //   - removed at every level: the patient's other IDs and names, birth
    //     name, mother's birth name, birth time, ID issuer, address,
    //     telephone and telecom data, residence, medical record locator,
    //     insurance, military rank and branch, occupation, religious
    //     preference, responsible person and organisation, comments and
    //     history; the visit's admission and service episode IDs (with
    //     their issuers), patient aliases, location, residence and comments;
    //     the accession number; the staff: referring, consulting, performing,
    //     reading, requesting, scheduled and operating people, physicians of
    //     record, intended recipients, order enterers and any person's
    //     address and telephone (names, identification sequences and
    //     contacts); the institution's name, address, code and department,
    //     the station name and the device serial number;
    //   - every private element (odd group) of the top level is removed;
    //   - the Study Instance UID stays; the Series Instance UID becomes
    //     "2.25." + the decimal of the first 16 bytes of SHA-256 over
    //     (source series UID + "/" + the buffer's text), big-endian, so all
    //     files copied with one buffer text share one new series;
    //   - the SOP Instance UID (data set and file meta) becomes a new random
    //     UID, which is written back into buffer (kHideInfoBufferSize bytes:
    //     the UID and zeros);
    //   - everything else stays as it is: the pixel data, the geometry,
    //     dates, the patient's sex, age, size and weight.
    // The source is read behind the pre-scan and the parse guard. False
    // (buffer untouched, nothing left at target) when the source is missing
    // or not DICOM, or the write fails.
    bool hideInfo(const std::string& source, const std::string& target, const std::string& replacement, char* buffer);

    // Why the last convert or hideInfo failed, for the log; "" after a success.
    const std::string& getLastError() const { return lastError; }

private:
    std::string lastError;
};

static_assert(sizeof(dcmConvertor::PIXEL_Mem_ConvertorData) == 3264, "record size");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, outputPath) == 0, "outputPath");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, pixels) == 1024, "pixels");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, flag) == 1032, "flag");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, sourcePath) == 1033, "sourcePath");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, studyUID) == 2057, "studyUID");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, seriesUID) == 2313, "seriesUID");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, imageUID) == 2569, "imageUID");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, imageNumber) == 2825, "imageNumber");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, seriesNumber) == 2925, "seriesNumber");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, studyID) == 3025, "studyID");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, date) == 3125, "date");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, time) == 3155, "time");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, samplesMarker) == 3185, "samplesMarker");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, reserved) == 3186, "reserved");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, rows) == 3188, "rows");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, columns) == 3192, "columns");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, windowWidth) == 3196, "windowWidth");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, windowCenter) == 3200, "windowCenter");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, spacingX) == 3204, "spacingX");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, spacingY) == 3208, "spacingY");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, position) == 3212, "position");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, rowDirection) == 3224, "rowDirection");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, columnDirection) == 3236, "columnDirection");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, highBit) == 3248, "highBit");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, rescaleSlope) == 3252, "rescaleSlope");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, rescaleIntercept) == 3256, "rescaleIntercept");
static_assert(offsetof(dcmConvertor::PIXEL_Mem_ConvertorData, pixelRepresentation) == 3260, "pixelRepresentation");

}  // namespace dcmSDK

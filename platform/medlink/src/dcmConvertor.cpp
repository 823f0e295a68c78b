#include "medlink/dcmConvertor.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <openssl/evp.h>

#include "dcmFile.h"
#include "dcmInternal.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "medlink/dcmDurable.h"
#include "medlink/dcmPrescan.h"

namespace dcmSDK {

namespace {

// 16 random bytes from the kernel; std::random_device when it refuses.
void randomBytes(unsigned char* bytes, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == count) return;
    std::random_device device;
    for (size_t i = got; i < count; ++i) bytes[i] = static_cast<unsigned char>(device());
}

// The text of a fixed array, up to its first zero or its end.
std::string fieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }
#define FIELD(record, name) fieldText((record).name, sizeof((record).name))

// The shortest decimal string (at most 16 characters) that reads back as
// the same float; non-finite values read 0.
std::string decimalText(float value)
{
    if (!std::isfinite(value)) value = 0.0f;
    char text[64];
    // Plain decimals first ("400", "0.7"), then the exponent form.
    for (int decimals = 0; decimals <= 9; ++decimals) {
        snprintf(text, sizeof text, "%.*f", decimals, double(value));
        if (strtof(text, nullptr) == value && strlen(text) <= 16) return text;
    }
    for (int precision = 1; precision <= 9; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, double(value));
        if (strtof(text, nullptr) == value && strlen(text) <= 16) return text;
    }
    for (int precision = 9; precision > 0; --precision) {
        snprintf(text, sizeof text, "%.*g", precision, double(value));
        if (strlen(text) <= 16) return text;
    }
    return "0";
}

std::string decimalList(const float* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += "\\";
        text += decimalText(values[i]);
    }
    return text;
}

// The digits of a text, the last nine of them; fallback when it has none.
std::string lastDigits(const std::string& text, const char* fallback)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty()) return fallback;
    if (digits.size() > 9) digits.erase(0, digits.size() - 9);
    // An integer string carries no leading zeros beyond the last digit.
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Keeps the characters a DA or TM value may hold, cut to its width.
std::string dateTimeText(const std::string& text, size_t width)
{
    std::string kept;
    for (char c : text)
        if (c >= '0' && c <= '9') kept += c;
    if (kept.size() > width) kept.resize(width);
    return kept;
}

// A UID of the record, or a new one when it is empty or not a UID.
std::string uidOrNew(const std::string& uid)
{
    bool valid = !uid.empty() && uid.size() <= 64 && uid.front() != '.' && uid.back() != '.';
    for (char c : uid)
        if (!((c >= '0' && c <= '9') || c == '.')) valid = false;
    return valid ? uid : newRandomUid();
}

// Patient and modality attributes copied from the source file, each only
// with the value representation the attribute has.
struct CopiedAttribute {
    DcmTagKey tag;
    DcmEVR vr;
};
const CopiedAttribute kCopied[] = {
    {DCM_SpecificCharacterSet, EVR_CS}, {DCM_PatientName, EVR_PN}, {DCM_PatientID, EVR_LO},
    {DCM_PatientBirthDate, EVR_DA},     {DCM_PatientSex, EVR_CS},  {DCM_Modality, EVR_CS},
};

void copyFromSource(const std::string& source, DcmDataset& target)
{
    if (source.empty()) return;
    std::unique_ptr<dcmFile> file = dcmFile::open(source.c_str());
    if (!file) return;
    DcmDataset* dataset = file->dataset();
    if (!dataset) return;
    for (const auto& attribute : kCopied) {
        DcmElement* element = nullptr;
        if (dataset->findAndGetElement(attribute.tag, element).bad() || !element) continue;
        if (element->ident() != attribute.vr) continue;
        if (element->loadAllDataIntoMemory().bad()) continue;
        DcmElement* copy = OFstatic_cast(DcmElement*, element->clone());
        if (copy && target.insert(copy, true).bad()) delete copy;
    }
}

// "2.25." + the decimal of the 16 bytes read as a big-endian unsigned
// 128-bit integer.
std::string uidOfBytes(const unsigned char* bytes)
{
    unsigned __int128 value = 0;
    for (int i = 0; i < 16; ++i) value = (value << 8) | bytes[i];
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::string uid = "2.25.";
    while (n > 0) uid += digits[--n];
    return uid;
}

// Saves the file under a temporary name beside the target, then syncs and
// renames it into place: a reader never sees half a file under the final
// name, and a failed write leaves nothing behind. why says what failed.
bool writeThroughTemp(DcmFileFormat& format, const std::string& target, E_TransferSyntax xfer,
                      E_PaddingEncoding padding, E_FileWriteMode metaMode, std::string& why)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back(0);
    const int made = mkstemp(pattern.data());
    if (made < 0) {
        why = std::string("cannot create a file in the folder: ") + strerror(errno);
        return false;
    }
    close(made);
    temp = pattern.data();
    // Values left in the source file are read while writing; an exception
    // from inside DCMTK is a failed write.
    OFCondition saved = EC_IllegalCall;
    std::string reason;
    if (!guardParse(reason, [&] {
            saved = format.saveFile(OFFilename(temp.c_str()), xfer, EET_ExplicitLength, EGL_recalcGL, padding, 0, 0,
                                    metaMode);
        })) {
        why = "write failed: " + reason;
        unlink(temp.c_str());
        return false;
    }
    if (saved.bad()) {
        why = std::string("write failed: ") + saved.text();
        unlink(temp.c_str());
        return false;
    }
    // DCMTK writes back whatever it parsed, elements it only guessed at
    // among them; a copy that the store's own reader would refuse is none.
    const dcmPrescanResult check = dcmPrescanFile(temp.c_str());
    if (!check.ok) {
        why = "the written file cannot be read back (" + check.reason + ")";
        unlink(temp.c_str());
        return false;
    }
    // The parser too must take it whole: a deflated data set is written
    // from values read out of the source, and a source whose stream was
    // damaged can give a stream that no reader inflates. Large values are
    // skipped, not loaded.
    DcmFileFormat readBack;
    OFCondition reread = EC_IllegalCall;
    const bool parsed = guardParse(reason, [&] {
        reread = readBack.loadFile(OFFilename(temp.c_str()), EXS_Unknown, EGL_noChange, 256, ERM_autoDetect);
    });
    if (!parsed || reread.bad()) {
        why = "the written file cannot be read back (" + (reason.empty() ? std::string(reread.text()) : reason) + ")";
        unlink(temp.c_str());
        return false;
    }
    // Read back in another encoding than it was written in, its values
    // would be taken for other bytes.
    if (readBack.getDataset() == nullptr || readBack.getDataset()->getOriginalXfer() != xfer) {
        why = "the written file does not read back in its own encoding";
        unlink(temp.c_str());
        return false;
    }
    const int fd = open(temp.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot reopen the written file: ") + strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    if (!dcmCommitFile(fd, temp, target)) {
        why = "the file could not be synced and renamed into place";
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool hasDicmPreamble(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    unsigned char head[132];
    const size_t got = fread(head, 1, sizeof(head), f);
    fclose(f);
    return got == sizeof(head) && memcmp(head + 128, "DICM", 4) == 0;
}

// Attributes that name, reach or point at the patient, the staff or the
// site: removed from an anonymised copy, at every level of the data set.
const DcmTagKey kHiddenRemoved[] = {
    // The patient: other names and IDs, where to find and reach them, the
    // records that hold them, free text about them.
    DCM_RETIRED_OtherPatientIDs,
    DCM_OtherPatientNames,
    DCM_OtherPatientIDsSequence,
    DCM_PatientBirthName,
    DCM_PatientMotherBirthName,
    DCM_PatientBirthTime,
    DCM_IssuerOfPatientID,
    DCM_IssuerOfPatientIDQualifiersSequence,
    DCM_PatientAddress,
    DCM_PatientTelephoneNumbers,
    DCM_PatientTelecomInformation,
    DCM_CountryOfResidence,
    DCM_RegionOfResidence,
    DCM_RETIRED_MedicalRecordLocator,
    DCM_RETIRED_InsurancePlanIdentification,
    DCM_PatientInsurancePlanCodeSequence,
    DCM_MilitaryRank,
    DCM_BranchOfService,
    DCM_Occupation,
    DCM_PatientReligiousPreference,
    DCM_ResponsiblePerson,
    DCM_ResponsibleOrganization,
    DCM_PatientComments,
    DCM_AdditionalPatientHistory,
    // The visit: admission and episode IDs, where the patient stays.
    DCM_AdmissionID,
    DCM_RETIRED_IssuerOfAdmissionID,
    DCM_IssuerOfAdmissionIDSequence,
    DCM_ReferencedPatientAliasSequence,
    DCM_ServiceEpisodeID,
    DCM_IssuerOfServiceEpisodeIDSequence,
    DCM_CurrentPatientLocation,
    DCM_PatientInstitutionResidence,
    DCM_VisitComments,
    DCM_AccessionNumber,
    // The staff, by name, identification, address or telephone.
    DCM_ReferringPhysicianName,
    DCM_ReferringPhysicianAddress,
    DCM_ReferringPhysicianTelephoneNumbers,
    DCM_ReferringPhysicianIdentificationSequence,
    DCM_ConsultingPhysicianName,
    DCM_ConsultingPhysicianIdentificationSequence,
    DCM_PhysiciansOfRecord,
    DCM_PhysiciansOfRecordIdentificationSequence,
    DCM_PerformingPhysicianName,
    DCM_PerformingPhysicianIdentificationSequence,
    DCM_NameOfPhysiciansReadingStudy,
    DCM_PhysiciansReadingStudyIdentificationSequence,
    DCM_OperatorsName,
    DCM_OperatorIdentificationSequence,
    DCM_RequestingPhysician,
    DCM_RequestingPhysicianIdentificationSequence,
    DCM_RequestingService,
    DCM_ScheduledPerformingPhysicianName,
    DCM_ScheduledPerformingPhysicianIdentificationSequence,
    DCM_NamesOfIntendedRecipientsOfResults,
    DCM_IntendedRecipientsOfResultsIdentificationSequence,
    DCM_OrderEnteredBy,
    DCM_OrderEntererLocation,
    DCM_OrderCallbackPhoneNumber,
    DCM_PersonAddress,
    DCM_PersonTelephoneNumbers,
    // The site and its equipment.
    DCM_InstitutionName,
    DCM_InstitutionAddress,
    DCM_InstitutionCodeSequence,
    DCM_InstitutionalDepartmentName,
    DCM_StationName,
    DCM_DeviceSerialNumber,
};

// The patient's name and ID (made the replacement) and birth date (emptied)
// where items of sequences below this one carry them: a referenced or
// related object's patient, a content item.
bool hideInItems(DcmItem& item, const std::string& replacement)
{
    for (unsigned long i = 0; i < item.card(); ++i) {
        auto* sequence = dynamic_cast<DcmSequenceOfItems*>(item.getElement(i));
        if (!sequence || sequence->ident() != EVR_SQ) continue;
        for (unsigned long k = 0; k < sequence->card(); ++k) {
            DcmItem* nested = sequence->getItem(k);
            if (!nested) continue;
            for (const auto& key : {DCM_PatientName, DCM_PatientID})
                if (nested->tagExists(key) && nested->putAndInsertString(key, replacement.c_str()).bad()) return false;
            if (nested->tagExists(DCM_PatientBirthDate) && nested->putAndInsertString(DCM_PatientBirthDate, "").bad())
                return false;
            if (!hideInItems(*nested, replacement)) return false;
        }
    }
    return true;
}

// Elements read into memory when a file is opened; larger ones (the
// pixels) stay in the source file and are copied from there on writing.
const Uint32 kHideLazyLength = 4096;

}  // namespace

std::string newRandomUid()
{
    unsigned char bytes[16];
    randomBytes(bytes, sizeof bytes);
    // Version 4 and the standard variant, as for any random UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return uidOfBytes(bytes);
}

static std::string seriesUidOfCopy(const std::string& sourceSeriesUid, const std::string& runText)
{
    const std::string input = sourceSeriesUid + "/" + runText;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16)
        return std::string();
    return uidOfBytes(digest);
}

bool dcmConvertor::convert(const PIXEL_Mem_ConvertorData& record)
{
    lastError.clear();
    const std::string target = FIELD(record, outputPath);
    const int32_t rows = record.rows;
    const int32_t columns = record.columns;
    const bool rgb = record.samplesMarker == kSamplesRGB;
    const int32_t highBit = record.highBit;
    if (target.empty())
        lastError = "no output path";
    else if (!record.pixels)
        lastError = "no pixels";
    else if (rows <= 0 || columns <= 0 || rows > 65535 || columns > 65535)
        lastError = "image size out of range";
    else if (!rgb && (highBit < 7 || highBit > 15))
        lastError = "high bit out of range";
    if (!lastError.empty()) {
        logLine("dcmConvertor: %s: %s", target.c_str(), lastError.c_str());
        return false;
    }

    DcmFileFormat format;
    DcmDataset* ds = format.getDataset();
    copyFromSource(FIELD(record, sourcePath), *ds);
    // Empty type 2 attributes of the patient and the series when the source
    // gave none; "OT" for a modality nobody named.
    for (const auto& key : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex})
        if (!ds->tagExists(key)) ds->putAndInsertString(key, "");
    if (!ds->tagExists(DCM_Modality))
        ds->putAndInsertString(DCM_Modality, "OT");
    else {
        OFString modality;
        if (ds->findAndGetOFString(DCM_Modality, modality).bad() || modality.empty())
            ds->putAndInsertString(DCM_Modality, "OT");
    }

    const std::string date = dateTimeText(FIELD(record, date), 8);
    const std::string time = dateTimeText(FIELD(record, time), 6);
    std::string studyID = FIELD(record, studyID);
    if (studyID.size() > 16) studyID.resize(16);
    for (char& c : studyID)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) c = ' ';

    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, uidOrNew(FIELD(record, imageUID)).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, uidOrNew(FIELD(record, studyUID)).c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, uidOrNew(FIELD(record, seriesUID)).c_str());
    ds->putAndInsertString(DCM_StudyDate, date.c_str());
    ds->putAndInsertString(DCM_StudyTime, time.c_str());
    ds->putAndInsertString(DCM_SeriesDate, date.c_str());
    ds->putAndInsertString(DCM_SeriesTime, time.c_str());
    ds->putAndInsertString(DCM_ContentDate, date.c_str());
    ds->putAndInsertString(DCM_ContentTime, time.c_str());
    ds->putAndInsertString(DCM_ReferringPhysicianName, "");
    ds->putAndInsertString(DCM_AccessionNumber, "");
    ds->putAndInsertString(DCM_StudyID, studyID.c_str());
    ds->putAndInsertString(DCM_SeriesNumber, lastDigits(FIELD(record, seriesNumber), "1").c_str());
    ds->putAndInsertString(DCM_InstanceNumber, lastDigits(FIELD(record, imageNumber), "1").c_str());
    ds->putAndInsertString(DCM_PatientOrientation, "");
    // Unknown for a capture: present and empty, as a conditional type 2
    // attribute may be.
    ds->putAndInsertString(DCM_Laterality, "");
    ds->putAndInsertString(DCM_ConversionType, "WSD");

    float position[3], orientation[6];
    memcpy(position, record.position, sizeof position);
    memcpy(orientation, record.rowDirection, 3 * sizeof(float));
    memcpy(orientation + 3, record.columnDirection, 3 * sizeof(float));
    // No directions: the image lies nowhere known, and none is made up.
    bool oriented = false;
    for (float c : orientation) oriented = oriented || c != 0.0f;
    if (oriented) {
        ds->putAndInsertString(DCM_ImagePositionPatient, decimalList(position, 3).c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient, decimalList(orientation, 6).c_str());
    }
    const float spacingX = record.spacingX;
    const float spacingY = record.spacingY;
    // A spacing that is no length is left out rather than written as one.
    if (std::isfinite(spacingX) && std::isfinite(spacingY) && spacingX > 0 && spacingY > 0) {
        const float spacing[2] = {spacingY, spacingX};
        ds->putAndInsertString(DCM_PixelSpacing, decimalList(spacing, 2).c_str());
    }

    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
    const unsigned long count = static_cast<unsigned long>(rows) * static_cast<unsigned long>(columns);
    OFCondition put;
    if (rgb) {
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        ds->putAndInsertUint16(DCM_BitsAllocated, 8);
        ds->putAndInsertUint16(DCM_BitsStored, 8);
        ds->putAndInsertUint16(DCM_HighBit, 7);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        put = ds->putAndInsertUint8Array(DCM_PixelData, static_cast<const Uint8*>(record.pixels), count * 3);
    } else {
        const float width = record.windowWidth;
        const float center = record.windowCenter;
        // A window narrower than one value cannot be shown; none is written.
        if (std::isfinite(width) && std::isfinite(center) && width >= 1.0f) {
            ds->putAndInsertString(DCM_WindowCenter, decimalText(center).c_str());
            ds->putAndInsertString(DCM_WindowWidth, decimalText(width).c_str());
        }
        float slope = record.rescaleSlope;
        if (!std::isfinite(slope) || slope == 0.0f) slope = 1.0f;
        ds->putAndInsertString(DCM_RescaleIntercept, decimalText(record.rescaleIntercept).c_str());
        ds->putAndInsertString(DCM_RescaleSlope, decimalText(slope).c_str());
        ds->putAndInsertString(DCM_RescaleType, "US");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation,
                               record.reserved[0] == kMonochrome1 ? "MONOCHROME1" : "MONOCHROME2");
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(highBit + 1));
        ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(highBit));
        ds->putAndInsertUint16(DCM_PixelRepresentation, record.pixelRepresentation ? 1 : 0);
        put = ds->putAndInsertUint16Array(DCM_PixelData, static_cast<const Uint16*>(record.pixels), count);
    }
    if (put.bad()) {
        lastError = std::string("pixel data: ") + put.text();
        logLine("dcmConvertor: %s: %s", target.c_str(), lastError.c_str());
        return false;
    }

    if (!writeThroughTemp(format, target, EXS_LittleEndianExplicit, EPD_withoutPadding, EWM_createNewMeta, lastError)) {
        logLine("dcmConvertor: %s: %s", target.c_str(), lastError.c_str());
        return false;
    }
    return true;
}

bool dcmConvertor::hideInfo(const std::string& source, const std::string& target, const std::string& replacement,
                            char* buffer)
{
    lastError.clear();
    auto fail = [&](const std::string& why) {
        lastError = why;
        logLine("dcmConvertor: anonymising %s: %s", source.c_str(), why.c_str());
        return false;
    };
    if (!buffer) return fail("no buffer");
    if (source.empty() || target.empty()) return fail("no file name");
    const std::string runText(buffer, strnlen(buffer, kHideInfoBufferSize));

    // The limits first: DCMTK reads sequences recursively and trusts lengths.
    const dcmPrescanResult scan = dcmPrescanFile(source.c_str());
    if (!scan.ok) return fail("not a DICOM file (" + scan.reason + ")");
    DcmFileFormat format;
    OFCondition status = EC_IllegalCall;
    std::string reason;
    if (!guardParse(reason, [&] {
            status =
                format.loadFile(OFFilename(source.c_str()), EXS_Unknown, EGL_noChange, kHideLazyLength, ERM_autoDetect);
        }))
        return fail(reason);
    if (status.bad()) return fail(status.text());
    DcmDataset* ds = format.getDataset();
    // DCMTK parses nearly any bytes as an implicit-VR data set: a file
    // without the preamble must carry an attribute that every image has.
    const bool hasImageAttributes =
        ds && (ds->tagExists(DCM_SOPClassUID) || ds->tagExists(DCM_StudyInstanceUID) || ds->tagExists(DCM_PixelData));
    if (!ds || (!hasImageAttributes && !hasDicmPreamble(source.c_str()))) return fail("not a DICOM file");
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    if (xfer == EXS_Unknown) return fail("unknown transfer syntax");

    for (const auto& key : {DCM_PatientName, DCM_PatientID, DCM_SeriesNumber})
        if (ds->putAndInsertString(key, replacement.c_str()).bad()) return fail("cannot replace an attribute");
    if (ds->putAndInsertString(DCM_PatientBirthDate, "").bad()) return fail("cannot empty the birth date");
    if (!hideInItems(*ds, replacement)) return fail("cannot replace an attribute inside a sequence");
    // Every occurrence, inside sequences too.
    for (const auto& key : kHiddenRemoved) ds->findAndDeleteElement(key, OFTrue, OFTrue);
    // Private elements (odd groups), private creators among them, and
    // command and file-meta elements, which have no place in a data set.
    for (unsigned long i = ds->card(); i-- > 0;) {
        DcmElement* element = ds->getElement(i);
        if (element && ((element->getGTag() & 1) != 0 || element->getGTag() == 0 || element->getGTag() == 2))
            delete ds->remove(i);
    }

    // One new series for every file of one copy run (same run text), and
    // another series for the next run.
    OFString sourceSeries;
    if (ds->findAndGetOFString(DCM_SeriesInstanceUID, sourceSeries).bad()) sourceSeries.clear();
    const std::string seriesUid = seriesUidOfCopy(sourceSeries.c_str(), runText);
    if (seriesUid.empty()) return fail("cannot compute the series UID");
    const std::string instanceUid = newRandomUid();
    if (ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str()).bad() ||
        ds->putAndInsertString(DCM_SOPInstanceUID, instanceUid.c_str()).bad())
        return fail("cannot set the UIDs");
    DcmMetaInfo* meta = format.getMetaInfo();
    if (meta) {
        // The file-meta header holds group 2 alone: a reader takes a header
        // that starts with anything else for no header at all.
        for (unsigned long i = meta->card(); i-- > 0;) {
            DcmElement* element = meta->getElement(i);
            if (element && element->getGTag() != 2) delete meta->remove(i);
        }
        meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, instanceUid.c_str());
    }

    std::string why;
    if (!writeThroughTemp(format, target, xfer, EPD_noChange, EWM_updateMeta, why)) return fail(why);
    memset(buffer, 0, kHideInfoBufferSize);
    memcpy(buffer, instanceUid.data(), std::min(instanceUid.size(), kHideInfoBufferSize - 1));
    return true;
}

}  // namespace dcmSDK

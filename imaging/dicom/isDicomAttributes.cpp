#include "imaging/dicom/isDicomAttributes.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"

namespace isImageSDK {

namespace {

// The leading number of the text as strtod reads it; 0 when it has none.
// False when it is not finite or has no float value.
bool leadingNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = strtod(text, &end);
    if (end == text) value = 0.0;
    return std::isfinite(value) && std::fabs(value) <= double(FLT_MAX);
}

}  // namespace

bool readImageAttribute(dcmSDK::dcmReader& reader, unsigned short group, unsigned short element, char* text, int length)
{
    if (reader.readDicomTagString(group, element, text, length)) return true;
    // The functional group macro that holds the attribute in enhanced
    // images: Pixel Value Transformation (rescale), Pixel Measures
    // (spacing), Frame VOI LUT (window).
    struct Macro {
        unsigned short element;
        unsigned short sequence;
    };
    static const Macro kMacros[] = {
        {0x1052, 0x9145}, {0x1053, 0x9145}, {0x0030, 0x9110}, {0x1050, 0x9132}, {0x1051, 0x9132},
    };
    if (group != 0x0028) return false;
    for (const Macro& macro : kMacros)
        if (macro.element == element)
            return reader.readFunctionalGroupString(0x0028, macro.sequence, group, element, text, length);
    return false;
}

float checkedFloat(const char* text, float fallback)
{
    double value = 0.0;
    if (!text || !leadingNumber(text, value)) return fallback;
    return static_cast<float>(value);
}

float clampedFloat(double value)
{
    if (std::isnan(value)) return 0.0f;
    if (value > double(FLT_MAX)) return FLT_MAX;
    if (value < -double(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(value);
}

int checkedInt(const char* text, int fallback)
{
    if (!text) return fallback;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text) return 0;
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
}

int parseMultiValue(const std::string& text, double* values, int room)
{
    std::vector<std::string> pieces;
    NSUI::splitString(text, "\\", pieces);
    int count = static_cast<int>(pieces.size());
    for (int i = 0; i < count && i < room; ++i)
        if (!leadingNumber(pieces[i].c_str(), values[i])) return 0;
    return count;
}

namespace {

// atoi of characters [from, from + length) of text, read from a zero-filled
// copy: a short text gives the digits it has.
int32_t part(const char* text, size_t textLength, size_t from, size_t length)
{
    char buffer[8] = {0};
    for (size_t i = 0; i < length && from + i < textLength; ++i) buffer[i] = text[from + i];
    return atoi(buffer);
}

}  // namespace

void parseDicomDateTime(isDateTime& dateTime, const char* text, int mode)
{
    if (!text) return;
    size_t n = strlen(text);
    if (mode == 1 || mode == 3) {
        dateTime.year = part(text, n, 0, 4);
        dateTime.month = part(text, n, 4, 2);
        dateTime.day = part(text, n, 6, 2);
    }
    if (mode == 2 || mode == 3) {
        size_t base = mode == 3 ? 8 : 0;
        dateTime.hour = part(text, n, base, 2);
        dateTime.minute = part(text, n, base + 2, 2);
        dateTime.second = part(text, n, base + 4, 2);
    }
}

namespace {

void mapVector(const double* v, int32_t variant, int32_t headFeet, double* out)
{
    const double x = v[0], y = v[1], z = v[2];
    if (headFeet == 1) {
        switch (variant) {
            case 1: out[0] = x; out[1] = -z; out[2] = y; return;     // FFP
            case 2: out[0] = -y; out[1] = -z; out[2] = x; return;    // FFDR
            case 3: out[0] = y; out[1] = -z; out[2] = -x; return;    // FFDL
            default: out[0] = -x; out[1] = -z; out[2] = -y; return;  // FFS
        }
    }
    if (headFeet == 0) {
        switch (variant) {
            case 1: out[0] = -x; out[1] = z; out[2] = y; return;   // HFP
            case 2: out[0] = y; out[1] = z; out[2] = x; return;    // HFDR
            case 3: out[0] = -y; out[1] = z; out[2] = -x; return;  // HFDL
            default: break;
        }
    }
    // HFS, and every unknown position.
    out[0] = x;
    out[1] = z;
    out[2] = -y;
}

}  // namespace

void buildImageMatrix(const double orientation[6], const double position[3], int32_t positionVariant,
                      int32_t headFeet, double out[12])
{
    double* r = out;
    double* c = out + 3;
    double* n = out + 6;
    double* p = out + 9;
    mapVector(orientation, positionVariant, headFeet, r);
    mapVector(orientation + 3, positionVariant, headFeet, c);
    mapVector(position, positionVariant, headFeet, p);
    n[0] = r[1] * c[2] - r[2] * c[1];
    n[1] = r[2] * c[0] - r[0] * c[2];
    n[2] = r[0] * c[1] - r[1] * c[0];
}

bool readPetAttributes(dcmSDK::dcmReader& reader, isPetAttributes& out, isDateTime& acquisition,
                       isDateTime& injection)
{
    char text[1024];
    auto readText = [&](unsigned short group, unsigned short element) {
        return reader.readDicomTagString(group, element, text, sizeof(text));
    };
    out.decayFactor = checkedFloat(readText(0x0054, 0x1321) ? text : nullptr, 0.0f);
    out.decayCorrection = readText(0x0054, 0x1102) ? decayCorrectionCode(text) : 4;
    out.totalDose = checkedFloat(readText(0x0018, 0x1074) ? text : nullptr, 0.0f);
    out.suvFactor = checkedFloat(readText(0x7053, 0x1000) ? text : nullptr, 0.0f);
    out.halfLife = checkedFloat(readText(0x0018, 0x1075) ? text : nullptr, 0.0f);
    out.units = readText(0x0054, 0x1001) ? unitsCode(text) : 3;
    return readPetDateTimes(reader, acquisition, injection);
}

bool readPetDateTimes(dcmSDK::dcmReader& reader, isDateTime& acquisition, isDateTime& injection)
{
    char text[1024];
    char date[1024];
    bool valid = true;
    bool found = false;
    if (reader.readDicomTagString(0x0008, 0x002A, text, sizeof(text)) && strlen(text) >= 14) {
        parseDicomDateTime(acquisition, text, 3);
        found = true;
    }
    const unsigned short pairs[3][2] = {{0x0022, 0x0032}, {0x0021, 0x0031}, {0x0020, 0x0030}};
    for (int k = 0; k < 3 && !found; ++k) {
        if (reader.readDicomTagString(0x0008, pairs[k][0], date, sizeof(date)) && strlen(date) == 8 &&
            reader.readDicomTagString(0x0008, pairs[k][1], text, sizeof(text)) && strlen(text) >= 6) {
            parseDicomDateTime(acquisition, date, 1);
            parseDicomDateTime(acquisition, text, 2);
            found = true;
        }
    }
    if (!found) {
        acquisition.year = 1900;
        valid = false;
    }
    if (reader.readDicomTagString(0x0018, 0x1078, text, sizeof(text)) && strlen(text) >= 14) {
        parseDicomDateTime(injection, text, 3);
    } else if (reader.readDicomTagString(0x0018, 0x1072, text, sizeof(text)) && strlen(text) >= 6) {
        injection = acquisition;
        parseDicomDateTime(injection, text, 2);
    } else {
        valid = false;
    }
    return valid;
}

int32_t modalityCode(const std::string& text)
{
    if (text == "CT") return 0;
    if (text == "PT") return 1;
    if (text == "US") return 2;
    if (text == "MR") return 3;
    if (text == "DR" || text == "DX") return 4;
    if (text == "NM") return 5;
    if (text == "XA") return 6;
    return 7;
}

bool patientPositionCode(const std::string& text, int32_t& variant, int32_t& headFeet)
{
    static const char* const kTexts[8] = {"HFS", "HFP", "HFDR", "HFDL", "FFS", "FFP", "FFDR", "FFDL"};
    for (int i = 0; i < 8; ++i) {
        if (text == kTexts[i]) {
            variant = i % 4;
            headFeet = i / 4;
            return true;
        }
    }
    return false;
}

int32_t decayCorrectionCode(const std::string& text)
{
    if (text == "ADMIN") return 1;
    if (text == "START") return 2;
    if (text == "NONE") return 3;
    return 4;
}

int32_t unitsCode(const std::string& text)
{
    if (text == "BQML") return 1;
    if (text == "CNTS") return 2;
    return 3;
}

}  // namespace isImageSDK

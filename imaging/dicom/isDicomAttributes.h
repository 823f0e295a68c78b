// Shared DICOM attribute helpers of the single-file reader and the folder
// scanner: multi-valued numbers, date and time texts, the image matrix, and
// the code tables of modality, patient position, units and decay correction.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/data/isSliceInfo.h"

namespace dcmSDK {
class dcmReader;
}

namespace isImageSDK {

// Numbers from attribute texts. The leading number is read as atof / atoi
// read it (a text without one gives 0); a value that is not finite, or that
// lies outside the range of the target type (float, int), is refused and
// the fallback is returned. A null text gives the fallback.
float checkedFloat(const char* text, float fallback);
int checkedInt(const char* text, int fallback);
// A computed value as float: clamped to the float range, 0 for NaN.
float clampedFloat(double value);

// Splits the text at every "\" (empty pieces count) and converts each piece
// as checkedFloat reads it into values, storing at most room of them.
// Returns the number of pieces; an empty text gives 0, and a piece that is
// refused makes the whole text refused (0).
int parseMultiValue(const std::string& text, double* values, int room);

// Sets fields of dateTime from a DICOM text: mode 1 date (YYYYMMDD), 2 time
// (HHMMSS), 3 date-time (YYYYMMDDHHMMSS). Fields the mode does not name keep
// their values; short parts give what digits they have; other modes do
// nothing. Fractions and offsets after the parsed characters are ignored.
void parseDicomDateTime(isDateTime& dateTime, const char* text, int mode);

// Row direction R, column direction C, normal N = R x C and position P, each
// mapped from patient coordinates into the viewer's world by the patient
// position (variant 0-3, head/feet 0 head first, 1 feet first; 2 maps as
// head first supine). out holds R, C, N, P as four triplets.
void buildImageMatrix(const double orientation[6], const double position[3], int32_t positionVariant,
                      int32_t headFeet, double out[12]);

// The PET acquisition and injection date-times of the file open in reader.
// Acquisition: Acquisition DateTime (14 characters or more), else the first
// pair of a date of exactly 8 and a time of 6 or more characters among
// Acquisition, Series and Study Date/Time; none sets the year to 1900.
// Injection: Radiopharmaceutical Start DateTime (14 or more), else the
// acquisition date with Radiopharmaceutical Start Time (6 or more). Both
// targets keep the fields no text sets. Returns true when both were found.
bool readPetDateTimes(dcmSDK::dcmReader& reader, isDateTime& acquisition, isDateTime& injection);

// The PET attributes of the file open in reader, as the reader and the
// folder scanner both keep them: decay factor, total dose, SUV factor and
// half-life (0 when absent or unusable), decay correction and units as
// their codes (4 and 3 when absent), and the two date-times as
// readPetDateTimes gives them (its result is returned).
struct isPetAttributes {
    float decayFactor = 0.0f;
    int32_t decayCorrection = 4;
    float totalDose = 0.0f;
    float suvFactor = 0.0f;
    float halfLife = 0.0f;
    int32_t units = 3;
};
bool readPetAttributes(dcmSDK::dcmReader& reader, isPetAttributes& out, isDateTime& acquisition,
                       isDateTime& injection);

// An image attribute of the file open in reader as readDicomTagString reads
// it, or, when the top level has none, where enhanced (functional-group)
// multi-frame images keep it: Rescale Intercept and Slope (0028,1052/1053)
// in the Pixel Value Transformation Sequence, Pixel Spacing (0028,0030) in
// the Pixel Measures Sequence, Window Center and Width (0028,1050/1051) in
// the Frame VOI LUT Sequence, of the shared functional groups, else of the
// first frame's (dcmReader::readFunctionalGroupString). Other attributes
// only at the top level's rules.
bool readImageAttribute(dcmSDK::dcmReader& reader, unsigned short group, unsigned short element, char* text,
                        int length);

// The exact texts "CT" 0, "PT" 1, "US" 2, "MR" 3, "DR"/"DX" 4, "NM" 5,
// "XA" 6; anything else 7.
int32_t modalityCode(const std::string& text);
// The eight exact patient-position texts (HFS, HFP, HFDR, HFDL, FFS, FFP,
// FFDR, FFDL); false for any other text.
bool patientPositionCode(const std::string& text, int32_t& variant, int32_t& headFeet);
// "ADMIN" 1, "START" 2, "NONE" 3, else 4.
int32_t decayCorrectionCode(const std::string& text);
// "BQML" 1, "CNTS" 2, else 3.
int32_t unitsCode(const std::string& text);

}  // namespace isImageSDK

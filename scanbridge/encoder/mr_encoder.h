// The MR image encoder behind the EncBWMRToDcm export.
#ifndef SCANBRIDGE_ENCODER_MR_ENCODER_H
#define SCANBRIDGE_ENCODER_MR_ENCODER_H

#include <string>

#include "mr_record.h"

// Encodes the MrImageRecord at mrImageRecord as an MR Image Storage file at
// outPath (implicit VR little endian, the library's file meta group). 1 when
// the file was written, else 0. The record's patientAge gains "Y" (ages of
// one or two characters) and its stationName loses its spaces; the pixel
// buffer is released in every outcome. A record with no pixel buffer, rows
// or columns outside 1..65535 or bitsPerPixel outside 1..16 gives 0.
int sbEncodeMR(void *mrImageRecord, const char *outPath);

namespace sbenc {

// UID roots; settings SCANBRIDGE_STUDY_UID_ROOT, SCANBRIDGE_SERIES_UID_ROOT
// and SCANBRIDGE_IMAGE_UID_ROOT (digits and dots, ending in a dot) replace
// the defaults below.
struct MrUidRoots {
  std::string study = "1.2.840.1111.";
  std::string series = "1.2.840.1112.";
  std::string image = "1.2.840.1113.";  // frame of reference and SOP instance
};
const MrUidRoots &MrUidRootSettings();

// date = "20" + the first eight characters of dateTime without "/";
// time = characters 8..13 without spaces and colons, + "00". Both 16-byte
// buffers. Returns 1.
int FormatScanDateTime(const char *dateTime, char *date, char *time);
// uid = root + study + "." + first eight characters of dateTime without
// spaces and "/". uid holds 65 bytes; a longer result is cut. Returns 1.
int MakeStudyUid(const char *study, const char *dateTime, char *uid,
                 const char *root = "1.2.840.1111.");
// uid = root + series + "." + dateTime without spaces, "/" and ":".
int MakeSeriesUid(const char *series, const char *dateTime, char *uid,
                  const char *root = "1.2.840.1112.");

// Body part and image orientation texts of the record's codes; the
// orientation is null for codes outside the table.
const char *BodyPartText(int code);
const char *OrientationText(int code);

// Private creator of the encoder's private group EEE1 (its block EE).
extern const char *const kMrPrivateCreator;

}  // namespace sbenc

#endif

#include "mr_encoder.h"

#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "iod.h"
#include "iod_writer.h"
#include "sb_common.h"
#include "text_uid.h"

namespace sbenc {

const char *const kMrPrivateCreator = "ZANTIVEX";

namespace {

constexpr const char *kMrImageStorage = "1.2.840.10008.5.1.4.1.1.4";

// A text field of the record, read no further than its width.
std::string Field(const char *field, size_t width) {
  return std::string(field, strnlen(field, width));
}

std::string Decimal(long long v) { return std::to_string(v); }

std::string Printf(const char *format, double a, double b = 0.0) {
  // DICOM decimal strings take a point whatever the host's locale.
  static const locale_t cNumeric = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(cNumeric);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  uselocale(previous);
  return buffer;
}

// A root from the environment when it is a plausible UID prefix.
std::string RootSetting(const char *name, const std::string &fallback) {
  const char *v = std::getenv(name);
  if (!v || !*v || std::strlen(v) > 40 || v[std::strlen(v) - 1] != '.') return fallback;
  for (const char *p = v; *p; ++p)
    if (!(*p >= '0' && *p <= '9') && *p != '.') return fallback;
  return v;
}

void CopyCut(char *out, size_t capacity, const std::string &s) {
  std::snprintf(out, capacity, "%s", s.c_str());
}

}  // namespace

const MrUidRoots &MrUidRootSettings() {
  static const MrUidRoots roots = [] {
    MrUidRoots r;
    r.study = RootSetting("SCANBRIDGE_STUDY_UID_ROOT", r.study);
    r.series = RootSetting("SCANBRIDGE_SERIES_UID_ROOT", r.series);
    r.image = RootSetting("SCANBRIDGE_IMAGE_UID_ROOT", r.image);
    return r;
  }();
  return roots;
}

int FormatScanDateTime(const char *dateTime, char *date, char *time) {
  std::memset(date, 0, 16);
  std::memset(time, 0, 16);
  const std::string text = dateTime ? dateTime : "";
  char datePart[16] = {0};
  CopyCut(datePart, 9, text.substr(0, 8));
  RemoveChars(datePart, "/");
  CopyCut(date, 16, std::string("20") + datePart);
  char timePart[16] = {0};
  if (text.size() > 8) CopyCut(timePart, 7, text.substr(8, 6));
  RemoveChars(timePart, " :");
  CopyCut(time, 16, std::string(timePart) + "00");
  return 1;
}

int MakeStudyUid(const char *study, const char *dateTime, char *uid, const char *root) {
  char part[16] = {0};
  CopyCut(part, 9, std::string(dateTime ? dateTime : "").substr(0, 8));
  RemoveChars(part, " /");
  std::snprintf(uid, 65, "%s%s.%s", root, study, part);
  return 1;
}

int MakeSeriesUid(const char *series, const char *dateTime, char *uid, const char *root) {
  char part[64] = {0};
  CopyCut(part, sizeof part, dateTime ? dateTime : "");
  RemoveChars(part, " /:");
  std::snprintf(uid, 65, "%s%s.%s", root, series, part);
  return 1;
}

const char *BodyPartText(int code) {
  static const char *const kParts[] = {"HEAD",    "NECK",   "SPINE",    "BREAST",
                                       "ABDOMEN", "PELVIS", "EXTREMITY"};
  return code >= 0 && code <= 6 ? kParts[code] : "UNKNOW";
}

const char *OrientationText(int code) {
  switch (code) {
    case 1: return "1\\0\\0\\0\\-1\\0";   // transverse
    case 2: return "0\\1\\0\\0\\0\\-1";   // sagittal
    case 3: return "1\\0\\0\\0\\0\\-1";   // coronal
    default: return nullptr;
  }
}

namespace {

int Encode(MrImageRecord *rec, std::unique_ptr<uint8_t[]> &pixels, const char *outPath) {
  // Age in years gains its unit in place (room for it only up to 2 digits).
  const size_t ageLength = strnlen(rec->patientAge, sizeof rec->patientAge);
  if (ageLength >= 1 && ageLength <= 2) {
    rec->patientAge[ageLength] = 'Y';
    rec->patientAge[ageLength + 1] = '\0';
  }
  const std::string bodyPart = BodyPartText(rec->bodyPartCode);
  const std::string patientId = Decimal(rec->patientIdNumber);
  const std::string study = Decimal(rec->studyNumber);
  const std::string series = Decimal(rec->seriesNumber);
  const std::string image = Decimal(rec->imageNumber);
  const std::string scanDateTime = Field(rec->scanDateTime, sizeof rec->scanDateTime);

  MRImageIODModule iod;
  auto text = [](CO_TableModule &module, uint16_t g, uint16_t e, const std::string &value) {
    if (auto *member = module.As<VR_XXMULTISTRING>(g, e)) member->Set(value.c_str());
  };
  auto number = [](CO_TableModule &module, uint16_t g, uint16_t e, unsigned value) {
    const uint16_t v = static_cast<uint16_t>(value);
    if (auto *member = module.As<VR_XXMULTIBINARY>(g, e)) member->Set(&v);
  };

  // Patient and study.
  text(iod.patient, 0x0010, 0x0010, Field(rec->patientName, sizeof rec->patientName));
  text(iod.patient, 0x0010, 0x0020, patientId);
  text(iod.patient, 0x0010, 0x0040, Field(rec->patientSex, sizeof rec->patientSex));
  const MrUidRoots &roots = MrUidRootSettings();
  char uid[80];
  MakeStudyUid(study.c_str(), scanDateTime.c_str(), uid, roots.study.c_str());
  text(iod.generalStudy, 0x0020, 0x000D, uid);
  char date[16], time[16];
  FormatScanDateTime(scanDateTime.c_str(), date, time);
  text(iod.generalStudy, 0x0008, 0x0020, date);
  text(iod.generalStudy, 0x0020, 0x0010, study);
  text(iod.generalStudy, 0x0008, 0x1030, bodyPart);
  text(iod.patientStudy, 0x0010, 0x1010, Field(rec->patientAge, sizeof rec->patientAge));

  // Series and frame of reference (one per series).
  text(iod.generalSeries, 0x0008, 0x0060, "MR");
  MakeSeriesUid(series.c_str(), scanDateTime.c_str(), uid, roots.series.c_str());
  text(iod.generalSeries, 0x0020, 0x000E, uid);
  text(iod.generalSeries, 0x0020, 0x0011, series);
  text(iod.generalSeries, 0x0008, 0x0021, date);
  text(iod.generalSeries, 0x0008, 0x0031, time);
  text(iod.generalSeries, 0x0008, 0x103E,
       Field(rec->seriesDescription, sizeof rec->seriesDescription));
  text(iod.generalSeries, 0x0018, 0x0015, bodyPart);
  text(iod.frameOfReference, 0x0020, 0x0052, roots.image + study + "." + series);

  // Equipment. The station name loses its spaces in the record as well.
  text(iod.generalEquipment, 0x0008, 0x0070, "Corvanex Scientific Inc.");
  text(iod.generalEquipment, 0x0008, 0x0080,
       Field(rec->institutionName, sizeof rec->institutionName));
  {
    char station[sizeof rec->stationName + 1] = {0};
    std::memcpy(station, rec->stationName, strnlen(rec->stationName, sizeof rec->stationName));
    RemoveChars(station, " ");
    const size_t n = std::strlen(station);
    std::memcpy(rec->stationName, station, n);
    if (n < sizeof rec->stationName) rec->stationName[n] = '\0';
    iod.generalEquipment.Member(0x0008, 0x1010)->SetText(station);
    text(iod.generalEquipment, 0x0008, 0x1090, station);
  }
  text(iod.generalEquipment, 0x0018, 0x1020,
       Field(rec->softwareVersion, sizeof rec->softwareVersion));

  // Image and plane.
  text(iod.generalImage, 0x0020, 0x0013, image);
  text(iod.generalImage, 0x0020, 0x0012, Decimal(rec->acquisitionNumber));
  text(iod.generalImage, 0x0020, 0x1002, Decimal(rec->imagesInAcquisition));
  text(iod.imagePlane, 0x0028, 0x0030, Printf("%f\\%f", rec->pixelSpacing, rec->pixelSpacing));
  if (const char *orientation = OrientationText(rec->orientationCode))
    text(iod.imagePlane, 0x0020, 0x0037, orientation);
  text(iod.imagePlane, 0x0020, 0x0032, Field(rec->imagePosition, sizeof rec->imagePosition));
  text(iod.imagePlane, 0x0018, 0x0050, Printf("%f", rec->sliceThickness));

  // Pixels: whole bytes per sample, the stored bits as given.
  const unsigned bits = static_cast<unsigned>(rec->bitsPerPixel);
  const unsigned bytesPerSample = (bits + 7) / 8;
  number(iod.imagePixel, 0x0028, 0x0002, 1);
  text(iod.imagePixel, 0x0028, 0x0004, "MONOCHROME2");
  number(iod.imagePixel, 0x0028, 0x0010, static_cast<unsigned>(rec->rows));
  number(iod.imagePixel, 0x0028, 0x0011, static_cast<unsigned>(rec->columns));
  number(iod.imagePixel, 0x0028, 0x0100, 8 * bytesPerSample);
  number(iod.imagePixel, 0x0028, 0x0101, bits);
  number(iod.imagePixel, 0x0028, 0x0102, bits - 1);
  number(iod.imagePixel, 0x0028, 0x0103, 0);
  const size_t pixelBytes = static_cast<size_t>(bytesPerSample) *
                            static_cast<size_t>(rec->rows) * static_cast<size_t>(rec->columns);
  if (pixelBytes > 0xFFFFFFFEu) return 0;  // beyond what one element can hold
  {
    auto *pixelData = new VR(0x7FE0, 0x0010, static_cast<uint32_t>(pixelBytes), pixels.get(),
                             true, bytesPerSample == 1 ? VrCode('O', 'B') : VrCode('O', 'W'));
    pixels.release();  // the object owns the buffer from here
    iod.Push(pixelData);
  }

  // MR image.
  text(iod.mrImage, 0x0008, 0x0008, "ORIGINAL\\SECONDARY\\OTHER");
  text(iod.mrImage, 0x0018, 0x0020, "RM");
  text(iod.mrImage, 0x0018, 0x0021, "NONE");
  text(iod.mrImage, 0x0018, 0x0080, Printf("%.0f", rec->repetitionTime));
  text(iod.mrImage, 0x0018, 0x0081, Printf("%.0f", rec->echoTime));

  // Private group EEE1, block EE, with its creator.
  auto pushPrivate = [&iod](uint16_t element, const std::string &value) {
    uint8_t *buffer = AllocValue(value.size() + 1);
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    iod.Push(new VR(0xEEE1, element, static_cast<uint32_t>(value.size()), buffer, true,
                    VrCode('L', 'O')));
  };
  pushPrivate(0x00EE, kMrPrivateCreator);
  char privateA[20];
  std::snprintf(privateA, sizeof privateA, "%d/%d", rec->privateValueA, rec->privateValueB);
  pushPrivate(0xEEE1, privateA);
  pushPrivate(0xEEE2, Field(rec->privateText, sizeof rec->privateText));
  pushPrivate(0xEEE3, scanDateTime);

  text(iod.mrImage, 0x0018, 0x0088, Printf("%.1f", rec->sliceSpacing));
  text(iod.voiLut, 0x0028, 0x1051, Decimal(rec->windowWidth));
  text(iod.voiLut, 0x0028, 0x1050, Decimal(rec->windowCenter));
  text(iod.sopCommon, 0x0008, 0x0016, kMrImageStorage);
  text(iod.sopCommon, 0x0008, 0x0018, roots.image + study + "." + series + "." + image);

  // Type 2 attributes without a value go into the file empty.
  iod.AddEmptyType2();
  return WriteIodFile(outPath, iod);
}

}  // namespace
}  // namespace sbenc

int sbEncodeMR(void *mrImageRecord, const char *outPath) {
  if (!mrImageRecord) return 0;
  auto *rec = static_cast<MrImageRecord *>(mrImageRecord);
  // The pixel buffer is the library's from here on, whatever the outcome.
  std::unique_ptr<uint8_t[]> pixels(static_cast<uint8_t *>(rec->pixelData));
  if (!pixels || !outPath || !*outPath) return 0;
  if (rec->rows < 1 || rec->rows > 65535 || rec->columns < 1 || rec->columns > 65535 ||
      rec->bitsPerPixel < 1 || rec->bitsPerPixel > 16)
    return 0;
  if (!sbInitLibrary()) return 0;
  try {
    return sbenc::Encode(rec, pixels, outPath);
  } catch (...) {
    return 0;
  }
}

#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include "iod.h"
#include "iod_writer.h"
#include "mr_encoder.h"

using namespace sbenc;

namespace {

class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/sbenc-XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

template <size_t N>
void Put(char (&field)[N], const char *text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// The record of the outside checks.
MrImageRecord FixtureRecord() {
  MrImageRecord r;
  std::memset(&r, 0, sizeof r);
  Put(r.softwareVersion, "V1.0");
  r.columns = 256;
  r.rows = 256;
  r.bitsPerPixel = 16;
  Put(r.patientName, "John A. Smith");
  r.patientIdNumber = 42;
  Put(r.patientAge, "45");
  Put(r.patientSex, "M");
  Put(r.stationName, "MR 1000");
  Put(r.institutionName, "Some Hospital");
  Put(r.scanDateTime, "18/06/25 14:30:07");
  r.seriesNumber = 7;
  r.repetitionTime = 500;
  r.echoTime = 15;
  r.studyNumber = 123;
  r.imageNumber = 5;
  r.imagesInAcquisition = 20;
  r.acquisitionNumber = 1;
  r.privateValueA = 3;
  r.privateValueB = 4;
  r.sliceThickness = 5;
  r.sliceSpacing = 6;
  r.windowWidth = 400;
  r.windowCenter = 200;
  r.pixelSpacing = 0.78125f;
  r.bodyPartCode = 4;
  r.orientationCode = 1;
  Put(r.seriesDescription, "T1 AX");
  Put(r.privateText, "PRIVTXT");
  Put(r.imagePosition, "-100.0\\-100.0\\20.5");
  return r;
}

void GivePixels(MrImageRecord &r) {
  const size_t bytes = ((r.bitsPerPixel + 7) / 8) * static_cast<size_t>(r.rows) * r.columns;
  auto *pixels = new unsigned char[bytes];
  for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<unsigned char>(i);
  r.pixelData = pixels;
}

std::string Text(DcmItem *ds, const DcmTagKey &key) {
  OFString v;
  if (ds->findAndGetOFStringArray(key, v).bad()) return "<absent>";
  return v.c_str();
}

Uint16 Us(DcmItem *ds, const DcmTagKey &key) {
  Uint16 v = 0xFFFF;
  ds->findAndGetUint16(key, v);
  return v;
}

// Private elements read back without a dictionary VR: take their bytes.
std::string PrivateText(DcmItem *ds, const DcmTagKey &key) {
  DcmElement *element = nullptr;
  if (ds->findAndGetElement(key, element).bad()) return "<absent>";
  Uint8 *bytes = nullptr;
  if (element->getUint8Array(bytes).bad() || !bytes) return "";
  std::string s(reinterpret_cast<const char *>(bytes), element->getLength());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool FileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(MrHelpers, DateTimeAndUids) {
  char date[16], time[16];
  EXPECT_EQ(1, FormatScanDateTime("18/06/25 14:30:07", date, time));
  EXPECT_STREQ("20180625", date);
  EXPECT_STREQ("143000", time);
  char uid[80];
  EXPECT_EQ(1, MakeStudyUid("123", "18/06/25 14:30:07", uid));
  EXPECT_STREQ("1.2.840.1111.123.180625", uid);
  EXPECT_EQ(1, MakeSeriesUid("7", "18/06/25 14:30:07", uid));
  EXPECT_STREQ("1.2.840.1112.7.180625143007", uid);
  MakeSeriesUid("7", "18/06/25 14:30:59", uid);
  EXPECT_STREQ("1.2.840.1112.7.180625143059", uid);
  FormatScanDateTime("", date, time);  // short text: nothing read beyond it
  EXPECT_STREQ("20", date);
  EXPECT_STREQ("00", time);

  const struct { int code; const char *text; } parts[] = {
      {0, "HEAD"}, {1, "NECK"}, {2, "SPINE"}, {3, "BREAST"}, {4, "ABDOMEN"},
      {5, "PELVIS"}, {6, "EXTREMITY"}, {7, "UNKNOW"}, {9, "UNKNOW"}, {-1, "UNKNOW"}};
  for (const auto &p : parts) EXPECT_STREQ(p.text, BodyPartText(p.code)) << p.code;
  EXPECT_STREQ("1\\0\\0\\0\\-1\\0", OrientationText(1));
  EXPECT_STREQ("0\\1\\0\\0\\0\\-1", OrientationText(2));
  EXPECT_STREQ("1\\0\\0\\0\\0\\-1", OrientationText(3));
  EXPECT_EQ(nullptr, OrientationText(0));
}

TEST(MrEncoder, FixtureRecordGivesTheExpectedFile) {
  TempDir dir;
  const std::string out = dir.File("out.dcm");
  MrImageRecord r = FixtureRecord();
  GivePixels(r);
  ASSERT_EQ(1, sbEncodeMR(&r, out.c_str()));
  EXPECT_STREQ("45Y", r.patientAge);
  EXPECT_STREQ("MR1000", r.stationName);

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  DcmMetaInfo *meta = file.getMetaInfo();
  EXPECT_EQ("1.2.840.10008.1.2", Text(meta, DCM_TransferSyntaxUID));
  EXPECT_EQ("2.25.208154020", Text(meta, DCM_ImplementationClassUID));
  EXPECT_EQ("QRVLINK_V0100", Text(meta, DCM_ImplementationVersionName));
  EXPECT_EQ("1.2.840.1113.123.7.5", Text(meta, DCM_MediaStorageSOPInstanceUID));

  DcmDataset *ds = file.getDataset();
  const struct { DcmTagKey key; const char *value; } expected[] = {
      {DCM_ImageType, "ORIGINAL\\SECONDARY\\OTHER"},
      {DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.4"},
      {DCM_SOPInstanceUID, "1.2.840.1113.123.7.5"},
      {DCM_StudyDate, "20180625"},
      {DCM_SeriesDate, "20180625"},
      {DCM_SeriesTime, "143000"},
      {DCM_Modality, "MR"},
      {DCM_Manufacturer, "Corvanex Scientific Inc."},
      {DCM_InstitutionName, "Some Hospital"},
      {DCM_StationName, "MR1000"},
      {DCM_ManufacturerModelName, "MR1000"},
      {DCM_StudyDescription, "ABDOMEN"},
      {DCM_BodyPartExamined, "ABDOMEN"},
      {DCM_SeriesDescription, "T1 AX"},
      {DCM_PatientName, "Smith^John^A."},
      {DCM_PatientID, "42"},
      {DCM_PatientSex, "M"},
      {DCM_PatientAge, "045Y"},
      {DCM_ScanningSequence, "RM"},
      {DCM_SequenceVariant, "NONE"},
      {DCM_SliceThickness, "5.000000"},
      {DCM_RepetitionTime, "500"},
      {DCM_EchoTime, "15"},
      {DCM_SpacingBetweenSlices, "6.0"},
      {DCM_SoftwareVersions, "V1.0"},
      {DCM_StudyInstanceUID, "1.2.840.1111.123.180625"},
      {DCM_SeriesInstanceUID, "1.2.840.1112.7.180625143007"},
      {DCM_StudyID, "123"},
      {DCM_SeriesNumber, "7"},
      {DCM_AcquisitionNumber, "1"},
      {DCM_InstanceNumber, "5"},
      {DCM_ImagePositionPatient, "-100.0\\-100.0\\20.5"},
      {DCM_ImageOrientationPatient, "1\\0\\0\\0\\-1\\0"},
      {DCM_FrameOfReferenceUID, "1.2.840.1113.123.7"},
      {DCM_ImagesInAcquisition, "20"},
      {DCM_PhotometricInterpretation, "MONOCHROME2"},
      {DCM_PixelSpacing, "0.781250\\0.781250"},
      {DCM_WindowCenter, "200"},
      {DCM_WindowWidth, "400"},
      // Type 2 attributes without a value are present and empty.
      {DCM_PatientBirthDate, ""},
      {DCM_StudyTime, ""},
      {DCM_ReferringPhysicianName, ""},
      {DCM_AccessionNumber, ""},
      {DCM_PositionReferenceIndicator, ""},
      {DCM_ScanOptions, ""},
      {DCM_MRAcquisitionType, ""},
      {DCM_EchoTrainLength, ""},
      {DCM_PatientPosition, ""},
      // Neither set nor Type 2.
      {DCM_SpecificCharacterSet, "<absent>"},
      {DCM_InstitutionAddress, "<absent>"},
  };
  for (const auto &e : expected)
    EXPECT_EQ(e.value, Text(ds, e.key)) << e.key.toString().c_str();

  EXPECT_EQ(1, Us(ds, DCM_SamplesPerPixel));
  EXPECT_EQ(256, Us(ds, DCM_Rows));
  EXPECT_EQ(256, Us(ds, DCM_Columns));
  EXPECT_EQ(16, Us(ds, DCM_BitsAllocated));
  EXPECT_EQ(16, Us(ds, DCM_BitsStored));
  EXPECT_EQ(15, Us(ds, DCM_HighBit));
  EXPECT_EQ(0, Us(ds, DCM_PixelRepresentation));

  DcmElement *pixels = nullptr;
  ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, pixels).good());
  EXPECT_EQ(131072u, pixels->getLength());
  const Uint8 *bytes = nullptr;
  ASSERT_TRUE(ds->findAndGetUint8Array(DCM_PixelData, bytes).good());
  EXPECT_EQ(0x03, bytes[3]);
  EXPECT_EQ(0xFF, bytes[255]);

  // Private group EEE1 with its creator.
  EXPECT_EQ(kMrPrivateCreator, Text(ds, DcmTagKey(0xEEE1, 0x00EE)));
  EXPECT_EQ("3/4", PrivateText(ds, DcmTagKey(0xEEE1, 0xEEE1)));
  EXPECT_EQ("PRIVTXT", PrivateText(ds, DcmTagKey(0xEEE1, 0xEEE2)));
  EXPECT_EQ("18/06/25 14:30:07", PrivateText(ds, DcmTagKey(0xEEE1, 0xEEE3)));

  // Image Type once; the same numbers give the same instance UID again.
  int imageTypes = 0;
  for (unsigned long i = 0; i < ds->card(); ++i)
    if (ds->getElement(i)->getTag() == DCM_ImageType) ++imageTypes;
  EXPECT_EQ(1, imageTypes);
  MrImageRecord again = FixtureRecord();
  GivePixels(again);
  ASSERT_EQ(1, sbEncodeMR(&again, dir.File("again.dcm").c_str()));
  DcmFileFormat second;
  ASSERT_TRUE(second.loadFile(dir.File("again.dcm").c_str()).good());
  EXPECT_EQ("1.2.840.1113.123.7.5", Text(second.getDataset(), DCM_SOPInstanceUID));
}

TEST(MrEncoder, RecordVariants) {
  struct Case {
    const char *name;
    void (*change)(MrImageRecord &);
    DcmTagKey key;
    std::string value;
  };
  const Case cases[] = {
      {"body part 9", [](MrImageRecord &r) { r.bodyPartCode = 9; }, DCM_BodyPartExamined,
       "UNKNOW"},
      {"body part 9 study", [](MrImageRecord &r) { r.bodyPartCode = 9; }, DCM_StudyDescription,
       "UNKNOW"},
      {"no orientation", [](MrImageRecord &r) { r.orientationCode = 0; },
       DCM_ImageOrientationPatient, "<absent>"},
      {"sagittal", [](MrImageRecord &r) { r.orientationCode = 2; }, DCM_ImageOrientationPatient,
       "0\\1\\0\\0\\0\\-1"},
      {"name in PN form", [](MrImageRecord &r) { Put(r.patientName, "Smith^John"); },
       DCM_PatientName, "Smith^John"},
      {"name not convertible", [](MrImageRecord &r) { Put(r.patientName, "Smith,"); },
       DCM_PatientName, ""},
      {"three-character age kept", [](MrImageRecord &r) { Put(r.patientAge, "045"); },
       DCM_PatientAge, "045"},
      {"one-digit age", [](MrImageRecord &r) { Put(r.patientAge, "5"); }, DCM_PatientAge, "005Y"},
      {"empty sex", [](MrImageRecord &r) { Put(r.patientSex, ""); }, DCM_PatientSex, ""},
      {"unterminated station", [](MrImageRecord &r) {
         std::memcpy(r.stationName, "ABCDEFGHIJ KLMNOPQRS", 20); }, DCM_StationName,
       "ABCDEFGHIJKLMNOPQRS"},
      {"unterminated description", [](MrImageRecord &r) {
         std::memset(r.seriesDescription, 'D', sizeof r.seriesDescription); },
       DCM_SeriesDescription, std::string(24, 'D')},
  };
  TempDir dir;
  for (const Case &c : cases) {
    MrImageRecord r = FixtureRecord();
    c.change(r);
    GivePixels(r);
    const std::string out = dir.File("variant.dcm");
    ASSERT_EQ(1, sbEncodeMR(&r, out.c_str())) << c.name;
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good()) << c.name;
    EXPECT_EQ(c.value, Text(file.getDataset(), c.key)) << c.name;
  }
}

TEST(MrEncoder, PixelSizesFollowTheBitDepth) {
  const struct { int bits; Uint16 allocated, stored, high; Uint32 length; } cases[] = {
      {16, 16, 16, 15, 131072}, {12, 16, 12, 11, 131072}, {8, 8, 8, 7, 65536},
      {1, 8, 1, 0, 65536}};
  TempDir dir;
  for (const auto &c : cases) {
    MrImageRecord r = FixtureRecord();
    r.bitsPerPixel = c.bits;
    GivePixels(r);
    const std::string out = dir.File("bits.dcm");
    ASSERT_EQ(1, sbEncodeMR(&r, out.c_str())) << c.bits;
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    DcmDataset *ds = file.getDataset();
    EXPECT_EQ(c.allocated, Us(ds, DCM_BitsAllocated)) << c.bits;
    EXPECT_EQ(c.stored, Us(ds, DCM_BitsStored)) << c.bits;
    EXPECT_EQ(c.high, Us(ds, DCM_HighBit)) << c.bits;
    DcmElement *pixels = nullptr;
    ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, pixels).good());
    EXPECT_EQ(c.length, pixels->getLength()) << c.bits;
  }
}

// The library runs in the console's process, whose locale may write numbers
// with a decimal comma (every Qt or GTK program sets it from the user's):
// the decimal strings keep their point.
TEST(MrEncoder, DecimalStringsKeepTheirPointUnderACommaLocale) {
  TempDir dir;
  // A German locale of our own (the system may have none generated).
  ASSERT_EQ(0, std::system(("localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") +
                            "' > /dev/null 2>&1").c_str()));
  ASSERT_EQ(0, setenv("LOCPATH", dir.File("").c_str(), 1));
  ASSERT_NE(nullptr, std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ("0,5", probe) << "the comma locale is in force";
  MrImageRecord r = FixtureRecord();
  GivePixels(r);
  const int encoded = sbEncodeMR(&r, dir.File("out.dcm").c_str());
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(1, encoded);
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(dir.File("out.dcm").c_str()).good());
  DcmDataset *ds = file.getDataset();
  EXPECT_EQ("0.781250\\0.781250", Text(ds, DCM_PixelSpacing));
  EXPECT_EQ("5.000000", Text(ds, DCM_SliceThickness));
  EXPECT_EQ("6.0", Text(ds, DCM_SpacingBetweenSlices));
}

// Every refusal releases the pixel buffer (the leak checker watches).
TEST(MrEncoder, RefusedRecordsAndUnwritablePaths) {
  TempDir dir;
  const struct {
    const char *name;
    void (*change)(MrImageRecord &);
    bool pixels;
    std::string path;
  } cases[] = {
      {"missing folder", [](MrImageRecord &) {}, true, dir.File("missing/out.dcm")},
      {"empty path", [](MrImageRecord &) {}, true, ""},
      {"no pixels", [](MrImageRecord &) {}, false, dir.File("out.dcm")},
      {"zero rows", [](MrImageRecord &r) { r.rows = 0; }, true, dir.File("out.dcm")},
      {"columns too large", [](MrImageRecord &r) { r.columns = 70000; }, true,
       dir.File("out.dcm")},
      {"17 bits", [](MrImageRecord &r) { r.bitsPerPixel = 17; }, true, dir.File("out.dcm")},
      {"0 bits", [](MrImageRecord &r) { r.bitsPerPixel = 0; }, true, dir.File("out.dcm")},
  };
  for (const auto &c : cases) {
    MrImageRecord r = FixtureRecord();
    if (c.pixels) GivePixels(r);  // released by the call
    c.change(r);
    EXPECT_EQ(0, sbEncodeMR(&r, c.path.c_str())) << c.name;
    EXPECT_FALSE(FileExists(dir.File("out.dcm"))) << c.name;
  }
  EXPECT_FALSE(FileExists(dir.File("missing")));
  EXPECT_EQ(0, sbEncodeMR(nullptr, dir.File("out.dcm").c_str()));
  MrImageRecord r = FixtureRecord();
  r.pixelData = new unsigned char[16];
  EXPECT_EQ(0, sbEncodeMR(&r, nullptr));
}

TEST(MrEncoder, WriteIodFileEmptiesTheObject) {
  TempDir dir;
  MRImageIODModule iod;
  iod.sopCommon.As<VR_UI>(0x0008, 0x0016)->Set("1.2.840.10008.5.1.4.1.1.4");
  iod.sopCommon.As<VR_UI>(0x0008, 0x0018)->Set("1.2.3");
  iod.generalSeries.As<VR_CS>(0x0008, 0x0060)->Set("MR");
  ASSERT_EQ(1, WriteIodFile(dir.File("iod.dcm").c_str(), iod));
  EXPECT_EQ(0u, iod.Count());
  EXPECT_EQ(0u, iod.generalSeries.Member(0x0008, 0x0060)->length);
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(dir.File("iod.dcm").c_str()).good());
  EXPECT_EQ("1.2.3", Text(file.getDataset(), DCM_SOPInstanceUID));
  EXPECT_EQ("1.2.3", Text(file.getMetaInfo(), DCM_MediaStorageSOPInstanceUID));
  EXPECT_EQ(3u, file.getDataset()->card());
}

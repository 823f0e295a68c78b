// libFuzzer target: scanbridge's DICOMDIR update (AddToDCMDir's back end)
// with outside bytes as the existing DICOMDIR or as the file to add.
//
// The first input byte chooses the role of the rest:
//   0  the rest is an existing DICOMDIR; a good MR image is added to it
//   1  the rest is the file to add, to a DICOMDIR not yet written
//   2  the rest is the file to add, to a good existing DICOMDIR
// Whatever the bytes, the update returns 0 or 1; it must not crash, hang,
// leak, read out of bounds or let an exception out.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include "dicomdir/dicomdir_writer.h"
#include "fuzz_support.h"

namespace {

struct Media {
  std::string folder;     // the media folder: DICOMDIR and files below it
  std::string image;      // a good MR image in the folder
  std::string input;      // where the fuzzer's bytes go as a file to add
  std::string dicomdir;   // the DICOMDIR the update writes
  std::vector<char> goodDicomdir;
};

void writeBytes(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

std::vector<char> readBytes(const std::string &path) {
  std::vector<char> bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

void writeGoodImage(const std::string &path) {
  DcmFileFormat file;
  DcmDataset *ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.9999.7.1");
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.9999.7");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.9999.7.0");
  ds->putAndInsertString(DCM_PatientID, "FUZZ1");
  ds->putAndInsertString(DCM_PatientName, "Fuzz^Patient");
  ds->putAndInsertString(DCM_StudyDate, "20240101");
  ds->putAndInsertString(DCM_StudyTime, "120000");
  ds->putAndInsertString(DCM_StudyID, "1");
  ds->putAndInsertString(DCM_AccessionNumber, "");
  ds->putAndInsertString(DCM_Modality, "MR");
  ds->putAndInsertString(DCM_SeriesNumber, "1");
  ds->putAndInsertString(DCM_InstanceNumber, "1");
  if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) std::abort();
}

const Media &media() {
  static Media m = [] {
    Media made;
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    made.folder = fuzzsupport::scratch();
    made.image = made.folder + "/IMAGE";
    made.input = made.folder + "/INPUT";
    made.dicomdir = made.folder + "/DICOMDIR";
    writeGoodImage(made.image);
    if (sbAddToDicomDir(made.dicomdir.c_str(), made.image.c_str()) != 1) std::abort();
    made.goodDicomdir = readBytes(made.dicomdir);
    unlink(made.dicomdir.c_str());
    return made;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Media &m = media();
  if (size < 1) return 0;
  const int mode = data[0] % 3;
  const uint8_t *rest = data + 1;
  const size_t restSize = size - 1;
  int32_t result = 0;
  switch (mode) {
    case 0:
      writeBytes(m.dicomdir, rest, restSize);
      result = sbAddToDicomDir(m.dicomdir.c_str(), m.image.c_str());
      break;
    case 1:
      writeBytes(m.input, rest, restSize);
      result = sbAddToDicomDir(m.dicomdir.c_str(), m.input.c_str());
      break;
    default:
      writeBytes(m.dicomdir, reinterpret_cast<const uint8_t *>(m.goodDicomdir.data()),
                 m.goodDicomdir.size());
      writeBytes(m.input, rest, restSize);
      result = sbAddToDicomDir(m.dicomdir.c_str(), m.input.c_str());
      break;
  }
  if (result != 0 && result != 1) std::abort();
  unlink(m.dicomdir.c_str());
  unlink(m.input.c_str());
  return 0;
}

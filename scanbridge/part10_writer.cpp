#include "part10_writer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcvrae.h>
#include <dcmtk/dcmdata/dcvrsh.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcvrobow.h>

#include "sb_common.h"
#include "text_uid.h"

const char *const SB_IMPLEMENTATION_CLASS_UID = "2.25.208154020";
const char *const SB_IMPLEMENTATION_VERSION_NAME = "QRVLINK_V0100";
const char *const SB_DEFAULT_SOURCE_AE = "ZANTIVEX";

E_TransferSyntax sbFormatCodeTransferSyntax(int formatCode) {
  switch (formatCode) {
    case 2:
    case 3: return EXS_LittleEndianImplicit;
    case 4: return EXS_LittleEndianExplicit;
    case 6: return EXS_BigEndianExplicit;
    case 70: return EXS_JPEGProcess14SV1;
    case 80: return EXS_JPEGLSLossless;
    case 81: return EXS_JPEGLSLossy;
    case 90: return EXS_JPEG2000LosslessOnly;
    default: return EXS_Unknown;
  }
}

namespace {
void setError(std::string *error, const std::string &text) {
  if (error) *error = text;
}
}  // namespace

bool sbBuildFileMeta(DcmMetaInfo *meta, DcmDataset *ds, E_TransferSyntax xfer,
                     const char *sourceAe, std::string *error) {
  if (!meta || !ds) {
    setError(error, "no data set");
    return false;
  }
  const DcmXfer xferInfo(xfer);
  if (xfer == EXS_Unknown || !xferInfo.getXferID() || !*xferInfo.getXferID()) {
    setError(error, "unknown transfer syntax");
    return false;
  }
  char ae[65] = {0};
  if (sourceAe) std::snprintf(ae, sizeof ae, "%s", sourceAe);
  TrimTrailingBlanks(ae);
  // Leading blanks are not significant in an AE title either.
  const char *aeText = ae;
  while (*aeText == ' ') ++aeText;
  if (!*aeText) aeText = SB_DEFAULT_SOURCE_AE;

  // Group 0002 does not belong in a data set.
  for (unsigned long i = ds->card(); i-- > 0;) {
    DcmElement *e = ds->getElement(i);
    if (e && e->getGTag() == 0x0002) delete ds->remove(e);
  }
  meta->clear();

  OFCondition ok = EC_Normal;
  const Uint8 version[2] = {0x00, 0x01};
  ok = meta->putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2);
  OFString value;
  if (ok.good() && ds->findAndGetOFStringArray(DCM_SOPClassUID, value).good() && !value.empty())
    ok = meta->putAndInsertString(DCM_MediaStorageSOPClassUID, value.c_str());
  if (ok.good() && ds->findAndGetOFStringArray(DCM_SOPInstanceUID, value).good() && !value.empty())
    ok = meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, value.c_str());
  if (ok.good()) ok = meta->putAndInsertString(DCM_TransferSyntaxUID, xferInfo.getXferID());
  if (ok.good()) ok = meta->putAndInsertString(DCM_ImplementationClassUID, SB_IMPLEMENTATION_CLASS_UID);
  if (ok.good())
    ok = meta->putAndInsertString(DCM_ImplementationVersionName, SB_IMPLEMENTATION_VERSION_NAME);
  if (ok.good()) ok = meta->putAndInsertString(DCM_SourceApplicationEntityTitle, aeText);
  if (ok.good())
    ok = meta->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit,
                                            EET_UndefinedLength);
  if (ok.bad()) {
    setError(error, std::string("cannot build the file meta group: ") + ok.text());
    return false;
  }
  return true;
}

bool sbWritePart10(const char *path, DcmDataset *ds, E_TransferSyntax xfer,
                   std::string *error, const char *sourceAe) {
  sbInitLibrary();
  if (!path || !*path) {
    setError(error, "empty path");
    return false;
  }
  if (!ds) {
    setError(error, "no data set");
    return false;
  }
  DcmFileFormat file;
  if (!sbBuildFileMeta(file.getMetaInfo(), ds, xfer, sourceAe, error)) return false;
  // The file format owns its data set; hand it a copy of the caller's.
  DcmDataset *copy = file.getDataset();
  for (unsigned long i = 0; i < ds->card(); ++i) {
    DcmElement *e = ds->getElement(i);
    if (e) copy->insert(OFstatic_cast(DcmElement *, e->clone()), OFTrue);
  }

  // Write beside the target, then rename: a failed write never leaves a
  // truncated file at the path, and an existing file is replaced whole.
  std::string temp = std::string(path) + ".sbtmp-XXXXXX";
  std::vector<char> templ(temp.begin(), temp.end());
  templ.push_back('\0');
  const int fd = mkstemp(templ.data());
  if (fd < 0) {
    setError(error, std::string("cannot create ") + templ.data());
    return false;
  }
  fchmod(fd, 0644);
  close(fd);
  const OFCondition saved = file.saveFile(templ.data(), xfer, EET_ExplicitLength, EGL_recalcGL,
                                          EPD_noChange, 0, 0, EWM_dontUpdateMeta);
  if (saved.bad()) {
    unlink(templ.data());
    setError(error, std::string("cannot write ") + path + ": " + saved.text());
    return false;
  }
  if (std::rename(templ.data(), path) != 0) {
    unlink(templ.data());
    setError(error, std::string("cannot replace ") + path);
    return false;
  }
  return true;
}

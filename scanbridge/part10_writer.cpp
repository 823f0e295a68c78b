#include "part10_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcwcache.h>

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

// Hands the toolkit's output straight to a file descriptor and keeps the
// first failed write. The toolkit's own file stream buffers the last bytes
// and writes them when it is destroyed, where a failure (a full disk, a file
// size limit) is lost; here every write(2) is checked as it happens.
class FdSink : public DcmConsumer {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  OFBool good() const override { return error_ == 0; }
  OFCondition status() const override { return error_ == 0 ? EC_Normal : EC_InvalidStream; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return error_ == 0 ? offile_off_t{1} << 30 : 0; }
  offile_off_t write(const void *buf, offile_off_t len) override {
    if (error_ != 0 || len <= 0) return 0;
    const char *bytes = static_cast<const char *>(buf);
    offile_off_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(len - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      done += n;
    }
    return done;
  }
  void flush() override {}
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

class FdStream : public DcmOutputStream {
 public:
  explicit FdStream(DcmConsumer *sink) : DcmOutputStream(sink) {}
};

// Writes file to the open descriptor fd; false with a message on any error.
bool writeToFd(DcmFileFormat *file, int fd, E_TransferSyntax xfer, E_EncodingType encoding,
               E_GrpLenEncoding groupLength, std::string *error) {
  FdSink sink(fd);
  OFCondition written = EC_Normal;
  {
    FdStream stream(&sink);
    DcmWriteCache cache;
    file->transferInit();
    written = file->write(stream, xfer, encoding, &cache, groupLength, EPD_noChange, 0, 0, 0,
                          EWM_dontUpdateMeta);
    file->transferEnd();
    if (written.good()) stream.flush();
    if (written.good() && !stream.isFlushed()) written = EC_InvalidStream;
  }
  if (sink.error() != 0) {
    setError(error, std::strerror(sink.error()));
    return false;
  }
  if (written.bad()) {
    setError(error, written.text());
    return false;
  }
  // Bytes the kernel accepted can still fail to reach the disk (a network
  // file system reports at fsync or close).
  if (fsync(fd) != 0) {
    setError(error, std::string("fsync: ") + std::strerror(errno));
    return false;
  }
  return true;
}

// Syncs the folder that holds path, so that a name just renamed into it is
// on stable storage too.
bool syncFolderOf(const char *path, std::string *error) {
  const char *slash = std::strrchr(path, '/');
  const std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    setError(error, "cannot sync the folder " + folder + ": " + std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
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
  // The file format writes the caller's data set itself, lent for the
  // write: a copy would hold a received image twice.
  DcmFileFormat file(ds, OFFalse);
  struct GiveBack {
    DcmFileFormat &file;
    ~GiveBack() { file.getAndRemoveDataset(); }
  } giveBack{file};
  if (!sbBuildFileMeta(file.getMetaInfo(), ds, xfer, sourceAe, error)) return false;
  return sbSaveReplacing(&file, path, xfer, EET_ExplicitLength, EGL_recalcGL, error);
}

bool sbSaveReplacing(DcmFileFormat *file, const char *path, E_TransferSyntax xfer,
                     E_EncodingType encoding, E_GrpLenEncoding groupLength, std::string *error) {
  if (!file || !path || !*path) {
    setError(error, "nothing to write");
    return false;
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
  std::string reason;
  bool ok = writeToFd(file, fd, xfer, encoding, groupLength, &reason);
  if (close(fd) != 0 && ok) {
    reason = std::string("close: ") + std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    unlink(templ.data());
    setError(error, std::string("cannot write ") + path + ": " + reason);
    return false;
  }
  if (std::rename(templ.data(), path) != 0) {
    unlink(templ.data());
    setError(error, std::string("cannot replace ") + path);
    return false;
  }
  // The new name lives in the folder's own data: until that is synced a
  // power loss can bring back the old file, or none.
  return syncFolderOf(path, error);
}

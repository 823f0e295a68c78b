// The library's eight C exports. Everything else stays hidden.
#define SCANBRIDGE_BUILDING 1
#include "scanbridge.h"

#include <string>

#include "dicomdir/dicomdir_writer.h"
#include "print/print_client.h"
#include "service.h"
#include "store_client.h"
#include "worklist.h"

#include "encoder/mr_encoder.h"

// No export lets an exception escape into the host.
#define SB_GUARD(expr, failure) \
  try {                         \
    return expr;                \
  } catch (...) {               \
    return failure;             \
  }

namespace {

std::string textOrEmpty(const char *text) { return text ? std::string(text) : std::string(); }

// A 20-byte field of the printer block, read without passing its end.
std::string field20(const char *field) {
  size_t n = 0;
  while (n < 20 && field[n] != '\0') ++n;
  return std::string(field, n);
}

int32_t printImages(const char *host, const char *port, const char *callingAe,
                    const char *calledAe, const char *imagePaths, int32_t copies,
                    const char *imageDisplayFormat, int32_t priority, int32_t medium,
                    int32_t destination, int32_t orientation, int32_t filmSize,
                    int32_t magnification, int32_t polarity) {
  SbPrintJob job;
  job.host = textOrEmpty(host);
  job.port = textOrEmpty(port);
  job.callingAe = textOrEmpty(callingAe);
  job.calledAe = textOrEmpty(calledAe);
  job.imagePaths = textOrEmpty(imagePaths);
  job.copies = copies;
  job.displayFormat = imageDisplayFormat;
  job.priority = priority;
  job.medium = medium;
  job.destination = destination;
  job.orientation = orientation;
  job.filmSize = filmSize;
  job.magnification = magnification;
  job.polarity = polarity;
  return sbPrintImages(job);
}

int32_t printParam(void *printParams80) {
  if (!printParams80) return 0;
  const PrintParams *p = static_cast<const PrintParams *>(printParams80);
  const std::string called = field20(p->calledAe);
  const std::string host = field20(p->host);
  const std::string port = field20(p->port);
  return sbGetPrintParam(called.c_str(), host.c_str(), port.c_str());
}

}  // namespace

extern "C" {

SB_EXPORT int32_t EncBWMRToDcm(void *mrImageRecord, const char *outPath) {
  SB_GUARD(sbEncodeMR(mrImageRecord, outPath), 0)
}

SB_EXPORT int32_t StoreToServer(const char *calledAe, const char *host, const char *port,
                                const char *path) {
  SB_GUARD(sbStoreToServer(calledAe, host, port, path), 0)
}

SB_EXPORT ScpParams *BeginSVRSCP(ScpImageCallback cb) {
  SB_GUARD(sbBeginService(cb), nullptr)
}

SB_EXPORT int32_t TermSVRSCP(ScpParams *block) { SB_GUARD(sbTermService(block), 0) }


SB_EXPORT int32_t PrintImageToServer(const char *reserved, const char *host, const char *port,
                                     const char *callingAe, const char *calledAe,
                                     const char *imagePaths, int32_t copies,
                                     const char *imageDisplayFormat, int32_t priority,
                                     int32_t medium, int32_t destination, int32_t orientation,
                                     int32_t filmSize, int32_t magnification,
                                     int32_t polarity) {
  (void)reserved;
  SB_GUARD(printImages(host, port, callingAe, calledAe, imagePaths, copies, imageDisplayFormat,
                       priority, medium, destination, orientation, filmSize, magnification,
                       polarity),
           -999)
}

SB_EXPORT int32_t GetPrintParam(void *printParams80) { SB_GUARD(printParam(printParams80), 0) }

SB_EXPORT int32_t GetMyWorkList(const char *callingAe, const char *host, const char *port,
                                const char *calledAe, int32_t *count, void **records441) {
  if (records441) *records441 = nullptr;
  SB_GUARD(sbGetMyWorkList(callingAe, host, port, calledAe, count, records441), 0)
}

SB_EXPORT int32_t AddToDCMDir(const char *dicomdirPath, const char *filePath) {
  SB_GUARD(sbAddToDicomDir(dicomdirPath, filePath), 0)
}

}  // extern "C"

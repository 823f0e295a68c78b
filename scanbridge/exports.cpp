// The library's eight C exports. Everything else stays hidden.
#define SCANBRIDGE_BUILDING 1
#include "scanbridge.h"

#include "service.h"
#include "store_client.h"
#include "worklist.h"

#if defined(SCANBRIDGE_HAVE_ENCODER)
#include "encoder/mr_encoder.h"
#endif

// No export lets an exception escape into the host.
#define SB_GUARD(expr, failure) \
  try {                         \
    return expr;                \
  } catch (...) {               \
    return failure;             \
  }

extern "C" {

SB_EXPORT int32_t EncBWMRToDcm(void *mrImageRecord, const char *outPath) {
#if defined(SCANBRIDGE_HAVE_ENCODER)
  SB_GUARD(sbEncodeMR(mrImageRecord, outPath), 0)
#else
  (void)mrImageRecord;
  (void)outPath;
  return 0;
#endif
}

SB_EXPORT int32_t StoreToServer(const char *calledAe, const char *host, const char *port,
                                const char *path) {
  SB_GUARD(sbStoreToServer(calledAe, host, port, path), 0)
}

SB_EXPORT ScpParams *BeginSVRSCP(ScpImageCallback cb) {
  SB_GUARD(sbBeginService(cb), nullptr)
}

SB_EXPORT int32_t TermSVRSCP(ScpParams *block) { SB_GUARD(sbTermService(block), 0) }

// The print client is not part of this build yet.
SB_EXPORT int32_t PrintImageToServer(const char *, const char *, const char *, const char *,
                                     const char *, const char *, int32_t, const char *, int32_t,
                                     int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return -999;
}

SB_EXPORT int32_t GetPrintParam(void *) { return 0; }

SB_EXPORT int32_t GetMyWorkList(const char *callingAe, const char *host, const char *port,
                                const char *calledAe, int32_t *count, void **records441) {
  if (records441) *records441 = nullptr;
  SB_GUARD(sbGetMyWorkList(callingAe, host, port, calledAe, count, records441), 0)
}

// The DICOMDIR writer is not part of this build yet.
SB_EXPORT int32_t AddToDCMDir(const char *, const char *) { return 0; }

}  // extern "C"

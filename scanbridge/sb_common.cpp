#include "sb_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/oflog/oflog.h>

#include "command_check.h"
#include "part10_writer.h"

const char *const SB_CLIENT_AE = "myaet";
const int SB_MAX_PDU = 16384;

namespace {

int envInt(const char *name, int fallback, int low, int high) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  char *end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < low || n > high) return fallback;
  return static_cast<int>(n);
}

SbSettings loadSettings() {
  SbSettings s;
  if (const char *v = std::getenv("SCANBRIDGE_PORT"); v && *v) s.servicePort = v;
  if (const char *v = std::getenv("SCANBRIDGE_IMAGE_DIR"); v && *v) s.imageDir = v;
  if (const char *v = std::getenv("SCANBRIDGE_ALLOWED_PEERS"); v && *v) {
    std::string all(v);
    size_t start = 0;
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      std::string item = all.substr(start, comma == std::string::npos ? std::string::npos
                                                                       : comma - start);
      while (!item.empty() && item.back() == ' ') item.pop_back();
      while (!item.empty() && item.front() == ' ') item.erase(0, 1);
      if (!item.empty()) s.allowedPeers.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  s.checkCalledAe = envInt("SCANBRIDGE_CHECK_CALLED_AE", 0, 0, 1) == 1;
  s.maxAssociations = envInt("SCANBRIDGE_MAX_ASSOCIATIONS", 64, 1, 100000);
  s.connectTimeout = envInt("SCANBRIDGE_CONNECT_TIMEOUT", 10, 1, 3600);
  s.acseTimeout = envInt("SCANBRIDGE_ACSE_TIMEOUT", 30, 1, 3600);
  s.dimseTimeout = envInt("SCANBRIDGE_DIMSE_TIMEOUT", 60, 1, 3600);
  return s;
}

bool parsePort(const char *text, int *port) {
  if (!text || !*text) return false;
  char *end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (*end != '\0' || n < 1 || n > 65535) return false;
  *port = static_cast<int>(n);
  return true;
}

}  // namespace

const SbSettings &sbSettings() {
  static const SbSettings settings = loadSettings();
  return settings;
}

bool sbInitLibrary() {
  static std::once_flag once;
  static bool dictionaryLoaded = false;
  std::call_once(once, [] {
    dcmDisableGethostbyaddr.set(OFTrue);
    dcmConnectionTimeout.set(sbSettings().connectTimeout);
    // Files are written with the library's own meta group, which the toolkit
    // warns about on every save, and failures are reported as results: keep
    // the toolkit quiet.
    OFLog::getLogger("dcmtk.dcmdata").setLogLevel(OFLogger::FATAL_LOG_LEVEL);
    OFLog::getLogger("dcmtk.dcmnet").setLogLevel(OFLogger::FATAL_LOG_LEVEL);
    dictionaryLoaded = dcmDataDict.isDictionaryLoaded();
    if (!dictionaryLoaded) sbNotice("DICOM data dictionary not loaded");
  });
  return dictionaryLoaded;
}

void sbNotice(const std::string &text) {
  std::string line = "DICOMERROR: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void sbSetIdentity(T_ASC_Parameters *params) {
  OFStandard::strlcpy(params->ourImplementationClassUID, SB_IMPLEMENTATION_CLASS_UID,
                      sizeof params->ourImplementationClassUID);
  OFStandard::strlcpy(params->ourImplementationVersionName, SB_IMPLEMENTATION_VERSION_NAME,
                      sizeof params->ourImplementationVersionName);
}

SbClientAssociation::~SbClientAssociation() { destroy(); }

void SbClientAssociation::destroy() {
  if (assoc_) {
    ASC_dropAssociation(assoc_);
    ASC_destroyAssociation(&assoc_);
    assoc_ = nullptr;
  }
  if (net_) {
    ASC_dropNetwork(&net_);
    net_ = nullptr;
  }
}

OFCondition SbClientAssociation::open(const char *callingAe, const char *calledAe,
                                      const char *host, const char *port,
                                      const std::vector<Context> &contexts, int acseTimeout) {
  destroy();
  rejected_ = false;
  if (!sbInitLibrary()) return makeOFCondition(0, 1, OF_error, "data dictionary not loaded");
  int portNumber = 0;
  if (!host || !*host || !parsePort(port, &portNumber))
    return makeOFCondition(0, 2, OF_error, "bad host or port");
  if (!calledAe || !*calledAe || std::strlen(calledAe) > 16 || !callingAe ||
      std::strlen(callingAe) > 16)
    return makeOFCondition(0, 3, OF_error, "bad AE title");

  OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, acseTimeout, &net_);
  if (cond.bad()) return cond;
  // The peer's command sets are checked before the toolkit parses them.
  cond = DUL_setTransportLayer(net_->network, new SbCommandCheckLayer(), 1);
  if (cond.bad()) {
    destroy();
    return cond;
  }
  T_ASC_Parameters *params = nullptr;
  cond = ASC_createAssociationParameters(&params, SB_MAX_PDU);
  if (cond.bad()) return cond;
  sbSetIdentity(params);
  ASC_setAPTitles(params, callingAe, calledAe, nullptr);
  char peer[300];
  std::snprintf(peer, sizeof peer, "%s:%d", host, portNumber);
  ASC_setPresentationAddresses(params, "localhost", peer);
  T_ASC_PresentationContextID id = 1;
  for (const Context &c : contexts) {
    std::vector<const char *> xfers;
    for (const std::string &x : c.transferSyntaxes) xfers.push_back(x.c_str());
    cond = ASC_addPresentationContext(params, id, c.abstractSyntax.c_str(), xfers.data(),
                                      static_cast<int>(xfers.size()));
    if (cond.bad()) {
      ASC_destroyAssociationParameters(&params);
      return cond;
    }
    id += 2;
  }
  cond = ASC_requestAssociation(net_, params, &assoc_);
  if (cond.bad()) {
    if (cond == DUL_ASSOCIATIONREJECTED && assoc_) {
      rejected_ = true;
      ASC_getRejectParameters(assoc_->params, &reject_);
    }
    if (!assoc_) ASC_destroyAssociationParameters(&params);
    destroy();
    return cond;
  }
  return cond;
}

T_ASC_PresentationContextID SbClientAssociation::acceptedContext(
    const char *abstractSyntax) const {
  if (!assoc_) return 0;
  return ASC_findAcceptedPresentationContextID(assoc_, abstractSyntax);
}

void SbClientAssociation::release() {
  if (!assoc_) return;
  if (ASC_releaseAssociation(assoc_).bad()) ASC_abortAssociation(assoc_);
  destroy();
}

void SbClientAssociation::abort() {
  if (!assoc_) return;
  ASC_abortAssociation(assoc_);
  destroy();
}

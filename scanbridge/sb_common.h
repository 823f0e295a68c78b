// Internals shared by scanbridge's exports: one-time set-up of the DICOM
// toolkit, the settings, and the client association helper.
#ifndef SCANBRIDGE_SB_COMMON_H
#define SCANBRIDGE_SB_COMMON_H

#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

// Sets the process-wide toolkit state once: no reverse lookups, client
// connect timeout, quieter toolkit loggers. Returns false when the data
// dictionary is not loaded (nothing DICOM can work then).
bool sbInitLibrary();

// One line on standard error: "DICOMERROR: <text>".
void sbNotice(const std::string &text);

struct SbSettings {
  std::string servicePort = "104";
  std::string imageDir = "scanbridge-images";
  std::vector<std::string> allowedPeers;  // empty: any
  bool checkCalledAe = false;  // the called AE title must be the block's localAe
  int maxAssociations = 64;
  int connectTimeout = 10;
  int acseTimeout = 30;
  int dimseTimeout = 60;
};
const SbSettings &sbSettings();

// The library's calling AE title for client associations.
extern const char *const SB_CLIENT_AE;  // "myaet"
extern const int SB_MAX_PDU;           // 16384

// A client association on the caller's thread, released or aborted and
// destroyed with the object.
class SbClientAssociation {
 public:
  struct Context {
    std::string abstractSyntax;
    std::vector<std::string> transferSyntaxes;
  };
  SbClientAssociation() = default;
  ~SbClientAssociation();
  SbClientAssociation(const SbClientAssociation &) = delete;
  SbClientAssociation &operator=(const SbClientAssociation &) = delete;

  // Requests the association. On a rejection, rejected() is true and
  // rejectParameters() tells why.
  OFCondition open(const char *callingAe, const char *calledAe, const char *host,
                   const char *port, const std::vector<Context> &contexts, int acseTimeout);
  T_ASC_Association *assoc() const { return assoc_; }
  bool rejected() const { return rejected_; }
  const T_ASC_RejectParameters &rejectParameters() const { return reject_; }
  // Accepted presentation context for the abstract syntax, 0 if none.
  T_ASC_PresentationContextID acceptedContext(const char *abstractSyntax) const;
  // Orderly release; abort when the release fails.
  void release();
  void abort();
  // Closes the connection without a word: the toolkit's abort waits for the
  // peer to close, which a stalled peer may never do in time.
  void drop() { destroy(); }

 private:
  T_ASC_Network *net_ = nullptr;
  T_ASC_Association *assoc_ = nullptr;
  bool rejected_ = false;
  T_ASC_RejectParameters reject_{};
  void destroy();
};

// Sets the library's implementation identity and PDU size on parameters.
void sbSetIdentity(T_ASC_Parameters *params);

#endif

// DIMSE N-service requests on an open client association, as the print
// client needs them (internal).
#ifndef SCANBRIDGE_PRINT_N_SERVICE_H
#define SCANBRIDGE_PRINT_N_SERVICE_H

#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

class DcmDataset;

// Outcome of one request/response exchange.
enum class SbNOutcome {
  Answered,      // a matching response arrived; see status
  NotSent,       // the request could not be written
  NoResponse,    // nothing (or an unreadable message) came back
  Unexpected,    // a message that does not answer the request came back
  Refused,       // the response's data set was refused (malformed, too deeply
                 // nested or too large); a notice says why
};

struct SbNReply {
  SbNOutcome outcome = SbNOutcome::NotSent;
  Uint16 status = 0;
  std::string affectedInstance;  // the response's Affected SOP Instance UID, if any
  DcmDataset *data = nullptr;    // the response's data set, owned by the reply
  SbNReply() = default;
  SbNReply(const SbNReply &) = delete;
  SbNReply &operator=(const SbNReply &) = delete;
  ~SbNReply();
};

// Sends request (an N-CREATE, N-SET, N-ACTION, N-DELETE or N-GET request;
// its message ID is assigned here) with the optional data set on context
// presId and waits for the matching response. N-EVENT-REPORT requests that
// the peer sends in between are answered with success.
void sbNRequest(T_ASC_Association *assoc, T_ASC_PresentationContextID presId,
                T_DIMSE_Message *request, DcmDataset *data, int timeoutSeconds,
                SbNReply *reply);

#endif

// The network side of medlink: the storage service, verification, query,
// retrieve and send, and the settings they share.
#pragma once

namespace dcmSDK {

// ACSE and DIMSE timeout of every association, and the longest wait for its
// connection, in seconds (default 30, or the environment variable
// ORVEXA_DICOM_TIMEOUT read at first use).
void dcmSetNetworkTimeout(int seconds);
// The called AE title used when a peer's title is empty (default "ANY-SCP").
void dcmSetDefaultCalledAETitle(const char* title);
// Whether a text can be a peer's AE title: once leading and trailing spaces
// are removed, at most 16 characters of printable ASCII without "\".
// An empty text is valid (the default title is called).
bool dcmIsValidAETitle(const char* title);

}  // namespace dcmSDK

#include "medlink/dcmEcho.h"
#include "medlink/dcmFind.h"
#include "medlink/dcmGet.h"
#include "medlink/dcmSender.h"
#include "medlink/dcmServer.h"

// The network side of medlink: the storage service, verification, query,
// retrieve and send, and the settings they share.
#pragma once

namespace dcmSDK {

// ACSE and DIMSE timeout of every association, in seconds (default 30, or
// the environment variable ORVEXA_DICOM_TIMEOUT read at first use).
void dcmSetNetworkTimeout(int seconds);
// The called AE title used when a peer's title is empty (default "ANY-SCP").
void dcmSetDefaultCalledAETitle(const char* title);

}  // namespace dcmSDK

#include "medlink/dcmEcho.h"
#include "medlink/dcmFind.h"
#include "medlink/dcmGet.h"
#include "medlink/dcmSender.h"
#include "medlink/dcmServer.h"

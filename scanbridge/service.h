// Background storage, query and verification service (internal).
#ifndef SCANBRIDGE_SERVICE_H
#define SCANBRIDGE_SERVICE_H

#include <memory>
#include <string>

#include "raw_receive.h"
#include "scanbridge.h"

ScpParams *sbBeginService(ScpImageCallback callback);
int sbTermService(ScpParams *block);

// The allowance that the images being received by every service of the
// process share (1 GiB).
SbByteBudget &sbReceiveBudget();

// Checks and parses a received MR image in implicit VR little endian, then
// frees the received bytes. 0 when *ds holds the image, else the failure
// status for the peer: A700 for a data set past the size cap or past the
// budget it was received under, C000 for one that cannot be read, C001 for
// pixel data that does not fit its description.
Uint16 sbReadReceivedImage(SbCappedStream &received, std::unique_ptr<DcmDataset> *ds,
                           std::string *reason);

#endif

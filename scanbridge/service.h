// Background storage, query and verification service (internal).
#ifndef SCANBRIDGE_SERVICE_H
#define SCANBRIDGE_SERVICE_H

#include "scanbridge.h"

ScpParams *sbBeginService(ScpImageCallback callback);
int sbTermService(ScpParams *block);

#endif

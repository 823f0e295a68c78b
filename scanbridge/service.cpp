#include "service.h"

ScpParams *sbBeginService(ScpImageCallback) { return nullptr; }
int sbTermService(ScpParams *) { return 0; }

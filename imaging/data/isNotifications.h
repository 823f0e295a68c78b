// The posting helpers of the imaging data model; the ids are defined in
// their ranges' headers.
#pragma once

#include "imaging/data/isNotificationIds.h"
#include "shell/config/appNotificationIds.h"

namespace isImageSDK {

// Posts NOTIFY_OUT_OF_MEMORY on the one-by-one queue. Any thread.
void postOutOfMemory();

}  // namespace isImageSDK

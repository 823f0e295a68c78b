// Notification ids the study store posts or observes; they are defined in
// their ranges' headers.
#pragma once

#include "imaging/data/isNotificationIds.h"
#include "nsui/NSNotificationIds.h"
#include "shell/config/appNotificationIds.h"

// Notification ids of the cloud range, 11000-11024. An id has one name and
// one meaning program-wide; a new id of this range is added to the list here
// and nowhere else.
#pragma once

#include "nsui/NSNotificationIds.h"

#define ORVEXA_CLOUD_NOTIFICATIONS(X)                                                         \
    /* A message from the platform for the user; payload text = the message. */              \
    X(NOTIFY_PLATFORM_MESSAGE, 11024)

constexpr int NOTIFY_CLOUD_FIRST = 11000;
constexpr int NOTIFY_CLOUD_LAST = 11024;

ORVEXA_DECLARE_NOTIFICATIONS(ORVEXA_CLOUD_NOTIFICATIONS)

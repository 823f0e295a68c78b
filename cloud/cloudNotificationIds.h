// Notification ids of the cloud range, 11000-11024. An id has one name and
// one meaning program-wide; a new id of this range is added to the list here
// and nowhere else.
#pragma once

#include "nsui/NSNotificationIds.h"

#define ORVEXA_CLOUD_NOTIFICATIONS(X)                                                         \
    /* Space and flow of a user: text {"space","flow","userid"}. */                           \
    X(NOTIFY_CLOUD_INFO, 11016)                                                               \
    /* The cloud patients of a user: buffer = an NSDBDataModel owned by the payload. */       \
    X(NOTIFY_CLOUD_PATIENTS_READY, 11017)                                                     \
    /* Studies and series of a cloud patient: buffer = the table, text = the request. */     \
    X(NOTIFY_CLOUD_STUDIES_READY, 11018)                                                      \
    /* The first storage allowance of a user has arrived; no payload. */                      \
    X(NOTIFY_CLOUD_READY, 11019)                                                              \
    /* To the sync service: user id + "," + change text, or "" when none. */                 \
    X(NOTIFY_CLOUD_SYNC_CHANGES, 11020)                                                       \
    /* To the sync service: the applied answer, or "" when it was refused. */                \
    X(NOTIFY_CLOUD_SYNC_APPLIED, 11021)                                                       \
    /* A sync cycle ended: integer 1 after a good update answer, else no payload. */         \
    X(NOTIFY_CLOUD_SYNC_RESULT, 11022)                                                        \
    /* A cloud patient lost its last series: text = the patient's row id. */                  \
    X(NOTIFY_CLOUD_PATIENT_REMOVED, 11023)                                                    \
    /* A message from the platform for the user; payload text = the message. */              \
    X(NOTIFY_PLATFORM_MESSAGE, 11024)

constexpr int NOTIFY_CLOUD_FIRST = 11000;
constexpr int NOTIFY_CLOUD_LAST = 11024;

ORVEXA_DECLARE_NOTIFICATIONS(ORVEXA_CLOUD_NOTIFICATIONS)

// Notification ids of the imaging range, 9001-9159: view commands and events
// of the imaging SDK, slice and volume loading. An id has one name and one
// meaning program-wide; a new id of this range is added to the list here and
// nowhere else.
#pragma once

#include "nsui/NSNotificationIds.h"

#define ORVEXA_IMAGING_NOTIFICATIONS(X)                                                       \
    /* A colour table's window changed. Poster: the table; payload text: flat */             \
    /* JSON with "ww" (width) and "wl" (level); addressed to the table's addressee. */       \
    X(NOTIFY_OVERLAY_WINDOW_LEVEL, 9091)                                                      \
    /* A favourite capture was stored by the study database. */                              \
    X(NOTIFY_FAVORITE_SAVED, 9137)                                                            \
    /* A volume-rendering preset thumbnail is ready. No poster; addressed to the */         \
    /* requester's reference id, one per dispatch. Payload text: the thumbnail */             \
    /* path; buffer: a malloc'd copy of the preset, owned by the payload. */                 \
    X(NOTIFY_VR_IMAGE_READY, 9140)                                                            \
    /* A prioritized slice has arrived. Payload intValue2 = slice key; addressed */          \
    /* to the owner that asked, at the next dispatch. */                                     \
    X(NOTIFY_SLICE_LOADED, 9146)                                                              \
    /* A slice file could not be read. No payload, no addressee. */                          \
    X(NOTIFY_DICOM_LOAD_FAILED, 9147)                                                         \
    /* One slice loaded. Payload floatValue = loaded / slice count, intValue2 = */           \
    /* the output's key. No addressee, at the next dispatch. */                              \
    X(NOTIFY_LOAD_PROGRESS, 9148)                                                             \
    /* A load from the DICOM files has ended (its ".raw" written when every */               \
    /* slice arrived). Payload key = the reader's notification key. No */                    \
    /* addressee, one-by-one queue. */                                                       \
    X(NOTIFY_VOLUME_READY, 9150)

constexpr int NOTIFY_IMAGING_FIRST = 9001;
constexpr int NOTIFY_IMAGING_LAST = 9159;

ORVEXA_DECLARE_NOTIFICATIONS(ORVEXA_IMAGING_NOTIFICATIONS)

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
    /* A measurement text was dragged. Poster: the text; no payload; addressed to */         \
    /* the text's parent (the render window), at the next dispatch. */                       \
    X(NOTIFY_TEXT_NODE_MOVED, 9116)                                                           \
    /* A touch on a measurement text ended (tap or drag). Poster: the text; no */            \
    /* payload; addressed to the text's measurement actor, at the next dispatch. */          \
    X(NOTIFY_TEXT_NODE_RELEASED, 9117)                                                        \
    /* A label text was edited. Poster: the editor; payload text: the new text; */           \
    /* addressed to the label's actor, at the next dispatch. */                              \
    X(NOTIFY_TEXT_EDITED, 9118)                                                               \
    /* A text editor was opened for a label. Poster: the text; no payload; */                \
    /* addressed to the text's parent (the render window), at the next dispatch. */          \
    X(NOTIFY_TEXT_NODE_TO_VIEW_9120, 9120)                                                    \
    /* A favourite capture was stored by the study database. */                              \
    X(NOTIFY_FAVORITE_SAVED, 9137)                                                            \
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

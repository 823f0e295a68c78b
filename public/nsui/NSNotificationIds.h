// Notification ids of the framework range, 1001-1007: progress, the busy
// overlay, captures and the window frame. Posted and observed from the
// toolkit's core upward. An id has one name and one meaning program-wide;
// a new id of this range is added to the list here and nowhere else.
#pragma once

#define ORVEXA_FRAMEWORK_NOTIFICATIONS(X)                                                     \
    /* Progress of a long job; payload intValue = percent. */                                 \
    X(NOTIFY_PROGRESS_PERCENT, 1001)                                                          \
    /* A written capture; payload text = the picture's path. */                               \
    X(NOTIFY_CAPTURE_SAVED, 1004)                                                             \
    /* The window was moved or resized; payload text = flat JSON of the frame. */            \
    X(NOTIFY_WINDOW_FRAME_CHANGED, 1007)

constexpr int NOTIFY_FRAMEWORK_FIRST = 1001;
constexpr int NOTIFY_FRAMEWORK_LAST = 1007;

enum : int {
#define ORVEXA_NOTIFY_ENUMERATOR(name, id) name = id,
    ORVEXA_FRAMEWORK_NOTIFICATIONS(ORVEXA_NOTIFY_ENUMERATOR)
#undef ORVEXA_NOTIFY_ENUMERATOR
};

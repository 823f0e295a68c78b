// Notification ids of the framework range, 1001-1007: progress, the busy
// overlay, captures and the window frame. Posted and observed from the
// toolkit's core upward. An id has one name and one meaning program-wide;
// a new id of this range is added to the list here and nowhere else.
#pragma once

// Declares the ids of a range's list, X(name, id) entries, as enumerators at
// namespace scope; every range header uses it.
#define ORVEXA_NOTIFY_ENUMERATOR(name, id) name = id,
#define ORVEXA_DECLARE_NOTIFICATIONS(list) \
    enum : int { list(ORVEXA_NOTIFY_ENUMERATOR) };

#define ORVEXA_FRAMEWORK_NOTIFICATIONS(X)                                                     \
    /* Progress of a long job; payload intValue = percent. */                                 \
    X(NOTIFY_PROGRESS_PERCENT, 1001)                                                          \
    /* The busy overlay's text; payload text. */                                              \
    X(NOTIFY_ACTIVITY_TEXT, 1002)                                                             \
    /* The busy overlay's button was clicked; poster: the overlay, no payload. */            \
    X(NOTIFY_ACTIVITY_CANCELLED, 1003)                                                        \
    /* A written capture; payload text = the picture's path. */                               \
    X(NOTIFY_CAPTURE_SAVED, 1004)                                                             \
    /* Download an app package; payload text = the package's address. */                      \
    X(NOTIFY_DOWNLOAD_APP_PACKAGE, 1005)                                                      \
    /* Open a web address with the system; payload text = the address. */                    \
    X(NOTIFY_OPEN_WEB_ADDRESS, 1006)                                                          \
    /* The window was moved or resized; payload text = flat JSON of the frame. */            \
    X(NOTIFY_WINDOW_FRAME_CHANGED, 1007)

constexpr int NOTIFY_FRAMEWORK_FIRST = 1001;
constexpr int NOTIFY_FRAMEWORK_LAST = 1007;

ORVEXA_DECLARE_NOTIFICATIONS(ORVEXA_FRAMEWORK_NOTIFICATIONS)

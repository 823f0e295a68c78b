// Notification ids posted by the imaging data model, and the posting helpers
// it uses.
#pragma once

namespace isImageSDK {

enum : int {
    // A pixel allocation failed or was refused. No poster, no payload, no
    // addressee.
    NOTIFY_OUT_OF_MEMORY = 2039,
    // A colour table's window changed. Poster: the table; payload text: flat
    // JSON with "ww" (width) and "wl" (level); addressed to the table's
    // addressee.
    NOTIFY_OVERLAY_WINDOW_LEVEL = 9091,
};

// Posts NOTIFY_OUT_OF_MEMORY on the one-by-one queue. Any thread.
void postOutOfMemory();

}  // namespace isImageSDK

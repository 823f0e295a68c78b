// Notification ids of the volume-rendering host's range, 20000-20006. The
// host posts none yet; its ids are added to the list here and nowhere else.
#pragma once

#define ORVEXA_VOLUME_HOST_NOTIFICATIONS(X)

constexpr int NOTIFY_VOLUME_HOST_FIRST = 20000;
constexpr int NOTIFY_VOLUME_HOST_LAST = 20006;

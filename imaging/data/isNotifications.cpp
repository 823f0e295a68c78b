#include "imaging/data/isNotifications.h"

#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

void postOutOfMemory()
{
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_OUT_OF_MEMORY, nullptr, 0, false);
}

}  // namespace isImageSDK

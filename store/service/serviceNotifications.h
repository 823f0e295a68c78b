// Notification ids of the data service, the import and LAN discovery; they
// are defined in the application range's header.
#pragma once

#include "shell/config/appNotificationIds.h"

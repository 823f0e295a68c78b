// Storage client (internal).
#ifndef SCANBRIDGE_STORE_CLIENT_H
#define SCANBRIDGE_STORE_CLIENT_H

#include <cstdint>

// True for the C-STORE response statuses that count as stored: success 0000,
// the warnings 0001, Bxxx, 0107 and 0116. Everything else is a failure.
bool sbStoreStatusStored(uint16_t status);

int sbStoreToServer(const char *calledAe, const char *host, const char *port, const char *path);

#endif

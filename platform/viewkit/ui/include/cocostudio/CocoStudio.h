#pragma once
#include "cocostudio/CSLoader.h"

namespace cocostudio {
// Releases the layout loader and its caches.
CC_DLL void destroyCocosStudio();
}

#pragma once
#include <functional>
#include <string>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

namespace utils {
// Writes a rectangle of the window to the file after the next drawn frame,
// in the format of the name's extension (".png", else JPEG at quality 90),
// rows from the top. The rectangle is in design points with the origin at
// the bottom left; a width or height of 0 means the whole window. A relative
// name is taken inside the writable path. The callback runs on the engine
// thread with the success and the full path.
CC_DLL void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured,
    const std::string& filename, float x = 0, float y = 0, float width = 0, float height = 0);
}

NS_CC_END

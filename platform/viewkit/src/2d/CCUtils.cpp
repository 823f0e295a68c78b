#include "CCUtils.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCGeometry.h"

NS_CC_BEGIN

namespace utils {
void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured, const std::string& filename,
    float x, float y, float width, float height)
{
    std::string path = filename;
    if (!FileUtils::getInstance()->isAbsolutePath(path))
        path = FileUtils::getInstance()->getWritablePath() + path;
    Rect rect = (width > 0 && height > 0) ? Rect(x, y, width, height) : Rect();
    Director::getInstance()->captureRect(afterCaptured, path, rect);
}
}

NS_CC_END

// What the browsing scenes' tests share: the program's resources found as the
// program finds them, and the sprite sheets their layouts use.
#pragma once

#include <initializer_list>
#include <string>

#include "cocos2d.h"

namespace browsetest {

// The resource folders on the search path and each sheet loaded once.
inline void useProgramResources(std::initializer_list<const char*> sheets = {"uitool/uitool.plist"})
{
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    for (const char* sheet : sheets)
        if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
}

}  // namespace browsetest

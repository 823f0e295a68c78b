// What the browsing scenes' tests share: the program's resources found as the
// program finds them, the sprite sheets their layouts use, and the director's
// windowless view.
#pragma once

#include <initializer_list>
#include <string>

#include "../store/store_test_support.h"
#include "browse/patientList.h"
#include "cocos2d.h"
#include "headless_director.h"

namespace browsetest {

// The engine as the store's tests set it up, with a windowless view of
// width x height design points and 0.1 s frames, as a new one has them
// whatever an earlier case of the process left: a window it resized, another
// design size or policy, the frame time of the engine's first set-up.
inline void windowlessView(int width, int height)
{
    storetest::setUpEngine();
    if (cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView()) {
        view->setFrameSize(static_cast<float>(width), static_cast<float>(height));
        view->setDesignResolutionSize(static_cast<float>(width), static_cast<float>(height),
                                      cocos2d::ResolutionPolicy::UNKNOWN);
    }
    testsupport::headlessDirectorWithView(width, height, 0.1f);
}

// The resource folders on the search path and each sheet loaded once.
inline void useProgramResources(std::initializer_list<const char*> sheets = {"uitool/uitool.plist"})
{
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    for (const char* sheet : sheets)
        if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
}

// The program's patient list scene made the running one and drawn twice;
// its list (null if the scene has none).
inline patientList* runPatientList()
{
    auto* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = patientList::createScene();
    if (director->getRunningScene())
        director->replaceScene(scene);
    else
        director->runWithScene(scene);
    testsupport::stepFrames(2);
    for (cocos2d::Node* child : scene->getChildren())
        if (auto* list = dynamic_cast<patientList*>(child)) return list;
    return nullptr;
}

}  // namespace browsetest

// The language the DICOM layer's readers are given: the engine's current
// user-interface language, English when no application object exists (tools
// and tests that run without one).
#pragma once

#include "CCApplication.h"

namespace isImageSDK {

inline int engineLanguage()
{
    cocos2d::Application* application = cocos2d::Application::getInstance();
    return application ? static_cast<int>(application->getCurrentLanguage()) : 0;
}

}  // namespace isImageSDK

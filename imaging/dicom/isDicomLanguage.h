// The language the DICOM layer's readers are given: the engine's current
// user-interface language, English when no application object exists (tools
// and tests that run without one).
#pragma once

#include "shell/config/NSLanguage.h"

namespace isImageSDK {

inline int engineLanguage() { return NSUI::currentLanguageCode(); }

}  // namespace isImageSDK

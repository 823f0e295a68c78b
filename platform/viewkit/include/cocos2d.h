#pragma once
// Everything of the engine layer in one include.

#include "CCPlatformMacros.h"
#include "CCConsole.h"
#include "CCRef.h"
#include "CCAutoreleasePool.h"
#include "CCString.h"
#include "CCArray.h"
#include "CCDictionary.h"
#include "CCVector.h"
#include "CCValue.h"
#include "CCData.h"
#include "base64.h"
#include "CCFileUtils.h"
#include "CCUserDefault.h"
#include "CCMath.h"
#include "CCGeometry.h"
#include "ccTypes.h"

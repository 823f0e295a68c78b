#pragma once
#include "CCClock.h"
#include "CCPlatformMacros.h"

NS_CC_BEGIN

// Writes one formatted line to stderr. Lines written by several threads at
// once never interleave. Never pass outside text as the format.
CC_DLL void log(const char* format, ...) CC_FORMAT_PRINTF(1, 2);

NS_CC_END

#define CCLOG(format, ...) cocos2d::log(format, ##__VA_ARGS__)
#define CCLOGERROR(format, ...) cocos2d::log(format, ##__VA_ARGS__)
#define CCLOGINFO(format, ...) do {} while (0)
#define CCLOGWARN(format, ...) cocos2d::log(format, ##__VA_ARGS__)

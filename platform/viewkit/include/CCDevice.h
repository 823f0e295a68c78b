#pragma once
#include <string>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

class CC_DLL Device
{
public:
    // The primary monitor's horizontal pixels per inch; 96 when unknown.
    static int getDPI();
    // Test hook: a value above 0 replaces the measured DPI.
    static void setDPIOverride(int dpi);
    // Operating system, release, machine and host name.
    static std::string getDeviceInfo();
    static std::string getClipBoardText();
    static void setClipBoardText(const std::string& text);
};

NS_CC_END

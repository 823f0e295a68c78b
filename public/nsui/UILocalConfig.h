// Persistent user settings. Each key and value is stored Base64-encoded in the
// engine's user-default store; a missing key reads as the caller's default.
// Classes inherit the mixin to call the operations as their own; they may as
// well be called as UILocalConfig::getLocalConfig(...). Safe from any thread.
#pragma once

#include <string>

namespace NSUI {

class UILocalConfig {
public:
    // The stored value, or the default when the key is empty or not stored.
    // A stored value that does not decode reads as the empty text.
    static std::string getLocalConfig(const char* key, const std::string& def);
    // Stores the value and writes the store to disk. An empty key stores
    // nothing and writes nothing.
    static void setLocalConfig(const char* key, const std::string& value);
    // Stores the value; a later flush by any writer persists it.
    static void setLocalConfigNoFlush(const char* key, const std::string& value);

    static int getLocalConfigInt(const char* key, int def);
    static void setLocalConfigInt(const char* key, int value);

    // "sdk_show_dcmFullInfo": false exactly when the stored text is "0".
    static bool getShowDicomFullInfo();
    static void setShowDicomFullInfo(bool show);

    // "_vr_dynamic_lod", stored as "%f".
    static float getVRDynamicLOD(float def = 0.0f);
    static void setVRDynamicLOD(float value);
};

}  // namespace NSUI

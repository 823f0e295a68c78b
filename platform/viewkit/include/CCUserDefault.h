#pragma once
#include <map>
#include <mutex>
#include <string>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

// The program's key/value settings, kept in one file under the writable
// path. Setters change the values in memory; flush() writes the whole file
// (temporary file, fsync, rename, mode 0600), so the file on disk always
// holds either the old or the new settings. destroyInstance() flushes what
// is pending. Every call is safe from any thread.
//
// File format: a first line "orvexa-userdefault 1", then one line per entry:
// the Base64 of the key, a tab, the Base64 of the value. Keys and values may
// hold any bytes.
class CC_DLL UserDefault
{
public:
    static UserDefault* getInstance();
    // Flushes pending changes and drops the instance; the next getInstance()
    // reads the file again.
    static void destroyInstance();
    static std::string getFilePath();

    std::string getStringForKey(const char* key);
    std::string getStringForKey(const char* key, const std::string& defaultValue);
    void setStringForKey(const char* key, const std::string& value);

    // Stored as decimal text; a value that is not a number reads as the default.
    int getIntegerForKey(const char* key);
    int getIntegerForKey(const char* key, int defaultValue);
    void setIntegerForKey(const char* key, int value);

    // Stored as "true" / "false".
    bool getBoolForKey(const char* key);
    bool getBoolForKey(const char* key, bool defaultValue);
    void setBoolForKey(const char* key, bool value);

    void deleteValueForKey(const char* key);
    // Writes the settings to disk when something changed. False when the
    // file could not be written (the values stay pending).
    bool flush();

private:
    UserDefault();
    void load();
    bool flushLocked();

    std::mutex _mutex;
    std::string _path;
    std::map<std::string, std::string> _values;
    bool _dirty = false;
};

NS_CC_END

#include "CCUserDefault.h"
#include "CCConsole.h"
#include "CCFileUtils.h"
#include "base64.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

NS_CC_BEGIN

namespace {
const char kHeader[] = "orvexa-userdefault 1";
std::mutex s_userDefaultMutex;
UserDefault* s_userDefault = nullptr;

std::string encode(const std::string& s)
{
    return safeBase64EncodeString(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned int>(s.size()));
}

bool decode(const std::string& s, std::string& out)
{
    out.clear();
    if (s.empty())
        return true;
    unsigned char* buf = nullptr;
    int n = safeBase64Decode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned int>(s.size()), &buf);
    if (n <= 0)
        return false;
    out.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    free(buf);
    return true;
}
}

UserDefault* UserDefault::getInstance()
{
    std::lock_guard<std::mutex> lock(s_userDefaultMutex);
    if (!s_userDefault)
        s_userDefault = new UserDefault();
    return s_userDefault;
}

void UserDefault::destroyInstance()
{
    std::lock_guard<std::mutex> lock(s_userDefaultMutex);
    if (s_userDefault) {
        s_userDefault->flush();
        delete s_userDefault;
        s_userDefault = nullptr;
    }
}

std::string UserDefault::getFilePath()
{
    return FileUtils::getInstance()->getWritablePath() + "UserDefault.dat";
}

UserDefault::UserDefault() : _path(getFilePath())
{
    load();
}

void UserDefault::load()
{
    std::string text = FileUtils::getInstance()->getStringFromFile(_path);
    if (text.empty())
        return;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        log("UserDefault: %s is not a settings file; starting empty", _path.c_str());
        return;
    }
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        std::string key, value;
        if (tab == std::string::npos || !decode(line.substr(0, tab), key) || !decode(line.substr(tab + 1), value)) {
            log("UserDefault: skipping a damaged line in %s", _path.c_str());
            continue;
        }
        _values[key] = value;
    }
}

std::string UserDefault::getStringForKey(const char* key)
{
    return getStringForKey(key, std::string());
}

std::string UserDefault::getStringForKey(const char* key, const std::string& defaultValue)
{
    if (!key)
        return defaultValue;
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _values.find(key);
    return it == _values.end() ? defaultValue : it->second;
}

void UserDefault::setStringForKey(const char* key, const std::string& value)
{
    if (!key)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _values.find(key);
    if (it != _values.end() && it->second == value)
        return;
    _values[key] = value;
    _dirty = true;
}

int UserDefault::getIntegerForKey(const char* key)
{
    return getIntegerForKey(key, 0);
}

int UserDefault::getIntegerForKey(const char* key, int defaultValue)
{
    std::string text;
    {
        if (!key)
            return defaultValue;
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _values.find(key);
        if (it == _values.end())
            return defaultValue;
        text = it->second;
    }
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return defaultValue;
    return static_cast<int>(v);
}

void UserDefault::setIntegerForKey(const char* key, int value)
{
    setStringForKey(key, std::to_string(value));
}

bool UserDefault::getBoolForKey(const char* key)
{
    return getBoolForKey(key, false);
}

bool UserDefault::getBoolForKey(const char* key, bool defaultValue)
{
    std::string text = getStringForKey(key, defaultValue ? "true" : "false");
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return defaultValue;
}

void UserDefault::setBoolForKey(const char* key, bool value)
{
    setStringForKey(key, value ? "true" : "false");
}

void UserDefault::deleteValueForKey(const char* key)
{
    if (!key)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_values.erase(key) > 0)
        _dirty = true;
}

bool UserDefault::flush()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return flushLocked();
}

bool UserDefault::flushLocked()
{
    if (!_dirty)
        return true;
    std::string text = kHeader;
    text += '\n';
    for (const auto& kv : _values) {
        text += encode(kv.first);
        text += '\t';
        text += encode(kv.second);
        text += '\n';
    }
    if (!writeFileAtomically(_path, text.data(), text.size(), 0600, false)) {
        log("UserDefault: cannot write %s: %s", _path.c_str(), strerror(errno));
        return false;
    }
    _dirty = false;
    return true;
}

NS_CC_END

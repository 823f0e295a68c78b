// Shared set-up of the cloud tests: a private writable path (settings file)
// and key folder, and capture of the engine log (stderr).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CCFileUtils.h"
#include "CCUserDefault.h"
#include "FakeServers.h"
#include "nsui/io/UISecretConfig.h"

namespace cloudtest {

// A fresh writable path and key folder for each test.
class Sandbox {
public:
    Sandbox() {
        cocos2d::UserDefault::destroyInstance();
        cocos2d::FileUtils::getInstance()->setWritablePath(dir.path() + "/writable/");
        NSUI::UISecretConfig::setSecretKeyFolder(dir.path() + "/config/orvexa");
    }
    ~Sandbox() {
        cocos2d::UserDefault::destroyInstance();
        NSUI::UISecretConfig::setSecretKeyFolder("");
    }
    std::string settingsText() const {
        cocos2d::UserDefault::getInstance()->flush();
        return fakes::readFile(cocos2d::UserDefault::getFilePath());
    }
    fakes::TempDir dir;
};

inline size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace cloudtest

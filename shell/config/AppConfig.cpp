#include "shell/config/AppConfig.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "CCDevice.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "shell/config/loginState.h"

namespace {

AppConfig* instance = nullptr;

const char* const kAppVersion = "1.2";

std::mutex sharedMutex;
std::string serverUrl;
cocos2d::Size sharedWinSize{960.0f, 640.0f};

}  // namespace

const char* defaultServerUrl() { return "https://www.orvexa.example"; }

void setServerUrl(const std::string& url) {
    std::string value = url;
    while (!value.empty() && value.back() == '/') value.pop_back();
    std::lock_guard<std::mutex> lock(sharedMutex);
    serverUrl = value;
}

cocos2d::Size appWindowSize() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    return sharedWinSize;
}

AppConfig* AppConfig::getInstance() {
    if (!instance) {
        instance = new AppConfig();
        instance->init();
    }
    return instance;
}

void AppConfig::destroyInstance() {
    if (!instance) return;
    AppConfig* config = instance;
    instance = nullptr;
    config->release();
}

bool AppConfig::hasInstance() { return instance != nullptr; }

AppConfig::AppConfig() {
    config.fileName = "config.ini";
    // The server base address is fixed once per run; a test or a private
    // installation names its own server through the environment.
    const char* fromEnvironment = std::getenv("ORVEXA_SERVER_URL");
    setServerUrl(fromEnvironment && *fromEnvironment ? fromEnvironment : defaultServerUrl());
}

AppConfig::~AppConfig() { NSUI::setActiveLanguage(nullptr); }

bool AppConfig::init() {
    themeColor = cocos2d::Color4B(160, 218, 255, 255);
    inputTextColor = cocos2d::Color3B(88, 88, 88);
    inputPlaceholderColor = cocos2d::Color3B(170, 170, 170);
    topBarHeight = 80.0f;

    const std::string version = NSUI::UILocalConfig::getLocalConfig("app_current_version", "");
    if (version.empty()) {
        NSUI::UILocalConfig::setLocalConfigNoFlush("app_current_version", kAppVersion);
        NSUI::UILocalConfig::setLocalConfigNoFlush("app_init_db", "1");
    } else if (version != kAppVersion) {
        NSUI::UILocalConfig::setLocalConfigNoFlush("app_current_version", kAppVersion);
    }

    appIdentifier = NSUI::UILocalConfig::getLocalConfig("app_identifier", "");
    if (appIdentifier.empty()) {
        appIdentifier = NSUI::hashString(cocos2d::Device::getDeviceInfo() + NSUI::currentTimeText());
        NSUI::UILocalConfig::setLocalConfigNoFlush("app_identifier", appIdentifier);
    }
    return true;
}

void AppConfig::loadTables() {
    language.fileName = "lang.xml";
    language.load();
    NSUI::setActiveLanguage(&language);
    config.load();
}

const std::string& AppConfig::getText(const std::string& key) { return language.getText(key); }

const std::string& AppConfig::getConfig(const std::string& key) { return config.getValue(key); }

std::string AppConfig::copyConfig(const std::string& key) const { return config.copyValue(key); }

const char* AppConfig::getAppVersion() { return kAppVersion; }

std::string AppConfig::getServerUrl() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    return serverUrl;
}

std::string AppConfig::getServerConfig() const { return serverConfig; }

void AppConfig::setServerConfig(const std::string& text) { serverConfig = text; }

void AppConfig::setWinSize(const cocos2d::Size& size) {
    winSize = size;
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedWinSize = size;
}

std::string newGuidString() {
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    int drawn[7];
    // Values of 0 to 32767, as the identifier's format has always had them.
    for (int& value : drawn) value = std::rand() % 32768;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%04X-%04X%04X%04X}",
                  static_cast<unsigned int>(static_cast<uint16_t>(drawn[6])),
                  static_cast<unsigned int>(static_cast<uint16_t>(drawn[5])),
                  static_cast<unsigned int>(static_cast<uint16_t>(drawn[4])),
                  static_cast<unsigned int>(static_cast<uint16_t>(drawn[3])),
                  static_cast<unsigned int>(static_cast<uint16_t>(drawn[2])),
                  static_cast<unsigned int>(static_cast<uint16_t>(drawn[1])),
                  static_cast<unsigned int>(static_cast<uint16_t>(drawn[0])));
    return std::string(buffer) + "-" + NSUI::timestampText();
}

std::string currentUserId() { return currentLoginId(); }

namespace {

std::function<cocos2d::Node*()>& loginPageSite() {
    static std::function<cocos2d::Node*()> site;
    return site;
}

std::function<cocos2d::Node*()>& registerPageSite() {
    static std::function<cocos2d::Node*()> site;
    return site;
}

}  // namespace

cocos2d::Node* showLoginPage() { return loginPageSite() ? loginPageSite()() : nullptr; }

cocos2d::Node* showRegisterPage() { return registerPageSite() ? registerPageSite()() : nullptr; }

void setLoginPageSite(std::function<cocos2d::Node*()> site) { loginPageSite() = std::move(site); }

void setRegisterPageSite(std::function<cocos2d::Node*()> site) { registerPageSite() = std::move(site); }

bool mayCarryPassword(const std::string& url) {
    auto startsWith = [&url](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (url.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (startsWith("https://")) return url.size() > 8;
    if (!startsWith("http://")) return false;
    // The host: up to the first "/", "?" or "#", without user information
    // (which is refused: it could hide the real host) and without the port.
    const std::string rest = url.substr(7);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    std::string host;
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        return host == "::1";
    }
    host = authority.substr(0, authority.find(':'));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost") return true;
    // 127.a.b.c with four decimal parts of 0 to 255.
    int parts[4] = {-1, -1, -1, -1};
    char tail = 0;
    if (std::sscanf(host.c_str(), "%3d.%3d.%3d.%3d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    if (host.find_first_not_of("0123456789.") != std::string::npos) return false;
    for (int part : parts)
        if (part < 0 || part > 255) return false;
    return parts[0] == 127;
}

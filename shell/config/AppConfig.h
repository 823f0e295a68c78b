// The application's configuration singleton: the text table, the values of
// "config.ini", the design and window sizes, the interface colours, the
// installation identifier and the server base address that every web-service
// path is appended to.
#pragma once

#include <functional>
#include <string>

#include "CCGeometry.h"
#include "CCRef.h"
#include "ccTypes.h"
#include "shell/config/NSLanguage.h"

namespace cocos2d {
class Node;
}

class AppConfig : public cocos2d::Ref {
public:
    // The singleton, made (and initialised) on first use.
    static AppConfig* getInstance();
    // The final clean-up: drops the singleton and clears the pointer.
    static void destroyInstance();
    static bool hasInstance();

    AppConfig();
    ~AppConfig() override;
    virtual bool init();

    // Loads "lang.xml" and "config.ini" and makes the text table the active
    // one. Called once by the deferred start-up.
    void loadTables();

    // The text of the key in the chosen language, or "". Engine thread: the
    // text lives in a buffer that the next lookup overwrites; elsewhere use
    // NSUI::getLanguageText.
    const std::string& getText(const std::string& key);
    // The "config.ini" value of the key, or "", in a buffer of the same kind.
    const std::string& getConfig(const std::string& key);
    // A copy of the "config.ini" value; any thread once the tables are loaded.
    std::string copyConfig(const std::string& key) const;

    // Fills the text widgets of the tree from the text table; prefix is the
    // layout's name, e.g. "main" for the keys "main.<widget name>".
    void applyTexts(cocos2d::Node* node, const std::string& prefix);

    static const char* getAppVersion();
    // The server base address (no trailing "/"), fixed at start-up.
    static std::string getServerUrl();
    // The configuration text the server sent, as stored under "app_config_ini".
    std::string getServerConfig() const;
    void setServerConfig(const std::string& text);

    const cocos2d::Size& getDesignSize() const { return designSize; }
    void setDesignSize(const cocos2d::Size& size) { designSize = size; }
    const cocos2d::Size& getWinSize() const { return winSize; }
    // Stores the window size here and in the process-wide copy.
    void setWinSize(const cocos2d::Size& size);
    const cocos2d::Color4B& getThemeColor() const { return themeColor; }
    const std::string& getAppIdentifier() const { return appIdentifier; }

    NSUI::NSLanguage& getLanguage() { return language; }
    NSUI::NSConfig& getConfigTable() { return config; }

    cocos2d::Size winSize{960.0f, 640.0f};
    cocos2d::Size designSize{960.0f, 640.0f};
    NSUI::NSLanguage language;
    NSUI::NSConfig config;
    cocos2d::Color4B themeColor{160, 218, 255, 255};
    cocos2d::Color3B inputTextColor{88, 88, 88};
    cocos2d::Color3B inputPlaceholderColor{170, 170, 170};
    float topBarHeight = 80.0f;
    std::string appIdentifier;

private:
    std::string serverConfig;
};

// The process-wide copy of the window size that AppConfig::setWinSize keeps.
cocos2d::Size appWindowSize();

// Sets the server base address (a trailing "/" is dropped). The constructor
// of AppConfig sets it once: from ORVEXA_SERVER_URL when that is set, else
// the maker's site.
void setServerUrl(const std::string& url);
// The maker's site, the built-in server base address.
const char* defaultServerUrl();

// A new random identifier: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}-" and the
// microsecond timestamp text.
std::string newGuidString();

// The id of the logged-in user (currentLoginId); "" while nobody is logged in.
std::string currentUserId();

// Open the account page (and its registration panel) in the running scene.
// They return the page, or null while no page is set (the program sets the
// account page at start; the configuration cannot make it itself).
cocos2d::Node* showLoginPage();
cocos2d::Node* showRegisterPage();
// Replace what the two above do; null restores the default (no page).
void setLoginPageSite(std::function<cocos2d::Node*()> site);
void setRegisterPageSite(std::function<cocos2d::Node*()> site);

// Whether a request that carries a password may go to this address: https,
// or http to a loopback address (127.0.0.0/8, ::1, "localhost"). Every
// sender of a password asks this first and sends nothing otherwise.
bool mayCarryPassword(const std::string& url);

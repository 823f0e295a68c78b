// The promotional-page controller: owns the update service, keeps a copy of
// the promotional configuration (the flat JSON text stored as
// "app_config_ini"), and at launch and on every return to the foreground
// opens at most one configured page (a local HTML file found through the
// resource search paths) in the system's browser, and once per newly
// reported program version the maker's new-version page.
#pragma once

#include <string>

#include "CCRef.h"

class updateService;

namespace ADS {

class adsApplication : public cocos2d::Ref {
public:
    // The singleton, made (and started) on first use.
    static adsApplication* getInstance();
    // The singleton when it exists, never making it.
    static adsApplication* existingInstance();
    // stop(), then the singleton is released and forgotten.
    static void destroyInstance();

    ~adsApplication() override;
    // Creates the update service (which starts at once) and reads the
    // configuration. Always true.
    virtual bool init();
    // Releases the update service (waiting for its folder copy).
    virtual void stop();

    // On return to the foreground: a new update service, unless the current
    // one is still busy.
    void refreshUpdateService();
    void reloadConfig();
    // moment 0: launch (launch page, then product page); 1: return to the
    // foreground (foreground page, then product page); other values: nothing.
    void showAds(int moment);
    void showNewVersionNotice();

    updateService* getUpdateService() const { return service; }
    const std::string& getConfigText() const { return configText; }

    // True when `latest` names a newer version than `current` (the first
    // three dot-separated parts, compared as integers).
    static bool isNewerVersion(const std::string& latest, const std::string& current);

protected:
    adsApplication() = default;

private:
    updateService* service = nullptr;
    std::string configText;
};

}  // namespace ADS

#include "cloud/adsApplication.h"

#include <cstdlib>
#include <vector>

#include "CCApplication.h"
#include "CCConsole.h"
#include "CCFileUtils.h"
#include "cloud/updateService.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "shell/config/AppConfig.h"

namespace ADS {

namespace {

adsApplication* s_instance = nullptr;

using NSUI::UIJson;
using NSUI::UILocalConfig;

// The first three parts of a dotted version, each with the usual
// leading-digits conversion; missing parts are 0.
std::vector<int> versionParts(const std::string& text)
{
    std::vector<int> parts(3, 0);
    size_t start = 0;
    for (int i = 0; i < 3 && start <= text.size(); ++i) {
        size_t end = text.find('.', start);
        if (end == std::string::npos) end = text.size();
        parts[i] = std::atoi(text.substr(start, end - start).c_str());
        if (end == text.size()) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

adsApplication* adsApplication::getInstance()
{
    if (!s_instance) {
        auto* ads = new (std::nothrow) adsApplication();
        if (!ads) return nullptr;
        s_instance = ads;  // kept: the one reference of the process
        ads->init();
    }
    return s_instance;
}

adsApplication* adsApplication::existingInstance() { return s_instance; }

void adsApplication::destroyInstance()
{
    if (!s_instance) return;
    adsApplication* ads = s_instance;
    ads->stop();
    s_instance = nullptr;
    ads->release();
}

adsApplication::~adsApplication() { stop(); }

bool adsApplication::init()
{
    service = updateService::create();
    if (service) service->retain();
    configText = UILocalConfig::getLocalConfig("app_config_ini", "");
    return true;
}

void adsApplication::stop()
{
    if (service) {
        service->stop();
        service->release();
        service = nullptr;
    }
}

void adsApplication::refreshUpdateService()
{
    if (service && service->isBusy()) return;  // a download in progress goes on
    if (service) {
        service->release();
        service = nullptr;
    }
    service = updateService::create();
    if (service) service->retain();
}

void adsApplication::reloadConfig() { configText = UILocalConfig::getLocalConfig("app_config_ini", ""); }

void adsApplication::showAds(int moment)
{
    if (moment != 0 && moment != 1) return;
    if (!service || configText.empty()) return;
    struct Kind {
        const char* enable;
        const char* type;
        const char* url;
    };
    static const Kind launch{"ads_enable_startupForceShow", "adsStartupForceShowType", "adsStartupForceShowUrl"};
    static const Kind foreground{"ads_enable_enterForegroundForceShow", "adsEnterForegroundForceShowType",
                                 "adsEnterForegroundForceShowUrl"};
    static const Kind product{"ads_enable_productShow", "adsProductShowType", "adsProductShowUrl"};
    const Kind* kinds[] = {moment == 0 ? &launch : &foreground, &product};
    for (const Kind* kind : kinds) {
        if (UIJson::getJsonInt(configText, kind->enable, 0) != 1) continue;
        if (UIJson::getJsonInt(configText, kind->type, -1) < 1) continue;
        const std::string url = UIJson::getJsonString(configText, kind->url, "");
        if (url.empty()) continue;
        const std::string path = cocos2d::FileUtils::getInstance()->fullPathForFilename(url);
        if (!path.empty()) {
            if (cocos2d::Application* app = cocos2d::Application::getInstance()) app->openURL("file://" + path);
        }
        return;  // the first kind that passes is the one; a missing file opens nothing
    }
}

bool adsApplication::isNewerVersion(const std::string& latest, const std::string& current)
{
    const std::vector<int> a = versionParts(current);
    const std::vector<int> b = versionParts(latest);
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

void adsApplication::showNewVersionNotice()
{
    if (UIJson::getJsonInt(configText, "ads_enable_newVersion", 0) != 1) return;
    const std::string latest = UILocalConfig::getLocalConfig("app_latest_version", "1.0");
    if (!isNewerVersion(latest, AppConfig::getAppVersion())) return;
    const int count = std::atoi(UILocalConfig::getLocalConfig("app_ver_check_count", "0").c_str());
    if (count > 0) return;
    UILocalConfig::setLocalConfigInt("app_ver_check_count", count + 1);
    if (UIJson::getJsonInt(configText, "adsNewVersionType", -1) > 0 &&
        !UIJson::getJsonString(configText, "adsNewVersionUrl", "").empty()) {
        if (cocos2d::Application* app = cocos2d::Application::getInstance())
            app->openURL(AppConfig::getServerUrl() + "/ads/newversionPC.html");
    }
}

}  // namespace ADS

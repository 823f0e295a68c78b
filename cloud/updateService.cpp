#include "cloud/updateService.h"

#include <sys/utsname.h>

#include <chrono>

#include "CCConsole.h"
#include "CCDevice.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "base64.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSHttpClient.h"
#include "shell/config/AppConfig.h"

namespace {

using NSUI::UILocalConfig;

const char* const kUpdateNow = "update_now";
const char* const kHasValidUpdate = "update_hasValidUpdate";
const char* const kNowPath1 = "update_nowPath1";
const char* const kNowPath2 = "update_nowPath2";
const char* const kConfigIni = "app_config_ini";
const char* const kLatestVersion = "app_latest_version";
const char* const kVerCheckCount = "app_ver_check_count";
const char* const kManifestName = "project.manifest";

std::string updateBase64(const std::string& text)
{
    return NSUI::UIHttpPhisical::base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                                              uint32_t(text.size()));
}

std::string decodeBase64(const std::string& text)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}

bool startsWithHttps(const std::string& url)
{
    if (url.size() < 8) return false;
    std::string head = url.substr(0, 8);
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    return head == "https://";
}

}  // namespace

updateService* updateService::create()
{
    auto* service = new (std::nothrow) updateService();
    if (!service) return nullptr;
    if (!service->init()) {
        delete service;
        return nullptr;
    }
    service->autorelease();
    return service;
}

updateService::~updateService() { stop(); }

std::string updateService::deviceInfoForServer()
{
    // The engine's text ends with the host name, which often names a person
    // or a site; the server needs none of it.
    std::string info = cocos2d::Device::getDeviceInfo();
    struct utsname u {};
    if (uname(&u) == 0) {
        const std::string host = std::string(" ") + u.nodename;
        if (info.size() >= host.size() && info.compare(info.size() - host.size(), host.size(), host) == 0)
            info.erase(info.size() - host.size());
    }
    return info;
}

bool updateService::init()
{
    busy = true;
    listener = nullptr;
    targetKey = reinterpret_cast<uint64_t>(this);
    cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
    const std::string writable = files->getWritablePath();

    const int pending = UILocalConfig::getLocalConfigInt(kHasValidUpdate, -1);
    if (pending == 1 || pending == 2) UILocalConfig::setLocalConfigInt(kUpdateNow, pending);

    const std::string path1 =
        writable + "vo/" + UILocalConfig::getLocalConfig(kNowPath1, std::string("update") + "/" + "temp1");
    const std::string path2 =
        writable + "vo/" + UILocalConfig::getLocalConfig(kNowPath2, std::string("update") + "/" + "temp2");
    if (UILocalConfig::getLocalConfigInt(kUpdateNow, 1) == 1) {
        activePath = path1;
        downloadPath = path2;
    } else {
        activePath = path2;
        downloadPath = path1;
    }

    files->addSearchPath(activePath, true);
    if (!files->isDirectoryExist(activePath)) files->createDirectory(activePath);
    assetsManager = nullptr;

    if (pending < 0) {
        checkVersion();
        return true;
    }

    // A completed download has just become active: copy it into the other
    // folder off the engine thread, then check versions.
    std::shared_ptr<bool> token = alive;
    NSUI::NSRunableThread::create([this](void*) { syncUpdateFolders(); }, nullptr, &copyGuard,
                                  [this, token] {
                                      if (*token) onFoldersSynced();
                                  });

    const std::string configFile = activePath + "/c.i";
    if (files->isFileExist(configFile)) {
        const std::string text = decodeBase64(files->getStringFromFile(configFile));
        UILocalConfig::setLocalConfig(kConfigIni, text);
        AppConfig::getInstance()->setServerConfig(text);
    }
    return true;
}

void updateService::syncUpdateFolders()
{
    std::string target = downloadPath;
    if (target.empty() || target.back() != '/') target += '/';
    cocos2d::FileUtils::getInstance()->removeDirectory(target);
    if (NSUI::copyFolder(activePath, target)) {
        UILocalConfig::setLocalConfigInt(kHasValidUpdate, -1);
    } else {
        cocos2d::log("update: copying %s failed; the next start tries again", activePath.c_str());
    }
}

void updateService::onFoldersSynced()
{
    if (UILocalConfig::getLocalConfigInt(kHasValidUpdate, -1) < 0)
        checkVersion();
    else
        busy = false;
}

void updateService::checkVersion()
{
    const std::string server = AppConfig::getServerUrl();
    std::string body;
    NSUI::UIJson::setJsonValue(body, "app_version", AppConfig::getAppVersion());
    NSUI::UIJson::setJsonValue(body, "device_info", updateBase64(deviceInfoForServer()));
    httpPost(server + "/ud/cv2.php", updateBase64(body), "verCheck", "", "");
    httpPost(server + "/ud/u.php", "", "updater", "", "");
}

void updateService::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response || stopped) return;
    const bool ok = response->succeeded && response->responseCode == 200;
    if (response->tag == "verCheck") {
        if (!ok) return;
        const std::string answer = decodeBase64(response->body);
        const std::string latest = NSUI::UIJson::getJsonString(answer, "app_latest_version", "");
        if (latest != UILocalConfig::getLocalConfig(kLatestVersion, "")) {
            UILocalConfig::setLocalConfig(kLatestVersion, latest);
            UILocalConfig::setLocalConfig(kVerCheckCount, "0");
        }
        return;
    }
    if (response->tag != "updater") return;
    if (!ok) {
        cocos2d::log("update: the manifest request failed (%d)", response->responseCode);
        busy = false;
        return;
    }
    if (!NSUI::writeStringToFile(activePath + "/" + kManifestName, response->body)) {
        cocos2d::log("update: cannot write %s", kManifestName);
        busy = false;
        return;
    }
    // Hashes of a manifest fetched in the clear prove nothing.
    if (!startsWithHttps(AppConfig::getServerUrl())) {
        cocos2d::log("update: resource sets are fetched only from an https server");
        busy = false;
        return;
    }
    if (!assetsManager) {
        assetsManager = cocos2d::AssetsManagerEx::create(kManifestName, downloadPath, true);
        if (!assetsManager) {
            busy = false;
            return;
        }
        assetsManager->retain();
        assetsManager->setCAFile(UILocalConfig::getLocalConfig(NSUI::NSHttpClient::kHttpCAFileSetting, ""));
        listener = cocos2d::EventListenerAssetsManagerEx::create(
            assetsManager, [this](cocos2d::EventAssetsManagerEx* event) { onAssetsEvent(event); });
        cocos2d::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
    }
    assetsManager->update();
}

void updateService::onAssetsEvent(cocos2d::EventAssetsManagerEx* event)
{
    const int code = int(event->getEventCode());
    switch (code) {
    case 0: cocos2d::log("Error:can not find the local manifest file"); break;
    case 1: cocos2d::log("Error:failed to download the manifest"); break;
    case 2: cocos2d::log("Error: failed to analysis the manifest"); break;
    case 3: cocos2d::log("Found the new verision,%s,start to update.", event->getAssetId().c_str()); break;
    case 4:
        stopAssetsManager();
        cocos2d::log("Already is the latest version");
        break;
    case 5: {
        const std::string& id = event->getAssetId();
        if (id == "@version")
            cocos2d::log("download version file.");
        else if (id == "@manifest")
            cocos2d::log("download project file.");
        else if (id == "@updateFileList")
            cocos2d::log("%s", event->getMessage().c_str());
        else
            cocos2d::log("update process= %s %i", id.c_str(),
                         int(std::max(event->getPercent(), event->getPercentByFile())));
        break;
    }
    case 7: cocos2d::log("Error: failed to complete the update..%s", event->getMessage().c_str()); break;
    case 8:
        stopAssetsManager();
        UILocalConfig::setLocalConfigInt(kHasValidUpdate, UILocalConfig::getLocalConfigInt(kUpdateNow, 1) == 1 ? 2 : 1);
        cocos2d::log("update over. restart.");
        break;
    default: break;
    }
    if (code >= 0 && code <= 9 && ((919 >> code) & 1)) busy = false;
}

void updateService::stopAssetsManager()
{
    if (listener) {
        if (cocos2d::Director::hasInstance())
            cocos2d::Director::getInstance()->getEventDispatcher()->removeEventListener(listener);
        listener = nullptr;
    }
    if (assetsManager) {
        assetsManager->release();
        assetsManager = nullptr;
    }
}

void updateService::stop()
{
    // Nothing queued for this instance runs after this.
    *alive = false;
    stopped = true;
    // A folder copy under way ends first: it writes the folders this
    // service owns.
    copyGuard.waitUntilFinished();
    stopAssetsManager();
    if (NSUI::NSHttpClient* client = NSUI::NSHttpClient::existingInstance()) client->cancelRequestsForTarget(targetKey);
}

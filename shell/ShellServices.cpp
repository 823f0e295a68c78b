#include "shell/ShellServices.h"

#include "cloud/adsApplication.h"
#include "cloud/ossService.h"
#include "cloud/httpCenter.h"
#include "cloud/statApplication.h"
#include "cocos2d.h"
#include "imaging/volume/isVRPresets.h"
#include "medlink/dcmSDK.h"
#include "medlink/dcmServer.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSDataManager.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "store/db/dicomDB.h"
#include "store/discovery/sniffer.h"
#include "store/service/dataService.h"
#include "store/service/serviceHooks.h"

#include "cocostudio/CocoStudio.h"

namespace {

std::unique_ptr<ShellServices> current;

// The DICOM layer's PNG writer: RGB rows from the top.
bool savePngForDicomLayer(int width, int height, unsigned char* rgb, const char* path) {
    if (!path) return false;
    return NSUI::saveRgbToPng(width, height, rgb, path);
}

}  // namespace

ShellServices& shellServices() {
    if (!current) current = std::make_unique<ShellServices>();
    return *current;
}

void setShellServices(std::unique_ptr<ShellServices> services) { current = std::move(services); }

// --- deferred start-up ------------------------------------------------------

void ShellServices::startPromotionalPages() {
    // The controller starts its update service, which activates a completed
    // resource download and checks versions.
    if (ADS::adsApplication* ads = ADS::adsApplication::getInstance()) ads->reloadConfig();
}

void ShellServices::loadVolumePresets() { isImageSDK::loadVRPresetsAsync(); }

void ShellServices::registerDicomCallbacks() {
    // The log, message, text-conversion and file-read handlers are the data
    // service's; the PNG writer is the toolkit's.
    dataService::registerCallbacks();
    dcmSDK::setSavePngCallback(savePngForDicomLayer);
    cocos2d::log("orvexa: start-up: DICOM layer callbacks registered");
}

void ShellServices::startDataService(const std::string& storePort) {
    // The data service shows its status messages in the running scene's
    // message box and announces the installation identifier.
    serviceHooks::setMessageBox([](const std::string& text, float seconds) { NSUI::showMessageBox(text, seconds); });
    serviceHooks::setAppIdentifier([] { return AppConfig::getInstance()->getAppIdentifier(); });
    dataService* service = dataService::getInstance();
    service->setStorePort(storePort);
    // The storage service may find its port taken (another program, a second
    // instance): say so, and claim nothing about a service that is not there.
    dicomDB* store = service->getDicomDB();
    dcmSDK::dcmServer* server = store ? store->getStorageServer() : nullptr;
    if (server && server->isRunning())
        cocos2d::log("orvexa: data service on store port %s", service->getStorePort().c_str());
    else
        cocos2d::log("orvexa: cannot listen on port %s", service->getStorePort().c_str());
}

void ShellServices::startCloudSync() { ossService::getInstance()->init(); }

void ShellServices::scheduleDataManager() {
    NSUI::NSDataManager::getInstance()->setUpdateScheduled(true);
    cocos2d::log("orvexa: start-up: data manager scheduled");
}

void ShellServices::startSessionPoll() {
    // The account centre, kept by the data manager's list, checks the login
    // once a minute.
    if (httpCenter* center = httpCenter::create()) center->setPollEnabled(true);
}

void ShellServices::startStatistics() { statApplication::getInstance()->start(); }

cocos2d::Scene* ShellServices::createFirstScene() {
    cocos2d::Scene* scene = createStartedScene();
    cocos2d::log("orvexa: start-up: first scene built");
    return scene;
}

void ShellServices::showLaunchPages() {
    if (ADS::adsApplication* ads = ADS::adsApplication::getInstance()) {
        ads->showNewVersionNotice();
        ads->showAds(0);
    }
}

void ShellServices::startDiscovery(int port) {
    // Made with the port, so that its first receive binds it; then a pass
    // that announces the data service's store port.
    const std::string storePort =
        dataService::hasInstance() ? dataService::getInstance()->getStorePort() : std::string("4587");
    NSUI::sniffer::createInstance(port, storePort)->start(storePort);
}

void ShellServices::recordEvent(int type) { statApplication::getInstance()->record(uint32_t(type), ""); }

void ShellServices::preloadSounds() {
    auto* audio = CocosDenshion::SimpleAudioEngine::getInstance();
    audio->preloadEffect("res/dingdong.wav");
    audio->preloadEffect("res/waterfall.wav");
    cocos2d::log("orvexa: start-up: sounds preloaded");
}

// --- foreground ---------------------------------------------------------------

void ShellServices::restartDiscovery() {
    // A pass on the configured port (nothing when one runs).
    if (dataService::hasInstance()) NSUI::sniffer::startIfCreated(dataService::getInstance()->getStorePort());
}

void ShellServices::refreshUpdateCheck() {
    // A finished update service is replaced by one that checks again; a
    // busy one keeps downloading.
    if (ADS::adsApplication* ads = ADS::adsApplication::getInstance()) ads->refreshUpdateService();
}

void ShellServices::showForegroundPages() {
    if (ADS::adsApplication* ads = ADS::adsApplication::getInstance()) {
        ads->reloadConfig();
        ads->showNewVersionNotice();
        ads->showAds(1);
    }
}

// --- service stop -------------------------------------------------------------

void ShellServices::stopDiscovery() { NSUI::sniffer::destroyInstance(); }
void ShellServices::stopCloudSync() { ossService::stop(); }
void ShellServices::stopDataService() {
    dataService::destroyInstance();
    serviceHooks::setMessageBox(nullptr);
}
void ShellServices::stopPromotionalPages() { ADS::adsApplication::destroyInstance(); }
void ShellServices::stopStatistics() { statApplication::destroyInstance(); }

// --- final clean-up -----------------------------------------------------------

void ShellServices::endAudio() {
    CocosDenshion::SimpleAudioEngine::getInstance();
    CocosDenshion::SimpleAudioEngine::end();
}

void ShellServices::releaseImagingSDK() { isImageSDK::releaseImageSDK(); }

void ShellServices::releaseDicomLibrary() { dcmSDK::dcmsdk_destroy(); }

void ShellServices::releaseLayoutLoader() { cocostudio::destroyCocosStudio(); }

// --- the first scene ----------------------------------------------------------

cocos2d::Scene* createStartedScene() {
    auto* scene = cocos2d::Scene::create();
    if (!scene) return nullptr;
    const cocos2d::Size size = cocos2d::Director::getInstance()->getWinSize();
    auto* background = cocos2d::LayerColor::create(cocos2d::Color4B(236, 242, 248, 255), size.width, size.height);
    scene->addChild(background, -1);

    AppConfig* config = AppConfig::getInstance();
    auto* title = cocos2d::Label::createWithSystemFont(config->getText("started_title"), "", 40.0f);
    title->setTextColor(cocos2d::Color4B(40, 92, 140, 255));
    title->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
    title->setPosition(cocos2d::Vec2(size.width / 2, size.height * 0.56f));
    title->setName("startedTitle");
    scene->addChild(title);

    auto* text = cocos2d::Label::createWithSystemFont(config->getText("started_text"), "", 22.0f);
    text->setTextColor(cocos2d::Color4B(70, 70, 70, 255));
    text->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
    text->setPosition(cocos2d::Vec2(size.width / 2, size.height * 0.44f));
    text->setName("startedText");
    scene->addChild(text);
    return scene;
}

#include "shell/programSites.h"

#include <string>

#include "browse/browseSites.h"
#include "browse/favoriteList.h"
#include "browse/favoriteListPhone.h"
#include "browse/selectSeries.h"
#include "cloud/ossService.h"
#include "cloud/pages/advice.h"
#include "cloud/pages/cloudPatient.h"
#include "cloud/pages/myaccount.h"
#include "cloud/statApplication.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/config/usageEvents.h"
#include "viewer/imageViewerPC.h"
#include "viewer/viewerSites.h"

namespace programSites {

void fill()
{
    // The viewer sits below the browsing scenes: the desktop viewer's
    // favourites button opens the desktop favourites scene, the phone
    // viewer's the phone one.
    viewerSites::Sites& viewer = viewerSites::sites();
    viewer.favoritesScene = [] { return favoriteList::createScene(); };
    viewer.favoritesPhoneScene = [] { return favoriteListPhone::createScene(); };
    // The account page: from the patient list's logo, and over the running
    // scene wherever a login is needed (uploads) or a new account asked for.
    browseSites::pages().accountWindow = [](cocos2d::Node* parent) { myaccount::createWindow(parent); };
    setLoginPageSite([]() -> cocos2d::Node* { return myaccount::createWindow(nullptr); });
    setRegisterPageSite([]() -> cocos2d::Node* {
        myaccount* page = myaccount::createWindow(nullptr);
        if (page) page->openRegister();
        return page;
    });
    // The patient list's cloud button opens the cloud patient page.
    browseSites::pages().cloudWindow = []() -> cocos2d::Node* { return cloudPatient::createWindow(); };
    // The patient list's "write advice" opens the feedback page.
    browseSites::pages().adviceScene = [] { return advice::createScene(); };
    // The patient list's and the study list's cloud calls go to the sync
    // service while it runs.
    browseSites::CloudSites& cloud = browseSites::cloud();
    cloud.cloudInfo = [](const std::string& userId) {
        int64_t space = 0, flow = 0;
        if (ossService* service = ossService::peekInstance()) service->getCloudInfo(userId, space, flow);
        return std::make_pair(space, flow);
    };
    cloud.queryCloudData = [](const std::string& userId) {
        if (ossService* service = ossService::peekInstance()) service->queryCloudData(userId);
    };
    cloud.uploadSeries = [](const std::string& userId, int64_t seriesId) {
        if (ossService* service = ossService::peekInstance()) service->uploadSeries(userId, seriesId);
    };
    cloud.startSync = [](const std::string& userId) {
        if (ossService* service = ossService::peekInstance()) service->startSync(userId);
    };
    // The series picker over the viewer scene, which receives the chosen
    // series.
    viewer.seriesPicker = [](imageViewerPC* scene) {
        if (auto* window = selectSeries::createWindow(scene)) scene->addChild(window);
    };
    // The phone viewer's series picker is a scene of its own, pushed over
    // the viewer, which receives the chosen series.
    viewer.seriesPickerScene = [](cocos2d::Ref* owner) { return selectSeries::createScene(owner); };
    // Every screen's usage events go to the statistics recorder while it
    // runs (the start-up makes it; after the service stop, events of scenes
    // that are still cleaned up are not recorded).
    usageEvents::setSink([](int type, const std::string& value) {
        if (statApplication* recorder = statApplication::existingInstance()) recorder->record(uint32_t(type), value);
    });
}

}  // namespace programSites

#include "browse/browseSites.h"

#include "browse/browseKit.h"
#include "browse/favoriteList.h"
#include "browse/favoriteListPhone.h"
#include "browse/shareTo.h"
#include "browse/studyList.h"
#include "cocos2d.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "store/pages/dcmConfig.h"
#include "store/pages/dcmFinder.h"
#include "store/pages/dcmSend.h"
#include "store/service/dataService.h"

namespace browseSites {

namespace {

StudyListSite defaultStudyList()
{
    // Every call reaches the real panel; a node of another kind is ignored.
    auto panelOf = [](cocos2d::Node* node) { return dynamic_cast<::studyList*>(node); };
    StudyListSite site;
    site.create = []() -> cocos2d::Node* { return ::studyList::create(); };
    site.buildUI = [panelOf](cocos2d::Node* node) {
        if (::studyList* panel = panelOf(node)) panel->buildUI();
    };
    site.setPortraitRows = [panelOf](cocos2d::Node* node, bool portrait) {
        if (::studyList* panel = panelOf(node)) panel->setPortraitRows(portrait);
    };
    site.layOut = [panelOf](cocos2d::Node* node) {
        if (::studyList* panel = panelOf(node)) panel->layOut();
    };
    site.setPatient = [panelOf](cocos2d::Node* node, const std::string& id) {
        if (::studyList* panel = panelOf(node)) panel->setPatient(id);
    };
    site.openSelectedSeries = [panelOf](cocos2d::Node* node) {
        if (::studyList* panel = panelOf(node)) panel->openSelectedSeries();
    };
    site.shareSeries = [panelOf](cocos2d::Node* node) {
        if (::studyList* panel = panelOf(node)) panel->shareSeries(nullptr);
    };
    site.uploadSeries = [panelOf](cocos2d::Node* node) {
        if (::studyList* panel = panelOf(node)) panel->uploadSeries(nullptr);
    };
    site.sendSeries = [panelOf](cocos2d::Node* node) {
        if (::studyList* panel = panelOf(node)) panel->sendSeries(nullptr);
    };
    site.selectedRow = [panelOf](cocos2d::Node* node) -> int64_t {
        ::studyList* panel = panelOf(node);
        return panel ? panel->selectedSeriesRow() : -1;
    };
    site.confirmDelete = [panelOf](cocos2d::Node* node, int64_t row) {
        if (::studyList* panel = panelOf(node)) panel->confirmDelete(row);
    };
    site.setMultiSelect = [panelOf](cocos2d::Node* node, bool multi) {
        if (::studyList* panel = panelOf(node)) panel->setMultiSelect(multi);
    };
    return site;
}

PageSites defaultPages()
{
    PageSites site;
    // The phone layout has a favourites scene of its own.
    site.favoritesScene = []() -> cocos2d::Scene* {
        return NSUI::isPhoneLayout() ? favoriteListPhone::createScene() : favoriteList::createScene();
    };
    // Screens that are not there yet say so where the user clicked.
    site.adviceScene = []() -> cocos2d::Scene* {
        cocos2d::log("orvexa: browse: no feedback page yet");
        return nullptr;
    };
    site.accountWindow = [](cocos2d::Node*) { cocos2d::log("orvexa: browse: no account page yet"); };
    site.loginPage = [] {
        if (!showLoginPage()) cocos2d::log("orvexa: browse: no login page yet");
    };
    site.cloudWindow = []() -> cocos2d::Node* {
        cocos2d::log("orvexa: browse: no cloud patients window yet");
        NSUI::showMessageBox(browseKit::textOf("cloud_not_ready"), 2);
        return nullptr;
    };
    site.finderWindow = []() -> cocos2d::Node* { return dcmFinder::createWindow(); };
    site.serverWindow = []() -> cocos2d::Node* { return dcmConfig::createWindow(); };
    site.sendWindow = [](const std::string& folder, const std::string& name,
                         const std::vector<std::string>& seriesFolders) -> cocos2d::Node* {
        NSUI::NSResponseWindow* window = dcmSend::createWindow();
        if (!window) return nullptr;
        if (auto* page = dynamic_cast<dcmSend*>(window->getChildByName("dcmSend")))
            page->setSeries(folder, name, seriesFolders);
        return window;
    };
    site.share = [](cocos2d::Node* parent, const std::string& folder, const std::string& name,
                    const std::vector<std::string>& seriesFolders) {
        shareTo* share = parent ? shareTo::create() : nullptr;
        if (!share) return;
        parent->addChild(share);
        share->shareFolder(folder, name, seriesFolders);
    };
    return site;
}

CloudSites defaultCloud()
{
    CloudSites site;
    site.cloudInfo = [](const std::string&) { return std::pair<int64_t, int64_t>(0, 0); };
    site.queryCloudData = [](const std::string&) { cocos2d::log("orvexa: browse: no cloud data query yet"); };
    site.uploadSeries = [](const std::string&, int64_t series) {
        cocos2d::log("orvexa: browse: cloud upload of series %lld not available", static_cast<long long>(series));
    };
    site.startSync = [](const std::string&) { cocos2d::log("orvexa: browse: no cloud sync yet"); };
    return site;
}

std::function<dicomDB*()> defaultStudyStore()
{
    return []() -> dicomDB* { return dataService::hasInstance() ? dataService::getInstance()->getDicomDB() : nullptr; };
}

StudyListSite studyListSite = defaultStudyList();
PageSites pageSites = defaultPages();
CloudSites cloudSites = defaultCloud();
std::function<dicomDB*()> studyStoreSite = defaultStudyStore();

}  // namespace

StudyListSite& studyList() { return studyListSite; }

PageSites& pages() { return pageSites; }

CloudSites& cloud() { return cloudSites; }

std::function<dicomDB*()>& studyStore() { return studyStoreSite; }

void resetSites()
{
    studyStoreSite = defaultStudyStore();
    studyListSite = defaultStudyList();
    pageSites = defaultPages();
    cloudSites = defaultCloud();
}

}  // namespace browseSites

#include "cloud/httpCenter.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "CCClock.h"
#include "CCEvent.h"
#include "base64.h"
#include "cocos2d.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSWebView.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/loginState.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// Stamps before 2001-09-09 are not microsecond stamps of a login.
constexpr int64_t kEarliestStamp = 1000000000000000LL;

const char* const kPackageFailed = "Failed to download the APK file.\nCheck your network.";

std::string base64Of(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

std::string decoded(const std::string& text)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

// Replaces every occurrence of mark in text.
void replaceAll(std::string& text, const std::string& mark, const std::string& value)
{
    if (mark.empty()) return;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
}

}  // namespace

int64_t wallMicroseconds()
{
    struct timeval now {};
    cocos2d::gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec) * kMicrosPerSecond + int64_t(now.tv_usec);
}

std::string engineTimeText()
{
    struct timeval now {};
    cocos2d::gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

int64_t loginTimestamp()
{
    const std::string text = NSUI::UILocalConfig::getLocalConfig("app_login_timestamp", "");
    if (!text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos) {
        const int64_t stored = std::strtoll(text.c_str(), nullptr, 10);
        if (stored >= kEarliestStamp) return stored;
    }
    const int64_t now = wallMicroseconds();
    NSUI::UILocalConfig::setLocalConfigNoFlush("app_login_timestamp", std::to_string(now));
    return now;
}

void logout()
{
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_LOGIN_STATE, -1, nullptr, false);
    NSUI::UILocalConfig::setLocalConfigNoFlush("app_logined", "0");
}

// --- httpCenter ----------------------------------------------------------------

httpCenter* httpCenter::create()
{
    auto* center = new (std::nothrow) httpCenter();
    if (center && center->init()) {
        center->autorelease();
        return center;
    }
    delete center;
    return nullptr;
}

httpCenter::~httpCenter()
{
    NSUI::NSHttpClient::getInstance()->cancelRequestsForTarget(targetKey);
    if (auto* center = NSUI::NSNotificationCenter::existingInstance()) center->removeObserver(this);
}

bool httpCenter::init()
{
    if (!NSDatas::init()) return false;
    enabled = false;
    NSUI::NSDataManager::getInstance()->datas.pushBack(this);
    pollInterval = kPollTicks;
    tickCount = 0;
    auto* center = NSUI::NSNotificationCenter::getInstance();
    for (int id : {int(NOTIFY_APP_PACKAGE_DOWNLOAD), int(NOTIFY_DOWNLOAD_APP_PACKAGE), int(NOTIFY_OPEN_WEB_ADDRESS),
                   int(NOTIFY_SHOW_NEW_VERSION)})
        center->addObserver(
            this, nullptr,
            [this](cocos2d::Ref* poster, unsigned int key, NSUI::NSNotificationData* data) {
                onNotification(poster, key, data);
            },
            id);
    return true;
}

void httpCenter::cancelRequests()
{
    NSDatas::cancelRequests();
    if (auto* center = NSUI::NSNotificationCenter::existingInstance()) center->removeObserver(this);
}

void httpCenter::update(float)
{
    if (++tickCount < pollInterval) return;
    tickCount = 0;
    if (!enabled) return;
    poll();
}

void httpCenter::poll()
{
    std::string loggedIn, userId;
    getLoginState(loggedIn, userId);
    if (loggedIn != "1") return;
    // Each age on its own clock: the login on the wall clock (it survives a
    // restart), the touch on the monotonic clock its stamp was taken on.
    const int64_t loginAge = (wallMicroseconds() - loginTimestamp()) / kMicrosPerSecond;
    const int64_t touched = cocos2d::Touch::getLatestTimeStamp();
    // Before any touch the user has not been away for long: the program has
    // only just started.
    const int64_t touchAge = touched > 0 ? (cocos2d::monotonicMicroseconds() - touched) / kMicrosPerSecond : 0;
    if (loginAge >= kOldLoginSeconds && touchAge >= kAbsentSeconds) {
        cocos2d::log("orvexa: account: long absence after an old login; logged out");
        logout();
        return;
    }
    std::string body = "{}";
    setJsonValue(body, "userid", userId);
    setJsonValue(body, "loginTime", NSUI::UILocalConfig::getLocalConfig("app_login_time", engineTimeText()));
    setJsonInt(body, "isMobile", 0);
    httpPost(AppConfig::getServerUrl() + "/lg/rlc.php", base64Of(body), "reLoginCheck", "", "");
}

void httpCenter::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    const std::string text = data ? data->text : std::string();
    switch (id) {
    case NOTIFY_APP_PACKAGE_DOWNLOAD:
    case NOTIFY_DOWNLOAD_APP_PACKAGE: downloadPackage(text); return;
    case NOTIFY_OPEN_WEB_ADDRESS:
        // The application object opens http and https addresses only.
        if (cocos2d::Application* application = cocos2d::Application::getInstance()) {
            if (!application->openURL(text)) cocos2d::log("orvexa: account: the address was not opened");
        }
        return;
    case NOTIFY_SHOW_NEW_VERSION: httpGet(text, "", "newversion", "", ""); return;
    default: return;
    }
}

std::string httpCenter::packageFolder()
{
    return cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/updateapp/";
}

void httpCenter::downloadPackage(const std::string& url)
{
    if (cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene()) {
        if (NSUI::NSActivity* overlay = NSUI::NSActivity::show(scene)) {
            overlay->setBackGroundColor(cocos2d::Color3B::BLACK);
            overlay->setBackGroundColorOpacity(uint8_t(0.45f * 255));
            overlay->textColor = cocos2d::Color4B::WHITE;
            overlay->setText(NSUI::getLanguageText("downloading"));
        }
    }
    cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
    const std::string folder = packageFolder();
    if (files->isDirectoryExist(folder)) files->removeDirectory(folder);
    files->createDirectory(folder);
    // Written under a name of its own and renamed once complete, so that a
    // cut-short package never stands under the package's name.
    packagePath = folder + NSUI::timestampText() + ".apk";
    // Numbered, so that a download is told from the one it replaced even
    // when both got the same time stamp.
    packagePart = packagePath + ".part" + std::to_string(++packageDownloads);
    downloadFile(url, "", packagePart, "updateApp", false, "", "");
}

void httpCenter::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response) return;
    const bool good = response->succeeded && response->responseCode == 200;
    if (response->tag == "reLoginCheck") {
        if (!good) return;
        const std::string status = getJsonString(decoded(response->body), "Status", "");
        if (status == "0") return;
        logout();
        NSUI::showMessageBox(NSUI::getLanguageText("login_second_device_info"), 5);
        return;
    }
    if (response->tag == "updateApp") {
        cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
        if (packagePart.empty() || response->downloadPath != packagePart) {
            // A download that a later one replaced (its start cleared the
            // folder): whatever it wrote goes, and the later one keeps the
            // overlay and gives the only result.
            if (!response->downloadPath.empty()) files->removeFile(response->downloadPath);
            return;
        }
        if (NSUI::NSActivity::current()) NSUI::NSActivity::dismiss();
        const std::string part = packagePart;
        const std::string path = packagePath;
        packagePart.clear();
        packagePath.clear();
        if (good && !part.empty() && files->renameFile(part, path)) {
            // A package is data: it is never made executable or run.
            ::chmod(path.c_str(), 0644);
            cocos2d::log("orvexa: account: app package downloaded");
            return;
        }
        if (!part.empty()) files->removeFile(part);
        NSUI::showMessageBox(kPackageFailed, 5);
        return;
    }
    if (response->tag == "newversion") {
        if (good) showNewVersionPage(response->body);
    }
}

void httpCenter::showNewVersionPage(const std::string& page)
{
    cocos2d::FileUtils* files = cocos2d::FileUtils::getInstance();
    std::string html = files->getStringFromFile("res/newversion.html");
    replaceAll(html, "JS_URL", files->getWritablePath() + "vo/tmp/res/js");
    std::string description, link;
    if (!findNewVersionParts(page, description, link)) return;
    replaceAll(html, "UPDATE_URL", link);
    replaceAll(html, "NEWVERSION_DESC", description);
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    if (!scene) return;
    auto* view = dynamic_cast<NSUI::NSWebView*>(scene->getChildByTag(kNewVersionTag));
    if (!view) {
        view = NSUI::NSWebView::create();
        if (!view) return;
        const cocos2d::Size size = cocos2d::Director::getInstance()->getWinSize();
        view->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
        view->setPosition(cocos2d::Vec2(size.width / 2, size.height / 2));
        view->setContentSize(cocos2d::Size(size.width / 2, size.height));
        view->setTag(kNewVersionTag);
        view->setName("new_version");
        scene->addChild(view, 10000);
    }
    view->setPageText(html);
    view->setVisible(true);
}

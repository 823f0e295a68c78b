// The update service and the promotional-page controller against the
// web-service stub over TLS (a test CA named through "http_ca_file") in a
// private network namespace, with real settings and resource folders in a
// scratch writable path: the first launch, a download and the switch to it by
// the next instance (sha256sum, diff -r), each fault of a served set, the
// version answers, the foreground rule, the stop during a folder copy, and
// the pages and new-version notice that reach Application::openURL.
#include <sys/utsname.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCApplication.h"
#include "CCAssetsManagerEx.h"
#include "CCFileUtils.h"
#include "CCUserDefault.h"
#include "base64.h"
#include "cloud/adsApplication.h"
#include "cloud/updateService.h"
#include "fake_servers.h"
#include "headless_director.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSHttpClient.h"
#include "shell/config/AppConfig.h"

namespace {

namespace fs = std::filesystem;
using NSUI::UILocalConfig;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string b64(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

std::string unb64(const std::string& text)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

std::string sha256sum(const std::string& path)
{
    std::string out = fakes::shellOutput("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

// An application whose openURL reaches the recording hook.
struct RecordingApp : cocos2d::Application {
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

const std::string kConfig =
    "{\"ads_enable_startupForceShow\":\"1\",\"adsStartupForceShowType\":\"1\",\"adsStartupForceShowUrl\":\"promo/"
    "launch.htm\"}";

std::string updateSet()
{
    return "{\"update_set\": {\"version\": \"1.2.1\", \"assets\": {\"c.i\": \"" + b64(kConfig) +
           "\", \"promo/launch.htm\": \"<html>launch</html>\\n\", \"res/pad/empty.txt\": \"\"}}}";
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::headlessDirector();
        cocos2d::UserDefault::destroyInstance();
        files()->setWritablePath(dir.path() + "/writable/");
        savedPaths = files()->getSearchPaths();
        AppConfig::getInstance();
        ASSERT_TRUE(fakes::makeSelfSignedCert(dir.path(), {"localhost", "IP:127.0.0.1"}, tls));
        stub = std::make_unique<fakes::WebServiceStub>("", tls);
        ASSERT_TRUE(stub->ok());
        setServerUrl(stub->baseUrl());
        UILocalConfig::setLocalConfig(NSUI::NSHttpClient::kHttpCAFileSetting, tls.cert);
        opened.clear();
        cocos2d::Application::setOpenURLHandler([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        ADS::adsApplication::destroyInstance();
        cocos2d::Application::setOpenURLHandler(nullptr);
        // Its network thread holds the director's scheduler, which goes next.
        NSUI::NSHttpClient::destroyInstance();
        files()->setSearchPaths(savedPaths);
        cocos2d::UserDefault::destroyInstance();
        testsupport::endDirector();
    }
    static cocos2d::FileUtils* files() { return cocos2d::FileUtils::getInstance(); }
    std::string writable() const { return dir.path() + "/writable/"; }
    std::string temp(int n) const { return writable() + "vo/update/temp" + std::to_string(n); }

    // A retained service, run until it is no longer busy.
    updateService* runService()
    {
        updateService* service = updateService::create();
        EXPECT_NE(service, nullptr);
        service->retain();
        EXPECT_TRUE(testsupport::stepUntil([&] { return !service->isBusy(); }, 30000));
        testsupport::stepFrames(4);
        return service;
    }
    void finish(updateService* service)
    {
        service->stop();
        service->release();
    }
    int countRequests(const std::string& path) const
    {
        int n = 0;
        for (const std::string& line : stub->log())
            if (contains(line, "\"path\": \"" + path + "\"")) ++n;
        return n;
    }
    std::string firstSearchPath() const { return files()->getSearchPaths().front(); }

    fakes::TempDir dir;
    fakes::TlsFiles tls;
    std::unique_ptr<fakes::WebServiceStub> stub;
    std::vector<std::string> savedPaths;
    std::vector<std::string> opened;
};

TEST_F(UpdateTest, FirstLaunchUsesFolderOneAndChecksVersions)
{
    updateService* service = runService();
    EXPECT_EQ(firstSearchPath(), temp(1) + "/");
    EXPECT_TRUE(fs::is_directory(temp(1)));
    EXPECT_FALSE(fs::exists(temp(2)));

    const std::vector<std::string> log = stub->log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(contains(log[0], "\"path\": \"/ud/cv2.php\"")) << log[0];
    EXPECT_TRUE(contains(log[1], "\"path\": \"/ud/u.php\"")) << log[1];
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    const std::string info = std::string(u.sysname) + " " + u.release + " " + u.machine;
    EXPECT_TRUE(contains(
        log[0], "\"decoded\": \"{\\\"app_version\\\":\\\"1.2\\\",\\\"device_info\\\":\\\"" + b64(info) + "\\\"}\""))
        << log[0];
    EXPECT_FALSE(contains(unb64(b64(info)), u.nodename));

    const std::string served =
        fakes::shellOutput("curl -s --cacert '" + tls.cert + "' -X POST " + stub->baseUrl() + "/ud/u.php");
    EXPECT_EQ(fakes::readFile(temp(1) + "/project.manifest"), served);
    // Nothing newer was served: no download, nothing pending.
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_hasValidUpdate", -1), -1);
    finish(service);
}

TEST_F(UpdateTest, ADownloadedSetIsActivatedByTheNextInstance)
{
    ASSERT_TRUE(stub->knobs(updateSet()));
    updateService* first = runService();
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_hasValidUpdate", -1), 2);
    EXPECT_EQ(firstSearchPath(), temp(1) + "/");  // not switched before the next start
    cocos2d::AssetManifest manifest;
    std::string error;
    ASSERT_TRUE(cocos2d::AssetManifest::parse(fakes::readFile(temp(2) + "/project.manifest"), manifest, error))
        << error;
    ASSERT_EQ(manifest.assets.size(), 3u);
    for (const auto& asset : manifest.assets)
        EXPECT_EQ(sha256sum(temp(2) + "/" + asset.first), asset.second.sha256) << asset.first;
    finish(first);
    // The server now reports the downloaded set as the current one.
    ASSERT_TRUE(stub->knobs("{\"current_version\": \"1.2.1\"}"));

    const int checksBefore = countRequests("/ud/cv2.php");
    updateService* second = runService();
    EXPECT_EQ(firstSearchPath(), temp(2) + "/");
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_now", 1), 2);
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_hasValidUpdate", 0), -1);
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_config_ini", ""), kConfig);
    EXPECT_EQ(AppConfig::getInstance()->getServerConfig(), kConfig);
    // Folder 1 is a copy of folder 2, less the empty file the copy skips and
    // the manifest the new check rewrote in folder 2.
    EXPECT_EQ(fakes::shell("diff -r -x project.manifest -x empty.txt '" + temp(2) + "' '" + temp(1) + "'"), 0);
    EXPECT_FALSE(fs::exists(temp(1) + "/res/pad/empty.txt"));
    EXPECT_EQ(countRequests("/ud/cv2.php"), checksBefore + 1);
    finish(second);
}

TEST_F(UpdateTest, AFaultySetIsNeverActivated)
{
    const struct {
        std::string knobs;
        bool managerMade;  // the assets manager fetched the version file
    } cases[] = {
        {"{\"update_fault\": {\"kind\": \"wrong_hash\", \"asset\": \"c.i\"}}", true},
        {"{\"update_fault\": {\"kind\": \"wrong_size\", \"asset\": \"promo/launch.htm\"}}", true},
        {"{\"update_fault\": {\"kind\": \"short\", \"asset\": \"promo/launch.htm\"}}", true},
        {"{\"update_fault\": {\"kind\": \"unsafe_path\", \"value\": \"../../x\"}}", true},
        {"{\"update_fault\": {\"kind\": \"unsafe_path\", \"value\": \"C:x\"}}", true},
        {"{\"update_fault\": {\"kind\": \"garbage_manifest\"}}", false},
        {"{\"update_fault\": {\"kind\": \"http_package\"}}", true},
        {"{\"faults\": {\"/ud/u.php\": {\"kind\": \"http_status\", \"value\": 500}}}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knobs);
        fs::remove_all(writable() + "vo");
        UILocalConfig::setLocalConfigInt("update_hasValidUpdate", -1);
        UILocalConfig::setLocalConfigInt("update_now", 1);
        ASSERT_TRUE(stub->knobs("{\"reset\": true}"));
        ASSERT_TRUE(stub->knobs(updateSet()));
        ASSERT_TRUE(stub->knobs(c.knobs));
        const int versionFetches = countRequests("/ud/version.manifest");
        updateService* service = runService();
        EXPECT_FALSE(service->isBusy());
        EXPECT_EQ(countRequests("/ud/version.manifest") > versionFetches, c.managerMade);
        EXPECT_NE(UILocalConfig::getLocalConfigInt("update_hasValidUpdate", -1), 2);
        EXPECT_FALSE(fs::exists(temp(2) + "/project.manifest"));
        EXPECT_FALSE(fs::exists(temp(2) + "/.assets-download"));
        EXPECT_FALSE(fs::exists(writable() + "vo/x"));
        EXPECT_FALSE(fs::exists(writable() + "x"));
        finish(service);
        // The next start activates nothing.
        updateService* next = updateService::create();
        next->retain();
        EXPECT_EQ(firstSearchPath(), temp(1) + "/");
        EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_now", 1), 1);
        finish(next);
    }
}

TEST_F(UpdateTest, APlainHttpServerChecksVersionsButFetchesNoSet)
{
    fakes::WebServiceStub plain(updateSet());
    ASSERT_TRUE(plain.ok());
    setServerUrl(plain.baseUrl());
    updateService* service = runService();
    int checks = 0, fetches = 0;
    for (const std::string& line : plain.log()) {
        if (contains(line, "/ud/cv2.php")) ++checks;
        if (contains(line, "/ud/version.manifest") || contains(line, "/ud/assets/")) ++fetches;
    }
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(fetches, 0);
    EXPECT_FALSE(service->hasAssetsManager());
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_hasValidUpdate", -1), -1);
    finish(service);
}

TEST_F(UpdateTest, VersionAnswersAndTheirCount)
{
    const struct {
        const char* knob;
        const char* storedBefore;
        const char* countBefore;
        const char* storedAfter;
        const char* countAfter;
    } cases[] = {
        {"{\"latest_version\": \"1.10\"}", "1.2", "1", "1.10", "0"},
        {"{\"latest_version\": \"1.10\"}", "1.10", "1", "1.10", "1"},
        {"{\"latest_version\": null}", "1.10", "1", "", "0"},
        {"{\"latest_version\": null}", "", "1", "", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob + std::string(" after ") + c.storedBefore);
        ASSERT_TRUE(stub->knobs(c.knob));
        UILocalConfig::setLocalConfig("app_latest_version", c.storedBefore);
        UILocalConfig::setLocalConfig("app_ver_check_count", c.countBefore);
        updateService* service = runService();
        EXPECT_EQ(UILocalConfig::getLocalConfig("app_latest_version", "absent"), c.storedAfter);
        EXPECT_EQ(UILocalConfig::getLocalConfig("app_ver_check_count", "absent"), c.countAfter);
        finish(service);
    }
}

TEST_F(UpdateTest, ForegroundKeepsABusyServiceAndReplacesAFinishedOne)
{
    ASSERT_TRUE(stub->knobs(updateSet()));
    ASSERT_TRUE(stub->knobs("{\"faults\": {\"/ud/project.manifest\": {\"kind\": \"delay\", \"value\": 2}}}"));
    ADS::adsApplication* ads = ADS::adsApplication::getInstance();
    updateService* first = ads->getUpdateService();
    ASSERT_NE(first, nullptr);
    first->retain();  // looked at after the owner may have let it go
    ASSERT_TRUE(testsupport::stepUntil([&] { return countRequests("/ud/version.manifest") == 1; }, 20000));
    EXPECT_TRUE(first->isBusy());
    ads->refreshUpdateService();
    EXPECT_EQ(ads->getUpdateService(), first);
    ASSERT_TRUE(testsupport::stepUntil([&] { return !first->isBusy(); }, 30000));
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_hasValidUpdate", -1), 2);
    const int checks = countRequests("/ud/cv2.php");
    ads->refreshUpdateService();
    updateService* second = ads->getUpdateService();
    EXPECT_NE(second, nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return !second->isBusy(); }, 30000));
    EXPECT_EQ(countRequests("/ud/cv2.php"), checks + 1);
    EXPECT_EQ(firstSearchPath(), temp(2) + "/");
    first->release();
}

TEST_F(UpdateTest, StopDuringTheFolderCopyWaitsAndRunsNoCompletion)
{
    // A pending folder 2 with enough data that the copy takes a while.
    fs::create_directories(temp(2) + "/big");
    for (int i = 0; i < 40; ++i)
        fakes::shell("head -c 4000000 /dev/urandom > '" + temp(2) + "/big/f" + std::to_string(i) + "'");
    UILocalConfig::setLocalConfigInt("update_hasValidUpdate", 2);
    ADS::adsApplication* ads = ADS::adsApplication::getInstance();
    updateService* service = ads->getUpdateService();
    ASSERT_NE(service, nullptr);
    // Held past its owner's release, so that a completion that still ran
    // would show as a version check.
    service->retain();
    ADS::adsApplication::destroyInstance();  // waits for the copy
    EXPECT_EQ(fakes::shell("diff -r '" + temp(2) + "' '" + temp(1) + "'"), 0);
    EXPECT_EQ(UILocalConfig::getLocalConfigInt("update_hasValidUpdate", 0), -1);
    // The copy's completion (the version check) never runs for the stopped
    // service.
    testsupport::stepFrames(20);
    testsupport::waitUntil([] { return false; }, 300);
    testsupport::stepFrames(20);
    EXPECT_EQ(countRequests("/ud/cv2.php"), 0);
    service->release();
}

TEST_F(UpdateTest, PagesAndTheNewVersionNotice)
{
    RecordingApp app;
    fs::create_directories(temp(1) + "/promo");
    fakes::writeFile(temp(1) + "/promo/launch.htm", "<html/>");
    fakes::writeFile(temp(1) + "/promo/product.htm", "<html/>");
    char real[PATH_MAX];
    const std::string launchPage = ::realpath((temp(1) + "/promo/launch.htm").c_str(), real) ? real : "";
    const std::string productPage = ::realpath((temp(1) + "/promo/product.htm").c_str(), real) ? real : "";
    const std::string product =
        "\"ads_enable_productShow\":\"1\",\"adsProductShowType\":\"1\",\"adsProductShowUrl\":\"promo/product.htm\"";
    const struct {
        std::string config;
        int moment;
        std::string expect;  // "" opens nothing
    } pages[] = {
        {"{\"ads_enable_startupForceShow\":\"1\",\"adsStartupForceShowType\":\"1\","
         "\"adsStartupForceShowUrl\":\"promo/launch.htm\"," +
             product + "}",
         0, "file://" + launchPage},
        {"{\"ads_enable_startupForceShow\":\"1\",\"adsStartupForceShowType\":\"0\","
         "\"adsStartupForceShowUrl\":\"promo/launch.htm\"}",
         0, ""},
        {"{" + product + "}", 0, "file://" + productPage},
        {"{" + product + "}", 1, "file://" + productPage},
        {"{\"ads_enable_enterForegroundForceShow\":\"1\",\"adsEnterForegroundForceShowType\":\"2\","
         "\"adsEnterForegroundForceShowUrl\":\"promo/missing.htm\"," +
             product + "}",
         1, ""},
        {"{\"ads_enable_startupForceShow\":\"1\",\"adsStartupForceShowType\":\"1\","
         "\"adsStartupForceShowUrl\":\"../../../../../etc/passwd\"}",
         0, ""},
        {"{" + product + "}", 2, ""},
        {"", 0, ""},
    };
    ADS::adsApplication* ads = ADS::adsApplication::getInstance();
    for (const auto& c : pages) {
        SCOPED_TRACE(c.config + " moment " + std::to_string(c.moment));
        UILocalConfig::setLocalConfig("app_config_ini", c.config);
        ads->reloadConfig();
        opened.clear();
        ads->showAds(c.moment);
        if (c.expect.empty())
            EXPECT_TRUE(opened.empty()) << opened.front();
        else
            EXPECT_EQ(opened, std::vector<std::string>{c.expect});
    }

    const std::string notice = stub->baseUrl() + "/ads/newversionPC.html";
    const std::string enabled =
        "{\"ads_enable_newVersion\":\"1\",\"adsNewVersionType\":\"1\",\"adsNewVersionUrl\":\"x\"}";
    const struct {
        std::string config;
        const char* latest;
        const char* countBefore;
        bool opens;
        const char* countAfter;
    } notices[] = {
        {enabled, "1.10", "0", true, "1"},
        {enabled, "1.10", "1", false, "1"},
        {enabled, "1.2", "0", false, "0"},
        {enabled, "1.2.0", "0", false, "0"},
        {enabled, "0.9", "0", false, "0"},
        {enabled, "2", "0", true, "1"},
        {"{\"ads_enable_newVersion\":\"1\",\"adsNewVersionUrl\":\"x\"}", "1.10", "0", false, "1"},
        {"{\"ads_enable_newVersion\":\"0\",\"adsNewVersionType\":\"1\",\"adsNewVersionUrl\":\"x\"}", "1.10", "0", false,
         "0"},
    };
    for (const auto& c : notices) {
        SCOPED_TRACE(c.config + " latest " + c.latest);
        UILocalConfig::setLocalConfig("app_config_ini", c.config);
        UILocalConfig::setLocalConfig("app_latest_version", c.latest);
        UILocalConfig::setLocalConfig("app_ver_check_count", c.countBefore);
        ads->reloadConfig();
        opened.clear();
        ads->showNewVersionNotice();
        EXPECT_EQ(opened, c.opens ? std::vector<std::string>{notice} : std::vector<std::string>{});
        EXPECT_EQ(UILocalConfig::getLocalConfig("app_ver_check_count", ""), c.countAfter);
    }
}

}  // namespace

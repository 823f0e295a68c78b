// The cloud sync service against the web-service stub over https: the sync
// cycle and its faults (the user's cloud database checked with the sqlite3
// shell), the allowance limits and the login check of uploads and
// downloads, and the relays of the transfer worker's reports.
#include <filesystem>

#include "cloud/ossService.h"
#include "cloud/ossThread.h"
#include "cloud_db_support.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSHttpClient.h"
#include "shell/config/AppConfig.h"

namespace fs = std::filesystem;
using namespace clouddb;
using NSUI::UIJson;

namespace {

class CloudServiceTest : public CloudDbFixture {
protected:
    void SetUp() override
    {
        CloudDbFixture::SetUp();
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
        ASSERT_TRUE(fakes::makeSelfSignedCert(certs.path(), {"IP:127.0.0.1"}, tls));
        stub = std::make_unique<fakes::WebServiceStub>(R"({"space": {"u7": 1048576}})", tls);
        ASSERT_TRUE(stub->ok());
        NSUI::UILocalConfig::setLocalConfig(NSUI::NSHttpClient::kHttpCAFileSetting, tls.cert);
        setServerUrl(stub->baseUrl());
        NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
        ossService::showMessage = [this](const std::string& text, float seconds) {
            messages.push_back(text + "|" + std::to_string(static_cast<int>(seconds)));
        };
        setLoginPageSite([this]() -> cocos2d::Node* {
            ++loginPages;
            return nullptr;
        });
        log = std::make_unique<PostLog>(std::vector<int>{NOTIFY_CLOUD_SYNC_RESULT, NOTIFY_CLOUD_JOB_DONE,
                                                         NOTIFY_CLOUD_JOB_FAILED, NOTIFY_CLOUD_INFO});
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        resultTarget = new Token();
        centre->addObserver(
            resultTarget, nullptr,
            [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
                results.push_back(data ? data->intValue : -1);
                // Whether the cycle had ended when its result came: the
                // 60-second tick may start the next one before a test looks.
                syncingAtResult.push_back(service && service->isSyncing());
            },
            NOTIFY_CLOUD_SYNC_RESULT);
        service = ossService::getInstance();
        ASSERT_TRUE(service->init());
    }
    void TearDown() override
    {
        ossService::stop();
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(resultTarget);
        resultTarget->release();
        log.reset();
        ossService::showMessage = nullptr;
        setLoginPageSite(nullptr);
        stub.reset();
        CloudDbFixture::TearDown();
    }
    // Runs one sync cycle to its end; the result's integer, or -1 without one.
    int cycle()
    {
        const size_t before = results.size();
        service->beginSync("u7");
        if (!testsupport::stepUntil([&] { return results.size() > before; }, 3000)) return -2;
        return results.back();
    }
    std::vector<std::string> posts(const std::string& path) const
    {
        std::vector<std::string> out;
        for (const auto& line : stub->log())
            if (line.find("\"path\": \"" + path + "\"") != std::string::npos) out.push_back(line);
        return out;
    }
    // Caches an allowance as the cloud database's report does.
    void cache(int64_t space, int64_t flow)
    {
        std::string text = "{}";
        UIJson::setJsonValue(text, "space", std::to_string(space));
        UIJson::setJsonValue(text, "flow", std::to_string(flow));
        UIJson::setJsonValue(text, "userid", "u7");
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CLOUD_INFO, text, nullptr, true);
        testsupport::stepFrames(3);
    }

    fakes::TempDir certs;
    fakes::TlsFiles tls;
    std::unique_ptr<fakes::WebServiceStub> stub;
    ossService* service = nullptr;
    std::unique_ptr<PostLog> log;
    Token* resultTarget = nullptr;
    std::vector<int> results;
    std::vector<bool> syncingAtResult;
    std::vector<std::string> messages;
    int loginPages = 0;
};

TEST_F(CloudServiceTest, SyncCycleStoresTheServersSpace)
{
    service->startSync("u7");
    ASSERT_TRUE(testsupport::stepUntil([&] { return !results.empty(); }, 3000));
    EXPECT_EQ(results, (std::vector<int>{1}));
    const auto sync = posts("/cloudlink/sync.php");
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_NE(sync[0].find("\"decoded\": \"u7,"), std::string::npos) << sync[0];
    const auto update = posts("/cloudlink/update.php");
    ASSERT_EQ(update.size(), 1u);
    // The body is the Base64 of {"userid":"u7","space":"1048576"}.
    EXPECT_NE(update[0].find(R"("body_length": 44, )"), std::string::npos) << update[0];
    EXPECT_NE(update[0].find(R"("decoded": "{\"userid\":\"u7\",\"space\":\"1048576\"}")"), std::string::npos)
        << update[0];
    EXPECT_EQ(sqlite(file, "select space from cloud_info"), "1048576\n");
    int64_t space = 0, flow = 0;
    service->getCloudInfo("u7", space, flow);
    EXPECT_EQ(space, 1048576);
    ASSERT_FALSE(syncingAtResult.empty());
    EXPECT_FALSE(syncingAtResult.back());
}

TEST_F(CloudServiceTest, SyncAnswerForms)
{
    // Answers the apply step takes: plain text beginning {"Status":"0", or
    // one without "Status".
    for (const char* kind : {"plain", "no_status"}) {
        SCOPED_TRACE(kind);
        stub->knobs(std::string(R"({"reset": true, "faults": {"/cloudlink/sync.php": {"kind": ")") + kind + R"("}}})");
        EXPECT_EQ(cycle(), 1);
    }
}

TEST_F(CloudServiceTest, FailedSyncCyclesChangeNothing)
{
    ASSERT_EQ(cycle(), 1);
    // Faults of the sync answer come before the apply: the database stays
    // byte-equal. Faults of the update answer leave the space as it was.
    const std::pair<const char*, bool> faults[] = {
        {R"({"/cloudlink/sync.php": {"kind": "http_status", "value": 500}})", true},
        {R"({"/cloudlink/sync.php": {"kind": "drop"}})", true},
        {R"({"/cloudlink/sync.php": {"kind": "short"}})", true},
        {R"({"/cloudlink/sync.php": {"kind": "garbage"}})", true},
        {R"({"/cloudlink/sync.php": {"kind": "status", "value": "3"}})", true},
        {R"({"/cloudlink/update.php": {"kind": "garbage"}})", false},
        {R"({"/cloudlink/update.php": {"kind": "status", "value": "1"}})", false},
        {R"({"/cloudlink/update.php": {"kind": "http_status", "value": 500}})", false},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.first);
        sqlite(file, "update cloud_info set space=777");
        const std::string before = dump(file);
        stub->knobs(std::string(R"({"reset": true, "faults": )") + fault.first + "}");
        EXPECT_EQ(cycle(), -1);
        ASSERT_FALSE(syncingAtResult.empty());
        EXPECT_FALSE(syncingAtResult.back());
        if (fault.second) EXPECT_EQ(dump(file), before);
        EXPECT_EQ(sqlite(file, "select space from cloud_info"), "777\n");
    }
    stub->knobs(R"({"reset": true})");
    EXPECT_EQ(cycle(), 1);
    EXPECT_EQ(sqlite(file, "select space from cloud_info"), "1048576\n");
}

TEST_F(CloudServiceTest, AllowanceLimits)
{
    // Downloads: refused below 1024 KiB of flow, without using an index.
    cache(2048, 1023);
    const int counter = service->getCommandCounter();
    EXPECT_EQ(service->downloadSeries("u7", "u7_123", 10), -1);
    EXPECT_EQ(service->getCommandCounter(), counter);
    EXPECT_EQ(messages, (std::vector<std::string>{"The flow of cloud is not enouth|2"}));
    cache(2048, 1024);
    const int index = service->downloadSeries("u7", "u7_123", 10);
    EXPECT_EQ(index, counter + 1);
    EXPECT_EQ(service->getCommandCounter(), index + 1);
    ASSERT_EQ(service->getDownloadList().size(), 1u);
    EXPECT_EQ(played->size(), 1u);

    // Uploads: refused below 1024 KiB of space, and without a login.
    messages.clear();
    cache(1023, 2048);
    service->uploadSeries("u7", 1);
    EXPECT_EQ(messages, (std::vector<std::string>{"The space of cloud is not enouth|2"}));
    NSUI::UILocalConfig::setLocalConfig("app_logined", "0");
    messages.clear();
    cache(4096, 2048);
    service->uploadSeries("u7", 1);
    EXPECT_EQ(loginPages, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(service->getUploadList().size(), 0u);
}

TEST_F(CloudServiceTest, RemoveCancelsTheDownloadOfItsObject)
{
    cache(2048, 2048);
    // The storage is not configured: the jobs fail, the entries stay flagged.
    const int first = service->downloadSeries("u7", "u7_555", 10);
    const int second = service->downloadSeries("u7", "u7_666", 10);
    ASSERT_GT(second, first);
    service->queueRemove("u7", "u7_555", "1", "1", "1");
    ASSERT_EQ(service->getDownloadList().size(), 1u);
    EXPECT_EQ(service->getDownloadList()[0]->objectName, "u7_666");
    EXPECT_EQ(service->getCommandCounter(), second + 3);
}

}  // namespace

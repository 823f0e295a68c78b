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
        servers = std::make_unique<cloudtest::CloudServers>();
        ASSERT_TRUE(servers->start(R"({"space": {"u7": 1048576}})"));
        stub = servers->stub.get();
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
        ossCloud::setDefaultEnvironment({});
        servers.reset();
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
        // Until the service holds the values (a check of a refusal is worth
        // nothing when the user is still unknown to it).
        int64_t heldSpace = -1, heldFlow = -1;
        for (int i = 0; i < 300 && (heldSpace != space || heldFlow != flow); ++i) {
            testsupport::stepFrames(1);
            service->getCloudInfo("u7", heldSpace, heldFlow);
        }
        EXPECT_EQ(heldSpace, space);
        EXPECT_EQ(heldFlow, flow);
    }

    // The service again, its storage now the fake object store (the sync
    // answer's series are checked there).
    void restartWithStorage()
    {
        ossService::stop();
        ossCloud::setDefaultEnvironment(servers->environment());
        service = ossService::getInstance();
        ASSERT_TRUE(service->init());
    }

    // Series "u7_100" in the database, not yet reported, and its object in
    // the fake store, which the service now uses.
    void oneSeriesToReport()
    {
        ossDB* db = new ossDB();
        int patient = 0;
        const bool added = db->addSeries("u7", record("1.2.3.1", "u7_100", 5000), patient, true, false, 0);
        db->release();
        ASSERT_TRUE(added);
        ASSERT_NO_FATAL_FAILURE(restartWithStorage());
        ASSERT_TRUE(servers->storeObject("u7_100", "u7_100"));
    }

    std::unique_ptr<cloudtest::CloudServers> servers;
    fakes::WebServiceStub* stub = nullptr;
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
        // An answer for another user than the one whose cycle ran.
        {R"({"/cloudlink/update.php": {"kind": "fields", "value": {"userid": "u8", "space": "5"}}})", false},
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
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path() / "cloudDB_u8"));
    }
    stub->knobs(R"({"reset": true})");
    EXPECT_EQ(cycle(), 1);
    EXPECT_EQ(sqlite(file, "select space from cloud_info"), "1048576\n");
}

// Two series (one stored, one removed) and two traffic records not yet
// reported: the body the stub received carries the user id and the six
// fields of the change text, each as the cloud database holds it.
TEST_F(CloudServiceTest, SyncBodyCarriesTheDatabasesChanges)
{
    {
        ossDB* db = new ossDB();
        int patient = 0;
        ASSERT_TRUE(db->addSeries("u7", record("1.2.3.1", "u7_100", 5000), patient, true, false, 0));
        ASSERT_TRUE(db->addSeries("u7", record("1.2.3.2", "u7_200", 300000), patient, true, false, 0));
        db->recordDownloadTraffic("u7", 4096, "DOE^JANE,CT");
        db->recordDownloadTraffic("u7", 10240, "ROE^RICH,MR");
        db->release();
    }
    ASSERT_NO_FATAL_FAILURE(restartWithStorage());
    for (const char* name : {"u7_100", "u7_200"}) ASSERT_TRUE(servers->storeObject(name, name));
    sqlite(file, "update series set valid=0 where url='u7_200'; update cloud_info set sync_time='2024-05-06 07:08:09'");
    // The database's own view, through the sqlite3 shell: cells joined with
    // ",", a NULL cell read as "None".
    auto rows = [this](const std::string& sql) {
        testsupport::ProcessOptions options;
        options.timeoutMs = 30000;
        const auto out =
            testsupport::runProcess({"sqlite3", "-separator", ",", "-nullvalue", "None", file, sql}, options).output;
        return split(out.empty() ? out : out.substr(0, out.size() - 1), '\n');
    };
    const auto seriesRows = rows(
        "select patientIDHospital,name,sex,birthday,patient.updateTime,study.id,study.date,study.time,"
        "studyIDHospital,studyDesc,studyUID,series.id,seriesIDHospital,series.date,series.time,seriesDesc,"
        "imageDesc,protocalDesc,seriesUID,hospital,modality,url,size,series.valid,series.id from patient,study,series "
        "where study.patientID=patient.id and study.id=series.studyID and series.synced=0");
    const auto trafficRows = rows("select type,flow,updateTime,detail,id from cloud_flow where synced=0");
    ASSERT_EQ(seriesRows.size(), 2u);
    ASSERT_EQ(trafficRows.size(), 2u);

    ASSERT_EQ(cycle(), 1);
    const auto sync = posts("/cloudlink/sync.php");
    ASSERT_EQ(sync.size(), 1u);
    const std::string key = "\"decoded\": \"";
    const size_t from = sync[0].find(key);
    ASSERT_NE(from, std::string::npos) << sync[0];
    const std::string body =
        sync[0].substr(from + key.size(), sync[0].find('"', from + key.size()) - from - key.size());
    const auto fields = split(body, ',');
    ASSERT_EQ(fields.size(), 7u) << body;
    EXPECT_EQ(fields[0], "u7");
    EXPECT_EQ(fields[1], "2024-05-06 07:08:09");
    // The stored series adds its KiB, the removed one takes them off.
    EXPECT_EQ(fields[2], std::to_string(5000 / 1024 - 300000 / 1024));
    auto decodedList = [](const std::string& field) {
        std::vector<std::string> out;
        for (const auto& item : split(unb64(field), ',')) out.push_back(unb64(item));
        return out;
    };
    EXPECT_EQ(decodedList(fields[3]), trafficRows);
    EXPECT_EQ(decodedList(fields[4]), seriesRows);
    std::vector<std::string> seriesIds, trafficIds;
    for (const auto& row : seriesRows) seriesIds.push_back(split(row, ',').back());
    for (const auto& row : trafficRows) trafficIds.push_back(split(row, ',').back());
    EXPECT_EQ(split(unb64(fields[5]), ','), seriesIds);
    EXPECT_EQ(split(unb64(fields[6]), ','), trafficIds);
    // The answer named them all: every row is reported once.
    EXPECT_EQ(sqlite(file, "select count(*) from series where synced=0") +
                  sqlite(file, "select count(*) from cloud_flow where synced=0"),
              "0\n0\n");
}

// The service stops while the answer's series are being looked for in the
// object storage, which does not answer: the stop ends that question and
// returns soon, nothing is applied, and nothing uses the storage after it
// went (AddressSanitizer).
TEST_F(CloudServiceTest, StopEndsTheStorageQuestionOfARunningSync)
{
    ASSERT_NO_FATAL_FAILURE(oneSeriesToReport());
    ASSERT_TRUE(servers->fake->knobs(R"({"hold_heads": true})"));
    service->beginSync("u7");
    ASSERT_TRUE(testsupport::stepUntil([&] { return !servers->fake->waitingHeads().empty(); }, 3000));
    const auto start = std::chrono::steady_clock::now();
    ossService::stop();
    service = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(servers->fake->knobs(R"({"hold_heads": false})"));
    EXPECT_EQ(sqlite(file, "select synced from series where url='u7_100'"), "0\n");
}

// A cycle that fails marks nothing; the next 60-second tick runs a new cycle,
// which sends the same series and succeeds.
TEST_F(CloudServiceTest, NextTickAfterAFailedCycleSucceeds)
{
    ASSERT_NO_FATAL_FAILURE(oneSeriesToReport());
    stub->knobs(R"({"faults": {"/cloudlink/sync.php": {"kind": "http_status", "value": 500}}})");
    // Frames of 0.1 s: the ticks come 600 frames apart. The frames at which
    // a cycle began, counted from the service's start.
    int frame = 0;
    bool wasSyncing = false;
    std::vector<int> begun;
    auto step = [&] {
        if (service->isSyncing() && !wasSyncing) begun.push_back(frame);
        wasSyncing = service->isSyncing();
        ++frame;
    };
    ASSERT_TRUE(testsupport::stepUntil([&] { return step(), !results.empty(); }, 3000));
    EXPECT_EQ(results, (std::vector<int>{-1}));
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_NEAR(begun[0], 600, 5);
    EXPECT_EQ(sqlite(file, "select synced from series"), "0\n");
    stub->knobs(R"({"reset": true})");
    ASSERT_TRUE(testsupport::stepUntil([&] { return step(), results.size() > 1; }, 3000));
    EXPECT_EQ(results, (std::vector<int>{-1, 1}));
    ASSERT_EQ(begun.size(), 2u);
    EXPECT_NEAR(begun[1], 1200, 5);
    const auto sync = posts("/cloudlink/sync.php");
    ASSERT_EQ(sync.size(), 2u);
    auto seriesIds = [](const std::string& line) {
        const auto at = line.find("\"decoded\": \"");
        const auto fields = split(line.substr(at, line.find('"', at + 12) - at), ',');
        return fields.size() == 7 ? fields[5] : std::string("(no field)");
    };
    EXPECT_EQ(seriesIds(sync[1]), seriesIds(sync[0]));
    EXPECT_NE(unb64(seriesIds(sync[0])), "");
    EXPECT_EQ(sqlite(file, "select synced from series"), "1\n");
    // The stub took the series' 4 KiB off once: the failed cycle reported
    // nothing.
    EXPECT_EQ(sqlite(file, "select space from cloud_info"), "1048572\n");
}

TEST_F(CloudServiceTest, AllowanceLimits)
{
    // Downloads: refused up to 1024 KiB of flow, without using an index.
    cache(2048, 1024);
    const int counter = service->getCommandCounter();
    EXPECT_EQ(service->downloadSeries("u7", "u7_123", 10), -1);
    EXPECT_EQ(service->getCommandCounter(), counter);
    EXPECT_EQ(messages, (std::vector<std::string>{"The flow of cloud is not enouth|2"}));
    EXPECT_TRUE(service->getDownloadList().empty());
    cache(2048, 1025);
    const int index = service->downloadSeries("u7", "u7_123", 10);
    EXPECT_EQ(index, counter + 1);
    EXPECT_EQ(service->getCommandCounter(), index + 1);
    ASSERT_EQ(service->getDownloadList().size(), 1u);
    EXPECT_EQ(played->size(), 1u);

    // Uploads: refused up to 1024 KiB of space, and without a login.
    messages.clear();
    cache(1024, 2048);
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

// The pages take a series' row off when its removal is asked for; a
// removal the storage refuses leaves the series in the cloud and in the
// cloud database, and the user is told.
TEST_F(CloudServiceTest, ARemoveThatFailsIsToldToTheUser)
{
    ASSERT_NO_FATAL_FAILURE(oneSeriesToReport());
    cache(2048, 2048);
    ASSERT_TRUE(servers->fake->knobs(R"({"status": 503, "status_methods": ["DELETE"]})"));
    messages.clear();
    const size_t failedBefore = log->count(NOTIFY_CLOUD_JOB_FAILED);
    service->queueRemove("u7", "u7_100", "1", "1", "1");
    ASSERT_TRUE(testsupport::stepUntil([&] { return log->count(NOTIFY_CLOUD_JOB_FAILED) > failedBefore; }, 3000));
    testsupport::stepFrames(30);
    EXPECT_TRUE(fs::exists(servers->objectFile("u7_100")));
    EXPECT_EQ(sqlite(file, "select count(*) from series where url='u7_100' and valid=1"), "1\n");
    EXPECT_EQ(messages, (std::vector<std::string>{NSUI::getLanguageText("cloud_remove_fail") + "|2"}));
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

// The cloud transfer worker against the fake object store over https and a
// real study store: uploads checked with openssl, unzip and the sqlite3 shell,
// downloads imported into the store and compared byte for byte, overrides
// that store the new copy before the old one goes, leftovers that are not
// reused, and the faults that must leave both copies as they were.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cloud/ossService.h"
#include "cloud/ossThread.h"
#include "cloud_db_support.h"
#include "medlink/dcmReadTag.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/archive/NSZipProgress.h"
#include "nsui/io/platform/NSNetwork.h"
#include "store/db/dicomDB.h"
#include "store/import/importDcm.h"

namespace fs = std::filesystem;
using namespace clouddb;
using NSUI::UIJson;

namespace {

using cloudtest::kSecret;
using cloudtest::OneAdapter;
const char* const kPhrase = "test.phrase";

class NoAdapter : public OneAdapter {
public:
    std::vector<NSUI::NetworkAdapterAddress> adapters() override { return {}; }
};

std::multiset<std::string> contentsBelow(const std::string& folder, const std::string& skipPrefix = "")
{
    std::multiset<std::string> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const std::string name = it->path().filename().string();
        if (!skipPrefix.empty() && name.compare(0, skipPrefix.size(), skipPrefix) == 0) continue;
        out.insert(readAll(it->path().string()));
    }
    return out;
}

// Holds every zip that reaches its fourth file while closed, for at most
// 10 s; counts the zips held and the most files any zip got past.
struct ZipGate {
    static std::mutex mutex;
    static std::condition_variable changed;
    static bool closed;
    static int held;
    static int most;
    static void hook(int filesDone)
    {
        std::unique_lock<std::mutex> lock(mutex);
        most = std::max(most, filesDone);
        if (filesDone != 3) return;
        if (!closed) return;
        ++held;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [] { return !closed; });
    }
    static void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        held = 0;
        most = 0;
        NSUI::setZipFileHookForTesting(&ZipGate::hook);
    }
    static void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = false;
        changed.notify_all();
    }
    static int heldCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    static int mostFiles()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return most;
    }
};
std::mutex ZipGate::mutex;
std::condition_variable ZipGate::changed;
bool ZipGate::closed = false;
int ZipGate::held = 0;
int ZipGate::most = 0;

class CloudTransferTest : public CloudDbFixture {
protected:
    void SetUp() override
    {
        CloudDbFixture::SetUp();
        servers = std::make_unique<cloudtest::CloudServers>();
        ASSERT_TRUE(servers->start());
        fake = servers->fake.get();
        NSUI::setNetworkInfoSource(std::make_shared<OneAdapter>());
        env = servers->environment(kPhrase);

        store = dicomDB::create();
        store->retain();
        store->start();
        ossService::studyStore = [this] { return store; };

        addressee = new Token();
        worker = new ossThread(env);
        ASSERT_TRUE(worker->isConfigured());
        worker->addressee = addressee;
        log = std::make_unique<PostLog>(
            std::vector<int>{NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, NOTIFY_CLOUD_STEP_ENCODE, NOTIFY_CLOUD_STEP_SEND,
                             NOTIFY_CLOUD_STEP_DOWNLOAD, NOTIFY_CLOUD_STEP_DECODE, NOTIFY_CLOUD_STEP_UNZIP,
                             NOTIFY_CLOUD_STEP_IMPORT, NOTIFY_CLOUD_IMPORT_PROGRESS, NOTIFY_CLOUD_STEP_IMPORT_ITEM,
                             NOTIFY_CLOUD_SERIES_PRESENT, NOTIFY_CLOUD_WORKER_OK, NOTIFY_CLOUD_WORKER_FAILED},
            addressee);
        scratchPath = worker->getScratchFolder();
        series = sandbox->dir.path() + "/local/SER1";
        makeSeries(series, 3);
        db = new ossDB();
    }
    void TearDown() override
    {
        if (fake) fake->knobs("{\"reset\":true}");
        ZipGate::open();
        NSUI::setZipFileHookForTesting(nullptr);
        if (worker) guard.stopThreadAndWait(worker);
        log.reset();
        if (addressee) addressee->release();
        if (db) db->release();
        if (store) store->release();
        ossService::studyStore = nullptr;
        NSUI::setNetworkInfoSource(nullptr);
        servers.reset();
        CloudDbFixture::TearDown();
    }

    // n CT images of one series, made from pydicom's sample with new UIDs.
    void makeSeries(const std::string& folder, int n)
    {
        const auto result =
            cloudtest::makeCtSeries(folder, n, "1.2.826.0.1.3680043.9.7.1", "1.2.826.0.1.3680043.9.7.1.1");
        ASSERT_TRUE(result.ok()) << result.output;
    }
    std::unique_ptr<cloudSeriesRecord> seriesRecord(const std::string& folder)
    {
        auto r = std::make_unique<cloudSeriesRecord>(record("1.2.826.0.1.3680043.9.7.1.1", "", 0));
        r->text[cloudSeriesRecord::kLocalFolder] = folder;
        return r;
    }
    void queue(int type, const std::string& text, std::unique_ptr<cloudSeriesRecord> r = nullptr)
    {
        ossJobRequest* request = ossJobRequest::make(type, text, std::move(r));
        ASSERT_TRUE(worker->postRequest(request));
        request->release();
    }
    static std::string uploadText(const std::string& index, const std::string& name, int clear, int override)
    {
        std::string text = "{}";
        UIJson::setJsonValue(text, "userid", "u7");
        UIJson::setJsonValue(text, "commandIndex", index);
        UIJson::setJsonValue(text, "hashcode", name);
        UIJson::setJsonValue(text, "clear", std::to_string(clear));
        UIJson::setJsonValue(text, "override", std::to_string(override));
        UIJson::setJsonValue(text, "ossCommand", "upload");
        return text;
    }
    static std::string downloadText(const std::string& index, const std::string& name, int64_t size,
                                    const std::string& hashcode = "4242")
    {
        std::string text = "{}";
        UIJson::setJsonValue(text, "object", name);
        UIJson::setJsonValue(text, "hashcode", hashcode);
        UIJson::setJsonValue(text, "commandIndex", index);
        UIJson::setJsonValue(text, "userid", "u7");
        UIJson::setJsonValue(text, "ossCommand", "download");
        UIJson::setJsonValue(text, "urlSize", std::to_string(size));
        return text;
    }
    // Waits for the job's end (11013, 11014 or 11015) and gives its id.
    int finish(const std::string& index)
    {
        int id = 0;
        testsupport::stepUntil(
            [&] {
                for (const auto& d : log->all)
                    if ((d.id == NOTIFY_CLOUD_WORKER_OK || d.id == NOTIFY_CLOUD_WORKER_FAILED ||
                         d.id == NOTIFY_CLOUD_SERIES_PRESENT) &&
                        UIJson::getJsonValue(d.text, "commandIndex") == index)
                        id = d.id;
                return id != 0;
            },
            3000);
        return id;
    }
    std::string lastInfo() const
    {
        const auto failed = log->of(NOTIFY_CLOUD_WORKER_FAILED);
        return failed.empty() ? std::string("(none)") : UIJson::getJsonValue(failed.back().text, "info");
    }
    std::string objectFile(const std::string& name) const { return servers->objectFile(name); }
    size_t requests(const std::string& method, const std::string& name = "") const
    {
        size_t n = 0;
        for (const auto& line : fake->log())
            n += line.find("\"method\": \"" + method + "\"") != std::string::npos &&
                 (name.empty() || line.find(name) != std::string::npos);
        return n;
    }
    // Deciphers the object with openssl and tests the zip with unzip; the
    // zip's path, or "" when either fails.
    std::string checkArchive(const std::string& name)
    {
        const std::string out = sandbox->dir.path() + "/check";
        fs::remove_all(out);
        fs::create_directories(out);
        fakes::writeFile(out + "/pp", kPhrase);
        const auto dec =
            testsupport::runProcess({"openssl", "enc", "-d", "-des3", "-a", "-md", "md5", "-pass",
                                     "file:" + out + "/pp", "-in", objectFile(name), "-out", out + "/s.zip"},
                                    {30000, "", true});
        if (!dec.ok()) return "";
        const auto test = testsupport::runProcess({"unzip", "-t", out + "/s.zip"}, {30000, "", true});
        return test.ok() ? out + "/s.zip" : "";
    }
    std::string scratch() const { return worker->getScratchFolder(); }
    // The sync service with the fake as its storage and the user's allowance
    // cached, as the cloud database reports it; null when it did not start.
    ossService* startService()
    {
        ossCloud::setDefaultEnvironment(env);
        ossService* service = ossService::getInstance();
        if (!service->init()) return nullptr;
        std::string info = "{}";
        UIJson::setJsonValue(info, "space", "1048576");
        UIJson::setJsonValue(info, "flow", "1048576");
        UIJson::setJsonValue(info, "userid", "u7");
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CLOUD_INFO, info, nullptr, true);
        testsupport::stepFrames(3);
        return service;
    }
    // The series in the local store, as an import puts it there; its row id
    // and path in the store's database.
    void importSeries(std::vector<std::string>& cells)
    {
        dcmSDK::dcmReadTag reader;
        for (int i = 1; i <= 3; ++i) {
            std::string result;
            ASSERT_TRUE(importDcm::importFile(series + "/IM" + std::to_string(i), reader, store->getDicomFolder(),
                                              false, result));
        }
        const std::string storeFile = store->getDicomFolder() + "dicomDB";
        std::string row;
        ASSERT_TRUE(testsupport::stepUntil(
            [&] {
                row = sqlite(storeFile, "select id,path from series");
                return !row.empty() && row.find('|') != std::string::npos;
            },
            3000));
        cells = split(row.substr(0, row.size() - 1), '|');
        ASSERT_EQ(cells.size(), 2u);
    }
    // Files a transfer or an archive step leaves behind: anything in the
    // scratch folder, and any temporary or archive file under the writable
    // path.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> out;
        std::error_code error;
        for (fs::recursive_directory_iterator it(writable, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file()) continue;
            const std::string path = it->path().string();
            const std::string extension = it->path().extension().string();
            if (path.compare(0, scratchPath.size(), scratchPath) == 0 ||
                std::set<std::string>{".part", ".tmp", ".coder", ".zip", ".z"}.count(extension))
                out.push_back(path);
        }
        return out;
    }
    std::string upload(const std::string& index, const std::string& name, int clear = 1, int override = 0)
    {
        queue(ossThread::kUpload, uploadText(index, name, clear, override), seriesRecord(series));
        return std::to_string(finish(index));
    }

    std::unique_ptr<cloudtest::CloudServers> servers;
    fakes::FakeObjectStore* fake = nullptr;
    ossCloud::Environment env;
    dicomDB* store = nullptr;
    Token* addressee = nullptr;
    ossThread* worker = nullptr;
    NSUI::NSThreadSafeDestroy guard;
    std::unique_ptr<PostLog> log;
    std::string series;
    std::string scratchPath;
    ossDB* db = nullptr;
};

const std::string kOk = std::to_string(NOTIFY_CLOUD_WORKER_OK);
const std::string kFailed = std::to_string(NOTIFY_CLOUD_WORKER_FAILED);

TEST_F(CloudTransferTest, UploadThenDownloadRoundTrip)
{
    ASSERT_EQ(upload("5", "u7_1234567"), kOk) << lastInfo();
    std::vector<int> ids;
    for (const auto& d : log->all) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<int>{NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, NOTIFY_CLOUD_STEP_ENCODE, NOTIFY_CLOUD_STEP_SEND,
                                     NOTIFY_CLOUD_WORKER_OK}));
    EXPECT_EQ(requests("PUT"), 1u);
    const std::string zip = checkArchive("u7_1234567");
    ASSERT_FALSE(zip.empty());
    const auto listing = testsupport::runProcess({"unzip", "-Z1", zip}, {30000, "", true}).output;
    EXPECT_EQ(listing, "SER1/IM1\nSER1/IM2\nSER1/IM3\n");
    const int64_t length = static_cast<int64_t>(fs::file_size(objectFile("u7_1234567")));
    EXPECT_EQ(sqlite(file, "select url,size,valid,synced from series"),
              "u7_1234567|" + std::to_string(length) + "|1|0\n");
    EXPECT_TRUE(fs::is_empty(scratch()));

    log->all.clear();
    queue(ossThread::kDownload, downloadText("6", "u7_1234567", length));
    ASSERT_EQ(finish("6"), NOTIFY_CLOUD_WORKER_OK) << lastInfo();
    EXPECT_EQ(log->count(NOTIFY_CLOUD_IMPORT_PROGRESS), 3u);
    EXPECT_EQ(log->count(NOTIFY_CLOUD_STEP_IMPORT_ITEM), 1u);
    const auto item = log->of(NOTIFY_CLOUD_STEP_IMPORT_ITEM).at(0).text;
    EXPECT_EQ(UIJson::getJsonValue(item, "ossCommand"), "download");
    const std::string description = unb64(UIJson::getJsonValue(item, "info"));
    EXPECT_NE(description.find(","), std::string::npos) << description;
    // The series folder comes on its own too: the fields after it may hold commas.
    const std::string seriesFolder = UIJson::getJsonValue(item, "folder");
    EXPECT_EQ(description.rfind(seriesFolder + ",", 0), 0u) << seriesFolder;
    EXPECT_TRUE(fs::is_directory(store->getDicomFolder() + seriesFolder)) << seriesFolder;
    // The images are in the store, byte-equal to the originals.
    EXPECT_EQ(contentsBelow(store->getDicomFolder(), "dicomDB"), contentsBelow(series));
    EXPECT_EQ(sqlite(file, "select type,flow,detail from cloud_flow"),
              "2|" + std::to_string(length / 1024) + "|" + UIJson::getJsonValue(item, "info") + "\n");
    EXPECT_TRUE(fs::is_empty(scratch()));
}

// A shared link names another user's series: the downloader gets it into
// their own store.
TEST_F(CloudTransferTest, AnotherUsersSharedSeriesDownloads)
{
    ASSERT_EQ(upload("5", "u7_100"), kOk) << lastInfo();
    const int64_t length = static_cast<int64_t>(fs::file_size(objectFile("u7_100")));
    std::string text = downloadText("6", "u7_100", length);
    UIJson::setJsonValue(text, "userid", "u8");
    queue(ossThread::kDownload, text);
    ASSERT_EQ(finish("6"), NOTIFY_CLOUD_WORKER_OK) << lastInfo();
    EXPECT_EQ(contentsBelow(store->getDicomFolder(), "dicomDB"), contentsBelow(series));
}

TEST_F(CloudTransferTest, ImportProgressCountsEveryFile)
{
    ASSERT_EQ(upload("5", "u7_77"), kOk) << lastInfo();
    std::vector<int> percents;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    Token* target = new Token();
    centre->addObserver(
        target, addressee,
        [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) { percents.push_back(data->intValue); },
        NOTIFY_CLOUD_IMPORT_PROGRESS);
    queue(ossThread::kDownload, downloadText("6", "u7_77", 1));
    EXPECT_EQ(finish("6"), NOTIFY_CLOUD_WORKER_OK) << lastInfo();
    centre->removeObserver(target);
    target->release();
    EXPECT_EQ(percents, (std::vector<int>{33, 66, 100}));
}

TEST_F(CloudTransferTest, PresentSeriesReportsItsSize)
{
    // The size text of a series already in the cloud, at the unit edges.
    const std::pair<int64_t, const char*> cases[] = {
        {1024, " (1024 Byte)"}, {1025, " (1.00 KB)"}, {1048576, " (1024.00 KB)"}, {1048577, " (1.00 MB)"}};
    cloudSeriesRecord r = *seriesRecord(series);
    r.text[cloudSeriesRecord::kObjectName] = "u7_1";
    int patient = 0;
    ASSERT_TRUE(db->addSeries("u7", r, patient, true, false, 0));
    int index = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        sqlite(file, "update series set size=" + std::to_string(c.first));
        const std::string id = std::to_string(++index);
        EXPECT_EQ(upload(id, "u7_99" + id), std::to_string(NOTIFY_CLOUD_SERIES_PRESENT));
        const auto present = log->of(NOTIFY_CLOUD_SERIES_PRESENT);
        ASSERT_FALSE(present.empty());
        EXPECT_EQ(UIJson::getJsonValue(present.back().text, "detail"),
                  std::string("[CT] 120kV 200mA  512 x 512") + c.second);
    }
    EXPECT_EQ(requests("PUT"), 0u);
}

TEST_F(CloudTransferTest, OverrideStoresTheNewCopyBeforeTheOldGoes)
{
    ASSERT_EQ(upload("5", "u7_100"), kOk) << lastInfo();
    ASSERT_EQ(upload("6", "u7_200", 0, 1), kOk) << lastInfo();
    // PUT of the new object before the DELETE of the old.
    std::vector<std::string> order;
    for (const auto& line : fake->log()) {
        if (line.find("\"method\": \"PUT\"") != std::string::npos) order.push_back("PUT");
        if (line.find("\"method\": \"DELETE\"") != std::string::npos) order.push_back("DELETE");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"PUT", "PUT", "DELETE"}));
    EXPECT_FALSE(fs::exists(objectFile("u7_100")));
    EXPECT_FALSE(checkArchive("u7_200").empty());
    EXPECT_EQ(sqlite(file, "select url,valid from series order by id"), "u7_100|0\nu7_200|1\n");
}

TEST_F(CloudTransferTest, LocalSeriesGoneBeforeTheZipLeavesNothing)
{
    ASSERT_EQ(upload("5", "u7_100"), kOk) << lastInfo();
    fs::remove_all(series);
    // Both a fresh upload and an override of the uploaded one fail at the zip.
    EXPECT_EQ(upload("6", "u7_300", 1, 1), kFailed);
    EXPECT_EQ(lastInfo(), "Failed to zip the data");
    EXPECT_EQ(requests("PUT"), 1u);
    EXPECT_EQ(requests("DELETE"), 0u);
    EXPECT_TRUE(fs::exists(objectFile("u7_100")));
    EXPECT_EQ(sqlite(file, "select url,valid from series"), "u7_100|1\n");
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(CloudTransferTest, TruncatedLeftoversAreMadeAgain)
{
    // Leftovers of an earlier attempt, cut short.
    ASSERT_TRUE(fakes::writeFile(scratch() + "u7_500.zip", "PK\x03\x04 truncated"));
    ASSERT_TRUE(fakes::writeFile(scratch() + "u7_500.coder", "U2FsdGVkX1"));
    ASSERT_EQ(upload("5", "u7_500", 0, 0), kOk) << lastInfo();
    EXPECT_FALSE(checkArchive("u7_500").empty());
}

TEST_F(CloudTransferTest, DownloadFaultsWriteNothing)
{
    ASSERT_EQ(upload("5", "u7_100"), kOk) << lastInfo();
    const std::string stored = readAll(objectFile("u7_100"));
    const auto before = contentsBelow(store->getDicomFolder(), "dicomDB");
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string object;
        const char* info;
        bool storageAsked;
    };
    const Case cases[] = {
        {"no adapter", [] { NSUI::setNetworkInfoSource(std::make_shared<NoAdapter>()); }, "u7_100",
         "Can not access the network", false},
        {"absent", [] {}, "u7_404", "This url is not valid now", true},
        {"not an object name", [] {}, "u7_10a", "Failed to download from the cloud", false},
        {"a path for a name", [] {}, "../u7_100", "Failed to download from the cloud", false},
        {"HEAD 500", [this] { fake->knobs("{\"status\":500,\"status_methods\":[\"HEAD\"]}"); }, "u7_100",
         "Failed to download from the cloud", true},
        {"flipped byte",
         [this, stored] {
             std::string bad = stored;
             bad[bad.size() / 2] = bad[bad.size() / 2] == 'A' ? 'B' : 'A';
             fakes::writeFile(objectFile("u7_100"), bad);
         },
         "u7_100", "", true},
    };
    int index = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const size_t asked = fake->log().size();
        const std::string id = std::to_string(++index);
        queue(ossThread::kDownload, downloadText(id, c.object, 1));
        EXPECT_EQ(finish(id), NOTIFY_CLOUD_WORKER_FAILED);
        if (*c.info)
            EXPECT_EQ(lastInfo(), c.info);
        else
            EXPECT_TRUE(lastInfo() == "Failed to decode the data" || lastInfo() == "Failed to unzip the data")
                << lastInfo();
        EXPECT_EQ(fake->log().size() > asked, c.storageAsked);
        EXPECT_EQ(contentsBelow(store->getDicomFolder(), "dicomDB"), before);
        EXPECT_EQ(sqlite(file, "select count(*) from cloud_flow"), "0\n");
        NSUI::setNetworkInfoSource(std::make_shared<OneAdapter>());
        fake->knobs("{\"reset\":true}");
    }
}

TEST_F(CloudTransferTest, RemoveDeletesOnlyTheUsersObjects)
{
    ASSERT_EQ(upload("5", "u7_100"), kOk) << lastInfo();
    const std::string ids = sqlite(file,
                                   "select patient.id||','||study.id||','||series.id from series,study,patient "
                                   "where series.studyID=study.id and study.patientID=patient.id");
    const auto cells = split(ids.substr(0, ids.size() - 1), ',');
    ASSERT_EQ(cells.size(), 3u);
    auto removeText = [&](const std::string& index, const std::string& object) {
        std::string text = "{}";
        UIJson::setJsonValue(text, "userid", "u7");
        UIJson::setJsonValue(text, "object", object);
        UIJson::setJsonValue(text, "patientID", cells[0]);
        UIJson::setJsonValue(text, "studyID", cells[1]);
        UIJson::setJsonValue(text, "seriesID", cells[2]);
        UIJson::setJsonValue(text, "commandIndex", index);
        UIJson::setJsonValue(text, "ossCommand", "remove");
        return text;
    };
    for (const char* bad : {"u8_100", "u7_10a", "u7_", "../u7_100"}) {
        SCOPED_TRACE(bad);
        queue(ossThread::kRemove, removeText(bad, bad));
        EXPECT_EQ(finish(bad), NOTIFY_CLOUD_WORKER_FAILED);
    }
    EXPECT_EQ(requests("DELETE"), 0u);
    EXPECT_EQ(sqlite(file, "select valid from series"), "1\n");
    queue(ossThread::kRemove, removeText("9", "u7_100"));
    EXPECT_EQ(finish("9"), NOTIFY_CLOUD_WORKER_OK);
    EXPECT_FALSE(fs::exists(objectFile("u7_100")));
    EXPECT_EQ(sqlite(file, "select valid,synced from series"), "0|1\n");
}

TEST_F(CloudTransferTest, ServiceUploadsAStoredSeries)
{
    std::vector<std::string> cells;
    ASSERT_NO_FATAL_FAILURE(importSeries(cells));

    NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
    NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
    ossService* service = startService();
    ASSERT_NE(service, nullptr);
    std::vector<std::pair<int, int>> relayed;
    Token* target = new Token();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    for (int id = NOTIFY_CLOUD_JOB_DONE; id <= NOTIFY_CLOUD_SERIES_PRESENT; ++id)
        centre->addObserver(
            target, nullptr,
            [&](cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data) {
                relayed.emplace_back(int(id), data ? data->intValue : -1);
            },
            id);

    service->uploadSeries("u7", std::atoll(cells[0].c_str()));
    const bool done = testsupport::stepUntil(
        [&] {
            return std::any_of(relayed.begin(), relayed.end(), [](const std::pair<int, int>& r) {
                return r.first == NOTIFY_CLOUD_JOB_DONE || r.first == NOTIFY_CLOUD_JOB_FAILED;
            });
        },
        3000);
    centre->removeObserver(target);
    target->release();
    const auto objects = fake->log();
    ossService::stop();
    ossCloud::setDefaultEnvironment({});
    ASSERT_TRUE(done);

    // Steps in order, each progress value once in a row.
    std::vector<int> ids;
    for (size_t i = 0; i < relayed.size(); ++i) {
        if (i > 0 && relayed[i].first == relayed[i - 1].first &&
            (relayed[i].first == NOTIFY_CLOUD_ZIP_PROGRESS || relayed[i].first == NOTIFY_CLOUD_TRANSFER_PROGRESS)) {
            EXPECT_NE(relayed[i].second, relayed[i - 1].second) << i;
            continue;
        }
        ids.push_back(relayed[i].first);
    }
    EXPECT_EQ(ids,
              (std::vector<int>{NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, NOTIFY_CLOUD_ZIP_PROGRESS, NOTIFY_CLOUD_STEP_ENCODE,
                                NOTIFY_CLOUD_STEP_SEND, NOTIFY_CLOUD_TRANSFER_PROGRESS, NOTIFY_CLOUD_JOB_DONE}));
    ASSERT_EQ(played->size(), 2u);
    EXPECT_NE(played->at(0).find("res/dingdong.wav"), std::string::npos);
    EXPECT_NE(played->at(1).find("res/waterfall.wav"), std::string::npos);

    // One object: "u7_", the hash of the series folder, then more digits.
    const std::string folder = store->getDicomFolder() + cells[1];
    const std::string url = sqlite(file, "select url from series");
    const std::string prefix = "u7_" + NSUI::hashString(folder);
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url << " " << prefix;
    const std::string name = url.substr(0, url.size() - 1);
    EXPECT_LE(name.size(), prefix.size() + 10);
    EXPECT_EQ(requests("PUT"), 1u);
    const std::string zip = checkArchive(name);
    ASSERT_FALSE(zip.empty());
    // The entries are the store's files under the series folder's name.
    const std::string out = sandbox->dir.path() + "/out";
    ASSERT_TRUE(testsupport::runProcess({"unzip", "-q", zip, "-d", out}).ok());
    std::string bare = folder;
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    const std::string folderName = fs::path(bare).filename().string();
    EXPECT_EQ(contentsBelow(out + "/" + folderName), contentsBelow(folder));
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(CloudTransferTest, DroppedPutKeepsTheArchiveForTheRetry)
{
    fake->knobs(R"({"drop_after": 1000})");
    EXPECT_EQ(upload("5", "u7_800"), kFailed);
    EXPECT_EQ(lastInfo(), "Failed to upload the data");
    EXPECT_FALSE(fs::exists(objectFile("u7_800")));
    EXPECT_TRUE(fs::exists(scratch() + "u7_800.zip"));
    EXPECT_TRUE(fs::exists(scratch() + "u7_800.coder"));
    fake->knobs(R"({"reset": true})");
    // The retry sends the kept archive without zipping again.
    PostLog zipping({NSUI::kZipProgressNotification}, addressee);
    EXPECT_EQ(upload("6", "u7_800", 0, 0), kOk) << lastInfo();
    EXPECT_EQ(zipping.count(NSUI::kZipProgressNotification), 0u);
    EXPECT_FALSE(checkArchive("u7_800").empty());
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(CloudTransferTest, StopEndsARunningTransfer)
{
    ASSERT_EQ(upload("5", "u7_900"), kOk) << lastInfo();
    const int64_t length = static_cast<int64_t>(fs::file_size(objectFile("u7_900")));
    ossService* service = startService();
    ASSERT_NE(service, nullptr);
    fake->knobs(R"({"trickle_seconds": 60})");
    ASSERT_GT(service->downloadSeries("u7", "u7_900", length), 0);
    ASSERT_TRUE(testsupport::stepUntil([&] { return requests("GET", "u7_900") > 0; }, 3000));
    testsupport::stepFrames(5);
    const auto begun = std::chrono::steady_clock::now();
    ossService::stop();
    const auto took = std::chrono::steady_clock::now() - begun;
    ossCloud::setDefaultEnvironment({});
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(ossService::peekInstance(), nullptr);
}

// The program ends (the service's stop) while a download's body trickles in
// and while an upload waits for the storage's answer: the stop returns at
// once, and neither leaves an object, a record, a stored file or a scratch
// file.
TEST_F(CloudTransferTest, StopMidTransferLeavesNothing)
{
    ASSERT_EQ(upload("5", "u7_900"), kOk) << lastInfo();
    const int64_t length = static_cast<int64_t>(fs::file_size(objectFile("u7_900")));
    const std::string rowsBefore = sqlite(file, "select url,valid from series");
    std::vector<std::string> cells;
    ASSERT_NO_FATAL_FAILURE(importSeries(cells));
    // The store's files (its database file aside, which the store may still
    // be writing).
    const auto storeBefore = contentsBelow(store->getDicomFolder(), "dicomDB");
    guard.stopThreadAndWait(worker);
    worker = nullptr;
    NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
    NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");

    struct Case {
        const char* name;
        const char* knobs;
        std::function<void(ossService*)> start;
        const char* method;
    };
    const Case cases[] = {
        {"download", R"({"trickle_seconds": 60})",
         [&](ossService* service) { EXPECT_GT(service->downloadSeries("u7", "u7_900", length), 0); }, "GET"},
        {"upload", R"({"put_delay": 60})",
         [&](ossService* service) { service->uploadSeries("u7", std::atoll(cells[0].c_str())); }, "PUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ossService* service = startService();
        ASSERT_NE(service, nullptr);
        fake->knobs(c.knobs);
        const size_t asked = requests(c.method);
        c.start(service);
        EXPECT_TRUE(testsupport::stepUntil([&] { return requests(c.method) > asked; }, 3000));
        testsupport::stepFrames(5);
        const auto begun = std::chrono::steady_clock::now();
        ossService::stop();
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_EQ(ossService::peekInstance(), nullptr);
        fake->knobs(R"({"reset": true})");

        std::vector<std::string> objects;
        for (const auto& entry : fs::directory_iterator(fs::path(objectFile("u7_900")).parent_path()))
            objects.push_back(entry.path().filename().string());
        EXPECT_EQ(objects, (std::vector<std::string>{"u7_900"}));
        EXPECT_EQ(sqlite(file, "select url,valid from series"), rowsBefore);
        EXPECT_EQ(sqlite(file, "select count(*) from cloud_flow"), "0\n");
        EXPECT_TRUE(contentsBelow(store->getDicomFolder(), "dicomDB") == storeBefore) << "the store changed";
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    ossCloud::setDefaultEnvironment({});
}

// A series deleted locally while its upload waits behind a larger one: the
// larger one completes, the deleted one fails at its zip and leaves no
// object, no record and no scratch file.
TEST_F(CloudTransferTest, LocalSeriesDeletedWhileQueuedLeavesNothing)
{
    makeSeries(series, 8);
    const std::string second = sandbox->dir.path() + "/local/SER2";
    makeSeries(second, 3);
    ASSERT_TRUE(db->open("u7"));
    ZipGate::close();
    queue(ossThread::kUpload, uploadText("5", "u7_100", 1, 0), seriesRecord(series));
    auto secondRecord = seriesRecord(second);
    secondRecord->text[cloudSeriesRecord::kSeriesUid] = "1.2.826.0.1.3680043.9.7.1.2";
    queue(ossThread::kUpload, uploadText("6", "u7_200", 1, 0), std::move(secondRecord));
    ASSERT_TRUE(testsupport::stepUntil([] { return ZipGate::heldCount() == 1; }, 3000));
    fs::remove_all(second);
    ZipGate::open();
    EXPECT_EQ(std::to_string(finish("5")), kOk) << lastInfo();
    EXPECT_EQ(std::to_string(finish("6")), kFailed);
    EXPECT_EQ(lastInfo(), "Failed to zip the data");
    EXPECT_EQ(requests("PUT", "u7_200"), 0u);
    EXPECT_FALSE(fs::exists(objectFile("u7_200")));
    EXPECT_FALSE(checkArchive("u7_100").empty());
    EXPECT_EQ(sqlite(file, "select url,valid from series"), "u7_100|1\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A series deleted locally once its archive is made: the upload completes
// from the complete archive, whether the folder goes between a dropped put
// and its retry or as the put begins.
TEST_F(CloudTransferTest, LocalSeriesDeletedAfterTheZipStillUploads)
{
    const auto originals = contentsBelow(series);
    const std::string kept = sandbox->dir.path() + "/kept";
    fs::copy(series, kept);
    auto checkUploaded = [&](const std::string& name) {
        const std::string zip = checkArchive(name);
        ASSERT_FALSE(zip.empty());
        const std::string out = sandbox->dir.path() + "/out";
        fs::remove_all(out);
        ASSERT_TRUE(testsupport::runProcess({"unzip", "-q", zip, "-d", out}).ok());
        EXPECT_TRUE(contentsBelow(out + "/SER1") == originals);
        EXPECT_EQ(sqlite(file, "select count(*) from series where url='" + name + "' and valid=1"), "1\n");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    };

    fake->knobs(R"({"drop_after": 1000})");
    ASSERT_EQ(upload("5", "u7_100"), kFailed);
    ASSERT_TRUE(fs::exists(scratch() + "u7_100.zip"));
    fs::remove_all(series);
    ASSERT_EQ(upload("6", "u7_100", 0, 0), kOk) << lastInfo();
    checkUploaded("u7_100");

    fs::rename(kept, series);
    std::atomic<int64_t> doneAtDelete{-1};
    worker->progressCallback = [&](int64_t done, int64_t) {
        int64_t unset = -1;
        if (doneAtDelete.compare_exchange_strong(unset, done)) fs::remove_all(series);
    };
    ASSERT_EQ(upload("7", "u7_200", 1, 1), kOk) << lastInfo();
    EXPECT_EQ(doneAtDelete.load(), 0);
    EXPECT_FALSE(fs::exists(series));
    checkUploaded("u7_200");
}

// The series is not in the cloud database when the upload begins; while its
// object is being stored, the sync adds the same series from another
// computer's object. The upload's object is recorded as a row of its own
// (series UID changed, as the sync records a second copy), the sync's row
// stays as it was written, and the space falls once for each object.
TEST_F(CloudTransferTest, AnUploadWhoseSeriesTheSyncAddsMeanwhileIsRecorded)
{
    const std::string uid = "1.2.826.0.1.3680043.9.7.1.1";
    ASSERT_TRUE(db->open("u7"));
    sqlite(file, "update cloud_info set space=100000");
    ASSERT_TRUE(servers->storeObject("u7_999", "archive u7_999"));
    std::atomic<int> added{0};  // 1: added, -1: the add failed
    worker->progressCallback = [&](int64_t, int64_t) {
        if (added.load() != 0) return;
        // What the sync's answer does for a server series not in the database.
        ossDB* sync = new ossDB();
        int patient = 0;
        added = sync->addSeries("u7", record(uid, "u7_999", 4096), patient, true, true, 1) ? 1 : -1;
        sync->release();
    };
    ASSERT_EQ(upload("5", "u7_100"), kOk) << lastInfo();
    EXPECT_EQ(added.load(), 1);
    ASSERT_TRUE(fs::exists(objectFile("u7_100")));
    EXPECT_FALSE(checkArchive("u7_100").empty());
    EXPECT_EQ(sqlite(file, "select url,valid,synced,seriesUID='" + uid + "',seriesUID like '" + uid +
                               ".ac.%' from series order by id"),
              "u7_999|1|1|1|0\nu7_100|1|0|0|1\n");
    const int64_t size = static_cast<int64_t>(fs::file_size(objectFile("u7_100")));
    EXPECT_EQ(sqlite(file, "select size from series where url='u7_100'"), std::to_string(size) + "\n");
    EXPECT_EQ(sqlite(file, "select space from cloud_info"), std::to_string(100000 - 4 - size / 1024) + "\n");
}

TEST_F(CloudTransferTest, CancellingTheRunningZipStopsThatJobOnly)
{
    makeSeries(series, 6);
    const std::string second = sandbox->dir.path() + "/local/SER2";
    const std::string shared = sandbox->dir.path() + "/local/SHARE";
    makeSeries(second, 5);
    makeSeries(shared, 6);
    ASSERT_TRUE(db->open("u7"));
    ZipGate::close();
    queue(ossThread::kUpload, uploadText("5", "u7_100", 1, 0), seriesRecord(series));
    queue(ossThread::kUpload, uploadText("6", "u7_200", 1, 0), seriesRecord(second));
    // A share zip of another folder runs at the same time, with no token.
    const std::string shareZip = sandbox->dir.path() + "/share.zip";
    bool shareZipped = false;
    std::thread share([&] { shareZipped = NSUI::zipFiles(shareZip, shared, "", nullptr); });
    ASSERT_TRUE(testsupport::stepUntil([] { return ZipGate::heldCount() == 2; }, 3000));
    // Job 6 is queued, not running: nothing to stop. Job 5 is.
    EXPECT_FALSE(worker->stopRunningArchive("6"));
    EXPECT_TRUE(worker->stopRunningArchive("5"));
    ZipGate::open();
    share.join();
    EXPECT_EQ(std::to_string(finish("5")), kFailed);
    EXPECT_EQ(lastInfo(), "Failed to zip the data");
    EXPECT_EQ(std::to_string(finish("6")), kOk) << lastInfo();
    EXPECT_TRUE(shareZipped);
    EXPECT_TRUE(testsupport::runProcess({"unzip", "-t", shareZip}, {30000, "", true}).ok());
    EXPECT_EQ(requests("PUT", "u7_100"), 0u);
    EXPECT_FALSE(checkArchive("u7_200").empty());
    EXPECT_EQ(sqlite(file, "select url from series"), "u7_200\n");
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(CloudTransferTest, LocalSeriesDeletedDuringTheZipLeavesNothing)
{
    makeSeries(series, 6);
    ASSERT_TRUE(db->open("u7"));
    ZipGate::close();
    queue(ossThread::kUpload, uploadText("5", "u7_100", 1, 0), seriesRecord(series));
    ASSERT_TRUE(testsupport::stepUntil([] { return ZipGate::heldCount() == 1; }, 3000));
    fs::remove_all(series);
    ZipGate::open();
    EXPECT_EQ(std::to_string(finish("5")), kFailed);
    EXPECT_EQ(lastInfo(), "Failed to zip the data");
    EXPECT_EQ(requests("PUT"), 0u);
    EXPECT_EQ(sqlite(file, "select count(*) from series"), "0\n");
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(CloudTransferTest, StopDuringAZipEndsTheJobAndTheWorker)
{
    makeSeries(series, 6);
    ASSERT_TRUE(db->open("u7"));
    ZipGate::close();
    queue(ossThread::kUpload, uploadText("5", "u7_100", 1, 0), seriesRecord(series));
    queue(ossThread::kUpload, uploadText("6", "u7_200", 1, 0), seriesRecord(series));
    const std::string folder = scratch();
    ASSERT_TRUE(testsupport::stepUntil([] { return ZipGate::heldCount() == 1; }, 3000));
    // The worker's own stop tokens end the zip (the service's stop also
    // raises the process-wide zip flag).
    worker->stopEverything();
    worker->cancelAllRequests();
    ZipGate::open();
    const auto begun = std::chrono::steady_clock::now();
    guard.stopThreadAndWait(worker);
    worker = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    // The zip stopped before its fourth file.
    EXPECT_EQ(ZipGate::mostFiles(), 3);
    testsupport::stepFrames(5);
    EXPECT_EQ(log->count(NOTIFY_CLOUD_WORKER_OK), 0u);
    EXPECT_EQ(requests("PUT"), 0u);
    EXPECT_EQ(sqlite(file, "select count(*) from series"), "0\n");
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
}

TEST_F(CloudTransferTest, OverrideThatCannotBeRecordedKeepsTheOldCopy)
{
    ASSERT_EQ(upload("5", "u7_100"), kOk) << lastInfo();
    // The database refuses the new row: the old object and its row stay, and
    // the new object, which nothing would record, is taken out again.
    sqlite(file, "create trigger t before insert on series begin select raise(abort,'t'); end;");
    EXPECT_EQ(upload("6", "u7_200", 0, 1), kFailed);
    EXPECT_EQ(lastInfo(), "Failed to update the local DB");
    EXPECT_EQ(requests("PUT", "u7_200"), 1u);
    EXPECT_FALSE(fs::exists(objectFile("u7_200")));
    EXPECT_FALSE(checkArchive("u7_100").empty());
    EXPECT_EQ(sqlite(file, "select url,valid from series"), "u7_100|1\n");
}

TEST_F(CloudTransferTest, TheLogHoldsNeitherThePassPhraseNorTheSecret)
{
    // Everything the process writes to stdout and stderr during an upload and
    // a download goes to a file, which grep then reads.
    const std::string logFile = sandbox->dir.path() + "/run.log";
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ASSERT_TRUE(savedOut >= 0 && savedErr >= 0);
    FILE* sink = std::fopen(logFile.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    ::dup2(::fileno(sink), 1);
    ::dup2(::fileno(sink), 2);
    std::printf("run log begins\n");
    const std::string uploaded = upload("5", "u7_1234567");
    int downloaded = 0;
    if (uploaded == kOk) {
        queue(ossThread::kDownload,
              downloadText("6", "u7_1234567", static_cast<int64_t>(fs::file_size(objectFile("u7_1234567")))));
        downloaded = finish("6");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    std::fclose(sink);
    ASSERT_EQ(uploaded, kOk) << lastInfo();
    ASSERT_EQ(downloaded, NOTIFY_CLOUD_WORKER_OK) << lastInfo();
    EXPECT_EQ(testsupport::runProcess({"grep", "-c", "run log begins", logFile}, {30000, "", true}).output, "1\n");
    for (const char* secret : {kPhrase, kSecret})
        EXPECT_EQ(testsupport::runProcess({"grep", "-c", "-F", secret, logFile}, {30000, "", true}).output, "0\n")
            << secret;
}

}  // namespace

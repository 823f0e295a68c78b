// The transfer worker's downloads and uploads when the way to the storage or
// the archive goes wrong, against the fake object store over https and a real
// study store, in a private network and mount namespace (the test runs as
// root, so a read-only bind mount is what stops the store's writes): a
// refused connection, a request date the storage refuses, a body dropped or
// stalled halfway, an archive entry that would leave the scratch folder,
// thumbnails inside an archive, an untrusted certificate and a store that
// refuses writes. Nothing may be imported, recorded or left half written.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "cloud/ossService.h"
#include "cloud/ossThread.h"
#include "cloud_db_support.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/platform/NSNetwork.h"
#include "objstore/objstore.h"
#include "store/db/dicomDB.h"
#include "child_process.h"

namespace fs = std::filesystem;
using namespace clouddb;
using NSUI::UIJson;

namespace {

using cloudtest::kBucket;
using cloudtest::kEndpoint;
using cloudtest::OneAdapter;
const char* const kFaultsPhrase = "faults.phrase";

// Every regular file below a folder with its bytes, by relative path.
std::map<std::string, std::string> tree(const std::string& folder)
{
    std::map<std::string, std::string> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = readAll(it->path().string());
    return out;
}

std::string run(const std::vector<std::string>& argv, bool* ok = nullptr)
{
    testsupport::ProcessOptions options;
    options.timeoutMs = 30000;
    options.mergeStderr = true;
    const auto result = testsupport::runProcess(argv, options);
    if (ok) *ok = result.ok();
    return result.output;
}

class CloudDownloadFaultsTest : public CloudDbFixture {
protected:
    void SetUp() override
    {
        CloudDbFixture::SetUp();
        servers = std::make_unique<cloudtest::CloudServers>();
        ASSERT_TRUE(servers->start());
        fake = servers->fake.get();
        NSUI::setNetworkInfoSource(std::make_shared<OneAdapter>());
        env = servers->environment(kFaultsPhrase);
        store = dicomDB::create();
        store->retain();
        store->start();
        ossService::studyStore = [this] { return store; };
        addressee = new Token();
        worker = new ossThread(env);
        ASSERT_TRUE(worker->isConfigured());
        worker->addressee = addressee;
        log = std::make_unique<PostLog>(std::vector<int>{NOTIFY_CLOUD_IMPORT_PROGRESS, NOTIFY_CLOUD_STEP_IMPORT_ITEM,
                                                         NOTIFY_CLOUD_WORKER_OK, NOTIFY_CLOUD_WORKER_FAILED},
                                        addressee);
        source = sandbox->dir.path() + "/local/SER1";
        makeFiles(source, 3);
        fs::create_directories(sandbox->dir.path() + "/pp");
        phraseFile = sandbox->dir.path() + "/pp/phrase";
        fakes::writeFile(phraseFile, kFaultsPhrase);
    }
    void TearDown() override
    {
        if (fake) fake->knobs("{\"reset\":true}");
        if (worker) guard.stopThreadAndWait(worker);
        log.reset();
        if (addressee) addressee->release();
        if (store) store->release();
        ossService::studyStore = nullptr;
        NSUI::setNetworkInfoSource(nullptr);
        objstore::testing::setInactivitySeconds(0);
        servers.reset();
        CloudDbFixture::TearDown();
    }

    // n CT images of one series (pydicom's sample with new UIDs).
    void makeFiles(const std::string& folder, int n)
    {
        const auto result =
            cloudtest::makeCtSeries(folder, n, "1.2.826.0.1.3680043.9.8.1", "1.2.826.0.1.3680043.9.8.1.1");
        ASSERT_TRUE(result.ok()) << result.output;
    }
    // Stores an object made as an upload makes it: the zip of the given
    // entries (archive name -> file), enciphered by openssl.
    void putArchive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        const std::string work = sandbox->dir.path() + "/make";
        fs::remove_all(work);
        fs::create_directories(work);
        std::string script =
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for i in range(2, len(sys.argv), 2):\n"
            "        z.write(sys.argv[i + 1], sys.argv[i])\n";
        std::vector<std::string> argv = {testsupport::dataPython(), "-c", script, work + "/s.zip"};
        for (const auto& entry : entries) {
            argv.push_back(entry.first);
            argv.push_back(entry.second);
        }
        bool ok = false;
        const std::string said = run(argv, &ok);
        ASSERT_TRUE(ok) << said;
        const std::string object = fake->objectPath(kBucket, name);
        fs::create_directories(fs::path(object).parent_path());
        run({"openssl", "enc", "-des3", "-a", "-salt", "-md", "md5", "-pass", "file:" + phraseFile, "-in",
             work + "/s.zip", "-out", object},
            &ok);
        ASSERT_TRUE(ok);
    }
    void putSeries(const std::string& name)
    {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 1; i <= 3; ++i)
            entries.emplace_back("SER1/IM" + std::to_string(i), source + "/IM" + std::to_string(i));
        putArchive(name, entries);
    }
    static std::string downloadText(const std::string& index, const std::string& name)
    {
        std::string text = "{}";
        UIJson::setJsonValue(text, "object", name);
        UIJson::setJsonValue(text, "hashcode", "4242");
        UIJson::setJsonValue(text, "commandIndex", index);
        UIJson::setJsonValue(text, "userid", "u7");
        UIJson::setJsonValue(text, "ossCommand", "download");
        UIJson::setJsonValue(text, "urlSize", "4096");
        return text;
    }
    // Runs one job to its end; the id that ended it (0 when none came).
    int runJob(int type, const std::string& text, std::unique_ptr<cloudSeriesRecord> r = nullptr)
    {
        const std::string index = UIJson::getJsonValue(text, "commandIndex");
        ossJobRequest* request = ossJobRequest::make(type, text, std::move(r));
        EXPECT_TRUE(worker->postRequest(request));
        request->release();
        int id = 0;
        testsupport::stepUntil(
            [&] {
                for (const auto& d : log->all)
                    if ((d.id == NOTIFY_CLOUD_WORKER_OK || d.id == NOTIFY_CLOUD_WORKER_FAILED) &&
                        UIJson::getJsonValue(d.text, "commandIndex") == index)
                        id = d.id;
                return id != 0;
            },
            6000);
        return id;
    }
    std::string lastInfo() const
    {
        const auto failed = log->of(NOTIFY_CLOUD_WORKER_FAILED);
        return failed.empty() ? std::string("(none)") : UIJson::getJsonValue(failed.back().text, "info");
    }
    std::string scratch() const { return worker->getScratchFolder(); }
    // The store's files (its database left out).
    std::map<std::string, std::string> storeFiles() const
    {
        auto files = tree(store->getDicomFolder());
        for (auto it = files.begin(); it != files.end();)
            it = it->first.compare(0, 7, "dicomDB") == 0 ? files.erase(it) : std::next(it);
        return files;
    }
    size_t requests(const std::string& method) const
    {
        size_t n = 0;
        for (const auto& line : fake->log()) n += line.find("\"method\": \"" + method + "\"") != std::string::npos;
        return n;
    }
    // Opens the user's cloud database so that the traffic table exists.
    void openCloudDb()
    {
        auto* db = new ossDB();
        ASSERT_TRUE(db->open("u7"));
        db->release();
    }

    std::unique_ptr<cloudtest::CloudServers> servers;
    fakes::FakeObjectStore* fake = nullptr;
    ossCloud::Environment env;
    dicomDB* store = nullptr;
    Token* addressee = nullptr;
    ossThread* worker = nullptr;
    NSUI::NSThreadSafeDestroy guard;
    std::unique_ptr<PostLog> log;
    std::string source;
    std::string phraseFile;
};

// An RFC 1123 date this many seconds from now.
std::string dateIn(int seconds)
{
    const std::time_t when = std::time(nullptr) + seconds;
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

TEST_F(CloudDownloadFaultsTest, TransferFaultsLeaveNothingAndTheRetrySucceeds)
{
    putSeries("u7_100");
    openCloudDb();
    const auto before = storeFiles();
    struct Case {
        const char* name;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"connection refused",
         [this] {
             // The storage's name resolved to a loopback address nothing
             // listens on.
             objstore::testing::setResolveOverride(
                 {std::string(kBucket) + "." + kEndpoint + ":" + std::to_string(fake->port) + ":127.0.0.2"});
         }},
        {"request date 20 minutes behind the storage's clock",
         [this] { ASSERT_TRUE(fake->knobs("{\"clock\":\"" + dateIn(20 * 60) + "\"}")); }},
        {"connection dropped halfway through the body",
         [this] { ASSERT_TRUE(fake->knobs(R"({"drop_after": 4096})")); }},
        {"body stalls beyond the inactivity limit",
         [this] {
             objstore::testing::setInactivitySeconds(2);
             ASSERT_TRUE(fake->knobs(R"({"stall_seconds": 8})"));
         }},
    };
    int index = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        const std::string id = std::to_string(++index);
        EXPECT_EQ(runJob(ossThread::kDownload, downloadText(id, "u7_100")), NOTIFY_CLOUD_WORKER_FAILED);
        EXPECT_EQ(lastInfo(), "Failed to download from the cloud");
        // Nothing half written, nothing imported, no traffic.
        EXPECT_TRUE(!fs::exists(scratch()) || fs::is_empty(scratch())) << tree(scratch()).size();
        EXPECT_EQ(storeFiles(), before);
        EXPECT_EQ(sqlite(file, "select count(*) from cloud_flow"), "0\n");
        objstore::testing::setResolveOverride({fake->resolveEntry(kBucket, kEndpoint)});
        objstore::testing::setInactivitySeconds(0);
        fake->knobs("{\"reset\":true}");
    }
    // The same job again, on a sound connection.
    EXPECT_EQ(runJob(ossThread::kDownload, downloadText("30", "u7_100")), NOTIFY_CLOUD_WORKER_OK) << lastInfo();
    EXPECT_EQ(storeFiles().size(), 3u);
    EXPECT_EQ(sqlite(file, "select count(*) from cloud_flow"), "1\n");
}

TEST_F(CloudDownloadFaultsTest, AnEntryLeavingTheScratchFolderIsRefusedBeforeAnythingIsWritten)
{
    putArchive("u7_200", {{"SER1/IM1", source + "/IM1"}, {"../../x", source + "/IM2"}});
    openCloudDb();
    EXPECT_EQ(runJob(ossThread::kDownload, downloadText("5", "u7_200")), NOTIFY_CLOUD_WORKER_FAILED);
    EXPECT_EQ(lastInfo(), "Failed to unzip the data");
    // Neither entry was written, inside the scratch folder or outside it.
    const std::string unzipped = scratch() + "4242/";
    EXPECT_FALSE(fs::exists(unzipped + "SER1/IM1"));
    for (const std::string& outside : {scratch() + "x", scratch() + "../x", scratch() + "../../x"})
        EXPECT_FALSE(fs::exists(outside)) << outside;
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(log->count(NOTIFY_CLOUD_IMPORT_PROGRESS), 0u);
    EXPECT_EQ(sqlite(file, "select count(*) from cloud_flow"), "0\n");
}

TEST_F(CloudDownloadFaultsTest, ThumbnailsInsideTheArchiveAreSkipped)
{
    const std::string png = sandbox->dir.path() + "/t.png";
    fakes::writeFile(png, "not a picture the store wants");
    putArchive("u7_300", {{"SER1/IM1", source + "/IM1"},
                          {"SER1/thrumb0", png},
                          {"SER1/IM2", source + "/IM2"},
                          {"SER1/thrumb/preset1.png", png},
                          {"SER1/IM3", source + "/IM3"}});
    openCloudDb();
    EXPECT_EQ(runJob(ossThread::kDownload, downloadText("5", "u7_300")), NOTIFY_CLOUD_WORKER_OK) << lastInfo();
    // The three images, byte-equal, and nothing else.
    std::multiset<std::string> stored, originals;
    for (const auto& f : storeFiles()) stored.insert(f.second);
    for (int i = 1; i <= 3; ++i) originals.insert(readAll(source + "/IM" + std::to_string(i)));
    EXPECT_EQ(stored, originals);
    EXPECT_EQ(log->count(NOTIFY_CLOUD_STEP_IMPORT_ITEM), 1u);
    EXPECT_EQ(sqlite(file, "select count(*) from cloud_flow where type=2"), "1\n");
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(CloudDownloadFaultsTest, AnUntrustedCertificateStopsBothWays)
{
    putSeries("u7_400");
    openCloudDb();
    NSUI::UILocalConfig::setLocalConfig("http_ca_file", "");
    // A worker made now reads the setting.
    guard.stopThreadAndWait(worker);
    worker = new ossThread(env);
    worker->addressee = addressee;
    EXPECT_EQ(runJob(ossThread::kDownload, downloadText("5", "u7_400")), NOTIFY_CLOUD_WORKER_FAILED);
    EXPECT_EQ(lastInfo(), "Failed to download from the cloud");
    auto r = std::make_unique<cloudSeriesRecord>(record("1.2.826.0.1.3680043.9.8.1.1", "", 0));
    r->text[cloudSeriesRecord::kLocalFolder] = source;
    std::string text = "{}";
    UIJson::setJsonValue(text, "userid", "u7");
    UIJson::setJsonValue(text, "commandIndex", "6");
    UIJson::setJsonValue(text, "hashcode", "u7_500");
    UIJson::setJsonValue(text, "clear", "1");
    UIJson::setJsonValue(text, "override", "0");
    UIJson::setJsonValue(text, "ossCommand", "upload");
    EXPECT_EQ(runJob(ossThread::kUpload, text, std::move(r)), NOTIFY_CLOUD_WORKER_FAILED);
    EXPECT_EQ(lastInfo(), "Failed to upload the data");
    // No request passed the handshake.
    EXPECT_TRUE(fake->log().empty());
    EXPECT_FALSE(fs::exists(fake->objectPath(kBucket, "u7_500")));
    EXPECT_TRUE(storeFiles().empty());
}

TEST_F(CloudDownloadFaultsTest, AStoreRefusingWritesKeepsTheFilesAndRecordsNoTraffic)
{
    putSeries("u7_600");
    openCloudDb();
    // The store folder read-only (a bind mount in this process's own mount
    // namespace; root ignores file modes).
    const std::string root = store->getDicomFolder();
    fs::create_directories(root);
    ASSERT_EQ(::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const int ended = runJob(ossThread::kDownload, downloadText("5", "u7_600"));
    const std::string info = lastInfo();
    const auto left = tree(scratch() + "4242/");
    ::umount2(root.c_str(), MNT_DETACH);
    EXPECT_EQ(ended, NOTIFY_CLOUD_WORKER_FAILED);
    EXPECT_EQ(info, "Failed to import the data");
    // The files not stored stay in the scratch folder, whole.
    std::multiset<std::string> kept, originals;
    for (const auto& f : left) kept.insert(f.second);
    for (int i = 1; i <= 3; ++i) originals.insert(readAll(source + "/IM" + std::to_string(i)));
    EXPECT_EQ(kept, originals);
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(sqlite(file, "select count(*) from cloud_flow"), "0\n");
}

}  // namespace

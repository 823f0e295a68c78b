// Uploads started where the user starts them: the study list's upload of one
// series and the patient list's upload of a whole patient, through the
// program's filled call sites, in a real X window (run under xvfb-run), with
// the real sync service, a real study store, the web-service stub and the fake
// object store over https in a private network namespace. The objects are
// checked with openssl, unzip and cmp, the cloud database with the sqlite3
// shell and the run's log with grep.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../store/store_test_support.h"
#include "SimpleAudioEngine.h"
#include "browse/browseSites.h"
#include "browse/patientList.h"
#include "browse/studyList.h"
#include "child_process.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossCloud.h"
#include "cloud/ossService.h"
#include "cloud_db_support.h"
#include "cocos2d.h"
#include "fake_servers.h"
#include "imaging/viewers/appManager.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "objstore/objstore.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/programSites.h"

namespace fs = std::filesystem;
using storetest::Recorder;
using storetest::stepFrames;
using storetest::stepUntil;

namespace {

using cloudtest::kBucket;
using cloudtest::kSecret;
const char* const kPhrase = "pages.phrase";
constexpr float kFrame = 0.1f;

std::string run(const std::vector<std::string>& argv, bool* ok = nullptr)
{
    testsupport::ProcessOptions options;
    options.timeoutMs = 30000;
    options.mergeStderr = true;
    const auto result = testsupport::runProcess(argv, options);
    if (ok) *ok = result.ok();
    return result.output;
}

// The regular files below a folder, by path relative to it.
std::set<std::string> filesBelow(const std::string& folder)
{
    std::set<std::string> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), folder).string());
    return out;
}

std::string withoutSlash(std::string path)
{
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

class CloudUploadPagesTest : public storetest::StoreFixture {
protected:
    void SetUp() override
    {
        auto* director = cocos2d::Director::getInstance();
        if (!director->getOpenGLView()) {
            auto* view = cocos2d::GLViewImpl::createWithMode("cloud uploads", cocos2d::Rect(0, 0, 1280, 800),
                                                             cocos2d::RenderMode::Window);
            ASSERT_NE(view, nullptr) << "no X display (run under xvfb-run)";
            director->setOpenGLView(view);
        }
        StoreFixture::SetUp();
        director->setFixedDeltaTime(kFrame);
        director->getOpenGLView()->setDesignResolutionSize(1280, 800, cocos2d::ResolutionPolicy::EXACT_FIT);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
        auto* frames = cocos2d::SpriteFrameCache::getInstance();
        if (!frames->isSpriteFramesWithFileLoaded("uitool/uitool.plist"))
            frames->addSpriteFramesWithFile("uitool/uitool.plist");
        NSUI::UISecretConfig::setSecretKeyFolder(writable + "config/orvexa");
        openStore();
        browseSites::studyStore() = [this] { return store; };
        savedStudyStore = ossService::studyStore;
        ossService::studyStore = [this] { return store; };
        played = std::make_shared<std::vector<std::string>>();
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(std::make_unique<clouddb::RecordingAudio>(played));

        // One certificate for both servers, trusted through the one setting.
        servers = std::make_unique<cloudtest::CloudServers>();
        ASSERT_TRUE(servers->start(R"({"space": {"u7": 1048576}})"));
        fake = servers->fake.get();
        stub = servers->stub.get();
        setServerUrl(stub->baseUrl());

        // The storage keys come from "config.ini"; the pass phrase is the
        // protected setting (no "config.ini" entry is given here).
        ossCloud::setDefaultEnvironment(servers->environment());
        NSUI::UISecretConfig::setSecretConfig("oss_archive_passphrase", kPhrase);

        NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
        programSites::fill();
        recorder = std::make_unique<Recorder>(
            std::vector<int>{NOTIFY_CLOUD_JOB_DONE, NOTIFY_CLOUD_JOB_FAILED, NOTIFY_CLOUD_TRANSFER_PROGRESS,
                             NOTIFY_CLOUD_ZIP_PROGRESS, NOTIFY_CLOUD_STEP_ENCODE, NOTIFY_CLOUD_STEP_UPLOAD_BEGIN,
                             NOTIFY_CLOUD_STEP_SEND, NOTIFY_CLOUD_SERIES_PRESENT, NOTIFY_CLOUD_INFO,
                             NOTIFY_CLOUD_SYNC_RESULT, NOTIFY_CLOUD_UPLOAD_QUEUED, NOTIFY_OPEN_CLOUD_PAGE});

        service = ossService::getInstance();
        ASSERT_TRUE(service->init());
        // The first cycle caches the stub's space for u7.
        service->beginSync("u7");
        ASSERT_TRUE(stepUntil([&] { return recorder->count(NOTIFY_CLOUD_SYNC_RESULT) > 0; }, 600));
        EXPECT_EQ(recorder->last(NOTIFY_CLOUD_SYNC_RESULT)->intValue, 1);
        EXPECT_EQ(browseSites::cloud().cloudInfo("u7").first, 1048576);
        recorder->all.clear();
        // (The first stored space also announces the ready cloud with a sound.)
        played->clear();
    }
    void TearDown() override
    {
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene()) director->replaceScene(cocos2d::Scene::create());
        stepFrames(3);
        ossService::stop();
        recorder.reset();
        isImageSDK::appManager::releaseProtocolList();
        browseSites::resetSites();
        ossService::studyStore = savedStudyStore;
        ossCloud::setDefaultEnvironment({});
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(nullptr);
        for (const char* key : {"app_logined", "app_login_id"}) NSUI::UILocalConfig::setLocalConfig(key, "");
        servers.reset();
        StoreFixture::TearDown();
        NSUI::UISecretConfig::setSecretKeyFolder("");
    }

    // Stores n files of one series of a patient.
    void storeSeries(const std::string& patient, int study, int series, int n)
    {
        const std::string studyUid = "1.2.826.0.1.3680043.88." + patient + "." + std::to_string(study);
        const std::string seriesUid = studyUid + "." + std::to_string(series);
        Recorder stored({NOTIFY_DB_RECORD_STORED});
        for (int i = 1; i <= n; ++i)
            storetest::postRecord(record(storetest::samplePath("CT_small.dcm"),
                                         {{"PatientName", patient},
                                          {"PatientID", patient + "1"},
                                          {"StudyInstanceUID", studyUid},
                                          {"SeriesInstanceUID", seriesUid},
                                          {"SeriesNumber", std::to_string(series)},
                                          {"InstanceNumber", std::to_string(i)},
                                          {"SOPInstanceUID", seriesUid + "." + std::to_string(i)}}));
        ASSERT_TRUE(storetest::waitFor(stored, NOTIFY_DB_RECORD_STORED, size_t(n)));
        stepFrames(2);
    }
    std::string folderOfSeries(const std::string& id) const
    {
        return root() + query("SELECT path FROM series WHERE ID=" + id + ";");
    }
    // The study list panel beside the patient table, showing the series'
    // patient with the series selected (its thumbnails made); null on failure.
    studyList* showStudyList(const std::string& id)
    {
        auto* scene = cocos2d::Scene::create();
        auto* parent = cocos2d::ui::Layout::create();
        parent->setContentSize(cocos2d::Size(1280, 800));
        scene->addChild(parent);
        studyList* panel = studyList::create();
        if (!panel) return nullptr;
        panel->setContentSize(cocos2d::Size(880, 800));
        panel->setPosition(cocos2d::Vec2(400, 0));
        panel->buildUI();
        panel->setPatient(
            query("SELECT patientID FROM study WHERE ID=(SELECT studyID FROM series WHERE ID=" + id + ");"));
        parent->addChild(panel);
        cocos2d::Director::getInstance()->replaceScene(scene);
        if (!stepUntil([&] { return panel->areRowsReady(); }, 400)) return nullptr;
        if (!stepUntil([&] { return !panel->getSharedState()->thumbnailJobRunning.load(); }, 2000)) return nullptr;
        stepFrames(3);
        NSUI::NSListView* table = panel->getStudyTable();
        for (int64_t i = 0; i < table->getRowCount(); ++i)
            if (auto* r = dynamic_cast<studyList::listObject*>(table->getRowData(i)); r && r->seriesID == id) {
                table->selectRow(i);
                return panel;
            }
        return nullptr;
    }
    std::string cloudDb() const { return writable + "vo/cloud/cloudDB_u7"; }
    std::string scratch() const { return writable + "vo/tmp/resumable/"; }
    size_t requests(const std::string& method) const
    {
        size_t n = 0;
        for (const auto& line : fake->log()) n += line.find("\"method\": \"" + method + "\"") != std::string::npos;
        return n;
    }
    size_t count(int id) const { return recorder->count(static_cast<unsigned>(id)); }
    bool jobsEnded(size_t n)
    {
        return stepUntil([&] { return count(NOTIFY_CLOUD_JOB_DONE) + count(NOTIFY_CLOUD_JOB_FAILED) >= n; }, 3000);
    }
    // Deciphers the object with openssl (the pass phrase read back from the
    // protected setting into a file) and tests the zip with unzip; the zip's
    // path, or "" when either fails.
    std::string checkArchive(const std::string& name, const std::string& out)
    {
        fs::remove_all(out);
        fs::create_directories(out);
        fakes::writeFile(out + "/pp", NSUI::UISecretConfig::getSecretConfig("oss_archive_passphrase", ""));
        bool ok = false;
        const std::string said =
            run({"openssl", "enc", "-d", "-des3", "-a", "-md", "md5", "-pass", "file:" + out + "/pp", "-in",
                 fake->objectPath(kBucket, name), "-out", out + "/s.zip"},
                &ok);
        if (!ok) {
            ADD_FAILURE() << "openssl: " << said;
            return "";
        }
        const std::string tested = run({"unzip", "-t", out + "/s.zip"}, &ok);
        if (!ok) {
            ADD_FAILURE() << "unzip -t: " << tested;
            return "";
        }
        return out + "/s.zip";
    }
    // The archive of the object holds exactly the files of the series folder,
    // as "<series folder>/<file>", byte-equal (cmp).
    void expectArchiveOf(const std::string& name, const std::string& folder)
    {
        const std::string out = writable + "check/" + name;
        const std::string zip = checkArchive(name, out);
        ASSERT_FALSE(zip.empty());
        const std::string base = fs::path(withoutSlash(folder)).filename().string();
        std::set<std::string> expected;
        for (const auto& file : filesBelow(folder)) expected.insert(base + "/" + file);
        std::set<std::string> entries;
        const std::string listing = run({"unzip", "-Z1", zip});
        for (size_t at = 0, next; at < listing.size(); at = next + 1) {
            next = listing.find('\n', at);
            if (next == std::string::npos) next = listing.size();
            if (next > at) entries.insert(listing.substr(at, next - at));
        }
        EXPECT_EQ(entries, expected);
        bool ok = false;
        run({"unzip", "-q", zip, "-d", out + "/x"}, &ok);
        ASSERT_TRUE(ok);
        for (const auto& file : filesBelow(folder)) {
            const std::string said =
                run({"cmp", withoutSlash(folder) + "/" + file, out + "/x/" + base + "/" + file}, &ok);
            EXPECT_TRUE(ok) << said;
        }
    }
    // The object name of an upload of that folder: "u7_", the folder's hash
    // key, then at most 10 more digits.
    void expectObjectNameOf(const std::string& name, const std::string& folder)
    {
        const std::string prefix = "u7_" + NSUI::hashString(folder);
        ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name << " " << prefix;
        const std::string rest = name.substr(prefix.size());
        EXPECT_FALSE(rest.empty());
        EXPECT_LE(rest.size(), 10u);
        EXPECT_EQ(rest.find_first_not_of("0123456789"), std::string::npos) << name;
    }

    std::unique_ptr<cloudtest::CloudServers> servers;
    fakes::FakeObjectStore* fake = nullptr;
    fakes::WebServiceStub* stub = nullptr;
    std::function<dicomDB*()> savedStudyStore;
    std::shared_ptr<std::vector<std::string>> played;
    std::unique_ptr<Recorder> recorder;
    ossService* service = nullptr;
};

TEST_F(CloudUploadPagesTest, StudyListUploadsTheSelectedSeries)
{
    storeSeries("P", 1, 1, 12);
    const std::string id = query("SELECT ID FROM series;");
    ASSERT_FALSE(id.empty());
    const std::string folder = folderOfSeries(id);
    studyList* panel = showStudyList(id);
    ASSERT_NE(panel, nullptr);
    const std::set<std::string> storeFiles = filesBelow(folder);

    // Everything the process writes while the upload runs goes to a file.
    const std::string logFile = writable + "run.log";
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ASSERT_TRUE(savedOut >= 0 && savedErr >= 0);
    FILE* sink = std::fopen(logFile.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    ::dup2(::fileno(sink), 1);
    ::dup2(::fileno(sink), 2);
    std::printf("run log begins\n");

    panel->uploadSeries();
    const size_t queuedAtOnce = count(NOTIFY_CLOUD_UPLOAD_QUEUED);
    stepFrames(1);
    const size_t queuedAtNextDispatch = count(NOTIFY_CLOUD_UPLOAD_QUEUED);
    float waited = kFrame;
    while (count(NOTIFY_OPEN_CLOUD_PAGE) == 0 && waited < 3) {
        stepFrames(1);
        waited += kFrame;
    }
    const bool ended = jobsEnded(1);
    stepFrames(3);

    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    std::fclose(sink);

    // 2063 at the next dispatch, 2064 one second later.
    EXPECT_EQ(queuedAtOnce, 0u);
    EXPECT_EQ(queuedAtNextDispatch, 1u);
    EXPECT_EQ(count(NOTIFY_OPEN_CLOUD_PAGE), 1u);
    EXPECT_GE(waited, 1.0f - 0.01f);
    EXPECT_LE(waited, 1.0f + 2.01f * kFrame);
    ASSERT_TRUE(ended);
    ASSERT_EQ(count(NOTIFY_CLOUD_JOB_DONE), 1u) << "failed: " << count(NOTIFY_CLOUD_JOB_FAILED);

    // The steps in order, each progress value once in a row; the cloud info
    // and the sync results may come between them.
    std::vector<int> ids;
    int lastProgress = -1;
    for (const auto& d : recorder->all) {
        const int id = static_cast<int>(d.id);
        if (id == NOTIFY_CLOUD_INFO || id == NOTIFY_CLOUD_SYNC_RESULT || id == NOTIFY_CLOUD_UPLOAD_QUEUED ||
            id == NOTIFY_OPEN_CLOUD_PAGE)
            continue;
        if ((id == NOTIFY_CLOUD_ZIP_PROGRESS || id == NOTIFY_CLOUD_TRANSFER_PROGRESS) && !ids.empty() &&
            ids.back() == id) {
            EXPECT_NE(d.intValue, lastProgress) << "progress " << id;
            lastProgress = d.intValue;
            continue;
        }
        lastProgress = d.intValue;
        ids.push_back(id);
    }
    EXPECT_EQ(ids,
              (std::vector<int>{NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, NOTIFY_CLOUD_ZIP_PROGRESS, NOTIFY_CLOUD_STEP_ENCODE,
                                NOTIFY_CLOUD_STEP_SEND, NOTIFY_CLOUD_TRANSFER_PROGRESS, NOTIFY_CLOUD_JOB_DONE}));
    // The chime when queued, the waterfall once at the end.
    ASSERT_EQ(played->size(), 2u) << clouddb::join(*played);
    EXPECT_NE(played->at(0).find("res/dingdong.wav"), std::string::npos) << played->at(0);
    EXPECT_NE(played->at(1).find("res/waterfall.wav"), std::string::npos) << played->at(1);

    // Exactly one PUT; the object is the series folder's archive.
    EXPECT_EQ(requests("PUT"), 1u);
    const std::string url = clouddb::sqlite(cloudDb(), "select url from series");
    ASSERT_GT(url.size(), 1u);
    const std::string name = url.substr(0, url.size() - 1);
    expectObjectNameOf(name, folder);
    EXPECT_EQ(filesBelow(folder), storeFiles);
    EXPECT_EQ(storeFiles.size(), 12u + std::count_if(storeFiles.begin(), storeFiles.end(), [](const std::string& f) {
                                     return f.compare(0, 6, "thrumb") == 0;
                                 }));
    expectArchiveOf(name, folder);
    const auto length = fs::file_size(fake->objectPath(kBucket, name));
    EXPECT_EQ(clouddb::sqlite(cloudDb(), "select url,size,valid,synced from series"),
              name + "|" + std::to_string(length) + "|1|0\n");
    EXPECT_TRUE(fs::is_empty(scratch()));

    // The log holds neither the pass phrase nor the storage secret.
    EXPECT_EQ(run({"grep", "-c", "run log begins", logFile}), "1\n");
    for (const char* secret : {kPhrase, kSecret})
        EXPECT_EQ(run({"grep", "-c", "-F", secret, logFile}), "0\n") << secret;
}

TEST_F(CloudUploadPagesTest, PatientListUploadsEverySeriesOfThePatient)
{
    // ANNA: two studies, three series; BOB beside her.
    storeSeries("ANNA", 1, 1, 2);
    storeSeries("ANNA", 1, 2, 1);
    storeSeries("ANNA", 2, 1, 2);
    storeSeries("BOB", 1, 1, 1);
    const std::string ids = query(
        "SELECT group_concat(series.ID, ' ') FROM series JOIN study ON series.studyID = study.ID "
        "JOIN patient ON study.patientID = patient.ID WHERE patient.name = 'ANNA';");
    const std::vector<std::string> annaSeries = clouddb::split(ids, ' ');
    ASSERT_EQ(annaSeries.size(), 3u);

    cocos2d::Scene* scene = patientList::createScene();
    cocos2d::Director::getInstance()->replaceScene(scene);
    stepFrames(2);
    patientList* list = nullptr;
    for (cocos2d::Node* child : scene->getChildren())
        if ((list = dynamic_cast<patientList*>(child))) break;
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->getTableView(), nullptr);
    ASSERT_TRUE(stepUntil([&] { return list->getTableView()->getRowCount() == 2; }, 400));
    stepFrames(2);
    int64_t anna = -1;
    for (int64_t i = 0; i < 2; ++i)
        if (auto* r = dynamic_cast<patientList::listObject*>(list->getTableView()->getRowData(i));
            r && r->name == "ANNA")
            anna = i;
    ASSERT_GE(anna, 0);
    list->getTableView()->selectRow(anna);
    list->tableCellTouched(list->getTableView(), list->getTableView()->cellForRow(anna), cocos2d::Vec2(1, 1));
    ASSERT_NE(list->selectedCell(), nullptr);
    stepFrames(5);

    list->uploadPatient(list->selectedCell());
    // Three jobs queued, one chime each, three uploads done.
    ASSERT_TRUE(stepUntil([&] { return count(NOTIFY_CLOUD_UPLOAD_QUEUED) >= 3; }, 600));
    ASSERT_TRUE(jobsEnded(3));
    stepFrames(5);
    EXPECT_EQ(count(NOTIFY_CLOUD_UPLOAD_QUEUED), 3u);
    EXPECT_EQ(count(NOTIFY_CLOUD_STEP_UPLOAD_BEGIN), 3u);
    EXPECT_EQ(count(NOTIFY_CLOUD_JOB_DONE), 3u) << "failed: " << count(NOTIFY_CLOUD_JOB_FAILED);
    EXPECT_EQ(std::count_if(played->begin(), played->end(),
                            [](const std::string& p) { return p.find("res/dingdong.wav") != std::string::npos; }),
              3);

    // Three objects, one per series folder, each its folder's archive.
    EXPECT_EQ(requests("PUT"), 3u);
    std::string urls = clouddb::sqlite(cloudDb(), "select group_concat(url, ' ') from series where valid=1");
    while (!urls.empty() && urls.back() == '\n') urls.pop_back();
    const std::vector<std::string> names = clouddb::split(urls, ' ');
    ASSERT_EQ(names.size(), 3u);
    std::set<std::string> matched;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(fake->objectPath(kBucket, name)));
        std::string folder;
        for (const auto& series : annaSeries) {
            const std::string f = folderOfSeries(series);
            const std::string prefix = "u7_" + NSUI::hashString(f);
            if (name.compare(0, prefix.size(), prefix) == 0) folder = f;
        }
        ASSERT_FALSE(folder.empty());
        matched.insert(folder);
        expectObjectNameOf(name, folder);
        expectArchiveOf(name, folder);
    }
    EXPECT_EQ(matched.size(), 3u);
    EXPECT_TRUE(fs::is_empty(scratch()));
}

TEST_F(CloudUploadPagesTest, AnUploadAgainAsksBeforeItReplacesAndTheTickSyncsTheResult)
{
    storeSeries("P", 1, 1, 3);
    const std::string id = query("SELECT ID FROM series;");
    const std::string folder = folderOfSeries(id);
    studyList* panel = showStudyList(id);
    ASSERT_NE(panel, nullptr);
    panel->uploadSeries();
    ASSERT_TRUE(jobsEnded(1));
    ASSERT_EQ(count(NOTIFY_CLOUD_JOB_DONE), 1u);
    const std::string first = clouddb::sqlite(cloudDb(), "select url from series");
    ASSERT_GT(first.size(), 1u);
    const std::string oldName = first.substr(0, first.size() - 1);

    // Again, without override: the series is there; nothing is sent.
    panel->uploadSeries();
    ASSERT_TRUE(stepUntil([&] { return count(NOTIFY_CLOUD_SERIES_PRESENT) > 0; }, 3000));
    stepFrames(5);
    std::string row =
        clouddb::sqlite(cloudDb(), "select modality||'|'||protocalDesc||'|'||imageDesc||'|'||size from series");
    while (!row.empty() && row.back() == '\n') row.pop_back();
    const auto cells = clouddb::split(row, '|');
    ASSERT_EQ(cells.size(), 4u) << row;
    const int64_t size = std::atoll(cells[3].c_str());
    ASSERT_GT(size, 1024);
    ASSERT_LE(size, 1048576);
    char sizeText[64];
    std::snprintf(sizeText, sizeof sizeText, " (%.2f KB)", size / 1024.0);
    EXPECT_EQ(NSUI::UIJson::getJsonValue(recorder->last(NOTIFY_CLOUD_SERIES_PRESENT)->text, "detail"),
              "[" + cells[0] + "] " + cells[1] + "  " + cells[2] + sizeText);
    EXPECT_EQ(requests("PUT"), 1u);
    EXPECT_EQ(count(NOTIFY_CLOUD_JOB_DONE) + count(NOTIFY_CLOUD_JOB_FAILED), 1u);
    // The second upload has an object name of its own.
    ASSERT_EQ(service->getUploadList().size(), 1u);
    const ossService::ossObject* entry = service->getUploadList()[0];
    EXPECT_TRUE(entry->present);
    const std::string newName = entry->objectName;
    EXPECT_NE(newName, oldName);
    expectObjectNameOf(newName, folder);

    // Re-queued with override: the new copy is stored before the old goes.
    service->queueUpload(std::atoi(entry->commandIndex.c_str()));
    ASSERT_TRUE(jobsEnded(2));
    ASSERT_EQ(count(NOTIFY_CLOUD_JOB_DONE), 2u);
    std::vector<std::string> order;
    for (const auto& line : fake->log())
        for (const char* method : {"PUT", "DELETE"})
            if (line.find("\"method\": \"" + std::string(method) + "\"") != std::string::npos)
                order.push_back(std::string(method) + " " + (line.find(newName) != std::string::npos ? "new" : "old"));
    EXPECT_EQ(order, (std::vector<std::string>{"PUT old", "PUT new", "DELETE old"}));
    EXPECT_FALSE(fs::exists(fake->objectPath(kBucket, oldName)));
    expectArchiveOf(newName, folder);
    EXPECT_EQ(clouddb::sqlite(cloudDb(), "select url,valid from series order by id"),
              oldName + "|0\n" + newName + "|1\n");
    EXPECT_TRUE(service->getUploadList().empty());

    // Within one 60-second tick the changes go to the web service, whose
    // echo marks them synced. A cycle that began before the override ends
    // first.
    ASSERT_TRUE(stepUntil([&] { return !service->isSyncing(); }, 3000));
    stepFrames(2);
    const size_t results = count(NOTIFY_CLOUD_SYNC_RESULT);
    float waited = 0;
    while (!service->isSyncing() && count(NOTIFY_CLOUD_SYNC_RESULT) == results && waited < 70) {
        stepFrames(1);
        waited += kFrame;
    }
    EXPECT_LE(waited, 60.0f + kFrame);
    ASSERT_TRUE(stepUntil([&] { return count(NOTIFY_CLOUD_SYNC_RESULT) > results; }, 3000));
    EXPECT_EQ(recorder->last(NOTIFY_CLOUD_SYNC_RESULT)->intValue, 1);
    std::string body;
    for (const auto& line : stub->log())
        if (line.find("\"path\": \"/cloudlink/sync.php\"") != std::string::npos) body = line;
    EXPECT_NE(body.find("\"decoded\": \"u7,"), std::string::npos) << body;
    EXPECT_EQ(clouddb::sqlite(cloudDb(), "select valid,synced from series where url='" + newName + "'"), "1|1\n");
}

TEST_F(CloudUploadPagesTest, TheStepsReachThePagesInTheOrderTheWorkerTookThem)
{
    storeSeries("P", 1, 1, 3);
    const std::string id = query("SELECT ID FROM series;");
    studyList* panel = showStudyList(id);
    ASSERT_NE(panel, nullptr);
    panel->uploadSeries();
    // Queued (the chime); then no frame runs until the worker has sent the
    // object and cleared its scratch folder, so that every report of the job
    // waits for the same dispatch.
    ASSERT_TRUE(stepUntil([&] { return !played->empty(); }, 600));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return requests("PUT") == 1 && fs::exists(scratch()) && fs::is_empty(scratch()); }, 30000));
    ASSERT_TRUE(jobsEnded(1));
    std::vector<int> ids;
    for (const auto& d : recorder->all) {
        const int id = static_cast<int>(d.id);
        if (id == NOTIFY_CLOUD_INFO || id == NOTIFY_CLOUD_SYNC_RESULT || id == NOTIFY_CLOUD_UPLOAD_QUEUED ||
            id == NOTIFY_OPEN_CLOUD_PAGE || (!ids.empty() && ids.back() == id))
            continue;
        ids.push_back(id);
    }
    EXPECT_EQ(ids,
              (std::vector<int>{NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, NOTIFY_CLOUD_ZIP_PROGRESS, NOTIFY_CLOUD_STEP_ENCODE,
                                NOTIFY_CLOUD_STEP_SEND, NOTIFY_CLOUD_TRANSFER_PROGRESS, NOTIFY_CLOUD_JOB_DONE}));
}

}  // namespace

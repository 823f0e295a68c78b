// Runs one cloud transfer job through the real transfer worker (ossThread),
// for bench/cloud/run_bench.py:
//
//   cloud_bench upload   WORK SERIES_FOLDER ENDPOINT BUCKET KEY_ID SECRET_FILE CA_FILE PASS_FILE OBJECT RESOLVE
//   cloud_bench download WORK -             ENDPOINT BUCKET KEY_ID SECRET_FILE CA_FILE PASS_FILE OBJECT RESOLVE
//
// WORK is the writable folder (settings, scratch folder, cloud database and,
// for a download, the study store). The upload zips, enciphers and puts the
// series folder as OBJECT; the download gets OBJECT, deciphers, unzips and
// imports it into the store. RESOLVE is "<bucket>.<host>:<port>:127.0.0.1".
//
// The engine runs without a window; the worker's step notifications are
// timed when they are delivered (a frame every millisecond), and the
// stages are printed as "name value" lines in seconds: upload zip_s, enc_s,
// put_s; download get_s (with the existence test), dec_s, unzip_s, import_s;
// both job_s (the whole job).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "CCFileUtils.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossService.h"
#include "cloud/ossThread.h"
#include "cocos2d.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "objstore/objstore.h"
#include "store/db/dicomDB.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

class Token : public cocos2d::Ref {};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 12) {
        std::fprintf(stderr,
                     "usage: cloud_bench upload|download WORK SERIES|- ENDPOINT BUCKET KEY_ID SECRET_FILE CA_FILE "
                     "PASS_FILE OBJECT RESOLVE\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::string work = argv[2];
    if (work.back() != '/') work += '/';
    const std::string series = argv[3], endpoint = argv[4], bucket = argv[5], keyId = argv[6];
    const std::string secret = firstLine(argv[7]), caFile = argv[8], phrase = firstLine(argv[9]);
    const std::string object = argv[10], resolve = argv[11];
    const bool upload = mode == "upload";
    if (!upload && mode != "download") return 2;

    auto* director = cocos2d::Director::getInstance();
    director->setOpenGLView(
        cocos2d::GLViewImpl::createWithMode("cloud_bench", cocos2d::Rect(0, 0, 64, 64), cocos2d::RenderMode::None));
    director->setFixedDeltaTime(0.01f);
    cocos2d::FileUtils::getInstance()->setWritablePath(work);
    NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
    NSUI::UILocalConfig::setLocalConfig("http_ca_file", caFile);
    objstore::testing::setResolveOverride({resolve});

    ossCloud::Environment env;
    env.config = [=](const std::string& key) -> std::string {
        if (key == "oss_endpoint") return endpoint;
        if (key == "oss_bucketname") return bucket;
        if (key == "oss_accesskey") return keyId;
        if (key == "oss_accesskey_secret") return secret;
        if (key == "oss_archive_passphrase") return phrase;
        return "";
    };
    env.chineseLanguage = [] { return false; };

    dicomDB* store = nullptr;
    if (!upload) {
        store = dicomDB::create();
        store->retain();
        store->start();
        ossService::studyStore = [store] { return store; };
    }

    auto* addressee = new Token();
    auto* worker = new ossThread(env);
    if (!worker->isConfigured()) {
        std::fprintf(stderr, "cloud_bench: the storage is not configured\n");
        return 1;
    }
    worker->addressee = addressee;

    std::map<int, double> at;  // first delivery of each step, seconds from the post
    int ended = 0;
    std::string failure;
    Clock::time_point posted;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto* observer = new Token();
    for (int id : {NOTIFY_CLOUD_STEP_ENCODE, NOTIFY_CLOUD_STEP_SEND, NOTIFY_CLOUD_STEP_DECODE, NOTIFY_CLOUD_STEP_UNZIP,
                   NOTIFY_CLOUD_STEP_IMPORT, NOTIFY_CLOUD_WORKER_OK, NOTIFY_CLOUD_WORKER_FAILED})
        centre->addObserver(
            observer, addressee,
            [&](cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data) {
                const double t = std::chrono::duration<double>(Clock::now() - posted).count();
                at.emplace(static_cast<int>(id), t);
                if (id == NOTIFY_CLOUD_WORKER_OK || id == NOTIFY_CLOUD_WORKER_FAILED) ended = static_cast<int>(id);
                if (id == NOTIFY_CLOUD_WORKER_FAILED && data) failure = NSUI::UIJson::getJsonValue(data->text, "info");
            },
            id);
    // The centre's first dispatch comes half a second of frames after its
    // creation: run those frames before the job starts.
    for (int i = 0; i < 60; ++i) director->mainLoop();

    std::string text = "{}";
    std::unique_ptr<cloudSeriesRecord> record;
    if (upload) {
        NSUI::UIJson::setJsonValue(text, "userid", "u7");
        NSUI::UIJson::setJsonValue(text, "commandIndex", "1");
        NSUI::UIJson::setJsonValue(text, "hashcode", object);
        NSUI::UIJson::setJsonValue(text, "clear", "1");
        NSUI::UIJson::setJsonValue(text, "override", "0");
        NSUI::UIJson::setJsonValue(text, "ossCommand", "upload");
        record = std::make_unique<cloudSeriesRecord>();
        using R = cloudSeriesRecord;
        const std::pair<R::Text, const char*> texts[] = {{R::kPatientName, "BENCH^CLOUD"},
                                                         {R::kSex, "F"},
                                                         {R::kHospitalPatientId, "B7"},
                                                         {R::kStudyUid, "1.2.826.0.1.3680043.99.7.1"},
                                                         {R::kSeriesUid, "1.2.826.0.1.3680043.99.7.1.1"},
                                                         {R::kSeriesNumber, "1"},
                                                         {R::kModality, "CT"},
                                                         {R::kImageDesc, "512 x 512"}};
        for (const auto& t : texts) record->text[t.first] = t.second;
        record->text[cloudSeriesRecord::kLocalFolder] = series;
    } else {
        NSUI::UIJson::setJsonValue(text, "object", object);
        NSUI::UIJson::setJsonValue(text, "hashcode", "4242");
        NSUI::UIJson::setJsonValue(text, "commandIndex", "1");
        NSUI::UIJson::setJsonValue(text, "userid", "u7");
        NSUI::UIJson::setJsonValue(text, "ossCommand", "download");
        NSUI::UIJson::setJsonValue(text, "urlSize", "0");
    }
    ossJobRequest* request =
        ossJobRequest::make(upload ? ossThread::kUpload : ossThread::kDownload, text, std::move(record));
    posted = Clock::now();
    worker->postRequest(request);
    request->release();
    // Frames 1 ms apart: the engine thread sleeps between them, so that the
    // worker has the core (both sides run on one) nearly to itself.
    while (!ended) {
        director->mainLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double job = at[ended];

    NSUI::NSThreadSafeDestroy guard;
    guard.stopThreadAndWait(worker);
    centre->removeObserver(observer);
    observer->release();
    addressee->release();
    if (store) store->release();
    director->mainLoop();

    if (ended != NOTIFY_CLOUD_WORKER_OK) {
        std::fprintf(stderr, "cloud_bench: the job failed: %s\n", failure.c_str());
        return 1;
    }
    auto span = [&](int from, int to) { return (to ? at[to] : job) - (from ? at[from] : 0.0); };
    if (upload) {
        std::printf("zip_s %.6f\nenc_s %.6f\nput_s %.6f\n", span(0, NOTIFY_CLOUD_STEP_ENCODE),
                    span(NOTIFY_CLOUD_STEP_ENCODE, NOTIFY_CLOUD_STEP_SEND), span(NOTIFY_CLOUD_STEP_SEND, 0));
    } else {
        std::printf("get_s %.6f\ndec_s %.6f\nunzip_s %.6f\nimport_s %.6f\n", span(0, NOTIFY_CLOUD_STEP_DECODE),
                    span(NOTIFY_CLOUD_STEP_DECODE, NOTIFY_CLOUD_STEP_UNZIP),
                    span(NOTIFY_CLOUD_STEP_UNZIP, NOTIFY_CLOUD_STEP_IMPORT), span(NOTIFY_CLOUD_STEP_IMPORT, 0));
    }
    std::printf("job_s %.6f\n", job);
    return 0;
}

#include "store/db/dicomDB.h"

#include <sqlite3.h>

#include <cassert>
#include <cstring>
#include <ctime>

#include "cocos2d.h"
#include "medlink/dcmServer.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "shell/config/NSLanguage.h"
#include "store/db/dicomDBThread.h"
#include "store/db/storePaths.h"
#include "store/platform/storePlatform.h"

using NSUI::NSDBDataModel;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

const char* const kTableStatements[][2] = {
    {"patient",
     "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday TEXT,"
     "patientIDHospital TEXT,updateTime TEXT);"},
    {"study",
     "create table study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,"
     "studyIDHospital TEXT,studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT);"},
    {"series",
     "create table series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,"
     "time TEXT,studyDesc TEXT,SeriesDesc TEXT,updateTime TEXT,path TEXT);"},
    {"image",
     "create table image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,instanceID TEXT,"
     "file TEXT);"},
    {"neighbor",
     "create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,name TEXT,"
     "wifi TEXT,appid TEXT);"},
    {"favorite",
     "create table favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,"
     "image TEXT,valid integer,updateTime datetime,scale float);"},
    {"favoriteDetail",
     "create table favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,"
     "image TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null);"},
};

const char* const kVersionStatement = "create table version (ID integer primary key autoincrement,version integer);";

// Lookups of received files, of a patient's studies and series, and of a
// series by its folder (the start-up check of the store's folders).
const char* const kIndexStatements[] = {
    "create index if not exists patient_name_id on patient(name,patientIDHospital)",
    "create index if not exists study_uid_patient on study(studyUID,patientID)",
    "create index if not exists study_patient on study(patientID)",
    "create index if not exists series_uid_study on series(seriesUID,studyID)",
    "create index if not exists series_study on series(studyID)",
    "create index if not exists series_path on series(path)",
    "create index if not exists image_uid_series on image(imageUID,seriesID)",
    "create index if not exists image_series on image(seriesID)",
};

bool isEngineThread()
{
    // The engine thread is the one that made the director; tests and the
    // program both queue from it.
    static const std::thread::id engine = std::this_thread::get_id();
    return std::this_thread::get_id() == engine;
}

}  // namespace

std::atomic<int> dicomDB::recordBacklog{0};

namespace {
std::mutex recordProgressMutex;
std::condition_variable recordProgress;
uint64_t recordProgressCount = 0;
}  // namespace

void dicomDB::noteRecordProgress()
{
    std::lock_guard<std::mutex> lock(recordProgressMutex);
    ++recordProgressCount;
    recordProgress.notify_all();
}

void dicomDB::waitForRecordProgress(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(recordProgressMutex);
    const uint64_t seen = recordProgressCount;
    recordProgress.wait_for(lock, limit, [seen] { return recordProgressCount != seen; });
}

dicomDB* dicomDB::create()
{
    auto* store = new dicomDB();
    if (!store->init()) {
        delete store;
        return nullptr;
    }
    store->autorelease();
    return store;
}

dicomDB::dicomDB() = default;

dicomDB::~dicomDB()
{
    stop();
    delete storageServer;
}

bool dicomDB::init()
{
    (void)isEngineThread();
    schemaVersion = kSchemaVersion;
    ready.store(false, std::memory_order_release);
    captureCount = 0;
    lastFavoriteTime.reset();
    studiesQueried.store(false, std::memory_order_release);
    worker = new dicomDBThread(this);
    worker->completionHandler = [this](NSUI::NSThreadRequest* request) { onRequestDone(request); };
    auto* centre = NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* poster, unsigned int id, NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    for (int id : std::initializer_list<int>{NOTIFY_DICOM_RECORD_NEW, NOTIFY_CAPTURE_SAVED, NOTIFY_FAVORITE_SAVED, NOTIFY_FAVORITE_ADD_TEXT,
                   NOTIFY_FAVORITE_ADD_VOICE})
        centre->addObserver(this, nullptr, callback, id);
    observing = true;
    return true;
}

void dicomDB::start()
{
    prepareFolders();
    if (openDatabase(storeRoot)) {
        ready.store(true, std::memory_order_release);
    } else {
        NSUI::debugLog("failed to create dicomdb");
    }
    // The data service gives the store port before it starts the store.
    if (!storePort.empty()) startStorageService();
}

void dicomDB::prepareFolders()
{
    auto* files = cocos2d::FileUtils::getInstance();
    const std::string base = files->getWritablePath();
    dataFolder = base + "vo/";
    storeRoot = base + "vo/dicom/";
    const std::string configured = NSUI::UILocalConfig::getLocalConfig("app_dicom_path", "");
    // Every join and every cache name expects the root to end with one "/".
    if (!configured.empty()) storeRoot = storePaths::asFolder(configured);
    if (!files->isDirectoryExist(storeRoot)) files->createDirectory(storeRoot);
    NSUI::debugLog("dicom folder:%s", storeRoot.c_str());
    const std::string reformat = storeRoot + "reformat";
    if (!files->isDirectoryExist(reformat)) files->createDirectory(reformat);
}

bool dicomDB::openDatabase(std::string root)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    const std::string path = root + "dicomDB";
    sqlite3* handle = nullptr;
    database.lastResult = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (database.lastResult != SQLITE_OK) {
        NSUI::debugLog("open db failure !error code:%d ，resonse:%s\n", database.lastResult,
                       handle ? sqlite3_errmsg(handle) : "");
        NSUI::debugLog("failed to create dicomdb");
        if (handle) sqlite3_close(handle);
        return false;
    }
    database.db = handle;
    // Readers never wait for the writer, and a commit does not wait for the disk.
    database.executeSql("pragma journal_mode=WAL;");
    database.executeSql("pragma synchronous=NORMAL;");

    if (!database.isTableExist("version")) {
        if (!database.createTable(kVersionStatement, "version") ||
            !database.executeSql("insert into version(version) values (?)", {schemaVersion})) {
            NSUI::debugLog("failed to create table 'version'.");
            return false;
        }
    } else {
        NSDBDataModel table;
        if (!database.query("select version from version", &table) || table.getRowCount() == 0) return false;
        const int stored = table.getRowColumnCount(0) > 0 ? atoi(table.getString(0, 0).c_str()) : 0;
        if (stored < schemaVersion) {
            if (!database.executeSql("update version set version=?", {schemaVersion})) {
                NSUI::debugLog("failed to update table 'version'.");
                return false;
            }
        }
    }
    for (const auto& entry : kTableStatements) {
        if (database.isTableExist(entry[0])) continue;
        if (!database.createTable(entry[1], entry[0])) {
            NSUI::debugLog("failed to create table '%s'.", entry[0]);
            return false;
        }
    }
    for (const char* statement : kIndexStatements) {
        if (!database.executeSql(statement)) NSUI::debugLog("failed to create index: %s", statement);
    }
    return true;
}

void dicomDB::drainRecordsBeforeStop()
{
    // Files already received and acknowledged are recorded (and queued patient
    // and series deletions finished: the user saw their rows go) before the
    // worker goes; queries and other jobs are dropped unanswered.
    if (!worker || !worker->isStarted()) return;
    stopping = true;
    {
        std::lock_guard<std::recursive_mutex> lock(worker->queueMutex);
        if (worker->pendingRequests) {
            auto& pending = *worker->pendingRequests;
            for (auto it = pending.begin(); it != pending.end();) {
                auto* request = dynamic_cast<dicomDBRequest*>(*it);
                if (request && request->kind != dicomDBRequest::kRecordFile &&
                    request->kind != dicomDBRequest::kDeletePatient && request->kind != dicomDBRequest::kDeleteSeries) {
                    request->release();
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    auto* mark = new dicomDBRequest();
    mark->kind = dicomDBRequest::kDrainMark;
    if (worker->postRequest(mark)) {
        std::unique_lock<std::mutex> lock(worker->drainMutex);
        worker->drainCondition.wait(lock, [this] { return worker->drained; });
    }
    mark->release();
    // Run what finished meanwhile: records get their clean-up, queries no answer.
    for (;;) {
        bool empty = true;
        {
            std::lock_guard<std::recursive_mutex> lock(worker->finishedMutex);
            empty = !worker->finishedRequests || worker->finishedRequests->empty();
        }
        if (empty) break;
        worker->completeOnCocosThread();
    }
}

dicomDB::OutsideJob::OutsideJob(OutsideJob&& other) noexcept : store(other.store) { other.store = nullptr; }

dicomDB::OutsideJob& dicomDB::OutsideJob::operator=(OutsideJob&& other) noexcept
{
    if (this != &other) {
        release();
        store = other.store;
        other.store = nullptr;
    }
    return *this;
}

void dicomDB::OutsideJob::release()
{
    dicomDB* owner = store;
    if (!owner) return;
    store = nullptr;
    std::lock_guard<std::mutex> lock(owner->outsideMutex);
    if (--owner->outsideJobs == 0) owner->outsideEnded.notify_all();
}

dicomDB::OutsideJob dicomDB::beginOutsideJob()
{
    OutsideJob ticket;
    std::lock_guard<std::mutex> lock(outsideMutex);
    if (outsideClosed || stopping || !isReady()) return ticket;
    ++outsideJobs;
    ticket.store = this;
    return ticket;
}

int dicomDB::outsideJobCount()
{
    std::lock_guard<std::mutex> lock(outsideMutex);
    return outsideJobs;
}

void dicomDB::stop()
{
    {
        // No new outside job from here on; those running end before the
        // database closes below (they are short: a few reads or inserts).
        std::lock_guard<std::mutex> lock(outsideMutex);
        outsideClosed = true;
    }
    // No new file is acknowledged from here on; those acknowledged already are
    // recorded by the worker before it goes.
    stopStorageService();
    if (worker) {
        drainRecordsBeforeStop();
        stopThreadAndWait(worker);
        worker = nullptr;
    }
    if (observing) {
        NSNotificationCenter::getInstance()->removeObserver(this);
        observing = false;
    }
    {
        std::unique_lock<std::mutex> lock(outsideMutex);
        outsideEnded.wait(lock, [this] { return outsideJobs == 0; });
    }
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (database.db) {
        // The kept statements go first, so the file closes here.
        database.finalizeStatements();
        sqlite3_close_v2(database.db);
        database.db = nullptr;
    }
}

std::string dicomDB::getDicomFolder() const { return storeRoot; }

std::string dicomDB::getDataFolder() const { return dataFolder; }

void dicomDB::setClock(std::function<int64_t()> value) { clock = std::move(value); }

int64_t dicomDB::clockMicros() const
{
    if (clock) return clock();
    uint32_t seconds = 0;
    uint32_t micros = 0;
    NSUI::currentTimeval(seconds, micros);
    return int64_t(seconds) * 1000000 + micros;
}

std::string dicomDB::currentTime() const
{
    if (!clock) return NSUI::currentTimeText();
    const time_t seconds = static_cast<time_t>(clock() / 1000000);
    struct tm local;
    localtime_r(&seconds, &local);
    return NSUI::formatString("%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min, local.tm_sec);
}

// ---------------------------------------------------------------------------
// Queuing

bool dicomDB::queue(dicomDBRequest* request, bool prioritize)
{
    assert(isEngineThread() && "queue store requests from the engine thread");
    bool queued = false;
    if (worker && isReady() && !stopping) {
        queued = worker->postRequest(request);
        if (queued && prioritize) worker->prioritizeRequest(request->requestId);
    }
    request->release();
    return queued;
}

void dicomDB::queryPatients(QueryCallback callback, void* owner, std::string patientId)
{
    if (!isReady()) return;
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kPatients;
    request->callback = std::move(callback);
    request->owner = owner;
    request->hadOwner = owner != nullptr;
    request->text = patientId;
    request->requestId = static_cast<int32_t>(NSUI::hashKey(std::string("db")));
    queue(request, false);
}

bool dicomDB::queryStudies(QueryCallback callback, std::string patientId, void* owner)
{
    if (patientId.empty() || !isReady()) return false;
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kStudies;
    request->callback = std::move(callback);
    request->owner = owner;
    request->text = patientId;
    request->requestId = static_cast<int32_t>(NSUI::hashKey(patientId));
    return queue(request, true);
}

void dicomDB::querySeriesDetail(QueryCallback callback, std::string parameter, void* owner)
{
    if (!isReady()) return;
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kSeriesDetail;
    request->callback = std::move(callback);
    request->owner = owner;
    request->text = parameter;
    request->requestId = static_cast<int32_t>(NSUI::hashKey(parameter));
    queue(request, true);
}

void dicomDB::queryFavorites(QueryCallback callback, void* owner)
{
    if (!isReady()) return;
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kFavorites;
    request->callback = std::move(callback);
    request->owner = owner;
    request->hadOwner = owner != nullptr;
    queue(request, false);
}

void dicomDB::queueDeletePatient(std::string patientId, std::string patientFolder)
{
    if (!isReady()) return;
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kDeletePatient;
    request->text = patientId;
    request->folder = patientFolder;
    queue(request, false);
}

bool dicomDB::queueDeleteSeries(std::string seriesId, std::string seriesFolder, std::string patientId,
                                std::function<void(bool)> done, void* owner)
{
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kDeleteSeries;
    request->text = seriesId;
    request->folder = seriesFolder;
    request->patientId = patientId;
    request->deleted = std::move(done);
    request->owner = owner;
    request->hadOwner = owner != nullptr;
    return queue(request, false);
}

bool dicomDB::queueJob(std::function<void()> job)
{
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kJob;
    request->job = std::move(job);
    return queue(request, false);
}

bool dicomDB::queueBackgroundJob(std::function<void()> job)
{
    auto* request = new dicomDBRequest();
    request->kind = dicomDBRequest::kBackgroundJob;
    request->job = std::move(job);
    return queue(request, false);
}

std::vector<int> dicomDB::pendingRequestKinds()
{
    return worker ? worker->pendingKinds() : std::vector<int>();
}

void dicomDB::detachRequests(void* owner)
{
    if (!worker || !owner) return;
    // collectRequests takes the worker's three queue locks in the worker's own
    // order (pending, finished, state), so the worker's hand-over of a finished
    // request can never wait on this call the other way round.
    std::vector<NSUI::NSThreadRequest*> requests;
    worker->collectRequests(requests);
    for (auto* item : requests) {
        auto* request = dynamic_cast<dicomDBRequest*>(item);
        if (request && request->owner == owner) request->owner = nullptr;
        item->release();
    }
}

// ---------------------------------------------------------------------------
// Notifications

namespace {

// Holds a 2001 table for its payload: the table goes with the payload.
class tableHolder : public cocos2d::Ref {
public:
    explicit tableHolder(NSDBDataModel* value) : table(value) {}
    ~tableHolder() override { delete table; }
    NSDBDataModel* table;
};

}  // namespace

void dicomDB::onRequestDone(NSUI::NSThreadRequest* item)
{
    auto* request = dynamic_cast<dicomDBRequest*>(item);
    if (!request) return;
    NSDBDataModel* table = request->table();
    request->userData = nullptr;
    if (request->isCancelled()) {
        delete table;
        return;
    }
    switch (request->kind) {
    case dicomDBRequest::kRecordFile: {
        // A file that replaced an image already recorded: its series' cache
        // goes, nothing is posted.
        if (request->text.empty() && request->folder.empty()) break;
        const std::string folder =
            request->text.empty() ? request->folder : NSUI::UIJson::getJsonValue(request->text, "dcmFolder");
        if (!folder.empty()) {
            const std::string seriesFolder = storePaths::join(storeRoot, folder);
            // Answer texts carry peer text: clean up only inside the store
            // (checked name by name, without resolving the whole path for
            // every stored file).
            if (storePaths::plainDepthInside(storeRoot, folder) >= 1) {
                storePlatform::deleteSeriesCache(storePaths::asFolder(seriesFolder));
                auto* files = cocos2d::FileUtils::getInstance();
                for (int n = 0; n <= 5; ++n) {
                    const std::string thumb = storePaths::join(seriesFolder, "thrumb" + std::to_string(n));
                    if (files->isFileExist(thumb)) files->removeFile(thumb);
                }
            }
        }
        if (stopping || request->text.empty()) break;
        auto* centre = NSNotificationCenter::getInstance();
        auto* stored = NSNotificationData::create();
        stored->text = request->text;
        centre->postNotification(this, NOTIFY_DB_RECORD_STORED, stored, 0, true);
        if (table) {
            auto* update = NSNotificationData::create();
            update->text = request->text;
            auto* holder = new tableHolder(table);
            update->setObject(holder);
            holder->release();
            update->setBuffer(table);
            table = nullptr;
            centre->postNotification(this, NOTIFY_DB_STUDY_LIST_UPDATE, update, 0, true);
        }
        break;
    }
    case dicomDBRequest::kPatients:
        if (request->hadOwner && !request->owner) break;
        if (!stopping && table && request->callback && table->getRowCount() > 0) request->callback(table);
        break;
    case dicomDBRequest::kFavorites:
        // Also an empty answer: the list then shows its placeholder row.
        if (request->hadOwner && !request->owner) break;
        if (!stopping && table && request->callback) request->callback(table);
        break;
    case dicomDBRequest::kStudies:
        // Also an empty answer, and an empty one for a failed query (the
        // worker cleared its table): the asker waits for one.
        if (!stopping && table && request->owner && request->callback) request->callback(table);
        break;
    case dicomDBRequest::kSeriesDetail:
        if (!stopping && table && request->owner && request->callback) request->callback(table);
        break;
    case dicomDBRequest::kDeleteSeries:
        // Posted here, after the completions of every record recorded before
        // the deletion: their notices are delivered first, so the lists see
        // the deletion last.
        if (stopping) break;
        if (request->deleted && !(request->hadOwner && !request->owner)) request->deleted(!request->failed);
        NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_STUDY_LIST_CHANGED, request->patientId, nullptr,
                                                        false);
        break;
    default:
        break;
    }
    delete table;
}

void dicomDB::onNotification(cocos2d::Ref*, unsigned int id, NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_DICOM_RECORD_NEW: {
        // The record stays the payload's; the request keeps its own copy.
        if (!data || !data->getBuffer() || !isReady() || stopping) return;
        auto* request = new dicomDBRequest();
        request->kind = dicomDBRequest::kRecordFile;
        request->record = new DCM_MESSAGE(*static_cast<const DCM_MESSAGE*>(data->getBuffer()));
        // Every text field ends inside its width, whatever the sender wrote.
        request->record->seriesFolder[sizeof request->record->seriesFolder - 1] = 0;
        request->requestId = static_cast<int32_t>(
            NSUI::hashKey(request->record->seriesFolder, strlen(request->record->seriesFolder)));
        recordBacklog.fetch_add(1);
        if (!queue(request, false)) {
            recordBacklog.fetch_sub(1);
            noteRecordProgress();
        }
        break;
    }
    case NOTIFY_CAPTURE_SAVED: {
        const bool chinese = NSUI::currentLanguageCode() == 1;
        const std::string path = data ? data->text : std::string();
        storePlatform::stampCornerImage(path, chinese, chinese ? "res/qrcode.png" : "res/qrcode2.png");
        if (path.empty()) break;
        int width = 0;
        int height = 0;
        float ratio = 1.0f;
        if (storePlatform::pictureSize(path, width, height) && height > 0)
            ratio = static_cast<float>(width) / static_cast<float>(height);
        const int rowId = addPictureFavorite(path, ratio);
        if (rowId >= 0) {
            auto* changed = NSNotificationData::create();
            changed->text = path;
            changed->floatValue = ratio;
            changed->intValue = rowId;
            NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FAVORITES_CHANGED, changed, 0, false);
        }
        ++captureCount;
        storePlatform::playEffect("res/waterfall.wav");
        break;
    }
    case NOTIFY_FAVORITE_SAVED: {
        if (!data) break;
        if (!data->text.empty()) {
            float scale = data->floatValue;
            if (data->intValue == 100) scale = storePlatform::imageScale(data->text);
            const int rowId = addImageFavorite(data->text, scale);
            if (rowId >= 0) {
                auto* changed = NSNotificationData::create();
                changed->text = data->text;
                changed->floatValue = scale;
                changed->intValue = rowId;
                NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FAVORITES_CHANGED_2, changed, 0,
                                                                      false);
            }
        }
        ++captureCount;
        storePlatform::playEffect("res/waterfall.wav");
        break;
    }
    case NOTIFY_FAVORITE_ADD_TEXT:
        if (data) addTextFavorite(data->text);
        break;
    case NOTIFY_FAVORITE_ADD_VOICE:
        if (data) addVoiceFavorite(data->intValue, data->text);
        break;
    default:
        break;
    }
}

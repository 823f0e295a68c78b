#include "cloud/statApplication.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "CCClock.h"
#include "base64.h"
#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "nsui/io/db/NSDBUtil.h"
#include "nsui/messaging/NSHttpClient.h"
#include "shell/config/AppConfig.h"

namespace {

const char* const kVersionTable = "create table version (ID integer primary key autoincrement,version integer);";
const char* const kStatTable =
    "create table stat (ID integer primary key autoincrement,type integer,statTime  datetime,value text);";
const char* const kUrlTag = "getStatUrl";
// How long a statement waits for another process that holds the file.
constexpr int kBusyMilliseconds = 2000;
const char* const kUploadTag = "upload:";

// One event waiting for the worker.
struct Row {
    int64_t type = 0;
    std::string time;
    std::string value;
};

}  // namespace

// What the recorder and its worker share: the events not yet written, the
// flag that a write is queued, and the count of finished drains.
struct statQueue {
    std::mutex mutex;
    std::condition_variable drained;
    std::vector<Row> rows;
    bool writeQueued = false;
    uint64_t drainsAsked = 0;
    uint64_t drainsDone = 0;
};

// One job of the worker. Every job first writes the queued events, so a job
// sees every event recorded before it was queued.
class statRequest : public NSUI::NSThreadRequest {
public:
    enum Kind { kOpen, kWrite, kCollect, kDelete, kClose, kDrain };

    int32_t kind = kWrite;
    // kOpen: the folder of "statDB". kCollect, kDelete: the cut-off.
    std::string folder;
    std::string cutoff;
    // kCollect: the result; kDelete: the largest id sent.
    int64_t largestId = 0;
    int32_t rows = 0;
    std::string eventText;
    bool ok = false;
    // kCollect: the installation identifier, read on the engine thread.
    std::string appId;
    // kDrain, kClose: the number the recorder waits for.
    uint64_t drainNumber = 0;
};

// The database's worker. It owns the connection; nothing else touches it.
class statWorker : public NSUI::NSThread {
public:
    explicit statWorker(std::shared_ptr<statQueue> queue) : queue(std::move(queue)) {}

    void run(NSUI::NSThreadRequest* request) override
    {
        auto* job = static_cast<statRequest*>(request);
        // The events recorded since the start was asked go into the file
        // that the start opens.
        if (job->kind == statRequest::kOpen) job->ok = open(job->folder);
        writeQueued();
        switch (job->kind) {
        case statRequest::kOpen: break;
        case statRequest::kCollect: job->ok = collect(job); break;
        case statRequest::kDelete: job->ok = deleteSent(job->largestId, job->cutoff); break;
        case statRequest::kClose:
            close();
            job->ok = true;
            break;
        default: job->ok = true; break;
        }
        if (job->kind == statRequest::kDrain || job->kind == statRequest::kClose) {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (job->drainNumber > queue->drainsDone) queue->drainsDone = job->drainNumber;
            queue->drained.notify_all();
        }
    }

protected:
    ~statWorker() override { close(); }

private:
    bool open(const std::string& folder)
    {
        close();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        sqlite3* handle = nullptr;
        const std::string path = folder + "statDB";
        const int result = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (result != SQLITE_OK) {
            cocos2d::log("orvexa: statistics: cannot open %s (%d)", path.c_str(), result);
            if (handle) sqlite3_close(handle);
            return false;
        }
        db.db = handle;
        sqlite3_busy_timeout(handle, kBusyMilliseconds);
        if (!prepareTables()) {
            cocos2d::log("orvexa: statistics: %s cannot be prepared; nothing is recorded", path.c_str());
            close();
            return false;
        }
        return true;
    }

    bool prepareTables()
    {
        if (db.isTableExist("version")) {
            NSUI::NSDBDataModel table;
            if (!db.query("select version from version", &table) || table.getRowCount() == 0) return false;
            if (table.getInt(0, 0) < statApplication::kSchemaVersion) {
                // An older layout: the version moves on and the events go.
                if (!db.executeSql("update version set version=?", {statApplication::kSchemaVersion})) return false;
                if (!db.dropTable("stat")) return false;
            }
        } else {
            if (!db.createTable(kVersionTable, "version")) return false;
            if (!db.executeSql("insert into version(version) values (?)", {statApplication::kSchemaVersion}))
                return false;
        }
        if (!db.isTableExist("stat") && !db.createTable(kStatTable, "stat")) return false;
        return true;
    }

    void close()
    {
        if (!db.db) return;
        db.finalizeStatements();
        sqlite3_close(db.db);
        db.db = nullptr;
    }

    // Writes the queued events in one transaction. Without a database they
    // are lost, as the events of a recorder that could not open its file.
    void writeQueued()
    {
        std::vector<Row> rows;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            rows.swap(queue->rows);
            queue->writeQueued = false;
        }
        if (rows.empty()) return;
        if (!db.db) {
            cocos2d::log("orvexa: statistics: no database; %zu events not recorded", rows.size());
            return;
        }
        // Another process holding the file makes the transaction wait
        // (begin retried, then the connection's busy timeout).
        if (!db.beginTransaction()) {
            cocos2d::log("orvexa: statistics: the file stays busy; %zu events not recorded", rows.size());
            return;
        }
        for (const Row& row : rows) {
            if (!db.executeSql("insert into stat(type,statTime,value) values (?,?,?)",
                               {static_cast<long long>(row.type), row.time, row.value}))
                cocos2d::log("orvexa: statistics: event %lld not recorded", static_cast<long long>(row.type));
        }
        if (!db.commit()) {
            cocos2d::log("orvexa: statistics: %zu events not recorded", rows.size());
            db.rollback();
        }
    }

    bool collect(statRequest* job)
    {
        NSUI::NSDBDataModel table;
        if (!db.db ||
            !db.query("select ID,type,statTime,value from stat where statTime<? order by ID", {job->cutoff}, &table))
            return false;
        job->rows = table.getRowCount();
        if (job->rows == 0) return true;
        // {"number":N,"appid":...} then type<i>, time<i>, value<i> per row;
        // each row's pairs are written by UIJson (which escapes quotes and
        // backslashes) on a text of their own, then spliced in.
        std::string text = "{}";
        NSUI::UIJson::setJsonInt(text, "number", job->rows);
        NSUI::UIJson::setJsonValue(text, "appid", job->appId);
        text.pop_back();
        text.reserve(text.size() + size_t(job->rows) * 80);
        for (int32_t i = 0; i < job->rows; ++i) {
            const std::string n = std::to_string(i);
            std::string pairs = "{}";
            NSUI::UIJson::setJsonValue(pairs, "type" + n, table.getString(i, 1));
            NSUI::UIJson::setJsonValue(pairs, "time" + n, table.getString(i, 2));
            NSUI::UIJson::setJsonValue(pairs, "value" + n, table.getString(i, 3));
            text += ',';
            text.append(pairs, 1, pairs.size() - 2);
            const int64_t id = std::strtoll(table.getString(i, 0).c_str(), nullptr, 10);
            if (id > job->largestId) job->largestId = id;
        }
        text += '}';
        job->eventText = std::move(text);
        return true;
    }

    bool deleteSent(int64_t largestId, const std::string& cutoff)
    {
        if (!db.db || !db.beginTransaction()) return false;
        if (db.executeSql("delete from stat where ID<=? and statTime<?", {static_cast<long long>(largestId), cutoff}) &&
            db.commit())
            return true;
        db.rollback();
        return false;
    }

    std::shared_ptr<statQueue> queue;
    NSUI::NSDBUtil db;
};

// ---------------------------------------------------------------------------

statApplication* statApplication::instance = nullptr;

statApplication* statApplication::getInstance()
{
    if (!instance) {
        instance = new statApplication();
        instance->autorelease();
        instance->retain();
    }
    return instance;
}

statApplication* statApplication::existingInstance() { return instance; }

void statApplication::destroyInstance()
{
    statApplication* recorder = instance;
    if (!recorder) return;
    recorder->stop();
    instance = nullptr;
    recorder->release();
}

statApplication::statApplication() : queue(std::make_shared<statQueue>())
{
    targetKey = reinterpret_cast<uint64_t>(this);
}

statApplication::~statApplication()
{
    stop();
    if (instance == this) instance = nullptr;
}

std::string statApplication::databaseFolder()
{
    return cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/stat/";
}

void statApplication::ensureWorker()
{
    if (worker) return;
    worker = new statWorker(queue);
    worker->completionHandler = [this](NSUI::NSThreadRequest* request) { onWorkerDone(request); };
}

void statApplication::start()
{
    if (!openAttempted) {
        openAttempted = true;
        ensureWorker();
        auto* job = new statRequest();
        job->kind = statRequest::kOpen;
        job->folder = databaseFolder();
        worker->postRequest(job);
        job->release();
    }
    if (uploadUrl.empty()) httpPost(AppConfig::getServerUrl() + "/st/gi.php", "", kUrlTag, "", "");
}

void statApplication::record(uint32_t code, const std::string& value)
{
    if (!worker) {
        cocos2d::log("orvexa: statistics: not started; event %u not recorded", code);
        return;
    }
    struct timeval now {};
    cocos2d::gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    Row row;
    row.type = int64_t(code) + kTypeBase;
    row.time = NSUI::formatString("%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                  local.tm_hour, local.tm_min, local.tm_sec);
    row.value = value;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->rows.push_back(std::move(row));
        post = !queue->writeQueued;
        queue->writeQueued = true;
    }
    if (post) {
        auto* job = new statRequest();
        job->kind = statRequest::kWrite;
        worker->postRequest(job);
        job->release();
    }
    if (code == kStatStart || code == kStatForeground) upload();
}

std::string statApplication::todayCutoff()
{
    struct timeval now {};
    cocos2d::gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    return NSUI::formatString("%d-%02d-%02d 00:00:00", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void statApplication::upload()
{
    if (uploadUrl.empty() || !worker) return;
    auto* job = new statRequest();
    job->kind = statRequest::kCollect;
    job->cutoff = todayCutoff();
    job->appId = AppConfig::hasInstance() ? AppConfig::getInstance()->getAppIdentifier() : std::string();
    worker->postRequest(job);
    job->release();
}

void statApplication::onWorkerDone(NSUI::NSThreadRequest* request)
{
    auto* job = static_cast<statRequest*>(request);
    if (job->kind != statRequest::kCollect || !job->ok || job->rows == 0 || uploadUrl.empty()) return;
    const int sequence = ++uploadSequence;
    sentBatches[sequence] = SentBatch{job->largestId, job->cutoff};
    const std::string body = cocos2d::safeBase64EncodeString(
        reinterpret_cast<const unsigned char*>(job->eventText.data()), unsigned(job->eventText.size()));
    httpPost(uploadUrl, body, kUploadTag + std::to_string(sequence), "", "");
}

bool statApplication::isHttpsAddress(const std::string& address)
{
    static const std::string scheme = "https://";
    if (address.size() <= scheme.size() || address.compare(0, scheme.size(), scheme) != 0) return false;
    for (unsigned char c : address)
        if (c <= 0x20 || c >= 0x7f) return false;
    const size_t hostEnd = address.find_first_of("/?#", scheme.size());
    const std::string authority = address.substr(scheme.size(), hostEnd - scheme.size());
    // A host is needed; "user@" parts and a bare port are not a host.
    if (authority.empty() || authority.find('@') != std::string::npos || authority[0] == ':') return false;
    return true;
}

bool statApplication::uploadAccepted(const std::string& body)
{
    const std::string text =
        cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(body.data()), unsigned(body.size()));
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    size_t begin = 0, end = 0;
    if (!NSUI::UIJson::findJsonValue(text, "Status", begin, end)) return true;
    const std::string status = NSUI::UIJson::getJsonValue(text, "Status");
    return !status.empty() && NSUI::isAllDigits(status) && status.find_first_not_of('0') == std::string::npos;
}

void statApplication::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response) return;
    const bool answered = response->succeeded && response->responseCode == 200;
    if (response->tag == kUrlTag) {
        if (!answered) {
            cocos2d::log("orvexa: statistics: no upload address (%d)", response->responseCode);
            return;
        }
        const std::string address = cocos2d::safeBase64DecodeString(
            reinterpret_cast<const unsigned char*>(response->body.data()), unsigned(response->body.size()));
        if (address.empty()) return;
        if (!isHttpsAddress(address)) {
            cocos2d::log("orvexa: statistics: the upload address is not an https address; nothing is sent");
            return;
        }
        uploadUrl = address;
        upload();
        return;
    }
    const std::string prefix = kUploadTag;
    if (response->tag.compare(0, prefix.size(), prefix) != 0) return;
    const auto sent = sentBatches.find(std::atoi(response->tag.c_str() + prefix.size()));
    if (sent == sentBatches.end()) return;
    const SentBatch batch = sent->second;
    sentBatches.erase(sent);
    if (!answered || !uploadAccepted(response->body)) {
        cocos2d::log("orvexa: statistics: upload not accepted (%d); the events stay", response->responseCode);
        return;
    }
    if (!worker) return;
    auto* job = new statRequest();
    job->kind = statRequest::kDelete;
    job->largestId = batch.largestId;
    job->cutoff = batch.cutoff;
    worker->postRequest(job);
    job->release();
}

void statApplication::waitForWorker()
{
    if (!worker) return;
    auto* job = new statRequest();
    job->kind = statRequest::kDrain;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        job->drainNumber = ++queue->drainsAsked;
    }
    const uint64_t number = job->drainNumber;
    const bool queued = worker->postRequest(job);
    job->release();
    if (!queued) return;
    std::unique_lock<std::mutex> lock(queue->mutex);
    queue->drained.wait(lock, [&] { return queue->drainsDone >= number; });
}

void statApplication::stop()
{
    if (worker) {
        // The queued events are written and the file closed before the
        // worker goes.
        auto* job = new statRequest();
        job->kind = statRequest::kClose;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            job->drainNumber = ++queue->drainsAsked;
        }
        const uint64_t number = job->drainNumber;
        if (worker->postRequest(job)) {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->drained.wait(lock, [&] { return queue->drainsDone >= number; });
        }
        job->release();
        stopThreadAndWait(worker);
        worker = nullptr;
    }
    openAttempted = false;
    sentBatches.clear();
    if (auto* client = NSUI::NSHttpClient::existingInstance()) client->cancelRequestsForTarget(targetKey);
}

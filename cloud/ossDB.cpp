#include "cloud/ossDB.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "CCConsole.h"
#include "CCFileUtils.h"
#include "SimpleAudioEngine.h"
#include "base64.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossCloud.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/loginState.h"

using NSUI::NSDBDataModel;
using NSUI::NSDBParams;

const char* const ossDB::kFirstSyncTime = "2011-12-10 23:59:59";

namespace {

// The tables in the order they are made, each with its index.
struct TableSql {
    const char* name;
    const char* create;
    const char* index;  // null: none
};
const TableSql kTables[] = {
    {"cloud_info",
     "create table cloud_info(id integer primary key autoincrement,space int unsigned not null,"
     "flow int unsigned not null,sync_time datetime not null)",
     nullptr},
    {"cloud_flow",
     "create table cloud_flow(id integer primary key autoincrement,type tinyint not null,"
     "flow int unsigned not null,updateTime datetime not null,detail text not null,synced tinyint not null)",
     "create index cloud_flow_idx1 on cloud_flow(updateTime);"},
    {"patient",
     "create table patient(id integer primary key autoincrement,patientIDHospital TEXT NOT NULL,"
     "name TEXT NOT NULL,sex  TEXT NOT NULL,birthday TEXT NOT NULL,updateTime datetime NOT NULL,"
     "valid tinyint not null,removeTime TEXT not null)",
     "create index patient_idx1 on patient(valid,updateTime);"},
    {"study",
     "create table study(id integer primary key autoincrement,patientID integer NOT NULL,"
     "studyUID TEXT NOT NULL,studyIDHospital TEXT NOT NULL,studyDesc TEXT NOT NULL,date TEXT NOT NULL,"
     "time TEXT NOT NULL,updateTime datetime NOT NULL,valid tinyint not null,removeTime TEXT not null)",
     "create index study_idx1 on study(patientID, valid,updateTime);"},
    {"series",
     "create table series(id integer primary key autoincrement,studyID integer NOT NULL,"
     "seriesUID TEXT NOT NULL,seriesIDHospital TEXT NOT NULL,date TEXT NOT NULL,time TEXT NOT NULL,"
     "protocalDesc TEXT NOT NULL,seriesDesc TEXT NOT NULL,modality TEXT NOT NULL,imageDesc TEXT NOT NULL,"
     "hospital TEXT NOT NULL,updateTime datetime NOT NULL,url TEXT NOT NULL,size int unsigned NOT NULL,"
     "valid tinyint not null,removeTime TEXT not null,synced tinyint not null)",
     "create index series_idx1 on series(studyID, valid,updateTime);"},
};

// The reported series rows: 25 cells each.
const char* const kChangedSeriesSql =
    "select patientIDHospital,name,sex,birthday,patient.updateTime,study.id,study.date,study.time,"
    "studyIDHospital,studyDesc,studyUID,series.id,seriesIDHospital,series.date,series.time,seriesDesc,"
    "imageDesc,protocalDesc,seriesUID,hospital,modality,url,size,series.valid,series.id from patient,study,series "
    "where study.patientID=patient.id and study.id=series.studyID and series.synced=0";
constexpr int kSeriesRowCells = 25;
const char* const kChangedTrafficSql = "select type,flow,updateTime,detail,id from cloud_flow where synced=0";
constexpr int kTrafficRowCells = 5;
// How long a statement waits for another connection's lock.
constexpr int kBusyMilliseconds = 5000;

const char* const kReadySettingPrefix = "oss_cloud_isready_";
const char* const kReadyText = "Cloud service is ready";
const char* const kReadySound = "res/waterfall.wav";

std::function<void()>& addSeriesPause()
{
    static std::function<void()> pause;
    return pause;
}

// Leading decimal number of a cell, 0 when there is none (the stored values
// are the program's own; 64 bits so that sizes above 2 GiB stay exact).
int64_t cellNumber(const std::string& cell) { return std::strtoll(cell.c_str(), nullptr, 10); }

std::string joined(const std::vector<std::string>& cells, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count && i < cells.size(); ++i) {
        if (i) out += ",";
        out += cells[i];
    }
    return out;
}

void appendListItem(std::string& list, const std::string& item)
{
    if (!list.empty()) list += ",";
    list += item;
}

// Ids of a Base64 list of ids joined with ","; ids that are not whole
// integers, and 0, are left out.
std::vector<int64_t> parseIdList(const std::string& encoded, int& skipped)
{
    std::vector<int64_t> ids;
    if (encoded.empty()) return ids;
    const std::string decoded = ossDB::unbase64(encoded);
    if (decoded.empty()) {
        ++skipped;
        return ids;
    }
    std::vector<std::string> pieces;
    NSUI::splitString(decoded, ",", pieces);
    for (const std::string& piece : pieces) {
        int64_t id = 0;
        if (ossDB::parseInteger(piece, id) && id != 0)
            ids.push_back(id);
        else
            ++skipped;
    }
    return ids;
}

}  // namespace

std::recursive_mutex& ossDB::cloudDBLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void ossDB::setAddSeriesPauseForTesting(std::function<void()> pause) { addSeriesPause() = std::move(pause); }

ossDB::ossDB()
{
    folder = cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/cloud/";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
}

ossDB::~ossDB()
{
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    closeConnection();
}

std::string ossDB::databasePath(const std::string& userId) const
{
    if (!isValidUserId(userId)) return std::string();
    return folder + "cloudDB_" + userId;
}

void ossDB::closeConnection()
{
    if (database.db) {
        database.finalizeStatements();
        sqlite3_close(database.db);
        database.db = nullptr;
    }
    opened = false;
}

void ossDB::close()
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    closeConnection();
}

bool ossDB::open(const std::string& userId)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    if (userId == currentUserId && opened) return true;
    if (userId != currentUserId && database.db) closeConnection();
    currentUserId = userId;
    opened = false;
    if (userId.empty()) return false;
    const std::string path = databasePath(userId);
    if (path.empty()) {
        cocos2d::log("cloud database: a user id of %zu characters is not a valid user id", userId.size());
        return false;
    }
    if (!database.db) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        sqlite3* handle = nullptr;
        database.lastResult =
            sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (database.lastResult != SQLITE_OK) {
            NSUI::debugLog("open db failure !error code:%d ，resonse:%s\n", database.lastResult,
                           handle ? sqlite3_errmsg(handle) : "");
            NSUI::debugLog("failed to create cloudDB");
            if (handle) sqlite3_close(handle);
            return false;
        }
        database.db = handle;
        // Another connection's read (a backup, the sqlite3 shell, a second
        // copy of the program) holds its lock only briefly: a write waits
        // for it rather than failing, which would throw away a finished
        // upload.
        sqlite3_busy_timeout(handle, kBusyMilliseconds);
    }
    opened = openSchema();
    return opened;
}

bool ossDB::openSchema()
{
    if (database.isTableExist("version")) {
        NSDBDataModel rows;
        if (!database.query("select version from version", &rows) || rows.getRowCount() == 0) return false;
        if (rows.getInt(0, 0) < kSchemaVersion &&
            !database.executeSql("update version set version=?", {kSchemaVersion})) {
            NSUI::debugLog("failed to update table 'version'.");
            return false;
        }
    }
    bool complete = database.isTableExist("version");
    for (const TableSql& table : kTables) complete = complete && database.isTableExist(table.name);
    if (complete) return true;

    // Missing tables are made in one transaction, so that a table never
    // exists without its index or first row.
    if (!database.beginTransaction()) return false;
    bool ok = true;
    if (!database.isTableExist("version")) {
        ok = database.createTable("create table version(ID integer primary key autoincrement,version integer)",
                                  "version") &&
             database.executeSql("insert into version(version) values (?)", {kSchemaVersion});
        if (!ok) NSUI::debugLog("failed to create table 'version'.");
    }
    for (const TableSql& table : kTables) {
        if (!ok) break;
        if (database.isTableExist(table.name)) continue;
        ok = database.createTable(table.create, table.name);
        if (ok && std::string(table.name) == "cloud_info")
            ok = database.executeSql("insert into cloud_info(space,flow,sync_time) values(0,0,?)", {kFirstSyncTime});
        if (!ok) {
            NSUI::debugLog("failed to create table '%s'.", table.name);
            break;
        }
        if (table.index && !database.executeSql(table.index)) {
            NSUI::debugLog("failed to create index.");
            ok = false;
        }
    }
    if (ok && database.commit()) return true;
    database.rollback();
    return false;
}

// ---------------------------------------------------------------------------
// Transactions and posts

std::string ossDBPostData::userOf(const NSUI::NSNotificationData* data)
{
    if (!data) return std::string();
    if (const auto* post = dynamic_cast<const ossDBPostData*>(data)) return post->userId;
    return NSUI::UIJson::getJsonValue(data->text, "userid");
}

void ossDBPostData::post(cocos2d::Ref* poster, int id, const std::string& text, const std::string& userId)
{
    auto* data = new ossDBPostData();
    data->text = text;
    data->userId = userId;
    NSUI::NSNotificationCenter::getInstance()->postNotification(poster, id, data, 0, true);
    data->release();
}

void ossDB::queuePost(int id, const std::string& text, const std::string& userId)
{
    if (transactionDepth > 0) {
        heldPosts.push_back({id, text, userId});
        return;
    }
    ossDBPostData::post(this, id, text, userId);
}

void ossDB::flushPosts()
{
    std::vector<Post> posts;
    posts.swap(heldPosts);
    for (const Post& post : posts) ossDBPostData::post(this, post.id, post.text, post.userId);
}

void ossDB::postCloudInfo(int64_t space, int64_t flow, const std::string& userId)
{
    std::string text;
    NSUI::UIJson::setJsonValue(text, "space", std::to_string(space));
    NSUI::UIJson::setJsonValue(text, "flow", std::to_string(flow));
    NSUI::UIJson::setJsonValue(text, "userid", userId);
    queuePost(NOTIFY_CLOUD_INFO, text, userId);
}

bool ossDB::inTransaction(const std::function<bool()>& fn)
{
    // A transaction that cannot begin is not run: its statements would
    // otherwise commit one by one and could not be taken back.
    if (!database.beginTransaction()) return false;
    const size_t mark = heldPosts.size();
    ++transactionDepth;
    bool ok = fn();
    if (ok && !database.commit()) ok = false;
    if (!ok) database.rollback();
    --transactionDepth;
    if (!ok) heldPosts.resize(mark);
    if (ok && transactionDepth == 0) flushPosts();
    return ok;
}

bool ossDB::readCloudInfo(int64_t& first, int64_t& second, const char* sql)
{
    NSDBDataModel rows;
    if (!database.query(sql, &rows) || rows.getRowCount() == 0) return false;
    first = cellNumber(rows.getString(0, 0));
    second = cellNumber(rows.getString(0, 1));
    return true;
}

// ---------------------------------------------------------------------------
// Reading

bool ossDB::getPatients(const std::string& userId, NSDBDataModel* table)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    if (table) table->clear();
    if (!table || !open(userId)) return false;
    return database.query(
        "select id,patientIDHospital,name,birthday,sex,updateTime from patient where valid=1 order by updateTime asc;",
        table);
}

bool ossDB::getStudiesAndSeries(const std::string& userId, NSDBDataModel* table, const std::string& patientId)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    if (table) table->clear();
    int64_t id = 0;
    if (!table || patientId.empty() || !parseInteger(patientId, id) || !open(userId)) return false;
    return database.query(
        "select study.id,study.date,study.time,studyIDHospital,studyDesc,studyUID,series.id,seriesIDHospital,"
        "series.date,series.time,seriesDesc,imageDesc,protocalDesc,seriesUID,hospital,modality,url,size "
        "from study,series where study.patientID=? and study.valid=1 and study.id=series.studyID and "
        "series.valid=1 order by study.id desc,series.seriesIDHospital asc",
        {static_cast<long long>(id)}, table);
}

bool ossDB::getCloudInfo(const std::string& userId, int64_t& space, int64_t& flow)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    space = 0;
    flow = 0;
    if (!open(userId)) return false;
    if (readCloudInfo(space, flow, "select space,flow from cloud_info")) return true;
    space = 0;
    flow = 0;
    return false;
}

bool ossDB::findCloudSeries(const std::string& userId, const std::string& patientName,
                            const std::string& hospitalPatientId, const std::string& studyUid,
                            const std::string& seriesUid, NSDBDataModel* table)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    if (!table || !open(userId)) return false;
    NSDBDataModel rows;
    if (!database.query("select id from patient where valid=1 and name=? and patientIDHospital=?",
                        {patientName, hospitalPatientId}, &rows) ||
        rows.getRowCount() == 0)
        return false;
    const std::string patientId = rows.getString(0, 0);
    if (!database.query("select id from study where valid=1 and studyUID=? and patientID=?", {studyUid, patientId},
                        &rows) ||
        rows.getRowCount() == 0)
        return false;
    const std::string studyId = rows.getString(0, 0);
    if (!database.query("select id,url,size,protocalDesc,imageDesc,modality from series where valid=1 and seriesUID=? "
                        "and studyID=?",
                        {seriesUid, studyId}, &rows) ||
        rows.getRowCount() == 0)
        return false;
    table->addValue(patientId);
    table->addValue(studyId);
    for (int column = 0; column < 6; ++column) table->addValue(rows.getString(0, column));
    table->commitRow();
    return true;
}

// ---------------------------------------------------------------------------
// Writing

void ossDB::setSpace(const std::string& userId, int64_t space)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    if (!open(userId)) return;
    bool haveRow = false;
    int64_t oldFlow = 0, oldSpace = 0;
    inTransaction([&] {
        if (!readCloudInfo(oldFlow, oldSpace, "select flow,space from cloud_info")) return false;
        haveRow = true;
        if (!database.executeSql("update cloud_info set space=?", {static_cast<long long>(space)})) return false;
        postCloudInfo(space, oldFlow, userId);
        return true;
    });
    // The first allowance after none: once per user, whatever became of the
    // update (the setting keeps a user at 0 from hearing it every cycle).
    const std::string readyKey = kReadySettingPrefix + userId;
    if (!haveRow || oldSpace > 0 || space < 0 || NSUI::UILocalConfig::getLocalConfig(readyKey.c_str(), "") == "1")
        return;
    NSUI::UILocalConfig::setLocalConfigNoFlush(readyKey.c_str(), "1");
    ossDBPostData::post(this, NOTIFY_CLOUD_READY, std::string(), userId);
    NSUI::showMessageBox(kReadyText, 5);
    CocosDenshion::SimpleAudioEngine::getInstance()->playEffect(kReadySound);
}

void ossDB::recordDownloadTraffic(const std::string& userId, int64_t bytes, const std::string& description)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    if (!open(userId)) return;
    const int64_t kib = bytes / 1024;
    inTransaction([&] {
        if (!database.executeSql("insert into cloud_flow(type,flow,updateTime,detail,synced) values(2,?,?,?,0)",
                                 {static_cast<long long>(kib), NSUI::currentTimeText(), ossDB::base64(description)}))
            return false;
        int64_t oldFlow = 0, oldSpace = 0;
        if (!readCloudInfo(oldFlow, oldSpace, "select flow,space from cloud_info")) return false;
        const int64_t flow = oldFlow - kib < 0 ? 0 : oldFlow - kib;
        if (!database.executeSql("update cloud_info set flow=?", {static_cast<long long>(flow)})) return false;
        postCloudInfo(oldSpace, flow, userId);
        return true;
    });
}

bool ossDB::removeSeries(const std::string& userId, const std::string& patientIdText, const std::string& studyIdText,
                         const std::string& seriesIdText)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    int64_t patientId = 0, studyId = 0, seriesId = 0;
    if (!parseInteger(patientIdText, patientId) || !parseInteger(studyIdText, studyId) ||
        !parseInteger(seriesIdText, seriesId) || !open(userId))
        return false;
    const long long patient = patientId, study = studyId, series = seriesId;
    return inTransaction([&] {
        NSDBDataModel rows;
        if (!database.query("select size,synced from series where id=? and valid=1", {series}, &rows) ||
            rows.getRowCount() == 0)
            return false;
        const int64_t size = cellNumber(rows.getString(0, 0));
        // A series the server knows is reported again as removed; one not
        // acknowledged yet is settled here. If a change text already carried
        // its addition, its mark (removeTime) stays and the next change text
        // reports the removal (see collectChanges).
        const int synced = rows.getInt(0, 1) > 0 ? 0 : 1;
        if (!database.executeSql("update series set valid=0,synced=? where id=?", {synced, series})) return false;
        if (!database.query("select id from series where studyID=? and valid=1", {study}, &rows)) return false;
        if (!database.executeSql("update study set valid=? where id=?", {rows.getRowCount() > 0 ? 1 : 0, study}))
            return false;
        if (!database.query("select id from study where patientID=? and valid=1", {patient}, &rows)) return false;
        if (!database.executeSql("update patient set valid=? where id=?", {rows.getRowCount() > 0 ? 1 : 0, patient}))
            return false;
        int64_t space = 0, flow = 0;
        if (!readCloudInfo(space, flow, "select space,flow from cloud_info")) return false;
        space += size / 1024;
        if (!database.executeSql("update cloud_info set space=?", {static_cast<long long>(space)})) return false;
        postCloudInfo(space, flow, userId);
        return true;
    });
}

bool ossDB::replaceSeries(const std::string& userId, const std::string& oldPatientIdText,
                          const std::string& oldStudyIdText, const std::string& oldSeriesIdText,
                          const cloudSeriesRecord& record, int& patientId)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    patientId = 0;
    int64_t oldPatient = 0, oldStudy = 0, oldSeries = 0;
    if (!parseInteger(oldPatientIdText, oldPatient) || !parseInteger(oldStudyIdText, oldStudy) ||
        !parseInteger(oldSeriesIdText, oldSeries) || !open(userId))
        return false;
    const long long patient = oldPatient, study = oldStudy, series = oldSeries;
    std::string patientIdText;
    const bool ok = inTransaction([&] {
        // The old row goes first so that the new record of the same series
        // UID is added as a row of its own rather than refreshing the old one.
        // Its study and patient stay valid until the new row is in.
        NSDBDataModel rows;
        if (!database.query("select size,synced from series where id=? and studyID=? and valid=1", {series, study},
                            &rows) ||
            rows.getRowCount() == 0)
            return false;
        const int64_t size = cellNumber(rows.getString(0, 0));
        // As removeSeries: settled here unless acknowledged (a carried
        // addition's mark stays for collectChanges).
        const int synced = rows.getInt(0, 1) > 0 ? 0 : 1;
        if (!database.executeSql("update series set valid=0,synced=? where id=?", {synced, series})) return false;
        int64_t space = 0, flow = 0;
        if (!readCloudInfo(space, flow, "select space,flow from cloud_info")) return false;
        if (!database.executeSql("update cloud_info set space=?", {static_cast<long long>(space + size / 1024)}))
            return false;
        if (!addSeriesSteps(userId, record, patientIdText, 0, false, true)) return false;
        // The old study and patient stay valid only while they hold a valid
        // series (the new record normally lands in them).
        if (!database.query("select id from series where studyID=? and valid=1", {study}, &rows)) return false;
        if (!database.executeSql("update study set valid=? where id=?", {rows.getRowCount() > 0 ? 1 : 0, study}))
            return false;
        if (!database.query("select id from study where patientID=? and valid=1", {patient}, &rows)) return false;
        return database.executeSql("update patient set valid=? where id=?", {rows.getRowCount() > 0 ? 1 : 0, patient});
    });
    if (ok) patientId = std::atoi(patientIdText.c_str());
    return ok;
}

bool ossDB::addSeries(const std::string& userId, const cloudSeriesRecord& record, int& patientId, bool ownTransaction,
                      bool renameDuplicateUid, int syncedValue)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    std::string patientIdText;
    bool ok = false;
    if (open(userId)) {
        auto steps = [&] {
            return addSeriesSteps(userId, record, patientIdText, syncedValue, renameDuplicateUid, ownTransaction);
        };
        ok = ownTransaction ? inTransaction(steps) : steps();
    }
    patientId = std::atoi(patientIdText.c_str());
    return ok;
}

bool ossDB::addSeriesSteps(const std::string& userId, const cloudSeriesRecord& record, std::string& patientIdText,
                           int syncedValue, bool renameDuplicateUid, bool ownTransaction)
{
    const auto& t = record.text;
    using R = cloudSeriesRecord;
    const std::string now = NSUI::currentTimeText();
    NSDBDataModel rows;

    // Patient.
    const char* const findPatient = "select id from patient where valid=1 and name=? and patientIDHospital=?";
    const NSDBParams patientKey = {t[R::kPatientName], t[R::kHospitalPatientId]};
    if (!database.query(findPatient, patientKey, &rows)) return false;
    if (rows.getRowCount() > 0) {
        patientIdText = rows.getString(0, 0);
        if (!database.executeSql("update patient set updateTime=? where id=?", {now, patientIdText})) return false;
    } else {
        if (!database.executeSql("insert into patient(patientIDHospital,name,sex,birthday,updateTime,valid,removeTime) "
                                 "values(?,?,?,?,?,1,\"\")",
                                 {t[R::kHospitalPatientId], t[R::kPatientName], t[R::kSex], t[R::kBirthday], now}))
            return false;
        if (!database.query(findPatient, patientKey, &rows) || rows.getRowCount() == 0) return false;
        patientIdText = rows.getString(0, 0);
    }

    // Study.
    const char* const findStudy = "select id from study where valid=1 and studyUID=? and patientID=?";
    const NSDBParams studyKey = {t[R::kStudyUid], patientIdText};
    std::string studyIdText;
    if (!database.query(findStudy, studyKey, &rows)) return false;
    if (rows.getRowCount() > 0) {
        studyIdText = rows.getString(0, 0);
        if (!database.executeSql("update study set updateTime=? where id=?", {now, studyIdText})) return false;
    } else {
        if (!database.executeSql("insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime,"
                                 "valid,removeTime) values(?,?,?,?,?,?,?,1,\"\")",
                                 {patientIdText, t[R::kStudyUid], t[R::kHospitalStudyId], t[R::kStudyDesc],
                                  t[R::kStudyDate], t[R::kStudyTime], now}))
            return false;
        if (!database.query(findStudy, studyKey, &rows) || rows.getRowCount() == 0) return false;
        studyIdText = rows.getString(0, 0);
    }

    // Series.
    if (!database.query("select id from series where valid=1 and seriesUID=? and studyID=?",
                        {t[R::kSeriesUid], studyIdText}, &rows))
        return false;
    const int existing = rows.getRowCount();
    std::string uid = t[R::kSeriesUid];
    const bool renamed = renameDuplicateUid && existing == 1;
    if (renamed) {
        uid += ".ac." + NSUI::timestampText();
        cocos2d::log("Series UID is changed automatically");
    }
    if (existing == 0 || renamed) {
        if (!database.executeSql(
                "insert into series(studyID,seriesUID,seriesIDHospital,date,time,protocalDesc,seriesDesc,modality,"
                "imageDesc,hospital,updateTime,url,size,valid,removeTime,synced) "
                "values(?,?,?,?,?,?,?,?,?,?,?,?,?,1,\"\",?)",
                {studyIdText, uid, t[R::kSeriesNumber], t[R::kSeriesDate], t[R::kSeriesTime], t[R::kProtocolDesc],
                 t[R::kSeriesDesc], t[R::kModality], t[R::kImageDesc], t[R::kInstitution], now, t[R::kObjectName],
                 static_cast<long long>(record.size), syncedValue}))
            return false;
        // The row just written, by its row id on this connection (a read by
        // the original UID would find the older row after a rename).
        NSDBDataModel written;
        if (!database.query("select id from series where id=last_insert_rowid() and seriesUID=?", {uid}, &written) ||
            written.getRowCount() == 0)
            return false;
    } else if (!database.executeSql("update series set synced=0,updateTime=? where id=?",
                                    {now, rows.getString(0, 0)})) {
        return false;
    }
    if (ownTransaction && addSeriesPause()) addSeriesPause()();

    // Space.
    int64_t space = 0, flow = 0;
    if (!readCloudInfo(space, flow, "select space,flow from cloud_info")) return false;
    space -= record.size / 1024;
    if (space < 0) space = 0;
    if (!database.executeSql("update cloud_info set space=?", {static_cast<long long>(space)})) return false;
    postCloudInfo(space, flow, userId);
    return true;
}

// ---------------------------------------------------------------------------
// The sync exchange

void ossDB::collectChanges(const std::string& userId, std::string& changes)
{
    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    changes.clear();
    if (!open(userId)) return;
    // series.removeTime marks a row whose addition a change text has carried
    // (the time it was first carried); it is cleared once the row's removal
    // is carried. A row removed before its addition was acknowledged is
    // settled as unknown to the server (synced 1), so that an echo of the
    // text that carried the addition cannot take that removal for reported.
    // If that answer is never applied (refused, stopped, lost), the mark says
    // the server may still hold the series: its removal is reported now.
    // The marks and the text go together: a text is only handed out once its
    // rows are marked.
    std::string text;
    const bool collected = inTransaction([&] {
        if (!database.executeSql(
                "update series set synced=0,removeTime='' where valid=0 and synced=1 and removeTime<>''"))
            return false;
        NSDBDataModel rows;
        if (!database.query(kChangedSeriesSql, &rows)) return false;
        const std::string now = NSUI::currentTimeText();
        std::string seriesList, seriesIds;
        int64_t spaceChange = 0;
        for (const auto& row : rows.rows) {
            if (row.size() != kSeriesRowCells) continue;
            appendListItem(seriesList, ossDB::base64(joined(row, row.size())));
            appendListItem(seriesIds, row[24]);
            const bool valid = row[23] == "1";
            const int64_t kib = cellNumber(row[22]) / 1024;
            spaceChange += valid ? kib : -kib;
            if (!(valid ? database.executeSql("update series set removeTime=? where id=? and removeTime=''",
                                              {now, row[24]})
                        : database.executeSql("update series set removeTime='' where id=? and removeTime<>''",
                                              {row[24]})))
                return false;
        }
        if (!database.query(kChangedTrafficSql, &rows)) return false;
        std::string trafficList, trafficIds;
        for (const auto& row : rows.rows) {
            if (row.size() != kTrafficRowCells) continue;
            appendListItem(trafficList, ossDB::base64(joined(row, row.size())));
            appendListItem(trafficIds, row[4]);
        }
        if (!database.query("select sync_time from cloud_info", &rows) || rows.getRowCount() == 0) return false;
        text = rows.getString(0, 0) + "," + std::to_string(spaceChange) + "," + ossDB::base64(trafficList) + "," +
               ossDB::base64(seriesList) + "," + ossDB::base64(seriesIds) + "," + ossDB::base64(trafficIds);
        return true;
    });
    if (collected) changes = text;
}

std::string ossDB::base64(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}

std::string ossDB::unbase64(const std::string& text)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}

bool ossDB::parseInteger(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 20) return false;
    size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size()) return false;
    for (size_t i = at; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || !end || *end) return false;
    value = parsed;
    return true;
}

bool ossDB::isObjectOfUser(const std::string& userId, const std::string& objectName)
{
    if (userId.empty() || objectName.size() <= userId.size() + 1) return false;
    if (objectName.compare(0, userId.size(), userId) != 0 || objectName[userId.size()] != '_') return false;
    for (size_t i = userId.size() + 1; i < objectName.size(); ++i)
        if (objectName[i] < '0' || objectName[i] > '9') return false;
    return true;
}

cloudSyncAnswer ossDB::parseSyncAnswer(const std::string& userId, const std::string& flowinfo,
                                       const std::string& spaceinfo, const std::string& serieslist,
                                       const std::string& flowlist)
{
    cloudSyncAnswer answer;
    std::vector<std::string> records, fields;
    NSUI::splitString(flowinfo, "#", records);
    for (const std::string& text : records) {
        NSUI::splitString(text, "|", fields);
        cloudSyncAnswer::Traffic traffic;
        if (fields.size() != 4 || !parseInteger(fields[0], traffic.type) || !parseInteger(fields[1], traffic.flow)) {
            ++answer.skipped;
            continue;
        }
        traffic.updateTime = fields[2];
        traffic.detail = fields[3];
        answer.traffic.push_back(std::move(traffic));
    }
    answer.trafficIds = parseIdList(flowlist, answer.skipped);
    answer.seriesIds = parseIdList(serieslist, answer.skipped);

    // Server row field -> record text.
    using R = cloudSeriesRecord;
    static const std::pair<int, int> kFromRow[] = {
        {R::kPatientName, 1},       {R::kSex, 2},           {R::kBirthday, 3},
        {R::kHospitalPatientId, 0}, {R::kStudyUid, 10},     {R::kHospitalStudyId, 8},
        {R::kStudyDesc, 9},         {R::kStudyDate, 6},     {R::kStudyTime, 7},
        {R::kSeriesUid, 18},        {R::kSeriesNumber, 12}, {R::kSeriesDate, 13},
        {R::kSeriesTime, 14},       {R::kSeriesDesc, 15},   {R::kInstitution, 19},
        {R::kModality, 20},         {R::kProtocolDesc, 17}, {R::kImageDesc, 16},
        {R::kObjectName, 21},
    };
    std::vector<std::string> parts, items;
    NSUI::splitString(spaceinfo, "#", parts);
    for (const std::string& part : parts) {
        const std::string decoded = ossDB::unbase64(part);
        if (decoded.empty()) {
            ++answer.skipped;
            continue;
        }
        NSUI::splitString(decoded, ",", items);
        for (const std::string& item : items) {
            NSUI::splitString(ossDB::unbase64(item), ",", fields);
            int64_t size = 0;
            if (fields.size() != kSeriesRowCells || !parseInteger(fields[22], size) || size < 0 ||
                !isObjectOfUser(userId, fields[21])) {
                ++answer.skipped;
                continue;
            }
            cloudSyncAnswer::Series series;
            for (const auto& map : kFromRow) series.record.text[map.first] = fields[map.second];
            series.record.size = size;
            series.url = fields[21];
            answer.series.push_back(std::move(series));
        }
    }
    return answer;
}

bool ossDB::markSeriesGone(int64_t patientId, int64_t studyId, int64_t seriesId, std::vector<int64_t>& removedPatients)
{
    const long long patient = patientId, study = studyId, series = seriesId;
    // Gone from the storage: settled here, never reported (its mark cleared).
    if (!database.executeSql("update series set valid=0,synced=1,removeTime='' where id=?", {series})) return false;
    NSDBDataModel rows;
    if (!database.query("select id from series where studyID=? and valid=1", {study}, &rows)) return false;
    if (rows.getRowCount() > 0) return true;
    if (!database.executeSql("update study set valid=0 where id=?", {study})) return false;
    if (!database.query("select id from study where patientID=? and valid=1", {patient}, &rows)) return false;
    if (rows.getRowCount() > 0) return true;
    if (!database.executeSql("update patient set valid=0 where id=?", {patient})) return false;
    removedPatients.push_back(patientId);
    return true;
}

bool ossDB::applySyncAnswer(const std::string& userId, int64_t flow, const std::string& flowinfo,
                            const std::string& spaceinfo, const std::string& time, const std::string& serieslist,
                            const std::string& flowlist, ossUrlBase* storage, const std::atomic<bool>* abortFlag)
{
    auto refuse = [](const char* reason) {
        cocos2d::log("cloud sync answer refused: %s", reason);
        return false;
    };
    if (!storage) return refuse("no object storage");
    if (time.empty()) return refuse("no time");
    const cloudSyncAnswer answer = parseSyncAnswer(userId, flowinfo, spaceinfo, serieslist, flowlist);
    if (answer.skipped > 0) cocos2d::log("cloud sync answer: %d malformed or foreign items skipped", answer.skipped);

    // The rows of each object before the storage is asked. The user may remove
    // or replace a series meanwhile; an object whose rows changed is left to
    // the next cycle instead of being decided on an answer taken before.
    auto rowsOfObjects = [this, &answer](std::map<std::string, std::string>& states) {
        states.clear();
        for (const auto& series : answer.series) states[series.url];
        NSDBDataModel rows;
        if (!database.query("select url,id,valid from series order by id", &rows)) return false;
        for (int r = 0; r < rows.getRowCount(); ++r) {
            const auto it = states.find(rows.getString(r, 0));
            if (it != states.end()) it->second += rows.getString(r, 1) + ":" + rows.getString(r, 2) + ";";
        }
        return true;
    };
    std::map<std::string, std::string> rowsBefore;
    {
        std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
        if (!open(userId)) return refuse("the user's cloud database cannot be opened");
        if (!rowsOfObjects(rowsBefore)) return refuse("a statement failed; nothing was changed");
    }

    // Existence first, without the lock and outside any transaction: one HEAD
    // per distinct object. Only "absent" may mark a series removed; an
    // unknown answer (no network, a server fault, a refused signature) fails
    // the whole answer.
    std::map<std::string, bool> present;
    for (const auto& series : answer.series) {
        if (present.count(series.url)) continue;
        if (abortFlag && abortFlag->load()) return refuse("stopped");
        const objstore::Presence presence = storage->objectPresence(series.url, abortFlag);
        if (presence == objstore::Presence::Unknown) return refuse("the object storage did not answer");
        present[series.url] = presence == objstore::Presence::Present;
    }

    std::lock_guard<std::recursive_mutex> guard(cloudDBLock());
    if (!open(userId)) return refuse("the user's cloud database cannot be opened");
    std::vector<int64_t> removedPatients;
    std::set<int64_t> markedGone;
    const bool applied = inTransaction([&] {
        int64_t oldFlow = 0, oldSpace = 0;
        if (!readCloudInfo(oldFlow, oldSpace, "select flow,space from cloud_info")) return false;
        if (!database.executeSql("update cloud_info set flow=?,sync_time=?", {static_cast<long long>(flow), time}))
            return false;
        postCloudInfo(oldSpace, flow, userId);

        NSDBDataModel rows;
        for (const auto& traffic : answer.traffic) {
            const NSDBParams key = {static_cast<long long>(traffic.type), static_cast<long long>(traffic.flow),
                                    traffic.updateTime};
            if (!database.query("select id from cloud_flow where type=? and flow=? and updateTime=?", key, &rows))
                return false;
            if (rows.getRowCount() == 0 &&
                !database.executeSql("insert into cloud_flow(type,flow,updateTime,detail,synced) values(?,?,?,?,1)",
                                     {static_cast<long long>(traffic.type), static_cast<long long>(traffic.flow),
                                      traffic.updateTime, traffic.detail}))
                return false;
        }
        for (int64_t id : answer.trafficIds)
            if (!database.executeSql("update cloud_flow set synced=1 where id=?", {static_cast<long long>(id)}))
                return false;

        std::map<std::string, std::string> rowsNow;
        if (!rowsOfObjects(rowsNow)) return false;
        for (const auto& series : answer.series) {
            if (rowsNow[series.url] != rowsBefore[series.url]) continue;
            if (!database.query("select patient.id,study.id,series.id from patient,study,series where "
                                "study.patientID=patient.id and study.id=series.studyID and series.valid=1 and url=?",
                                {series.url}, &rows))
                return false;
            const bool exists = present[series.url];
            if (rows.getRowCount() == 0 && exists) {
                int patientId = 0;
                if (!addSeries(userId, series.record, patientId, false, true, 1)) return false;
            } else if (rows.getRowCount() > 0 && !exists) {
                const int64_t seriesId = cellNumber(rows.getString(0, 2));
                if (!markSeriesGone(cellNumber(rows.getString(0, 0)), cellNumber(rows.getString(0, 1)), seriesId,
                                    removedPatients))
                    return false;
                markedGone.insert(seriesId);
            }
        }
        // A series is sent while its row waits to be reported (synced 0). One
        // removed or replaced after it was sent was settled as never heard of
        // by the server (removed, synced 1), yet the server has just taken its
        // addition: its removal is still to be reported.
        for (int64_t id : answer.seriesIds)
            if (!database.executeSql(
                    markedGone.count(id) > 0
                        ? "update series set synced=1 where id=?"
                        : "update series set synced=(case when valid=0 and synced=1 then 0 else 1 end) "
                          "where id=?",
                    {static_cast<long long>(id)}))
                return false;
        for (int64_t patient : removedPatients)
            queuePost(NOTIFY_CLOUD_PATIENT_REMOVED, std::to_string(patient), userId);
        return true;
    });
    if (!applied) return refuse("a statement failed; nothing was changed");
    return true;
}

// Patient, study, series and image rows, and the list of network nodes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "store/db/dicomDB.h"
#include "store/db/dicomDBInternal.h"
#include "store/db/storePaths.h"

using NSUI::NSDBDataModel;
using NSUI::NSDBParams;

namespace dicomDBInternal {

NSUI::NSDBParam idParam(const std::string& id)
{
    return NSUI::NSDBParam(static_cast<long long>(strtoll(id.c_str(), nullptr, 10)));
}

std::string field(const char* text, size_t width)
{
    size_t length = 0;
    while (length < width && text[length]) ++length;
    return std::string(text, length);
}

namespace {

// The retired form "YYYY.MM.DD" of a date as "YYYYMMDD"; other texts as
// they are.
std::string compactDate(const std::string& date)
{
    if (date.size() >= 10 && date[4] == '.' && date[7] == '.' && !NSUI::dicomDateText(date.substr(0, 10)).empty())
        return date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
    return date;
}

}  // namespace

std::string updateTimeOf(const std::string& dicomDate, const std::string& time, const std::string& now)
{
    const std::string date = compactDate(dicomDate);
    if (date.size() < 8 || time.size() < 6) return now;
    // A damaged date or time (an undecoded value, letters, a month 13) is
    // no time at all: it would sort and show as garbage.
    int hour = 0, minute = 0, second = 0;
    if (NSUI::dicomDateText(date.substr(0, 8)).empty() ||
        !NSUI::dicomTimeFields(time.substr(0, 6), hour, minute, second))
        return now;
    const std::string s = date.substr(0, 8) + time.substr(0, 6);
    return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) + ":" +
           s.substr(10, 2) + ":" + s.substr(12, 2);
}

std::string studySortTimeOf(const std::string& dicomDate, const std::string& time, const std::string& now)
{
    const std::string date = compactDate(dicomDate);
    const std::string full = updateTimeOf(date, time, std::string());
    if (!full.empty()) return full;
    if (date.size() < 8 || NSUI::dicomDateText(date.substr(0, 8)).empty()) return now;
    // Study Time is often empty (type 2) or only "HH" or "HHMM": the study
    // then sorts by its date, never as the newest study of all.
    int hour = 0, minute = 0, second = 0;
    if (!NSUI::dicomTimeFields(time, hour, minute, second)) hour = minute = second = 0;
    return NSUI::formatString("%s-%s-%s %02d:%02d:%02d", date.substr(0, 4).c_str(), date.substr(4, 2).c_str(),
                              date.substr(6, 2).c_str(), std::max(hour, 0), std::max(minute, 0), std::max(second, 0));
}

}  // namespace dicomDBInternal

using namespace dicomDBInternal;

#define FIELD(record, name) field((record).name, sizeof((record).name))

bool dicomDB::runOk(const std::string& sql, const NSDBParams& params) { return database.executeSql(sql, params); }

bool dicomDB::findRecordIds(std::string patientName, std::string patientID, std::string studyUID,
                            std::string seriesUID, std::string imageUID, dicomRecordIds& ids)
{
    if (!isReady()) return false;
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    ids.patientFound = ids.studyFound = ids.seriesFound = ids.imageFound = false;
    NSDBDataModel table;
    if (!database.query("select ID,updateTime from patient where name=? and patientIDHospital=?",
                        {patientName, patientID}, &table)) {
        NSUI::debugLog("failed to search DB.");
        return false;
    }
    if (table.getRowCount() == 0) return true;
    ids.patientFound = true;
    ids.patientId = table.getString(0, 0);
    ids.patientUpdateTime = table.getString(0, 1);

    if (!database.query("select ID from study where studyUID=? and patientID=?", {studyUID, idParam(ids.patientId)},
                        &table)) {
        NSUI::debugLog("failed to search DB.");
        return false;
    }
    if (table.getRowCount() == 0) return true;
    ids.studyFound = true;
    ids.studyId = table.getString(0, 0);

    if (!database.query("select ID from series where seriesUID=? and studyID=?", {seriesUID, idParam(ids.studyId)},
                        &table)) {
        NSUI::debugLog("failed to search DB.");
        return false;
    }
    if (table.getRowCount() == 0) return true;
    ids.seriesFound = true;
    ids.seriesId = table.getString(0, 0);

    if (!database.query("select ID from image where imageUID=? and seriesID=?", {imageUID, idParam(ids.seriesId)},
                        &table)) {
        NSUI::debugLog("failed to search DB.");
        return false;
    }
    if (table.getRowCount() == 0) return true;
    ids.imageFound = true;
    ids.imageId = table.getString(0, 0);
    return true;
}

bool dicomDB::insertDicomRecord(const DCM_MESSAGE& record, dicomRecordIds& ids)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    const std::string now = currentTime();
    const std::string studyUpdate = studySortTimeOf(FIELD(record, studyDate), FIELD(record, studyTime), now);
    const std::string seriesUpdate = updateTimeOf(FIELD(record, seriesDate), FIELD(record, seriesTime), now);
    const std::string patientName = FIELD(record, patientName);
    const std::string patientID = FIELD(record, patientID);
    const std::string studyUID = FIELD(record, studyInstanceUID);
    const std::string seriesUID = FIELD(record, seriesInstanceUID);
    const std::string imageUID = FIELD(record, sopInstanceUID);
    const std::string studyDesc = FIELD(record, studyDescription);

    if (!database.beginTransaction()) return false;
    auto fail = [this](const char* message) {
        NSUI::debugLog("%s", message);
        database.rollback();
        return false;
    };
    NSDBDataModel table;

    if (!ids.patientFound) {
        if (!runOk("insert into patient(name,patientIDHospital,birthday,sex,updateTime) values (?,?,?,?,?)",
                   {patientName, patientID, FIELD(record, patientBirthDate), FIELD(record, patientSex), now}) ||
            !database.query("select ID from patient where name=? and patientIDHospital=?", {patientName, patientID},
                            &table) ||
            table.getRowCount() == 0)
            return fail("failed to insert record into patient.");
        ids.patientId = table.getString(0, 0);
        ids.patientUpdateTime = now;
    } else if (!runOk("update patient set updateTime=? where ID=?", {now, idParam(ids.patientId)})) {
        return fail("failed to insert record into patient.");
    }

    if (!ids.studyFound) {
        if (!runOk("insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime) values "
                   "(?,?,?,?,?,?,?)",
                   {idParam(ids.patientId), studyUID, FIELD(record, studyID), studyDesc, FIELD(record, studyDate),
                    FIELD(record, studyTime), studyUpdate}) ||
            !database.query("select ID from study where studyUID=? and patientID=?",
                            {studyUID, idParam(ids.patientId)}, &table) ||
            table.getRowCount() == 0)
            return fail("failed to insert record into study.");
        ids.studyId = table.getString(0, 0);
    } else if (!runOk("update study set updateTime=? where ID=?", {studyUpdate, idParam(ids.studyId)})) {
        return fail("failed to insert record into study.");
    }

    if (!ids.seriesFound) {
        if (!runOk("insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) values "
                   "(?,?,?,?,?,?,?,?)",
                   {idParam(ids.studyId), seriesUID, FIELD(record, seriesDate), FIELD(record, seriesTime), studyDesc,
                    FIELD(record, seriesDescription), seriesUpdate, FIELD(record, seriesFolder)}) ||
            !database.query("select ID from series where seriesUID=? and studyID=?",
                            {seriesUID, idParam(ids.studyId)}, &table) ||
            table.getRowCount() == 0)
            return fail("failed to insert record into series.");
        ids.seriesId = table.getString(0, 0);
    } else if (!runOk("update series set updateTime=? where ID=?", {seriesUpdate, idParam(ids.seriesId)})) {
        return fail("failed to insert record into series.");
    }

    if (!ids.imageFound) {
        if (!runOk("insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)",
                   {idParam(ids.seriesId), imageUID, FIELD(record, instanceNumber), FIELD(record, fileName)}) ||
            !database.query("select ID from image where imageUID=? and seriesID=?", {imageUID, idParam(ids.seriesId)},
                            &table) ||
            table.getRowCount() == 0)
            return fail("failed to insert record into image.");
        ids.imageId = table.getString(0, 0);
    }
    return database.commit() || fail("failed to insert record into image.");
}

bool dicomDB::insertSeries(std::string studyId, std::string seriesUID, std::string date, std::string time,
                           std::string studyDesc, std::string seriesDesc, std::string folder, std::string& seriesId)
{
    if (!isReady()) return false;
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    const std::string update = updateTimeOf(date, time, currentTime());
    if (!database.beginTransaction()) return false;
    NSDBDataModel table;
    if (!database.query("select ID from study where ID=?", {idParam(studyId)}, &table) || table.getRowCount() == 0) {
        database.rollback();
        return false;
    }
    if (!runOk("insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) values "
               "(?,?,?,?,?,?,?,?)",
               {idParam(studyId), seriesUID, date, time, studyDesc, seriesDesc, update, folder})) {
        NSUI::debugLog("failed to insert record into series.");
        database.rollback();
        return false;
    }
    if (!database.query("select ID from series where seriesUID=? and studyID=?", {seriesUID, idParam(studyId)},
                        &table) ||
        table.getRowCount() == 0) {
        database.rollback();
        return false;
    }
    seriesId = table.getString(0, 0);
    return database.commit() || (database.rollback(), false);
}

bool dicomDB::insertImage(std::string seriesId, std::string imageUID, std::string instanceNumber, std::string fileName)
{
    if (!isReady() || seriesId.empty()) return false;
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (!database.beginTransaction()) return false;
    // A series deleted meanwhile (its patient deleted while a copy ran)
    // takes no more images.
    NSDBDataModel table;
    if (database.query("select ID from series where ID=?", {idParam(seriesId)}, &table) && table.getRowCount() > 0 &&
        runOk("insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)",
              {idParam(seriesId), imageUID, instanceNumber, fileName}) &&
        database.commit())
        return true;
    database.rollback();
    return false;
}

void dicomDB::getSeriesImages(NSDBDataModel* table, std::string seriesId)
{
    if (!table) return;
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    table->clear();
    if (!database.query("select instanceID,file from image where image.seriesID=? order by CAST(instanceID as UNSIGNED)",
                        {idParam(seriesId)}, table)) {
        table->clear();
        NSUI::debugLog("failed to search DB.");
    }
}

namespace {

// A patient folder goes only when nothing of another series is left in it:
// two patients' folder names can map to one folder.
void removePatientFolderIfEmpty(const std::string& root, const std::string& folder)
{
    if (storePaths::depthInside(root, folder) != 1) return;
    std::vector<std::string> files;
    NSUI::listFiles(folder, files, true, true);
    if (!files.empty()) return;
    storePaths::removeFolderInside(root, folder, 1);
}

}  // namespace

bool dicomDB::readSeriesFiles(const std::string& seriesId, const std::string& path, std::vector<DeletedSeries>& deleted)
{
    NSDBDataModel files;
    if (!database.query("select file from image where seriesID=?", {idParam(seriesId)}, &files)) return false;
    DeletedSeries series;
    series.path = path;
    for (int row = 0; row < files.getRowCount(); ++row) series.files.push_back(files.getString(row, 0));
    deleted.push_back(std::move(series));
    return true;
}

std::vector<std::string> dicomDB::removeDeletedSeriesFiles(const std::vector<DeletedSeries>& deleted)
{
    // The series rows left, by folder.
    std::map<std::string, std::vector<std::string>> remaining;
    for (const DeletedSeries& series : deleted) remaining[storePaths::asFolder(series.path)];
    NSDBDataModel rows;
    if (!database.query("select id,path from series", &rows)) {
        // Nothing is removed when it cannot be told what is still in use.
        NSUI::debugLog("failed to search DB.");
        return {};
    }
    for (int row = 0; row < rows.getRowCount(); ++row) {
        auto found = remaining.find(storePaths::asFolder(rows.getString(row, 1)));
        if (found != remaining.end()) found->second.push_back(rows.getString(row, 0));
    }
    std::set<std::string> patientFolders;
    for (const DeletedSeries& series : deleted) {
        const std::string seriesFolder = storePaths::join(storeRoot, series.path);
        patientFolders.insert(storePaths::parentPath(storePaths::parentPath(seriesFolder)));
        const std::vector<std::string>& others = remaining[storePaths::asFolder(series.path)];
        if (others.empty()) {
            storePaths::removeSeriesFolderInside(storeRoot, seriesFolder);
            continue;
        }
        if (storePaths::depthInside(storeRoot, seriesFolder) != 3) continue;
        std::set<std::string> named;
        bool known = true;
        for (const std::string& id : others) {
            NSDBDataModel files;
            known = database.query("select file from image where seriesID=?", {idParam(id)}, &files);
            if (!known) break;
            for (int row = 0; row < files.getRowCount(); ++row) named.insert(files.getString(row, 0));
        }
        if (!known) continue;
        for (const std::string& file : series.files) {
            if (named.count(file) || file.empty() || file == "." || file == ".." ||
                file.find_first_of("/\\") != std::string::npos)
                continue;
            std::error_code ec;
            std::filesystem::remove(storePaths::join(seriesFolder, file), ec);
        }
    }
    return std::vector<std::string>(patientFolders.begin(), patientFolders.end());
}

bool dicomDB::deleteSeries(std::string seriesId)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (!database.beginTransaction()) return false;
    NSDBDataModel table;
    if (!database.query("select studyID,path from series where id=?", {idParam(seriesId)}, &table) ||
        table.getRowCount() == 0) {
        database.rollback();
        return false;
    }
    const std::string studyId = table.getString(0, 0);
    const std::string path = table.getString(0, 1);
    if (!database.query("select patientID from study where id=?", {idParam(studyId)}, &table) ||
        table.getRowCount() == 0) {
        database.rollback();
        return false;
    }
    const std::string patientId = table.getString(0, 0);
    bool patientDeleted = false;
    std::vector<DeletedSeries> deleted;
    bool ok = readSeriesFiles(seriesId, path, deleted) &&
              runOk("delete from image where seriesID=?", {idParam(seriesId)}) &&
              runOk("delete from series where id=?", {idParam(seriesId)}) &&
              database.query("select id from series where studyID=?", {idParam(studyId)}, &table);
    if (ok && table.getRowCount() == 0) ok = runOk("delete from study where id=?", {idParam(studyId)});
    if (ok) ok = database.query("select id from study where patientID=?", {idParam(patientId)}, &table);
    if (ok && table.getRowCount() == 0) {
        ok = runOk("delete from patient where id=?", {idParam(patientId)});
        patientDeleted = ok;
    }
    if (!ok || !database.commit()) {
        database.rollback();
        return false;
    }
    const std::vector<std::string> patientFolders = removeDeletedSeriesFiles(deleted);
    if (patientDeleted)
        for (const auto& folder : patientFolders) removePatientFolderIfEmpty(storeRoot, folder);
    return true;
}

bool dicomDB::deletePatient(std::string patientId)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (!database.beginTransaction()) return false;
    NSDBDataModel studies;
    NSDBDataModel series;
    std::vector<DeletedSeries> deleted;
    bool ok = database.query("select id from study where patientID=?", {idParam(patientId)}, &studies);
    for (int row = 0; ok && row < studies.getRowCount(); ++row) {
        const std::string studyId = studies.getString(row, 0);
        ok = database.query("select id,path from series where studyID=?", {idParam(studyId)}, &series);
        for (int s = 0; ok && s < series.getRowCount(); ++s) {
            ok = readSeriesFiles(series.getString(s, 0), series.getString(s, 1), deleted) &&
                 runOk("delete from image where seriesID=?", {idParam(series.getString(s, 0))});
        }
        if (ok) ok = runOk("delete from series where studyID=?", {idParam(studyId)});
    }
    if (ok) ok = runOk("delete from study where patientID=?", {idParam(patientId)});
    if (ok) ok = runOk("delete from patient where id=?", {idParam(patientId)});
    if (!ok || !database.commit()) {
        database.rollback();
        return false;
    }
    // Files go only once the rows are gone for good.
    for (const auto& folder : removeDeletedSeriesFiles(deleted)) removePatientFolderIfEmpty(storeRoot, folder);
    return true;
}

bool dicomDB::hasPatient(std::string patientId)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (!database.beginTransaction()) return false;
    NSDBDataModel table;
    if (database.query("select id from patient where id=?", {idParam(patientId)}, &table) && table.getRowCount() > 0) {
        database.commit();
        return true;
    }
    database.rollback();
    return false;
}

bool dicomDB::getPatientSeriesPaths(std::string patientId, std::vector<std::string>& paths)
{
    paths.clear();
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    NSDBDataModel table;
    if (!database.query("select series.path from study,series where study.ID=series.studyID and study.patientID=? "
                        "order by series.path",
                        {idParam(patientId)}, &table))
        return false;
    for (int row = 0; row < table.getRowCount(); ++row) paths.push_back(table.getString(row, 0));
    return true;
}

void dicomDB::saveNeighbor(int32_t device, std::string name, std::string ip, std::string port, std::string appid)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    if (!database.beginTransaction()) return;
    const std::string now = currentTime();
    NSDBDataModel table;
    bool ok = database.query("select ID,device from neighbor where appid=?", {appid}, &table);
    if (ok && table.getRowCount() > 0) {
        // A node verified by echo is only updated by another echo: a node seen
        // on the LAN that announces the same appid does not take its row.
        const bool verifiedRow = atoi(table.getString(0, 1).c_str()) == kVerifiedNodeKind;
        if (verifiedRow && device != kVerifiedNodeKind) {
            database.rollback();
            return;
        }
        ok = runOk("update neighbor set device=?,name=?,wifi=?,port=?,ip=?  where appid=?",
                   {device, name, now, port, ip, appid});
    } else if (ok) {
        if (device != kVerifiedNodeKind) {
            // Discovered nodes are capped; the one seen longest ago gives way.
            NSDBDataModel count;
            ok = database.query("select count(*) from neighbor where device<>?", {kVerifiedNodeKind}, &count);
            if (ok && count.getInt(0, 0) >= kMaxDiscoveredNodes)
                ok = runOk("delete from neighbor where ID=(select ID from neighbor where device<>? order by wifi asc,"
                           "ID asc limit 1)",
                           {kVerifiedNodeKind});
        }
        if (ok)
            ok = runOk("insert into neighbor(device,name,ip,port,appid,wifi) values (?,?,?,?,?,?)",
                       {device, name, ip, port, appid, now});
    }
    if (!ok || !database.commit()) database.rollback();
}

void dicomDB::getNeighbors(std::vector<neighborRecord>& list)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    list.clear();
    NSDBDataModel table;
    if (!database.query("select device,name,ip,ID,wifi,appid,port from neighbor order by wifi desc", &table)) return;
    for (int row = 0; row < table.getRowCount(); ++row) {
        neighborRecord record;
        const int cells = table.getRowColumnCount(row);
        record.device = cells > 0 ? atoi(table.getString(row, 0).c_str()) : 0;
        record.name = table.getString(row, 1);
        record.ip = table.getString(row, 2);
        record.id = cells >= 4 ? atoi(table.getString(row, 3).c_str()) : 0;
        record.wifi = table.getString(row, 4);
        record.appid = table.getString(row, 5);
        record.port = table.getString(row, 6);
        list.push_back(record);
    }
}

void dicomDB::markNeighborUnseen(std::string appid)
{
    std::lock_guard<std::recursive_mutex> lock(storeLock);
    NSUI::DateTimeFields today;
    NSUI::parseDateTime(currentTime(), today);
    today.hour = today.minute = today.second = 0;
    const std::string midnight = NSUI::formatString("%d-%02d-%02d %02d:%02d:%02d", today.year, today.month, today.day,
                                                    0, 0, 0);
    if (!database.beginTransaction()) return;
    if (!runOk("update neighbor set wifi=?  where appid=?", {midnight, appid}) || !database.commit())
        database.rollback();
}

#include "store/db/dicomDBThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base64.h"
#include "cocos2d.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "shell/config/NSLanguage.h"
#include "store/db/dicomDBInternal.h"
#include "store/db/storePaths.h"
#include "store/platform/storeDicomFile.h"
#include "store/platform/storePlatform.h"

using NSUI::NSDBDataModel;
using namespace dicomDBInternal;

namespace {

constexpr int kTagBufferLength = 1024;

// "YYYYMMDD" shown as "YYYY.MM.DD" (a stored "YYYY.MM.DD" as it is); a
// value that is no date shows empty rather than as garbage.
std::string dateCell(const std::string& date) { return NSUI::dicomDateText(date); }

}  // namespace

dicomDBRequest::~dicomDBRequest()
{
    delete record;
    delete static_cast<NSDBDataModel*>(userData);
}

struct dicomDBThread::FileReader {
    storePlatform::storeDicomFile file;
};

dicomDBThread::dicomDBThread(dicomDB* owner)
    : store(owner), tagBuffer(new char[kTagBufferLength]()), reader(new FileReader)
{
}

dicomDBThread::~dicomDBThread()
{
    delete[] tagBuffer;
    delete reader;
}

std::vector<int> dicomDBThread::pendingKinds()
{
    std::vector<int> kinds;
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (!pendingRequests) return kinds;
    for (auto* item : *pendingRequests)
        if (auto* request = dynamic_cast<dicomDBRequest*>(item)) kinds.push_back(request->kind);
    return kinds;
}

bool dicomDBThread::openFile(const std::string& path, const std::string& file)
{
    const std::string full = storePaths::join(store->getDicomFolder(), path, file);
    return reader->file.open(full, NSUI::currentLanguageCode());
}

bool dicomDBThread::readTag(unsigned short group, unsigned short element)
{
    return reader->file.readTag(group, element, tagBuffer, kTagBufferLength);
}

dicomDBThread::FileCells dicomDBThread::readFileCells()
{
    FileCells cells;
    cells.hasColumns = readTag(0x0028, 0x0011);
    if (cells.hasColumns) cells.columns = tagBuffer;
    // Rows counts only beside Columns.
    cells.hasRows = cells.hasColumns && readTag(0x0028, 0x0010);
    if (cells.hasRows) cells.rows = tagBuffer;
    cells.institution = readTag(0x0008, 0x0080) ? tagBuffer : "Unknown Institution";
    cells.modality = readTag(0x0008, 0x0060) ? tagBuffer : "Unknown";
    cells.exposure = exposureText(cells.modality);
    cells.hasNumber = readTag(0x0020, 0x0011);
    if (cells.hasNumber) cells.number = tagBuffer;
    return cells;
}

std::string dicomDBThread::exposureText(const std::string& modality)
{
    if (modality != "CT") return "";
    if (!readTag(0x0018, 0x0060)) return "";
    const std::string kvp = tagBuffer;
    if (!readTag(0x0018, 0x1151)) return "";
    return kvp + "kV " + tagBuffer + "mA";
}

bool dicomDBThread::postRequest(NSUI::NSThreadRequest* item)
{
    auto isBackground = [](NSUI::NSThreadRequest* entry) {
        auto* request = dynamic_cast<dicomDBRequest*>(entry);
        return request && request->kind == dicomDBRequest::kBackgroundJob;
    };
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (!NSThread::postRequest(item)) return false;
    if (isBackground(item)) return true;
    // The request is last; it goes before the first background job.
    auto& pending = *pendingRequests;
    const auto firstBackground = std::find_if(pending.begin(), pending.end() - 1, isBackground);
    std::rotate(firstBackground, pending.end() - 1, pending.end());
    return true;
}

void dicomDBThread::run(NSUI::NSThreadRequest* item)
{
    auto* request = dynamic_cast<dicomDBRequest*>(item);
    if (!request) return;
    if (request->kind == dicomDBRequest::kDrainMark) {
        std::lock_guard<std::mutex> lock(drainMutex);
        drained = true;
        drainCondition.notify_all();
        return;
    }
    if (request->kind == dicomDBRequest::kRecordFile) {
        // Counted down however the record ends.
        struct countDown {
            dicomDB* store;
            ~countDown() { store->recordDone(); }
        } done{store};
        if (!store->isReady()) {
            delete request->record;
            request->record = nullptr;
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(store->getStoreLock());
        runRecordFile(request);
        return;
    }
    if (request->kind == dicomDBRequest::kBackgroundJob) {
        // It takes the store lock itself, only while it uses the database.
        if (request->job) request->job();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(store->getStoreLock());
    switch (request->kind) {
    case dicomDBRequest::kPatients: runPatients(request); break;
    case dicomDBRequest::kStudies: runStudies(request); break;
    case dicomDBRequest::kSeriesDetail: runSeriesDetail(request); break;
    case dicomDBRequest::kRecordFile: runRecordFile(request); break;
    case dicomDBRequest::kFavorites: runFavorites(request); break;
    case dicomDBRequest::kDeletePatient: runDeletePatient(request); break;
    case dicomDBRequest::kDeleteSeries: runDeleteSeries(request); break;
    case dicomDBRequest::kJob:
        if (request->job) request->job();
        break;
    default: break;
    }
}

void dicomDBThread::failQuery(dicomDBRequest* request)
{
    NSUI::debugLog("failed to search DB.");
    request->table()->clear();
    request->failed = true;
}

void dicomDBThread::runPatients(dicomDBRequest* request)
{
    auto* table = new NSDBDataModel();
    request->userData = table;
    NSUI::NSDBUtil* db = store->getDatabase();
    NSDBDataModel patients;
    NSDBDataModel rows;
    NSDBDataModel count;
    auto fail = [&] { failQuery(request); };
    // Every patient, touched last first; or the one patient asked for.
    const bool queried =
        request->text.empty()
            ? db->query(
                  "select ID,patientIDHospital,name,birthday,sex,updateTime from patient order by updateTime desc",
                  &patients)
            : db->query("select ID,patientIDHospital,name,birthday,sex,updateTime from patient where ID=?",
                        {idParam(request->text)}, &patients);
    if (!queried) return fail();
    for (int p = 0; p < patients.getRowCount(); ++p) {
        const std::string patientId = patients.getString(p, 0);
        const auto id = idParam(patientId);
        if (!db->query("select series.updateTime,series.studyDesc,path from patient,study,series where "
                       "patient.ID=study.patientID and study.ID=series.studyID and patient.ID=? order by "
                       "series.updateTime",
                       {id}, &rows))
            return fail();
        if (rows.getRowCount() == 0) continue;
        // The date shown for a patient: the Study Date and Time of its latest
        // study, as the answer to a stored file gives it (a missing or short
        // Study Time counts as the time there is, zero-filled); empty when no
        // study has a date (never the time the files came in).
        if (!db->query("select date,time from study where patientID=?", {id}, &count)) return fail();
        std::string latestStudy;
        for (int s = 0; s < count.getRowCount(); ++s)
            latestStudy = std::max(latestStudy, studySortTimeOf(count.getString(s, 0), count.getString(s, 1), ""));
        table->addValue(patientId);
        table->addValue(patients.getString(p, 1));
        table->addValue(patients.getString(p, 2));
        table->addValue(dateCell(patients.getString(p, 3)));
        table->addValue(patients.getString(p, 4));
        table->addValue(patients.getString(p, 5));
        table->addValue(latestStudy);
        table->addValue(rows.getString(0, 1));
        table->addValue(rows.getString(0, 2));
        const char* const counts[] = {
            "select count() from patient,study where patient.ID=study.patientID and patient.ID=?",
            "select count() from patient,study,series where patient.ID=study.patientID and study.ID=series.studyID "
            "and patient.ID=?",
            "select count() from patient,study,series,image where patient.ID=study.patientID and "
            "study.ID=series.studyID and image.seriesID=series.ID and patient.ID=?",
        };
        for (const char* sql : counts) {
            if (!db->query(sql, {id}, &count)) return fail();
            table->addValue(count.getString(0, 0));
        }
        table->commitRow();
    }
}

void dicomDBThread::runStudies(dicomDBRequest* request)
{
    auto* table = new NSDBDataModel();
    request->userData = table;
    NSUI::NSDBUtil* db = store->getDatabase();
    NSDBDataModel studies;
    NSDBDataModel series;
    NSDBDataModel images;
    auto fail = [&] { failQuery(request); };
    const std::string patientId = request->text;
    if (!db->query("select study.ID,patientID,studyIDHospital,date,time,studyDesc,patientIDHospital from "
                   "study,patient where study.patientID =patient.ID and patientID=? order by study.updateTime desc",
                   {idParam(patientId)}, &studies))
        return fail();
    for (int s = 0; s < studies.getRowCount(); ++s) {
        const std::string studyId = studies.getString(s, 0);
        table->addValue("study");
        table->addValue(studyId);
        table->addValue(studies.getString(s, 1));
        table->addValue(studies.getString(s, 2));
        table->addValue(dateCell(studies.getString(s, 3)));
        table->addValue(studies.getString(s, 5));
        table->addValue(studies.getString(s, 6));
        table->commitRow();
        if (!db->query("select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from study,series "
                       "where study.ID=series.studyID and study.ID=?",
                       {idParam(studyId)}, &series))
            return fail();
        for (int r = 0; r < series.getRowCount(); ++r) {
            const std::string seriesId = series.getString(r, 0);
            if (!db->query("select image.ID,imageUID,file from series,image where image.seriesID=series.ID and "
                           "series.ID=?",
                           {idParam(seriesId)}, &images))
                return fail();
            if (images.getRowCount() == 0 || !openFile(series.getString(r, 5), images.getString(0, 2))) continue;
            const FileCells cells = readFileCells();
            if (!cells.hasColumns || !cells.hasRows) continue;
            table->addValue(seriesId);
            table->addValue(patientId);
            table->addValue(series.getString(r, 2) + " " + series.getString(r, 3));
            table->addValue(series.getString(r, 4));
            table->addValue(series.getString(r, 5));
            table->addIntValue(images.getRowCount());
            for (const std::string* cell : {&cells.columns, &cells.rows, &cells.institution, &cells.modality,
                                            &cells.exposure, &cells.number})
                table->addValue(*cell);
            table->addValue(studyId);
            table->commitRow();
        }
    }
    store->setStudiesQueried();
}

void dicomDBThread::runSeriesDetail(dicomDBRequest* request)
{
    auto* table = new NSDBDataModel();
    request->userData = table;
    NSUI::NSDBUtil* db = store->getDatabase();
    const std::string seriesId = NSUI::UIJson::getJsonString(request->text, "seriesid", "");
    const std::string userId = NSUI::UIJson::getJsonString(request->text, "userid", "");
    NSDBDataModel found;
    if (!db->query("select patient.name,patient.sex,patient.birthday,patient.patientIDHospital,study.studyUID,"
                   "study.studyIDHospital,study.studyDesc,study.date,study.time,series.seriesUID,series.date,"
                   "series.time,series.seriesDesc,series.path,series.studyID from study,patient,series where "
                   "study.patientID =patient.ID and series.studyID=study.ID and series.ID=?",
                   {idParam(seriesId)}, &found)) {
        NSUI::debugLog("failed to search DB.");
        return;
    }
    if (found.getRowCount() == 0) return;
    for (int c = 0; c < 15; ++c) table->addValue(found.getString(0, c));
    NSDBDataModel files;
    if (db->query("select file from image where image.seriesID=?", {idParam(seriesId)}, &files) &&
        files.getRowCount() > 0 && openFile(found.getString(0, 13), files.getString(0, 0))) {
        const FileCells cells = readFileCells();
        table->addValue(cells.hasNumber ? cells.number : "Unknown");
        table->addValue(cells.institution);
        table->addValue(cells.modality);
        table->addValue(cells.exposure);
        table->addValue(cells.hasRows ? cells.rows + " x " + cells.columns : "");
        table->addIntValue(files.getRowCount());
        table->addValue(cells.rows);
        table->addValue(cells.columns);
    }
    table->addValue(seriesId);
    table->addValue(userId);
    table->commitRow();
}

void dicomDBThread::runRecordFile(dicomDBRequest* request)
{
    DCM_MESSAGE* record = request->record;
    request->text.clear();
    if (!record) return;
    const std::string name = field(record->patientName, sizeof record->patientName);
    const std::string patientID = field(record->patientID, sizeof record->patientID);
    const std::string folder = field(record->seriesFolder, sizeof record->seriesFolder);
    const std::string path =
        storePaths::join(store->getDicomFolder(), folder, field(record->fileName, sizeof record->fileName));
    dicomRecordIds ids;
    auto unrecorded = [&](const char* why) {
        NSUI::debugLog("%s", why);
        cocos2d::log("store: file not recorded: %s", path.c_str());
        store->countUnrecorded();
    };
    if (!store->findRecordIds(name, patientID, field(record->studyInstanceUID, sizeof record->studyInstanceUID),
                              field(record->seriesInstanceUID, sizeof record->seriesInstanceUID),
                              field(record->sopInstanceUID, sizeof record->sopInstanceUID), ids)) {
        unrecorded("failed to search DB.");
        return;
    }
    if (ids.imageFound) {
        // The same image again: no row changes and nothing is announced, but
        // its file was replaced (other pixels, rescale or position, say):
        // the series' cache and thumbnails describe the old one.
        request->folder = folder;
        return;
    }
    // A series or patient deleted after the file was stored but before its
    // record came took the file with it: no row may name it.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        unrecorded("the file is gone");
        return;
    }
    if (!store->isReady() || !store->insertDicomRecord(*record, ids)) {
        unrecorded("failed to save new dicom record to DB");
        return;
    }

    std::string answer;
    NSUI::UIJson::setJsonValue(answer, "patientID", ids.patientId);
    NSUI::UIJson::setJsonValue(answer, "studyID", ids.studyId);
    NSUI::UIJson::setJsonValue(answer, "seriesID", ids.seriesId);
    if (!ids.patientFound) {
        NSUI::UIJson::setJsonValue(answer, "studyIDHospital", field(record->studyID, sizeof record->studyID));
        NSUI::UIJson::setJsonValue(answer, "patientIDHospital", patientID);
        NSUI::UIJson::setJsonValue(answer, "name", name);
        NSUI::UIJson::setJsonValue(answer, "sex", field(record->patientSex, sizeof record->patientSex));
        // In the form the patients query shows it.
        NSUI::UIJson::setJsonValue(answer, "birthday",
                                   dateCell(field(record->patientBirthDate, sizeof record->patientBirthDate)));
        NSUI::UIJson::setJsonValue(answer, "updateTime", ids.patientUpdateTime);
        NSUI::UIJson::setJsonValue(answer, "studyDate",
                                   studySortTimeOf(field(record->studyDate, sizeof record->studyDate),
                                                   field(record->studyTime, sizeof record->studyTime), ""));
        NSUI::UIJson::setJsonValue(answer, "studyDesc",
                                   field(record->studyDescription, sizeof record->studyDescription));
    } else if (!ids.studyFound) {
        // A new study of a known patient may be its latest, and a study list
        // showing the patient makes its title row from these.
        NSUI::UIJson::setJsonValue(answer, "studyIDHospital", field(record->studyID, sizeof record->studyID));
        NSUI::UIJson::setJsonValue(answer, "studyDate",
                                   studySortTimeOf(field(record->studyDate, sizeof record->studyDate),
                                                   field(record->studyTime, sizeof record->studyTime), ""));
        NSUI::UIJson::setJsonValue(answer, "studyDesc",
                                   field(record->studyDescription, sizeof record->studyDescription));
    }
    NSUI::UIJson::setJsonInt(answer, "studyNumber", ids.studyFound ? 0 : 1);
    NSUI::UIJson::setJsonInt(answer, "seriesNumber", ids.seriesFound ? 0 : 1);
    NSUI::UIJson::setJsonValue(answer, "dcmFolder", folder);
    request->text = answer;

    if (!store->getStudiesQueried()) return;
    auto* table = new NSDBDataModel();
    if (!ids.seriesFound) {
        NSUI::NSDBUtil* db = store->getDatabase();
        NSDBDataModel series;
        NSDBDataModel images;
        if (!db->query("select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from series where "
                       "series.ID=?",
                       {idParam(ids.seriesId)}, &series) ||
            !db->query("select image.ID,imageUID,file from series,image where image.seriesID=series.ID and "
                       "series.ID=?",
                       {idParam(ids.seriesId)}, &images)) {
            NSUI::debugLog("failed to search DB.");
            delete table;
            return;
        }
        if (series.getRowCount() > 0) {
            table->addValue(series.getString(0, 0));
            table->addValue(series.getString(0, 2) + " " + series.getString(0, 3));
            table->addValue(series.getString(0, 4));
            table->addValue(series.getString(0, 5));
            table->addIntValue(images.getRowCount());
            if (images.getRowCount() > 0 && openFile(series.getString(0, 5), images.getString(0, 2))) {
                const FileCells cells = readFileCells();
                for (const std::string* cell : {&cells.columns, &cells.rows, &cells.institution, &cells.modality,
                                                &cells.exposure, &cells.number})
                    table->addValue(*cell);
            }
            table->commitRow();
        }
    }
    request->userData = table;
}

void dicomDBThread::runFavorites(dicomDBRequest* request)
{
    auto* table = new NSDBDataModel();
    request->userData = table;
    NSDBDataModel rows;
    if (!store->getDatabase()->query(
            "select ID,type,message,icon,image,updateTime,scale from favorite where valid=1 order by updateTime asc",
            &rows)) {
        NSUI::debugLog("failed to search DB.");
        return;
    }
    const std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    for (int r = 0; r < rows.getRowCount(); ++r) {
        if (rows.getRowColumnCount(r) != 7) continue;
        std::string message = rows.getString(r, 2);
        if (rows.getString(r, 1) == "5") {
            message = cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(message.data()),
                                                      static_cast<unsigned int>(message.size()));
        }
        table->addValue(rows.getString(r, 0));
        table->addValue(rows.getString(r, 1));
        table->addValue(message);
        table->addValue(rows.getString(r, 3));
        table->addValue(writable + rows.getString(r, 4));
        table->addValue(rows.getString(r, 5));
        table->addValue(rows.getString(r, 6));
        table->commitRow();
    }
}

void dicomDBThread::runDeletePatient(dicomDBRequest* request)
{
    const std::string root = store->getDicomFolder();
    // The series caches of the folders on disk...
    if (!request->folder.empty() && storePaths::depthInside(root, request->folder) == 1) {
        std::vector<std::string> studies;
        NSUI::listSubfolders(request->folder, studies);
        for (const auto& study : studies) {
            std::vector<std::string> series;
            NSUI::listSubfolders(study, series);
            for (const auto& folder : series) storePlatform::deleteSeriesCache(storePaths::asFolder(folder));
        }
    }
    // ...and of the folders the rows name.
    NSDBDataModel paths;
    if (store->getDatabase()->query("select series.path from study,series where study.ID=series.studyID and "
                                    "study.patientID=?",
                                    {idParam(request->text)}, &paths)) {
        for (int r = 0; r < paths.getRowCount(); ++r) {
            const std::string folder = storePaths::join(root, paths.getString(r, 0));
            if (storePaths::depthInside(root, folder) >= 1)
                storePlatform::deleteSeriesCache(storePaths::asFolder(folder));
        }
    }
    store->deletePatient(request->text);
}

void dicomDBThread::runDeleteSeries(dicomDBRequest* request)
{
    if (!request->folder.empty()) storePlatform::deleteSeriesCache(storePaths::asFolder(request->folder));
    if (!store->deleteSeries(request->text)) {
        request->failed = true;
        cocos2d::log("orvexa: store: series %s could not be deleted", request->text.c_str());
    }
}

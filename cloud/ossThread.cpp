#include "cloud/ossThread.h"

#include <unzip.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CCConsole.h"
#include "base64.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossService.h"
#include "medlink/dcmReadTag.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/archive/NSCipher.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/config/AppConfig.h"
#include "shell/config/loginState.h"
#include "store/db/dicomDB.h"
#include "store/import/importDcm.h"

namespace fs = std::filesystem;
using NSUI::UIJson;

namespace {

bool allDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An object of the user: the user id, "_" and digits.
bool isUsersObject(const std::string& userId, const std::string& name)
{
    return isValidUserId(userId) && name.size() > userId.size() + 1 && name.compare(0, userId.size(), userId) == 0 &&
           name[userId.size()] == '_' && allDigits(name.substr(userId.size() + 1));
}

// An object of any user (a shared link names another user's series): a
// valid user id, "_" and digits.
bool isObjectName(const std::string& name)
{
    const size_t cut = name.rfind('_');
    return cut != std::string::npos && cut > 0 && isUsersObject(name.substr(0, cut), name);
}

bool exists(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

void removePath(const std::string& path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

int64_t fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// A complete archive: its central directory reads and lists at least one
// entry, and every entry reads to its end with the CRC it declares.
bool archiveComplete(const std::string& path)
{
    if (fileSize(path) <= 0) return false;
    unzFile archive = unzOpen64(path.c_str());
    if (!archive) return false;
    bool ok = true;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK || global.number_entry == 0) ok = false;
    std::vector<char> buffer(1 << 16);
    for (int status = ok ? unzGoToFirstFile(archive) : UNZ_END_OF_LIST_OF_FILE; ok && status == UNZ_OK;
         status = unzGoToNextFile(archive)) {
        if (unzOpenCurrentFile(archive) != UNZ_OK) {
            ok = false;
            break;
        }
        int read = 0;
        while ((read = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        }
        if (unzCloseCurrentFile(archive) != UNZ_OK || read < 0) ok = false;
    }
    unzClose(archive);
    return ok;
}

// The size text of a series already in the cloud.
std::string sizeText(int64_t size)
{
    char buffer[64];
    if (size <= 1024)
        std::snprintf(buffer, sizeof buffer, " (%lld Byte)", static_cast<long long>(size));
    else if (size <= 1048576)
        std::snprintf(buffer, sizeof buffer, " (%.2f KB)", size / 1024.0);
    else if (size <= 1073741824)
        std::snprintf(buffer, sizeof buffer, " (%.2f MB)", size / 1048576.0);
    else
        std::snprintf(buffer, sizeof buffer, " (%.2f GB)", size / 1073741824.0);
    return buffer;
}

// Thumbnails that the study list and the presets leave beside the images.
bool isThumbnail(const std::string& folder, const std::string& path)
{
    const std::string relative = path.size() > folder.size() ? path.substr(folder.size()) : path;
    if (relative.find("thrumb/") != std::string::npos) return true;
    const std::string name = fs::path(path).filename().string();
    return name.compare(0, 6, "thrumb") == 0;
}

// Fields of an import description ("," separated).
int fieldCount(const std::string& description)
{
    if (description.empty()) return 0;
    int n = 1;
    for (char c : description) n += c == ',';
    return n;
}

dicomDB* studyDatabase() { return ossService::studyStore ? ossService::studyStore() : nullptr; }

}  // namespace

ossJobRequest* ossJobRequest::make(int type, const std::string& text, std::unique_ptr<cloudSeriesRecord> record)
{
    auto* request = new ossJobRequest();
    request->type = type;
    request->text = text;
    request->record = std::move(record);
    return request;
}

ossThread::ossThread() : ossThread(ossCloud::defaultEnvironment()) {}

ossThread::ossThread(const ossCloud::Environment& environment) : NSUI::NSThread(), ossCloud(environment)
{
    // The shared pass phrase of the archives; a protected setting whose
    // default is the "config.ini" entry of the same name.
    const std::string fallback = environment.config ? environment.config("oss_archive_passphrase") : std::string();
    passPhrase = NSUI::UISecretConfig::getSecretConfig("oss_archive_passphrase", fallback);
}

ossThread::~ossThread() { database.close(); }

int64_t ossThread::encipheredLength(int64_t plainLength)
{
    // "Salted__", 8 bytes of salt, the cipher text padded to whole 8-byte
    // blocks; then Base64 in lines of 64 characters, each ended by "\n".
    const int64_t raw = 16 + (plainLength / 8 + 1) * 8;
    const int64_t text = (raw + 2) / 3 * 4;
    return text + (text + 63) / 64;
}

std::string ossThread::getCurrentJobText()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return currentJobText;
}

void ossThread::setJobText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(textMutex);
    currentJobText = text;
}

bool ossThread::stopRunningArchive(const std::string& commandIndex)
{
    std::lock_guard<std::mutex> lock(runningMutex);
    if (!running || UIJson::getJsonValue(running->text, "commandIndex") != commandIndex) return false;
    running->stopArchive.store(true);
    return true;
}

void ossThread::stopEverything()
{
    std::vector<NSUI::NSThreadRequest*> requests;
    collectRequests(requests);
    for (NSUI::NSThreadRequest* request : requests) {
        if (auto* job = dynamic_cast<ossJobRequest*>(request)) {
            job->stopArchive.store(true);
            job->stopTransfer.store(true);
        }
        request->release();
    }
}

void ossThread::post(int id, const std::string& text)
{
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, id, text, addressee, true);
}

void ossThread::fail(ossJobRequest* job, const std::string& words)
{
    (void)job;
    std::string text = getCurrentJobText();
    if (!words.empty()) UIJson::setJsonValue(text, "info", words);
    setJobText(text);
    post(NOTIFY_CLOUD_WORKER_FAILED, text);
}

void ossThread::run(NSUI::NSThreadRequest* request)
{
    auto* job = dynamic_cast<ossJobRequest*>(request);
    if (!job) return;
    setJobText(job->text);
    jobSerial.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        running = job;
    }
    // This job's transfers stop on its own token only.
    abortFlag = &job->stopTransfer;
    switch (job->type) {
    case kUpload: upload(job); break;
    case kDownload: download(job); break;
    case kRemove: remove(job); break;
    default: break;
    }
    abortFlag = nullptr;
    std::lock_guard<std::mutex> lock(runningMutex);
    running = nullptr;
    job->record.reset();
}

void ossThread::upload(ossJobRequest* job)
{
    if (!job->record || job->isCancelled()) return;
    cloudSeriesRecord& record = *job->record;
    std::string text = getCurrentJobText();
    const std::string userId = UIJson::getJsonValue(text, "userid");
    const int clear = UIJson::getJsonInt(text, "clear", 0);
    const int override = UIJson::getJsonInt(text, "override", 0);
    const std::string hashcode = UIJson::getJsonValue(text, "hashcode");
    post(NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, text);
    // The object and scratch names come from a valid user id and digits only.
    if (!isUsersObject(userId, hashcode)) return fail(job, "Failed to upload the data");
    const std::string zipPath = getScratchFolder() + hashcode + ".zip";
    const std::string partPath = zipPath + ".part";
    const std::string coderPath = getScratchFolder() + hashcode + ".coder";
    if (clear != 0) {
        removePath(zipPath);
        removePath(coderPath);
    }
    removePath(partPath);

    NSUI::NSDBDataModel found;
    const bool present = database.findCloudSeries(userId, record.text[cloudSeriesRecord::kPatientName],
                                                  record.text[cloudSeriesRecord::kHospitalPatientId],
                                                  record.text[cloudSeriesRecord::kStudyUid],
                                                  record.text[cloudSeriesRecord::kSeriesUid], &found) &&
                         found.getRowCount() > 0 && found.getRowColumnCount(0) >= 8;
    if (present && override < 1) {
        const int64_t size = std::atoll(found.getString(0, 4).c_str());
        UIJson::setJsonValue(
            text, "detail",
            "[" + found.getString(0, 7) + "] " + found.getString(0, 5) + "  " + found.getString(0, 6) + sizeText(size));
        setJobText(text);
        post(NOTIFY_CLOUD_SERIES_PRESENT, text);
        return;
    }
    if (job->isCancelled()) return;

    // A kept zip is used again only when it is complete.
    if (exists(zipPath) && !archiveComplete(zipPath)) {
        removePath(zipPath);
        removePath(coderPath);
    }
    if (!exists(zipPath)) {
        removePath(coderPath);
        const bool zipped =
            NSUI::zipFiles(partPath, record.text[cloudSeriesRecord::kLocalFolder], "", addressee, &job->stopArchive);
        std::error_code error;
        if (zipped) fs::rename(partPath, zipPath, error);
        if (!zipped || error) {
            removePath(partPath);
            removePath(zipPath);
            return fail(job, "Failed to zip the data");
        }
    }
    post(NOTIFY_CLOUD_STEP_ENCODE, text);
    if (job->isCancelled()) return;

    // A kept enciphered archive is used again only when its length is the
    // one the zip gives.
    if (exists(coderPath) && fileSize(coderPath) != encipheredLength(fileSize(zipPath))) removePath(coderPath);
    if (!exists(coderPath) && !NSUI::encryptFile(zipPath, coderPath, passPhrase)) {
        removePath(zipPath);
        removePath(coderPath);
        return fail(job, "Failed to encode the data");
    }
    post(NOTIFY_CLOUD_STEP_SEND, text);
    if (job->isCancelled()) return;

    if (!putObject(coderPath, hashcode)) return fail(job, "Failed to upload the data");

    record.text[cloudSeriesRecord::kObjectName] = hashcode;
    record.size = fileSize(coderPath);
    // The new copy is stored; only now does the old one go. The new record
    // and the removal of the old row are one transaction, so that the
    // database always records a stored object; the old object is deleted
    // only after that commit.
    // A series that was not in the cloud database when the job began may
    // have been added meanwhile by the sync (another computer's copy of it).
    // This object is then recorded as a row of its own, under a changed
    // series UID as the sync records a second copy: refreshing that other
    // row would leave this object recorded nowhere.
    const std::string oldName = present ? found.getString(0, 3) : std::string();
    const bool replacing = present && oldName != hashcode;
    int patientId = 0;
    const bool recorded = replacing ? database.replaceSeries(userId, found.getString(0, 0), found.getString(0, 1),
                                                             found.getString(0, 2), record, patientId)
                                    : database.addSeries(userId, record, patientId, true, !present, 0);
    if (!recorded) {
        // Nothing records the new object: take it back out of the storage
        // (the old copy and its row stay as they were).
        if (oldName != hashcode) deleteObject(hashcode);
        return fail(job, "Failed to update the local DB");
    }
    std::string clearFailure;
    if (replacing && !deleteObject(oldName)) clearFailure = "Failed to clear the old data";
    if (!clearFailure.empty()) UIJson::setJsonValue(text, "info", clearFailure);

    removePath(zipPath);
    removePath(coderPath);
    char number[16];
    std::snprintf(number, sizeof number, "%i", patientId);
    UIJson::setJsonValue(text, "localPatientID", number);
    setJobText(text);
    post(NOTIFY_CLOUD_WORKER_OK, text);
}

void ossThread::download(ossJobRequest* job)
{
    std::string text = getCurrentJobText();
    const std::string objectName = UIJson::getJsonValue(text, "object");
    const std::string hashcode = UIJson::getJsonValue(text, "hashcode");
    const std::string userId = UIJson::getJsonValue(text, "userid");
    const int64_t urlSize = std::atoll(UIJson::getJsonValue(text, "urlSize").c_str());
    post(NOTIFY_CLOUD_STEP_DOWNLOAD, text);
    if (!isValidUserId(userId) || !isObjectName(objectName) || !allDigits(hashcode))
        return fail(job, "Failed to download from the cloud");
    const std::string coderPath = getScratchFolder() + hashcode + ".coder";
    const std::string plainPath = getScratchFolder() + hashcode + ".z";
    const std::string folder = getScratchFolder() + hashcode + "/";

    std::string host, addresses, masks;
    NSUI::getLocalNetworkInfo(host, addresses, masks);
    if (addresses.empty()) return fail(job, "Can not access the network");

    switch (objectPresence(objectName, abortFlag)) {
    case objstore::Presence::Present: break;
    case objstore::Presence::Absent: return fail(job, "This url is not valid now");
    default: return fail(job, "Failed to download from the cloud");
    }
    if (!getObject(coderPath, objectName)) return fail(job, "Failed to download from the cloud");
    if (job->isCancelled()) return;

    post(NOTIFY_CLOUD_STEP_DECODE, text);
    if (!NSUI::decryptFile(coderPath, plainPath, passPhrase)) return fail(job, "Failed to decode the data");
    if (job->isCancelled()) return;

    removePath(coderPath);
    post(NOTIFY_CLOUD_STEP_UNZIP, text);
    removePath(folder);
    std::error_code error;
    fs::create_directories(folder, error);
    int code = 0;
    if (error || !NSUI::unzipFile(plainPath, folder, "", &job->stopArchive, &code))
        return fail(job, "Failed to unzip the data");
    if (job->isCancelled()) return;

    post(NOTIFY_CLOUD_STEP_IMPORT, text);
    removePath(plainPath);

    dicomDB* store = studyDatabase();
    const std::string root = store ? store->getDicomFolder() : std::string();
    if (!exists(folder) || root.empty()) return fail(job, "Failed to unzip the data");

    std::vector<std::string> files;
    NSUI::listFiles(folder, files, true, true);
    dcmSDK::dcmReadTag reader;
    const float step = files.empty() ? 0.0f : 100.0f / static_cast<float>(files.size());
    std::string description;
    bool importFailed = false;
    for (size_t i = 0; i < files.size(); ++i) {
        if (job->isCancelled()) return;
        const std::string& file = files[i];
        if (isThumbnail(folder, file)) {
            removePath(file);
        } else {
            std::string result, seriesFolder;
            const bool stored = importDcm::importFile(file, reader, root, false, result, true, &seriesFolder);
            // A file leaves the scratch folder only once it is stored, or
            // when it is not DICOM at all.
            if (result.empty() || (stored && fieldCount(result) >= 5))
                removePath(file);
            else
                importFailed = true;
            if (description.empty() && !result.empty()) {
                // The first description describes the series: the pages get
                // its Base64 text and its series folder on its own (names
                // and IDs may hold the description's commas), the traffic
                // record the text itself (the database encodes it).
                description = result;
                std::string item = "{}";
                UIJson::setJsonValue(item, "ossCommand", "download");
                UIJson::setJsonValue(item, "commandIndex", UIJson::getJsonValue(text, "commandIndex"));
                UIJson::setJsonValue(
                    item, "info",
                    cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(result.data()),
                                                    static_cast<unsigned>(result.size())));
                UIJson::setJsonValue(item, "folder", seriesFolder);
                post(NOTIFY_CLOUD_STEP_IMPORT_ITEM, item);
            }
        }
        auto* payload = new NSUI::NSNotificationData();
        payload->text = text;
        payload->intValue = static_cast<int>(step * static_cast<float>(i + 1));
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_CLOUD_IMPORT_PROGRESS, payload,
                                                                      addressee, true);
        payload->release();
    }
    if (importFailed) return fail(job, "Failed to import the data");
    removePath(folder);
    database.recordDownloadTraffic(userId, urlSize, description);
    post(NOTIFY_CLOUD_WORKER_OK, text);
}

void ossThread::remove(ossJobRequest* job)
{
    const std::string text = getCurrentJobText();
    const std::string objectName = UIJson::getJsonValue(text, "object");
    const std::string userId = UIJson::getJsonValue(text, "userid");
    // Only the user's own objects are ever deleted.
    if (!isUsersObject(userId, objectName)) return fail(job, std::string());
    const bool ok = deleteObject(objectName) && database.removeSeries(userId, UIJson::getJsonValue(text, "patientID"),
                                                                      UIJson::getJsonValue(text, "studyID"),
                                                                      UIJson::getJsonValue(text, "seriesID"));
    if (ok)
        post(NOTIFY_CLOUD_WORKER_OK, text);
    else
        fail(job, std::string());
}

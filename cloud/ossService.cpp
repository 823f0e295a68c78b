#include "cloud/ossService.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "CCConsole.h"
#include "CCDirector.h"
#include "CCScheduler.h"
#include "SimpleAudioEngine.h"
#include "base64.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossDB.h"
#include "cloud/ossDBThread.h"
#include "cloud/ossThread.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/widgets/UIControlBase.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/loginState.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {

ossService* instance = nullptr;

const char* const kScheduleKey = "_ossServiceDataManager";
const char* const kSyncTag = "synced";
const char* const kUpdateTag = "update";
const char* const kQueuedSound = "res/dingdong.wav";
const char* const kDoneSound = "res/waterfall.wav";

std::string intText(int64_t value) { return std::to_string(value); }

void playOnce(const char* sound)
{
    CocosDenshion::SimpleAudioEngine::getInstance()->playEffect(sound, false, 1.0f, 0.0f, 1.0f);
}

ossService::ossObject* findEntry(const std::vector<ossService::ossObject*>& list, const std::string& commandIndex)
{
    for (auto* entry : list)
        if (entry->commandIndex == commandIndex) return entry;
    return nullptr;
}

bool takeEntry(std::vector<ossService::ossObject*>& list, const std::string& commandIndex)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->commandIndex != commandIndex) continue;
        (*it)->release();
        list.erase(it);
        return true;
    }
    return false;
}

}  // namespace

std::function<dicomDB*()> ossService::studyStore = []() -> dicomDB* {
    return dataService::hasInstance() ? dataService::getInstance()->getDicomDB() : nullptr;
};

std::function<void(const std::string&, float)> ossService::showMessage = [](const std::string& text, float seconds) {
    NSUI::showMessageBox(text, seconds);
};

ossService::ossService() = default;

ossService::~ossService()
{
    for (auto* entry : uploadList) entry->release();
    for (auto* entry : downloadList) entry->release();
}

ossService* ossService::getInstance()
{
    if (!instance) instance = new ossService();
    return instance;
}

ossService* ossService::peekInstance() { return instance; }

bool ossService::init()
{
    if (initialised) return true;
    initialised = true;
    targetKey = reinterpret_cast<uint64_t>(this);
    transferWorker = new ossThread();
    databaseWorker = new ossDBThread();
    databaseWorker->owner = this;
    databaseWorker->storage = transferWorker;
    databaseWorker->abortFlag = &stopping;
    transferWorker->progressCallback = &ossService::transferProgressCallback;
    transferWorker->addressee = this;

    auto* center = NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* poster, unsigned int id, NSNotificationData* payload) {
        onNotification(poster, id, payload);
    };
    for (int id : std::initializer_list<int>{
             NOTIFY_CLOUD_WORKER_OK, NOTIFY_CLOUD_WORKER_FAILED, NOTIFY_CLOUD_TRANSFER_PROGRESS,
             NOTIFY_CLOUD_STEP_ENCODE, NOTIFY_CLOUD_STEP_UPLOAD_BEGIN, NOTIFY_CLOUD_STEP_SEND, NOTIFY_CLOUD_STEP_DECODE,
             NOTIFY_CLOUD_STEP_UNZIP, NOTIFY_CLOUD_STEP_DOWNLOAD, NOTIFY_CLOUD_STEP_IMPORT, NOTIFY_PROGRESS_PERCENT,
             NOTIFY_CLOUD_IMPORT_PROGRESS, NOTIFY_CLOUD_STEP_IMPORT_ITEM, NOTIFY_CLOUD_SERIES_PRESENT,
             NOTIFY_CLOUD_SYNC_CHANGES, NOTIFY_CLOUD_SYNC_APPLIED})
        center->addObserver(this, this, callback, id);
    center->addObserver(this, nullptr, callback, NOTIFY_CLOUD_INFO);

    cocos2d::Director::getInstance()->getScheduler()->schedule([this](float dt) { update(dt); }, this, 60.0f,
                                                               CC_REPEAT_FOREVER, 0.0f, false, kScheduleKey);
    return true;
}

void ossService::stop()
{
    if (!instance) return;
    ossService* service = instance;
    service->stopInstance();
    instance = nullptr;
    service->release();
}

void ossService::stopInstance()
{
    if (!initialised) return;
    cocos2d::Director::getInstance()->getScheduler()->unschedule(kScheduleKey, this);
    if (dicomDB* store = studyStore ? studyStore() : nullptr) store->detachRequests(this);
    stopping.store(true);
    NSUI::zipAbortFlag.store(1);
    if (transferWorker) {
        // Every zip, unzip and transfer stops at its next check.
        transferWorker->stopEverything();
        transferWorker->cancelAllRequests();
    }
    // The database worker asks the transfer worker's storage whether objects
    // exist: it goes first (a question in flight ends on the stop flag), so
    // that the storage outlives every call on it.
    if (databaseWorker) {
        databaseWorker->cancelAllRequests();
        stopThreadAndWait(databaseWorker);
        databaseWorker = nullptr;
    }
    if (transferWorker) {
        // The running job ends and the worker goes (its storage part empties
        // the scratch folder).
        stopThreadAndWait(transferWorker);
        transferWorker = nullptr;
    }
    if (auto* client = NSUI::NSHttpClient::existingInstance()) client->cancelRequestsForTarget(targetKey);
    if (auto* center = NSNotificationCenter::existingInstance()) center->removeObserver(this);
    database.close();
    initialised = false;
}

void ossService::update(float)
{
    const std::string userId = currentUserId();
    if (!userId.empty()) beginSync(userId);
}

void ossService::startSync(const std::string& userIdGiven)
{
    const std::string userId = userIdGiven.empty() ? currentUserId() : userIdGiven;
    if (userId.empty()) return;
    if (syncing) {
        cocos2d::log("oss is syncing.");
        return;
    }
    int64_t space = 0, flow = 0;
    if (!database.getCloudInfo(userId, space, flow)) return;
    if (space > 0 || flow > 0)
        queryCloudData(userId);
    else
        beginSync(userId);
}

void ossService::getCloudInfo(const std::string& userId, int64_t& space, int64_t& flow) const
{
    space = 0;
    flow = 0;
    for (const auto& entry : cloudInfoList) {
        if (entry.userId != userId) continue;
        space = entry.space;
        flow = entry.flow;
        return;
    }
}

void ossService::queryCloudData(const std::string& userId)
{
    if (!databaseWorker) return;
    for (int type : std::initializer_list<int>{ossDBThread::kCloudInfo, ossDBThread::kPatients}) {
        ossDBRequest* request = ossDBRequest::make(type, userId);
        databaseWorker->postRequest(request);
        request->release();
    }
}

void ossService::beginSync(const std::string& userId)
{
    if (syncing || !databaseWorker) return;
    syncing = true;
    syncUserId = userId;
    ossDBRequest* request = ossDBRequest::make(ossDBThread::kCollectChanges, userId);
    databaseWorker->postRequest(request);
    request->release();
}

int ossService::queryPatientSeries(const std::string& userId, int patientId, const std::string& tag)
{
    // Numbered across the program's run, not per service: an answer left
    // over from a stopped service never matches a later question.
    static int32_t lastRequest = 0;
    if (!databaseWorker) return 0;
    lastRequest = lastRequest == INT32_MAX ? 1 : lastRequest + 1;
    std::string text = "{}";
    UIJson::setJsonValue(text, "patientID", intText(patientId));
    UIJson::setJsonValue(text, "userid", userId);
    UIJson::setJsonValue(text, "tag", tag);
    UIJson::setJsonValue(text, "request", intText(lastRequest));
    ossDBRequest* request = ossDBRequest::make(ossDBThread::kStudiesAndSeries, text);
    databaseWorker->postRequest(request);
    request->release();
    return lastRequest;
}

void ossService::endSync(bool good)
{
    syncing = false;
    auto* center = NSNotificationCenter::getInstance();
    if (good)
        center->postInt(this, NOTIFY_CLOUD_SYNC_RESULT, 1, nullptr, true);
    else
        center->postNotification(this, NOTIFY_CLOUD_SYNC_RESULT, nullptr, 0, true);
}

// ---------------------------------------------------------------------------
// Upload

void ossService::uploadSeries(const std::string& userId, int64_t seriesId)
{
    if (userId.empty() || !isValidUserId(userId) || userId != currentLoginId()) {
        showLoginPage();
        showMessage(NSUI::getLanguageText("account_need_login"), 2.0f);
        return;
    }
    int64_t space = 0, flow = 0;
    const bool known = std::any_of(cloudInfoList.begin(), cloudInfoList.end(),
                                   [&](const CloudInfoEntry& entry) { return entry.userId == userId; });
    getCloudInfo(userId, space, flow);
    if (!known || space < kServiceMinimumAllowance) {
        showMessage("The space of cloud is not enouth", 2.0f);
        return;
    }
    dicomDB* store = studyStore ? studyStore() : nullptr;
    if (!store) return;
    std::string parameter = "{}";
    UIJson::setJsonValue(parameter, "seriesid", intText(seriesId));
    UIJson::setJsonValue(parameter, "userid", userId);
    // The answer is dropped when the service stops first (detachRequests).
    store->querySeriesDetail([this](NSUI::NSDBDataModel* table) { onSeriesForUpload(table); }, parameter, this);
}

void ossService::onSeriesForUpload(NSUI::NSDBDataModel* table)
{
    const int32_t counter = commandCounter++;
    if (!table || table->getRowCount() < 1 || table->getRowColumnCount(0) != 25 || !transferWorker) return;
    auto cell = [table](int column) { return table->getString(0, column); };
    dicomDB* store = studyStore ? studyStore() : nullptr;
    auto* entry = new ossObject();
    using R = cloudSeriesRecord;
    static const int kFromCell[R::kObjectName] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 10, 11, 12, -1, 16, 17, 18, 19};
    for (int text = 0; text < R::kObjectName; ++text)
        if (kFromCell[text] >= 0) entry->record.text[text] = cell(kFromCell[text]);
    entry->record.text[R::kLocalFolder] = (store ? store->getDicomFolder() : std::string()) + cell(13);
    entry->userId = cell(24);
    const std::string& folder = entry->record.text[R::kLocalFolder];

    // Series made from loose files carry a placeholder number; their patient
    // name then comes from the first file that opens.
    const std::string& number = entry->record.text[R::kSeriesNumber];
    const std::string& name = entry->record.text[R::kPatientName];
    if (number.compare(0, 3, "XXX") == 0 && name.compare(0, 3, "XXX") != 0) {
        std::vector<std::string> files;
        NSUI::listFiles(folder, files, false, true);
        for (const auto& file : files) {
            dcmSDK::dcmReader reader;
            if (!reader.setFileName(file.c_str())) continue;
            char buffer[256] = {0};
            if (reader.readDicomTagString(0x0010, 0x0010, buffer, sizeof buffer))
                entry->record.text[R::kPatientName] = buffer;
            break;
        }
    }
    entry->objectName =
        entry->userId + "_" + NSUI::hashString(folder) + NSUI::hashString(entry->userId + newGuidString() + folder);
    entry->commandIndex = intText(counter);
    uploadList.push_back(entry);
    queueUploadJob(entry, true, false);
    playOnce(kQueuedSound);
}

void ossService::queueUploadJob(ossObject* entry, bool clear, bool override)
{
    std::string text = "{}";
    UIJson::setJsonValue(text, "userid", entry->userId);
    UIJson::setJsonValue(text, "commandIndex", entry->commandIndex);
    UIJson::setJsonValue(text, "hashcode", entry->objectName);
    UIJson::setJsonValue(text, "clear", clear ? "1" : "0");
    UIJson::setJsonValue(text, "override", override ? "1" : "0");
    UIJson::setJsonValue(text, "ossCommand", "upload");
    auto record = std::make_unique<cloudSeriesRecord>();
    for (int i = 0; i < cloudSeriesRecord::kObjectName; ++i) record->text[i] = entry->record.text[i];
    ossJobRequest* request = ossJobRequest::make(ossThread::kUpload, text, std::move(record));
    transferWorker->postRequest(request);
    request->release();
}

void ossService::queueUpload(int commandIndex)
{
    ossObject* entry = findEntry(uploadList, intText(commandIndex));
    if (!entry || !transferWorker) return;
    queueUploadJob(entry, false, true);
}

void ossService::cancelUpload(int commandIndex)
{
    const std::string index = intText(commandIndex);
    if (!findEntry(uploadList, index)) return;
    // Only the cancelled job's own zip stops, and only when it is running.
    if (transferWorker) transferWorker->stopRunningArchive(index);
    cancelJob(index);
    takeEntry(uploadList, index);
}

// ---------------------------------------------------------------------------
// Download and removal

int ossService::downloadSeries(const std::string& userId, const std::string& objectName, int64_t size)
{
    int64_t space = 0, flow = 0;
    const bool known = std::any_of(cloudInfoList.begin(), cloudInfoList.end(),
                                   [&](const CloudInfoEntry& entry) { return entry.userId == userId; });
    getCloudInfo(userId, space, flow);
    if (!known || flow < kServiceMinimumAllowance) {
        showMessage("The flow of cloud is not enouth", 2.0f);
        return -1;
    }
    if (!transferWorker) return -1;
    const int32_t index = ++commandCounter;
    auto* entry = new ossObject();
    entry->record.size = size;
    entry->objectName = objectName;
    entry->commandIndex = intText(index);
    entry->hashcode = NSUI::timestampText() + NSUI::hashString(objectName);
    entry->userId = userId;
    downloadList.push_back(entry);
    queueDownloadJob(entry, true);
    ++commandCounter;
    playOnce(kQueuedSound);
    return index;
}

void ossService::queueDownloadJob(ossObject* entry, bool firstTime)
{
    std::string text = "{}";
    const std::string urlSize = intText(entry->record.size);
    if (firstTime) {
        UIJson::setJsonValue(text, "object", entry->objectName);
        UIJson::setJsonValue(text, "hashcode", entry->hashcode);
        UIJson::setJsonValue(text, "commandIndex", entry->commandIndex);
        UIJson::setJsonValue(text, "userid", entry->userId);
        UIJson::setJsonValue(text, "ossCommand", "download");
        UIJson::setJsonValue(text, "urlSize", urlSize);
    } else {
        UIJson::setJsonValue(text, "object", entry->objectName);
        UIJson::setJsonValue(text, "commandIndex", entry->commandIndex);
        UIJson::setJsonValue(text, "userid", entry->userId);
        UIJson::setJsonValue(text, "urlSize", urlSize);
        UIJson::setJsonValue(text, "ossCommand", "download");
        UIJson::setJsonValue(text, "hashcode", entry->hashcode);
    }
    ossJobRequest* request = ossJobRequest::make(ossThread::kDownload, text, nullptr);
    transferWorker->postRequest(request);
    request->release();
}

void ossService::queueDownload(const std::string& commandIndex)
{
    ossObject* entry = findEntry(downloadList, commandIndex);
    if (!entry || !transferWorker) return;
    queueDownloadJob(entry, false);
}

void ossService::cancelDownload(const std::string& commandIndex)
{
    if (!findEntry(downloadList, commandIndex)) return;
    cancelJob(commandIndex);
    takeEntry(downloadList, commandIndex);
}

bool ossService::cancelJob(const std::string& commandIndex)
{
    if (!transferWorker) return false;
    // The worker's queues are read under its own locks (collectRequests).
    std::vector<NSUI::NSThreadRequest*> requests;
    transferWorker->collectRequests(requests);
    bool found = false;
    for (NSUI::NSThreadRequest* request : requests) {
        if (!found && UIJson::getJsonValue(request->text, "commandIndex") == commandIndex) {
            request->cancelled.store(true, std::memory_order_release);
            found = true;
        }
        request->release();
    }
    return found;
}

void ossService::queueRemove(const std::string& userId, const std::string& objectName, const std::string& patientId,
                             const std::string& studyId, const std::string& seriesId)
{
    if (!transferWorker) return;
    const int32_t index = ++commandCounter;
    std::string text = "{}";
    UIJson::setJsonValue(text, "userid", userId);
    UIJson::setJsonValue(text, "object", objectName);
    UIJson::setJsonValue(text, "patientID", patientId);
    UIJson::setJsonValue(text, "studyID", studyId);
    UIJson::setJsonValue(text, "seriesID", seriesId);
    UIJson::setJsonValue(text, "commandIndex", intText(index));
    UIJson::setJsonValue(text, "ossCommand", "remove");
    ossJobRequest* request = ossJobRequest::make(ossThread::kRemove, text, nullptr);
    transferWorker->postRequest(request);
    request->release();
    ++commandCounter;
    for (auto* entry : downloadList) {
        if (entry->userId == userId && entry->objectName == objectName) {
            cancelDownload(entry->commandIndex);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Progress and relays

void ossService::transferProgressCallback(int64_t done, int64_t total)
{
    if (ossService* service = instance) service->onTransferProgress(done, total);
}

void ossService::onTransferProgress(int64_t done, int64_t total)
{
    if (total < 1) return;
    const int percent = static_cast<int>(done * 100 / total);
    // Runs on the transfer worker only, one job at a time: a percent is
    // relayed only when it changed within the job.
    const uint64_t job = transferWorker ? transferWorker->getJobSerial() : 0;
    if (job == lastTransferJob && percent == lastTransferPercent) return;
    lastTransferJob = job;
    lastTransferPercent = percent;
    auto* payload = new NSNotificationData();
    payload->intValue = percent;
    payload->text = transferWorker ? transferWorker->getCurrentJobText() : std::string();
    // Through the centre to the service itself, as the worker's own reports
    // come: relayed on the engine thread in the order they were posted, so
    // that the pages never see the transfer's progress before the step that
    // began it.
    NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_CLOUD_TRANSFER_PROGRESS, payload, this,
                                                            true);
    payload->release();
}

void ossService::onNotification(cocos2d::Ref* poster, unsigned int id, NSNotificationData* payload)
{
    auto* center = NSNotificationCenter::getInstance();
    auto relay = [&](int as) { center->postNotification(this, as, payload, 0, true); };
    const std::string text = payload ? payload->text : std::string();
    const std::string index = UIJson::getJsonValue(text, "commandIndex");
    switch (id) {
    case NOTIFY_PROGRESS_PERCENT:
        if (!payload || !transferWorker) return;
        payload->text = transferWorker->getCurrentJobText();
        relay(NOTIFY_CLOUD_ZIP_PROGRESS);
        return;
    case NOTIFY_CLOUD_TRANSFER_PROGRESS:
        // Labelled with its job's text when it was posted.
        if (payload) relay(NOTIFY_CLOUD_TRANSFER_PROGRESS);
        return;
    case NOTIFY_CLOUD_SERIES_PRESENT:
        if (ossObject* entry = findEntry(uploadList, index)) {
            entry->failed = true;
            entry->present = true;
        }
        relay(id);
        return;
    case NOTIFY_CLOUD_WORKER_OK: {
        const bool upload = takeEntry(uploadList, index);
        const bool download = takeEntry(downloadList, index);
        if (upload) playOnce(kDoneSound);
        if (download) playOnce(kDoneSound);
        relay(NOTIFY_CLOUD_JOB_DONE);
        return;
    }
    case NOTIFY_CLOUD_WORKER_FAILED:
        cocos2d::log("cloud: %s job %s failed: %s", UIJson::getJsonValue(text, "ossCommand").c_str(), index.c_str(),
                     UIJson::getJsonValue(text, "info").c_str());
        if (ossObject* entry = findEntry(uploadList, index)) entry->failed = true;
        if (ossObject* entry = findEntry(downloadList, index)) entry->failed = true;
        // The pages took the row off when the removal was asked for: a
        // removal that failed leaves the series in the cloud, which the
        // user would otherwise take for gone.
        if (UIJson::getJsonValue(text, "ossCommand") == "remove" && showMessage)
            showMessage(NSUI::getLanguageText("cloud_remove_fail"), 2.0f);
        relay(NOTIFY_CLOUD_JOB_FAILED);
        return;
    case NOTIFY_CLOUD_INFO: {
        // The service's own relay comes back here: it is cached already.
        if (poster == this) return;
        const std::string userId = UIJson::getJsonValue(text, "userid");
        const std::string space = UIJson::getJsonValue(text, "space");
        const std::string flow = UIJson::getJsonValue(text, "flow");
        cocos2d::log("CloudInfo:%s,%s", space.c_str(), flow.c_str());
        auto it = std::find_if(cloudInfoList.begin(), cloudInfoList.end(),
                               [&](const CloudInfoEntry& entry) { return entry.userId == userId; });
        if (it == cloudInfoList.end()) it = cloudInfoList.insert(cloudInfoList.end(), CloudInfoEntry{0, 0, userId});
        it->space = std::atoll(space.c_str());
        it->flow = std::atoll(flow.c_str());
        relay(id);
        return;
    }
    case NOTIFY_CLOUD_SYNC_CHANGES:
        if (text.empty() || syncUserId.empty()) return endSync(false);
        httpPost(AppConfig::getServerUrl() + "/cloudlink/sync.php", ossDB::base64(text), kSyncTag, "", "");
        return;
    case NOTIFY_CLOUD_SYNC_APPLIED: {
        if (text.empty()) return endSync(false);
        std::string body = "{}";
        UIJson::setJsonValue(body, "userid", UIJson::getJsonValue(text, "userid"));
        UIJson::setJsonValue(body, "space", UIJson::getJsonValue(text, "space"));
        httpPost(AppConfig::getServerUrl() + "/cloudlink/update.php", ossDB::base64(body), kUpdateTag, "", "");
        return;
    }
    default:
        if (id >= NOTIFY_CLOUD_IMPORT_PROGRESS && id <= NOTIFY_CLOUD_STEP_IMPORT_ITEM) relay(id);
        return;
    }
}

// ---------------------------------------------------------------------------
// The web service's answers

void ossService::onHttpResponse(NSUI::UIHttpResponse* response)
{
    if (!response || !syncing) return;
    if (response->tag == kSyncTag) {
        if (!response->succeeded || response->responseCode != 200) {
            cocos2d::log("oss:synced:fail");
            return endSync(false);
        }
        std::string body = response->body;
        if (body.compare(0, 13, "{\"Status\":\"0\"") != 0) body = ossDB::unbase64(body);
        if (body.empty() || UIJson::getJsonInt(body, "Status", 0) != 0) return endSync(false);
        ossDBRequest* request = ossDBRequest::make(ossDBThread::kApplyAnswer, body, syncUserId);
        if (!databaseWorker || !databaseWorker->postRequest(request)) {
            request->release();
            return endSync(false);
        }
        request->release();
    } else if (response->tag == kUpdateTag) {
        if (!response->succeeded || response->responseCode != 200) {
            cocos2d::log("oss:update:fail");
            return endSync(false);
        }
        const std::string body = ossDB::unbase64(response->body);
        const std::string status = UIJson::getJsonValue(body, "Status");
        if (body.empty() || UIJson::getJsonInt(body, "Status", 0) != 0) return endSync(false);
        const std::string userId = UIJson::getJsonValue(body, "userid");
        const std::string space = UIJson::getJsonValue(body, "space");
        // The space is the syncing user's: an answer naming another user
        // ends the cycle as failed and writes no one's database.
        if (userId != syncUserId || !isValidUserId(userId) || space.empty() ||
            space.find_first_not_of("0123456789") != std::string::npos)
            return endSync(false);
        database.setSpace(userId, std::atoll(space.c_str()));
        endSync(true);
    }
}

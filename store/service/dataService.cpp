#include "store/service/dataService.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cocos2d.h"
#include "medlink/dcmSDK.h"
#include "nsui/NSUtils.h"
#include "nsui/io/platform/NSNetwork.h"
#include "imaging/data/isNotificationIds.h"
#include "store/db/storePaths.h"
#include "store/discovery/sniffer.h"
#include "store/query/findResult.h"
#include "shell/config/NSLanguage.h"
#include "store/service/serviceHooks.h"

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

constexpr int kEchoTextLength = 100;
constexpr int kListRecordLength = 1024;
// Seconds a node counts as present after it was last seen.
constexpr int kVerifiedPresence = 45;
constexpr int kDiscoveredPresence = 10;

std::vector<std::string> split(const std::string& text, const char* separator)
{
    std::vector<std::string> parts;
    NSUI::splitString(text, separator, parts);
    return parts;
}

// The reformat writer's temporary name of a slice being written:
// "." + its microsecond stamp + ".dcm." + six letters or digits (mkstemp).
bool isReformatTempName(const std::string& name)
{
    const size_t stampEnd = name.find(".dcm.");
    if (name.size() < 2 || name[0] != '.' || stampEnd == std::string::npos || stampEnd < 2) return false;
    for (size_t i = 1; i < stampEnd; ++i)
        if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
    const size_t suffix = stampEnd + 5;
    if (name.size() != suffix + 6) return false;
    for (size_t i = suffix; i < name.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void post(int id, NSNotificationData* data, bool allNextFrame, cocos2d::Ref* poster = nullptr)
{
    NSNotificationCenter::getInstance()->postNotification(poster, id, data, 0, allNextFrame);
}

// A query answer as its record (2009 or 2010) for the query page; nothing
// for an answer that is neither kind. Any thread.
void postFindRecord(const std::string& answer)
{
    findStudyRecord* study = nullptr;
    findSeriesRecord* series = nullptr;
    const findResult::Kind kind = findResult::parse(answer, &study, &series);
    if (kind == findResult::kNone) return;
    // The record goes with the payload; receivers copy what they keep. No
    // autorelease: library threads have no pool that drains.
    auto* data = new NSNotificationData();
    data->buffer = kind == findResult::kStudy ? static_cast<void*>(study) : static_cast<void*>(series);
    data->ownsBuffer = true;
    post(kind == findResult::kStudy ? NOTIFY_PACS_PATIENT_FOUND : NOTIFY_PACS_SERIES_FOUND, data, true);
    data->release();
}

// The poster of the layer's query answers relayed as 2007: each was made
// into its record as it arrived, so the delivery of the relay parses nothing
// again. Only an identity, never retained.
class parsedAnswers : public cocos2d::Ref {};
parsedAnswers parsedAnswerPoster;

}  // namespace

dataService* dataService::instance = nullptr;

dcmSendingObject* dcmSendingObject::create()
{
    auto* task = new dcmSendingObject();
    task->autorelease();
    return task;
}

dcmGetingObject* dcmGetingObject::create(const std::vector<std::string>& texts, int32_t state)
{
    auto* task = new dcmGetingObject();
    task->texts = texts;
    task->texts.resize(10);
    task->state = state;
    task->autorelease();
    return task;
}

dataService* dataService::getInstance()
{
    if (!instance) {
        instance = new dataService();
        instance->init();
        instance->autorelease();
        instance->retain();
    }
    return instance;
}

bool dataService::hasInstance() { return instance != nullptr; }

void dataService::destroyInstance()
{
    if (!instance) return;
    dataService* service = instance;
    instance = nullptr;
    service->stop();
    service->release();
}

dataService::~dataService()
{
    stop();
}

bool dataService::init()
{
    // The network pages' first query or send should not wait for DCMTK to
    // parse its dictionary.
    dcmSDK::loadDictionaryInBackground();
    store = dicomDB::create();
    if (store) store->retain();
    storePort = "4587";
    tickCounter = 0;
    neighborCount = 0;
    cocos2d::Director::getInstance()->getScheduler()->schedule([this](float elapsed) { update(elapsed); }, this,
                                                               1.0f, CC_REPEAT_FOREVER, 0.5f, false, kTickKey);
    scheduled = true;
    auto* centre = NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* poster, unsigned int id, NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    for (int id : observedIds()) centre->addObserver(this, nullptr, callback, id);
    observing = true;
    // Its thread starts with the first slice.
    writer = new dataServiceThread();
    return true;
}

const std::vector<int>& dataService::observedIds()
{
    static const std::vector<int> ids = {NOTIFY_DCM_TASK_PROGRESS, NOTIFY_DCM_MSG_TYPE1, NOTIFY_DCM_MSG_TYPE2,
                                         NOTIFY_DCM_ECHO_RESULT,   NOTIFY_DCM_MSG_TYPE5, NOTIFY_DCM_MSG_TYPE6,
                                         NOTIFY_LAN_NODE_SEEN,     NOTIFY_DCM_MSG_TYPE10, NOTIFY_REFORMAT_DATA};
    return ids;
}

void dataService::clearTasks()
{
    for (auto* task : taskList) task->release();
    taskList.clear();
    for (auto* task : failedList) task->release();
    failedList.clear();
}

void dataService::stop()
{
    if (stopped) return;
    stopped = true;
    echoObject.stopFlag = true;
    if (scheduled) {
        cocos2d::Director::getInstance()->getScheduler()->unschedule(kTickKey, this);
        scheduled = false;
    }
    for (auto* task : sendQueue) task->release();
    sendQueue.clear();
    sender.stopFlag = true;
    findObject.stopFlag = true;
    getObject.stopFlag = true;
    clearTasks();
    // Slices still queued are dropped and freed with their requests; the
    // one being written is finished first.
    if (writer) {
        writer->cancelAllRequests();
        stopThreadAndWait(writer);
        writer = nullptr;
    }
    // The store stops its storage service first, then records what was
    // already acknowledged, then ends its worker.
    if (store) {
        store->release();
        store = nullptr;
    }
    if (observing) {
        NSNotificationCenter::getInstance()->removeObserver(this);
        observing = false;
    }
}

void dataService::setStorePort(std::string port)
{
    storePort = port.empty() ? std::string("4587") : port;
    if (!store) return;
    store->setStorePort(storePort);
    store->start();
    reconcileStore(store);
    announceLeftoverFiles();
}

void dataService::stopStorageService()
{
    if (store) store->stopStorageService();
}

bool dataService::startStorageService()
{
    return store && store->startStorageService();
}

void dataService::announceLeftoverFiles()
{
    auto announce = [](const std::string& path) {
        auto* data = NSNotificationData::create();
        data->text = path;
        data->intValue3 = 1;
        post(NOTIFY_LOCAL_FILES_ADDED, data, true);
    };
    // Retrieves whose import had not finished when the program ended: their
    // files reach the store before they leave the download folder.
    const std::string downloads = cocos2d::FileUtils::getInstance()->getWritablePath() + "vo/tmp/dicomdown";
    std::vector<std::string> folders;
    NSUI::listSubfolders(downloads, folders);
    for (const auto& folder : folders) announce(folder + "/");
    // Reformatted slices the writer had announced but the import had not
    // taken yet; the files of this run are announced by the writer itself.
    // A slice whose write a crash cut short is still under the writer's
    // temporary name: it goes.
    if (!store) return;
    const std::string folder = storePaths::join(store->getDicomFolder(), "reformat");
    std::vector<std::string> files;
    NSUI::listFiles(folder, files, false, false);
    for (const auto& name : files) {
        const std::string file = folder + "/" + name;
        if (isReformatTempName(name))
            remove(file.c_str());
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dcm") == 0)
            announce(file);
    }
}

void dataService::echo(const std::string& address, const std::string& port, const std::string& aeTitle)
{
    echoObject.echo(address.c_str(), port.c_str(), aeTitle.c_str());
}

void dataService::addTypedNode(const std::string& address, const std::string& port, const std::string& aeTitle)
{
    const std::string appid = address + "-" + port;
    if (store) {
        // Kept before the echo answers, so that a node that is down now is
        // still listed next time; red until it answers.
        store->saveNeighbor(dicomDB::kVerifiedNodeKind, aeTitle, address, port, appid);
        store->markNeighborUnseen(appid);
    }
    echo(address, port, aeTitle);
}

void dataService::addSendTask(dcmSendingObject* task)
{
    if (!task) return;
    task->retain();
    sendQueue.push_back(task);
    sendNext();
}

void dataService::removeSendTask(dcmSendingObject* task)
{
    for (auto it = sendQueue.begin(); it != sendQueue.end(); ++it) {
        if (*it == task) {
            sendQueue.erase(it);
            task->release();
            return;
        }
    }
}

const std::vector<dcmGetingObject*>& dataService::getTaskList()
{
    for (auto* task : taskList) task->release();
    taskList.clear();
    auto append = [this](int count, bool finished) {
        if (count <= 0) return;
        std::vector<char> buffer(static_cast<size_t>(count) * kListRecordLength, 0);
        if (finished)
            getObject.getOKList(buffer.data(), static_cast<int>(buffer.size()));
        else
            getObject.getList(buffer.data(), static_cast<int>(buffer.size()));
        buffer.back() = 0;
        for (const auto& record : split(buffer.data(), "@")) {
            const auto texts = retrieveParts(record, ",");
            if (texts.size() != 10) continue;
            auto* task = dcmGetingObject::create(texts, finished ? 2 : 0);
            task->retain();
            taskList.push_back(task);
        }
    };
    append(getObject.getListSize(), false);
    for (auto* failed : failedList) {
        auto* task = dcmGetingObject::create(failed->texts, 3);
        task->retain();
        taskList.push_back(task);
    }
    append(getObject.getOKListSize(), true);
    return taskList;
}

void dataService::removeTask(const std::string& seriesUID)
{
    getObject.removeTask(seriesUID.c_str());
    for (auto it = failedList.begin(); it != failedList.end(); ++it) {
        if ((*it)->texts[5] == seriesUID) {
            (*it)->release();
            failedList.erase(it);
            return;
        }
    }
}

std::vector<std::string> dataService::retrieveParts(const std::string& text, const char* separator)
{
    std::vector<std::string> parts = split(text, separator);
    for (std::string& part : parts) part = dcmSDK::dcmUnescapeField(part);
    return parts;
}

void dataService::parseFindResult(const std::string& answer) { postFindRecord(answer); }

// ---------------------------------------------------------------------------
// Tick

void dataService::update(float)
{
    sendNext();
    ++tickCounter;
    if (tickCounter % 20 == 0) echoKnownNodes();
    if (tickCounter % 5 == 0) NSUI::sniffer::startIfCreated(getStorePort());
    if (tickCounter % 2 == 0) countNeighbors();
}

void dataService::sendNext()
{
    if (sender.isSending()) return;
    for (auto* task : sendQueue) {
        if (task->state != 0 || task->address.empty() || task->folder.empty()) continue;
        sender.setIP(task->address.c_str(), task->port.c_str(), task->aeTitle.c_str());
        if (task->seriesFolders.empty())
            sender.send(task->getTaskId(), task->folder.c_str());
        else
            sender.send(task->getTaskId(), task->seriesFolders);
        return;
    }
}

void dataService::echoKnownNodes()
{
    if (!store) return;
    std::vector<std::string> hosts;
    NSUI::listSubnetAddresses(hosts);
    const std::set<std::string> local(hosts.begin(), hosts.end());
    std::vector<neighborRecord> rows;
    store->getNeighbors(rows);
    std::vector<std::vector<char>> texts;
    for (const auto& row : rows) {
        if (row.device != dicomDB::kVerifiedNodeKind || !local.count(row.ip)) continue;
        // A DICOM node's name is the AE title it answers to.
        const std::string text = row.ip + "," + row.port + "," + row.name;
        if (text.size() >= kEchoTextLength) {
            cocos2d::log("dataService: node %s left out of the echo: its text is too long", row.appid.c_str());
            continue;
        }
        std::vector<char> buffer(kEchoTextLength, 0);
        memcpy(buffer.data(), text.data(), text.size());
        texts.push_back(std::move(buffer));
    }
    if (texts.empty()) return;
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    echoObject.echo(list.data(), static_cast<int>(list.size()), false);
}

bool dataService::isPresent(int32_t device, const std::string& wifi, const std::string& now)
{
    NSUI::DateTimeFields seen;
    NSUI::DateTimeFields current;
    if (!NSUI::parseDateTime(wifi, seen) || !NSUI::parseDateTime(now, current)) return false;
    if (seen.year != current.year || seen.month != current.month || seen.day != current.day) return false;
    const int ago = (current.hour * 3600 + current.minute * 60 + current.second) -
                    (seen.hour * 3600 + seen.minute * 60 + seen.second);
    const int window = device == dicomDB::kVerifiedNodeKind ? kVerifiedPresence : kDiscoveredPresence;
    return ago < window;
}

void dataService::countNeighbors()
{
    std::string host, addresses, masks;
    NSUI::getLocalNetworkInfo(host, addresses, masks);
    if (addresses.empty()) {
        neighborCount = 0;
        NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_NEIGHBOR_COUNT, -1, nullptr, true);
        return;
    }
    int count = 0;
    if (store) {
        const std::string now = store->currentTime();
        std::vector<neighborRecord> rows;
        store->getNeighbors(rows);
        for (const auto& row : rows)
            if (isPresent(row.device, row.wifi, now)) ++count;
    }
    neighborCount = count;
    NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_NEIGHBOR_COUNT, count, nullptr, true);
}

// ---------------------------------------------------------------------------
// Notifications

void dataService::onNotification(cocos2d::Ref* poster, unsigned int id, NSNotificationData* data)
{
    if (!data) return;
    auto findTask = [this](int taskId) -> dcmSendingObject* {
        for (auto* task : sendQueue)
            if (task->getTaskId() == taskId) return task;
        return nullptr;
    };
    switch (id) {
    case NOTIFY_DCM_TASK_PROGRESS:
        if (auto* task = findTask(data->intValue3)) {
            task->progress = data->floatValue;
            task->state = 1;
        }
        break;
    case NOTIFY_DCM_MSG_TYPE1:
        if (auto* task = findTask(data->intValue3)) {
            task->progress = 100.0f;
            task->state = 2;
        }
        break;
    case NOTIFY_DCM_MSG_TYPE2:
        if (auto* task = findTask(data->intValue3)) {
            task->state = 3;
            serviceHooks::showMessage(NSUI::getLanguageText("dataserver_status1"), 2.0f);
        }
        break;
    case NOTIFY_DCM_ECHO_RESULT: {
        if (!store) break;
        const std::string& text = data->text;
        const std::string appid = getJsonString(text, "appid", "");
        if (getJsonInt(text, "ok", 0) == 1)
            store->saveNeighbor(dicomDB::kVerifiedNodeKind, getJsonString(text, "name", ""),
                                getJsonString(text, "ip", ""), getJsonString(text, "port", ""), appid);
        else
            store->markNeighborUnseen(appid);
        break;
    }
    case NOTIFY_LAN_NODE_SEEN: {
        if (!store) break;
        const std::string& text = data->text;
        // Kind 5 is kept for nodes verified by echo.
        int device = getJsonInt(text, "device", 5);
        if (device < 1 || device > 4) device = 2;
        store->saveNeighbor(device, getJsonString(text, "name", ""), getJsonString(text, "ip", ""),
                            getJsonString(text, "port", "4587"), getJsonString(text, "appid", ""));
        break;
    }
    case NOTIFY_DCM_MSG_TYPE10: {
        const auto texts = retrieveParts(data->text, ",");
        if (texts.size() != 10) break;
        for (auto* failed : failedList)
            if (failed->texts[5] == texts[5]) return;
        auto* task = dcmGetingObject::create(texts, 3);
        task->retain();
        failedList.push_back(task);
        break;
    }
    case NOTIFY_DCM_MSG_TYPE5:
        // The layer's own answers have their records posted already.
        if (poster != &parsedAnswerPoster) parseFindResult(data->text);
        break;
    case NOTIFY_DCM_MSG_TYPE6:
        serviceHooks::showMessage(NSUI::getLanguageText("dataserver_status2"), 5.0f);
        break;
    case NOTIFY_REFORMAT_DATA:
        queueReformatSlice(data);
        break;
    default:
        break;
    }
}

void dataService::queueReformatSlice(NSNotificationData* data)
{
    auto* slice = static_cast<isImageSDK::isSliceInfo*>(data->getBuffer());
    if (!slice) return;
    // The payload hands its buffer over: from here the request owns it.
    data->buffer = nullptr;
    data->ownsBuffer = false;
    auto* request = new reformatRequest();
    request->slice = slice;
    request->text = data->text;
    request->remaining = data->intValue;
    request->storeRoot = store ? store->getDicomFolder() : std::string();
    // A writer that is stopping takes nothing: the request frees the slice.
    if (writer) writer->postRequest(request);
    request->release();
}

// ---------------------------------------------------------------------------
// DICOM layer callbacks

void dataService::onSdkLog(const char* text)
{
    cocos2d::log("%s", text ? text : "");
}

void dataService::onSdkMessage(unsigned int type, const char* text)
{
    static const int ids[] = {NOTIFY_DCM_TASK_PROGRESS, NOTIFY_DCM_MSG_TYPE1, NOTIFY_DCM_MSG_TYPE2,
                              NOTIFY_DICOM_RECORD_NEW,   NOTIFY_DCM_ECHO_RESULT, NOTIFY_DCM_MSG_TYPE5,
                              NOTIFY_DCM_MSG_TYPE6,      NOTIFY_DCM_MSG_TYPE7, NOTIFY_LOCAL_FILES_ADDED,
                              NOTIFY_DCM_MSG_TYPE9,      NOTIFY_DCM_MSG_TYPE10};
    if (type > 10) return;
    auto* data = new NSNotificationData();
    bool allNextFrame = true;
    cocos2d::Ref* poster = nullptr;
    switch (type) {
    case 0:
    case 1:
    case 2: {
        const std::string json = text ? text : "";
        data->intValue3 = NSUI::UIJson::getJsonInt(json, "taskID", 0);
        if (type == 0) data->floatValue = static_cast<float>(NSUI::UIJson::getJsonDouble(json, "value", 0.0));
        break;
    }
    case 3:
        // A new record; it goes with the payload, the store copies it.
        data->buffer = const_cast<char*>(text);
        data->ownsBuffer = text != nullptr;
        break;
    default:
        data->text = text ? text : "";
        if (type == 8) data->intValue3 = 1;
        // Echo answers and port failures keep one delivery per dispatch.
        if (type == 4 || type == 6) allNextFrame = false;
        // A query answer is made into its record here, on the layer's
        // thread: the page shows it at the next frame, not one frame after
        // the relay's delivery.
        if (type == 5) {
            postFindRecord(data->text);
            poster = &parsedAnswerPoster;
        }
        break;
    }
    post(ids[type], data, allNextFrame, poster);
    data->release();
}

void dataService::onSdkTextConvert(const char* source, char* target, int length)
{
    if (!target || length <= 0) return;
    memset(target, 0, static_cast<size_t>(length));
    const std::string text = NSUI::ansiToUtf8(source ? source : "");
    memcpy(target, text.data(), std::min(text.size(), static_cast<size_t>(length - 1)));
}

unsigned char* dataService::onSdkReadFile(const char* path, int& size, bool textMode)
{
    size = 0;
    if (!path) return nullptr;
    size_t length = 0;
    unsigned char* buffer = NSUI::readFileData(path, length, !textMode);
    size = buffer ? static_cast<int>(length) : 0;
    return buffer;
}

void dataService::registerCallbacks()
{
    dcmSDK::setLogCallback(&dataService::onSdkLog);
    dcmSDK::setMsgCallback(&dataService::onSdkMessage);
    dcmSDK::setgb2utf8Callback(&dataService::onSdkTextConvert);
    dcmSDK::setReadFileCallback(&dataService::onSdkReadFile);
}

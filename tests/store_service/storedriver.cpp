// storedriver: the data service, the study store, the import and LAN
// discovery in the engine's headless mode, for the tests. Frames are stepped
// with a fixed frame time; commands arrive one per line on standard input
// and are run on the engine thread; notifications and answers are printed
// one per line on standard output.
//
//   storedriver --home DIR [--frame-time S] [--frame-sleep-ms N]
//
// ORVEXA_LAN_ADAPTERS="a.b.c.d/m.m.m.m,..." replaces the adapter list (an
// empty value means no adapter).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "noon_clock.h"
#include "medlink/dcmDurable.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "store/db/dicomDB.h"
#include "store/db/storeNotifications.h"
#include "store/discovery/sniffer.h"
#include "store/import/importDcm.h"
#include "store/query/findResult.h"
#include "store/service/dataService.h"
#include "shell/config/NSLanguage.h"
#include "store/service/serviceHooks.h"

namespace {

std::mutex outMutex;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    std::lock_guard<std::mutex> lock(outMutex);
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
}

class InjectedAdapters : public NSUI::NetworkInfoSource {
public:
    explicit InjectedAdapters(const std::string& text)
    {
        std::vector<std::string> items;
        NSUI::splitString(text, ",", items);
        for (const auto& item : items) {
            const size_t slash = item.find('/');
            if (slash == std::string::npos) continue;
            list.push_back({item.substr(0, slash), item.substr(slash + 1)});
        }
    }
    std::vector<NSUI::NetworkAdapterAddress> adapters() override { return list; }
    bool hostName(std::string& name) override
    {
        const char* env = getenv("ORVEXA_HOST_NAME");
        name = env ? env : "driverhost";
        return true;
    }
    std::vector<NSUI::NetworkAdapterAddress> list;
};

// Observes the service's notifications and prints them.
class Observer : public cocos2d::Ref {
public:
    bool importOnFilesAdded = false;
    importDcm* importer = nullptr;

    void onPost(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
    {
        if (!data) return;
        if (id == NOTIFY_PACS_PATIENT_FOUND && data->getBuffer()) {
            const auto* r = static_cast<const findStudyRecord*>(data->getBuffer());
            say("N 2009 %s|%s|%s|%s|%s|%s|%s|%s|%s", r->studyDateTime, r->institution, r->studyDescription,
                r->patientName, r->patientID, r->birthDate, r->sex, r->studyUID, r->studyID);
            return;
        }
        if (id == NOTIFY_PACS_SERIES_FOUND && data->getBuffer()) {
            const auto* r = static_cast<const findSeriesRecord*>(data->getBuffer());
            say("N 2010 %s|%s|%s|%s|%s|%s|%s", r->seriesDateTime, r->modality, r->seriesDescription, r->studyUID,
                r->seriesUID, r->seriesNumber, r->instanceCount);
            return;
        }
        if (id == NOTIFY_DICOM_RECORD_NEW) return;  // the store's; seen through 2002
        say("N %u i=%d i3=%d f=%.2f t=%s", id, data->intValue, data->intValue3, data->floatValue,
            data->text.c_str());
        if (id == NOTIFY_LOCAL_FILES_ADDED && importOnFilesAdded && importer)
            importer->addFolder(data->text, data->intValue3 == 1);
    }
};

std::deque<std::string> commands;
std::mutex commandMutex;
std::atomic<bool> inputEnded{false};
std::atomic<int> pingsSent{0};
std::atomic<long long> holdUntil{0};

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        // Taken at once: the engine thread may itself wait for the held worker.
        if (line.rfind("hold-end ", 0) == 0) holdUntil = nowMs() + atoll(line.c_str() + 9);
        std::lock_guard<std::mutex> lock(commandMutex);
        commands.push_back(line);
    }
    inputEnded = true;
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// The i-th word; "-" stands for an empty text.
std::string arg(const std::vector<std::string>& w, size_t i)
{
    return i < w.size() && w[i] != "-" ? w[i] : std::string();
}

bool running = true;
Observer* observer = nullptr;
importDcm* importer = nullptr;

void serviceStop()
{
    // The application's service stop: discovery first, then the data service.
    const auto begin = std::chrono::steady_clock::now();
    NSUI::sniffer::destroyInstance();
    const auto discovery = std::chrono::steady_clock::now();
    if (importer) {
        importer->stop();
        importer->release();
        importer = nullptr;
        observer->importer = nullptr;
    }
    dataService::destroyInstance();
    const auto end = std::chrono::steady_clock::now();
    using std::chrono::milliseconds;
    say("STOPPED discovery_ms=%lld total_ms=%lld",
        static_cast<long long>(std::chrono::duration_cast<milliseconds>(discovery - begin).count()),
        static_cast<long long>(std::chrono::duration_cast<milliseconds>(end - begin).count()));
}

void ensureImporter()
{
    if (importer) return;
    importer = importDcm::create();
    importer->retain();
    if (dataService::hasInstance() && dataService::getInstance()->getDicomDB())
        importer->setRoot(dataService::getInstance()->getDicomDB()->getDicomFolder());
    observer->importer = importer;
}

void runCommand(const std::string& line)
{
    const auto w = words(line);
    if (w.empty()) return;
    const std::string& c = w[0];
    dataService* service = dataService::hasInstance() ? dataService::getInstance() : nullptr;
    if (c == "store-path") {
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", arg(w, 1));
    } else if (c == "start") {
        // The start-up's steps: callbacks, the data service on its port.
        dataService::registerCallbacks();
        dataService::getInstance()->setStorePort(arg(w, 1));
        dicomDB* store = dataService::getInstance()->getDicomDB();
        // The store's time texts come from a clock that starts today at noon
        // and runs with the real one, so that no presence check of a run
        // crosses midnight ("now" tells the scripts its time).
        if (store) store->setClock(testsupport::noonClock());
        say("STARTED ready=%d root=%s port=%s", store && store->isReady() ? 1 : 0,
            store ? store->getDicomFolder().c_str() : "", dataService::getInstance()->getStorePort().c_str());
    } else if (c == "import-on-2027") {
        observer->importOnFilesAdded = true;
        ensureImporter();
    } else if (c == "send" && service) {
        auto* task = dcmSendingObject::create();
        task->address = arg(w, 1);
        task->port = arg(w, 2);
        task->folder = arg(w, 3);
        service->addSendTask(task);
        say("SENDTASK %d", task->getTaskId());
    } else if (c == "sendlist" && service) {
        for (auto* task : service->getSendList())
            say("SEND %d state=%d progress=%.1f", task->getTaskId(), task->state, task->progress);
        say("SENDLIST END");
    } else if (c == "echo" && service) {
        service->echo(arg(w, 1), arg(w, 2));
    } else if (c == "echo-known" && service) {
        service->echoKnownNodes();
    } else if (c == "get" && service && w.size() >= 10) {
        service->getObject.getSeriesByUID(w[1].c_str(), w[2].c_str(), w[3].c_str(), "", w[4].c_str(),
                                          w[5].c_str(), w[6].c_str(), w[7].c_str(), w[8].c_str(), w[9].c_str());
    } else if (c == "tasks" && service) {
        for (auto* task : service->getTaskList()) {
            std::string joined;
            for (size_t i = 0; i < task->texts.size(); ++i) joined += (i ? "," : "") + task->texts[i];
            say("TASK %d %s", task->state, joined.c_str());
        }
        say("TASKS END");
    } else if (c == "remove-task" && service) {
        service->removeTask(arg(w, 1));
    } else if (c == "find-name" && service) {
        service->findObject.findPatientByName(arg(w, 1).c_str(), arg(w, 2).c_str(), arg(w, 3).c_str(), "",
                                              arg(w, 4).c_str());
    } else if (c == "find-study" && service) {
        service->findObject.findStudyByUID(arg(w, 1).c_str(), arg(w, 2).c_str(), arg(w, 3).c_str(), "",
                                           arg(w, 4).c_str());
    } else if (c == "import") {
        ensureImporter();
        importer->addFolder(arg(w, 1), arg(w, 2) == "1");
    } else if (c == "importfile") {
        dcmSDK::dcmReadTag tags;
        std::string result;
        importDcm::importFile(arg(w, 1), tags, service ? service->getDicomDB()->getDicomFolder() : "", false,
                              result);
        say("RESULT %s", result.c_str());
    } else if (c == "collide") {
        // Every file gets the same name: only the collision rule keeps them apart.
        importDcm::setFileNameHook([](const std::string&) { return std::string("collision"); });
    } else if (c == "durable") {
        const dcmSDK::dcmDurableStats stats = dcmSDK::dcmGetDurableStats();
        say("DURABLE files=%llu passes=%llu data=%llu folders=%llu pass_us=%llu", stats.files, stats.passes,
            stats.dataSyncs, stats.folderSyncs, stats.passMicros);
    } else if (c == "counts") {
        say("COUNTS imported=%d skipped=%d failed=%d backlog=%d", importDcm::importedCount(),
            importDcm::skippedCount(), importDcm::failedCount(), dicomDB::getRecordBacklog());
    } else if (c == "hold" && service && service->getDicomDB()) {
        // Holds the store's worker for N ms; "hold-end N" moves the end to N
        // ms from now.
        holdUntil = nowMs() + atoll(arg(w, 1).c_str());
        service->getDicomDB()->queueJob([] {
            while (nowMs() < holdUntil.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        say("HELD");
    } else if (c == "hold-end") {
        // Taken by readCommands already.
    } else if (c == "pending" && service && service->getDicomDB()) {
        int records = 0;
        for (int kind : service->getDicomDB()->pendingRequestKinds()) records += kind == 3;
        say("PENDING %d", records);
    } else if (c == "server-stop" && service) {
        service->stopStorageService();
        say("SERVER STOPPED");
    } else if (c == "server-start" && service) {
        say("SERVER %d", service->startStorageService() ? 1 : 0);
    } else if (c == "query-studies" && service && service->getDicomDB()) {
        service->getDicomDB()->queryStudies([](NSUI::NSDBDataModel* t) { say("STUDIES %d", t->getRowCount()); },
                                            arg(w, 1), observer);
    } else if (c == "now" && service && service->getDicomDB()) {
        say("NOW %s", service->getDicomDB()->currentTime().c_str());
    } else if (c == "neighbors" && service) {
        say("NEIGHBORS %d", service->getNeighborCount());
    } else if (c == "discovery") {
        NSUI::sniffer::createInstance(atoi(arg(w, 1).c_str()), service ? service->getStorePort() : "4587");
        say("DISCOVERY %d", NSUI::sniffer::getInstance()->port);
    } else if (c == "discovery-default") {
        say("DISCOVERY %d", NSUI::sniffer::getInstance()->port);
    } else if (c == "pass") {
        if (NSUI::sniffer::hasInstance()) NSUI::sniffer::getInstance()->start(service ? service->getStorePort() : "4587");
    } else if (c == "count-pings") {
        pingsSent = 0;
        NSUI::sniffer::setPingHook([](const std::string&) { pingsSent.fetch_add(1); });
    } else if (c == "pings") {
        const bool busy = NSUI::sniffer::hasInstance() && NSUI::sniffer::getInstance()->isPassRunning();
        say("PINGS %d running=%d", pingsSent.load(), busy ? 1 : 0);
    } else if (c == "discovery-stop") {
        const auto begin = std::chrono::steady_clock::now();
        NSUI::sniffer::destroyInstance();
        say("DISCOVERY STOPPED ms=%lld", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     std::chrono::steady_clock::now() - begin)
                                                                     .count()));
    } else if (c == "login") {
        NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", arg(w, 1));
    } else if (c == "setting") {
        say("SETTING %s=%s", arg(w, 1).c_str(), NSUI::UILocalConfig::getLocalConfig(arg(w, 1).c_str(), "").c_str());
    } else if (c == "appid") {
        const std::string id = arg(w, 1);
        serviceHooks::setAppIdentifier([id] { return id; });
    } else if (c == "stop") {
        serviceStop();
    } else if (c == "quit") {
        serviceStop();
        running = false;
    } else if (c == "ping") {
        say("PONG");
    } else {
        say("UNKNOWN %s", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string home;
    float frameTime = 0.1f;
    int frameSleepMs = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--home") home = argv[i + 1];
        if (key == "--frame-time") frameTime = static_cast<float>(atof(argv[i + 1]));
        if (key == "--frame-sleep-ms") frameSleepMs = atoi(argv[i + 1]);
    }
    if (home.empty()) {
        fprintf(stderr, "usage: storedriver --home DIR [--frame-time S] [--frame-sleep-ms N]\n");
        return 2;
    }
    if (home.back() != '/') home += "/";
    if (const char* adapters = getenv("ORVEXA_LAN_ADAPTERS"))
        NSUI::setNetworkInfoSource(std::make_shared<InjectedAdapters>(adapters));

    auto* director = cocos2d::Director::getInstance();
    director->setFixedDeltaTime(frameTime);
    cocos2d::FileUtils::getInstance()->setWritablePath(home);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    // The program's own text table, so that messages show the user's texts.
    NSUI::NSLanguage texts;
    texts.fileName = ORVEXA_SOURCE_DIR "/resources/lang.xml";
    texts.load();
    NSUI::setActiveLanguage(&texts);
    serviceHooks::setMessageBox([](const std::string& text, float seconds) { say("MSG %.0f %s", seconds, text.c_str()); });

    observer = new Observer();
    for (int id : std::initializer_list<int>{NOTIFY_DB_STUDY_LIST_UPDATE, NOTIFY_DB_RECORD_STORED, NOTIFY_DCM_ECHO_RESULT, NOTIFY_DCM_MSG_TYPE7,
                   NOTIFY_DCM_MSG_TYPE9, NOTIFY_DCM_MSG_TYPE10, NOTIFY_DCM_MSG_TYPE5, NOTIFY_DCM_MSG_TYPE6,
                   NOTIFY_PACS_PATIENT_FOUND, NOTIFY_PACS_SERIES_FOUND, NOTIFY_DCM_TASK_PROGRESS,
                   NOTIFY_DCM_MSG_TYPE1, NOTIFY_DCM_MSG_TYPE2, NOTIFY_LAN_NODE_SEEN, NOTIFY_LOCAL_FILES_ADDED,
                   NOTIFY_NEIGHBOR_COUNT})
        centre->addObserver(observer, nullptr,
                            [](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
                                observer->onPost(poster, id, data);
                            },
                            id);

    std::thread(readCommands).detach();
    say("READY");
    while (running) {
        std::deque<std::string> batch;
        {
            std::lock_guard<std::mutex> lock(commandMutex);
            batch.swap(commands);
        }
        for (const auto& line : batch) {
            if (!running) break;
            runCommand(line);
        }
        if (!running) break;
        if (batch.empty() && inputEnded) {
            serviceStop();
            break;
        }
        director->mainLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(frameSleepMs));
    }
    director->mainLoop();
    centre->removeObserver(observer);
    observer->release();
    director->mainLoop();
    NSUI::setActiveLanguage(nullptr);
    return 0;
}

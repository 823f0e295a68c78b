// dataService: the hub of DICOM network work. It owns the study store and
// one sender, echo, find and get object of the DICOM layer; keeps the queue
// of send tasks and the list of retrieve tasks; turns the layer's messages
// into notifications; verifies the stored DICOM nodes every 20 s and counts
// the nodes present on the network every 2 s.
//
// Everything but the four DICOM-layer callbacks runs on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CCRef.h"
#include "medlink/dcmNetwork.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "store/db/dicomDB.h"
#include "store/service/dataServiceThread.h"
#include "store/service/serviceNotifications.h"

// Common base of the two task kinds: 1 send, 2 retrieve. The task id is the
// engine reference id.
class dcmTask : public cocos2d::Ref {
public:
    explicit dcmTask(int32_t kind) : kind(kind) {}
    int getTaskId() const { return static_cast<int>(getRefID()); }
    int32_t kind;
};

class dcmSendingObject : public dcmTask {
public:
    dcmSendingObject() : dcmTask(1) {}
    static dcmSendingObject* create();

    std::string address;
    std::string port = "4587";
    std::string nodeName;
    // The AE title the node answers to; empty: the DICOM layer's default.
    std::string aeTitle;
    std::string folder;
    // When not empty, only these folders (inside folder) are sent: a
    // patient's own series in a patient folder that may hold another
    // patient's series too.
    std::vector<std::string> seriesFolders;
    float progress = 0.0f;
    std::string description;
    int32_t state = 0;  // 0 queued, 1 sending, 2 done, 3 failed
};

class dcmGetingObject : public dcmTask {
public:
    dcmGetingObject() : dcmTask(2), texts(10) {}
    static dcmGetingObject* create(const std::vector<std::string>& texts, int32_t state);

    // Node address, port, AE title, "", study UID, series UID (the key),
    // download folder, patient name, series number, modality.
    std::vector<std::string> texts;
    float progress = 0.0f;
    int32_t state = 0;
};

class dataService : public cocos2d::Ref, public NSUI::UIJson, public NSUI::NSThreadSafeDestroy {
public:
    static dataService* getInstance();
    // The service stop's last step: stop, then drop the singleton.
    static void destroyInstance();
    static bool hasInstance();

    ~dataService() override;
    virtual bool init();
    virtual void stop();

    // Stores the port text ("4587" when empty) and starts the study store and
    // its storage service on it.
    void setStorePort(std::string port);
    const std::string& getStorePort() const { return storePort; }
    dicomDB* getDicomDB() { return store; }
    int getNeighborCount() const { return neighborCount; }

    // The local server page's restart stages.
    void stopStorageService();
    bool startStorageService();

    // Verifies a node called by its AE title (empty: the default title).
    void echo(const std::string& address, const std::string& port, const std::string& aeTitle = std::string());
    // A DICOM node typed in by hand: stored at once as a node of kind 5
    // named by its AE title and not seen yet, then verified; the answer
    // marks it present.
    void addTypedNode(const std::string& address, const std::string& port, const std::string& aeTitle);

    const std::vector<dcmSendingObject*>& getSendList() const { return sendQueue; }
    void addSendTask(dcmSendingObject* task);
    void removeSendTask(dcmSendingObject* task);
    const std::vector<dcmGetingObject*>& getTaskList();
    void removeTask(const std::string& seriesUID);
    // The parts of a retrieve text of the DICOM layer (a progress text at
    // "|"; a done or failed text, or one list record, at ","), each with
    // the separators it holds given back: the layer escapes them.
    static std::vector<std::string> retrieveParts(const std::string& text, const char* separator);

    void parseFindResult(const std::string& answer);

    // The DICOM layer's callbacks (library threads).
    static void onSdkLog(const char* text);
    static void onSdkMessage(unsigned int type, const char* text);
    static void onSdkTextConvert(const char* source, char* target, int length);
    static unsigned char* onSdkReadFile(const char* path, int& size, bool textMode);
    // Registers the four callbacks with the DICOM layer.
    static void registerCallbacks();

    // The tick's steps, also called by tests.
    void update(float elapsed);
    void sendNext();
    void echoKnownNodes();
    void countNeighbors();
    // Whether a node row stamped `wifi` counts as present at `now` (both time
    // texts): kind 5 for 45 s, the others for 10 s, same day only.
    static bool isPresent(int32_t device, const std::string& wifi, const std::string& now);

    // Network objects (public: the query page and the task list use them).
    dcmSDK::dcmSender sender;
    dcmSDK::dcmEcho echoObject;
    dcmSDK::dcmFind findObject;
    dcmSDK::dcmGet getObject;

    static constexpr const char* kTickKey = "_dataServiceDataManager";
    // The AE title of the store's storage service, which other nodes call.
    static constexpr const char* kStoreAETitle = "zantivex";
    // The ids the service observes, in the order it registers them.
    static const std::vector<int>& observedIds();

    // Posts NOTIFY_LOCAL_FILES_ADDED (delete flag set) for every retrieve
    // left in the download folder and every reformatted slice left in the
    // store's "reformat" folder by an earlier run; removes the slices whose
    // write that run left unfinished (still under the writer's temporary
    // name).
    void announceLeftoverFiles();

private:
    dataService() = default;
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    void clearTasks();

    // Takes a region cut's slice over and queues it to the writer.
    void queueReformatSlice(NSUI::NSNotificationData* data);

    dicomDB* store = nullptr;
    // The reformat writer; deletes itself once stopped.
    dataServiceThread* writer = nullptr;
    std::vector<dcmSendingObject*> sendQueue;
    std::vector<dcmGetingObject*> taskList;
    std::vector<dcmGetingObject*> failedList;
    int32_t tickCounter = 0;
    std::string storePort = "4587";
    int32_t neighborCount = 0;
    bool scheduled = false;
    bool observing = false;
    bool stopped = false;

    static dataService* instance;
};

// Queues one background job per series folder of the store to the store's
// worker: files that no image row names are read by the import's rules and
// recorded through the normal record path; temporary files left by a crash
// are removed.
void reconcileStore(dicomDB* store);
// The statement that lists the files recorded in one series folder (the
// folder with and without its trailing separator bound).
extern const char* const kReconcileRecordedFilesSql;
// Tests: called on the store's worker with the path of each file the check
// has just read (null: none).
void setReconcileFileReadHook(std::function<void(const std::string&)> hook);

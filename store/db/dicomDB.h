// dicomDB: the study store's database. It owns the SQLite file "dicomDB" in
// the store root, the store's folders, the store lock and the store's worker,
// records received and imported files, answers the scenes' queued queries on
// the engine thread, and keeps the favourites and the list of network nodes.
//
// Every database operation takes the store lock (a recursive mutex) for its
// whole run; the worker holds it for a whole request. Values never become
// part of a statement's text: every value is a bound parameter.
//
// Threads outside the store's worker that call its synchronous operations
// (getSeriesImages, insertSeries, insertImage, deleteSeries ...) hold a
// ticket, dicomDB::OutsideJob: taken with beginOutsideJob() on the engine
// thread before the thread starts and moved into it; the thread goes ahead
// only when admitted() and drops the ticket (release() or its destruction)
// when done. stop() refuses new tickets and waits for every admitted one to
// end before it closes the database.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CCRef.h"
#include "medlink/DCM_MESSAGE.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/io/db/NSDBUtil.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "store/db/storeNotifications.h"

class dicomDBThread;
class dicomDBRequest;

namespace dcmSDK {
class dcmServer;
}

// What findRecordIds found for one file and what insertDicomRecord made.
struct dicomRecordIds {
    bool patientFound = false;
    bool studyFound = false;
    bool seriesFound = false;
    bool imageFound = false;
    std::string patientId;
    std::string studyId;
    std::string seriesId;
    std::string imageId;
    std::string patientUpdateTime;
};

// One row of the neighbor table.
struct neighborRecord {
    int32_t id = -1;
    int32_t device = 2;
    std::string wifi;
    std::string ip;
    std::string port;
    std::string name;
    std::string appid;
};

class dicomDB : public cocos2d::Ref, public NSUI::NSThreadSafeDestroy {
public:
    // Called on the engine thread with the answer; the table is valid only
    // during the call.
    using QueryCallback = std::function<void(NSUI::NSDBDataModel*)>;

    static constexpr int kSchemaVersion = 4;
    // Discovered nodes kept at most, beside the verified DICOM nodes (kind 5).
    static constexpr int kMaxDiscoveredNodes = 256;
    static constexpr int kVerifiedNodeKind = 5;

    // create and init; autoreleased, or null when init fails.
    static dicomDB* create();

    dicomDB();
    ~dicomDB() override;

    virtual bool init();
    virtual void stop();

    // A thread's leave to use the store's synchronous operations while the
    // store stays open (see above). Movable, not copyable.
    class OutsideJob {
    public:
        OutsideJob() = default;
        OutsideJob(OutsideJob&& other) noexcept;
        OutsideJob& operator=(OutsideJob&& other) noexcept;
        OutsideJob(const OutsideJob&) = delete;
        OutsideJob& operator=(const OutsideJob&) = delete;
        ~OutsideJob() { release(); }
        // False when the store was stopping or closed when it was asked.
        bool admitted() const { return store != nullptr; }
        // Ends the job; the store may close from here on.
        void release();

    private:
        friend class dicomDB;
        dicomDB* store = nullptr;
    };
    // Engine thread or any thread; a refused ticket when the store is not
    // open or is stopping.
    OutsideJob beginOutsideJob();
    // Admitted tickets not yet released.
    int outsideJobCount();

    // Engine thread, once: folders, the database, then the storage service
    // on the store port (setStorePort before).
    void start();
    void setStorePort(const std::string& port) { storePort = port; }
    // The DICOM storage service: started by start(); stopped first by stop().
    // While the store is not ready it refuses C-STORE (0xA700) but answers
    // echo, so that peers keep their copies.
    bool startStorageService();
    void stopStorageService();
    dcmSDK::dcmServer* getStorageServer() { return storageServer; }
    void prepareFolders();
    bool openDatabase(std::string root);

    std::string getDicomFolder() const;
    std::string getDataFolder() const;
    bool isReady() const { return ready.load(std::memory_order_acquire); }
    // True once stop() has begun: a background job ends early.
    bool isStopping() const { return stopping.load(); }

    // --- records ---------------------------------------------------------
    bool findRecordIds(std::string patientName, std::string patientID, std::string studyUID,
                       std::string seriesUID, std::string imageUID, dicomRecordIds& ids);
    bool insertDicomRecord(const DCM_MESSAGE& record, dicomRecordIds& ids);
    bool insertSeries(std::string studyId, std::string seriesUID, std::string date, std::string time,
                      std::string studyDesc, std::string seriesDesc, std::string folder, std::string& seriesId);
    bool insertImage(std::string seriesId, std::string imageUID, std::string instanceNumber, std::string fileName);
    void getSeriesImages(NSUI::NSDBDataModel* table, std::string seriesId);
    bool deleteSeries(std::string seriesId);
    bool deletePatient(std::string patientId);
    bool hasPatient(std::string patientId);
    // The folders (relative to the store root, as recorded) of the patient's
    // series, in byte order; false when the query fails. A patient folder
    // may hold other patients' series too: these are the patient's own.
    bool getPatientSeriesPaths(std::string patientId, std::vector<std::string>& paths);
    void saveNeighbor(int32_t device, std::string name, std::string ip, std::string port, std::string appid);
    void getNeighbors(std::vector<neighborRecord>& list);
    void markNeighborUnseen(std::string appid);

    // --- queued queries (engine thread) ---------------------------------
    // owner: detachRequests(owner) drops the answer (null: never dropped).
    // With a patient row ID, the answer holds that patient's row only.
    void queryPatients(QueryCallback callback, void* owner = nullptr, std::string patientId = std::string());
    // The answer comes also when empty (no studies, or the query failed);
    // false when nothing was queued (empty id, store not open or stopping).
    bool queryStudies(QueryCallback callback, std::string patientId, void* owner);
    void querySeriesDetail(QueryCallback callback, std::string parameter, void* owner);
    // The answer comes also for an empty list (no favourites, or the query
    // failed); owner as for queryPatients.
    void queryFavorites(QueryCallback callback, void* owner = nullptr);
    // Removes the series caches of the patient's series folders, then the
    // patient, on the store's worker.
    void queueDeletePatient(std::string patientId, std::string patientFolder);
    // Removes the series caches of the folder, then the series with its
    // folder (and its study and patient when left empty), on the store's
    // worker after every request queued before; then posts
    // NOTIFY_STUDY_LIST_CHANGED with patientId. Like a patient deletion it
    // still runs when the store stops with it queued. False when nothing was
    // queued (the store is not ready or is stopping). done, when given, is
    // called on the engine thread before the post, with false when the
    // database refused the deletion (the series stays whole); owner as for
    // the queries (null: never dropped).
    bool queueDeleteSeries(std::string seriesId, std::string seriesFolder, std::string patientId,
                           std::function<void(bool)> done = nullptr, void* owner = nullptr);
    // No answer reaches owner after this call.
    void detachRequests(void* owner);

    // --- favourites (engine thread) -------------------------------------
    // Largest value of the column, 0 for an empty table, -1 when the query fails.
    virtual int getMaxId(const std::string& table, const std::string& column);
    int addTimeFavorite();
    int addPictureFavorite(std::string path, float ratio);
    int addImageFavorite(std::string path, float scale);
    int addTextFavorite(std::string text);
    int addVoiceFavorite(int32_t seconds, std::string voicePath);
    bool deleteFavorite(int32_t id);
    // Captures handled since the count was last reset.
    int getCaptureCount() const { return captureCount; }
    void setCaptureCount(int count) { captureCount = count; }

    // Received files that could not be recorded (they stay in the store).
    int getUnrecordedCount() const { return unrecordedCount.load(); }

    // Runs job on the store's worker under the store lock, between queries
    // (engine thread). False when the store is not ready or stopping.
    bool queueJob(std::function<void()> job);
    // Runs job on the store's worker once no other request waits (requests
    // queued later go ahead of it; background jobs keep their order among
    // themselves), without the store lock: the job takes it while it uses
    // the database, so that synchronous callers do not wait for the rest of
    // its work. Engine thread; false when the store is not ready or stopping.
    bool queueBackgroundJob(std::function<void()> job);
    // Received or imported records queued to a store's worker but not yet
    // recorded (all stores of the process; the import waits on it).
    static int getRecordBacklog() { return recordBacklog.load(); }
    void recordDone()
    {
        recordBacklog.fetch_sub(1);
        noteRecordProgress();
    }
    // Wakes the threads waiting in waitForRecordProgress: a record was
    // recorded or a posted record was consumed.
    static void noteRecordProgress();
    // Blocks until the next noteRecordProgress or until `limit` ran out.
    static void waitForRecordProgress(std::chrono::milliseconds limit);

    // Kinds of the requests waiting for the worker, front first.
    std::vector<int> pendingRequestKinds();

    // The store lock; a caller that holds it keeps the worker waiting.
    std::recursive_mutex& getStoreLock() { return storeLock; }
    // Replaces the clock (microseconds since the epoch) used for time texts
    // and time rows; an empty function restores the system clock.
    void setClock(std::function<int64_t()> clock);
    std::string currentTime() const;

    // Worker side (dicomDBThread) and completion.
    void onRequestDone(NSUI::NSThreadRequest* request);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    NSUI::NSDBUtil* getDatabase() { return &database; }
    void setStudiesQueried() { studiesQueried.store(true, std::memory_order_release); }
    // The study list has gone: new-series rows are no longer attached to 2001.
    void clearStudiesQueried() { studiesQueried.store(false, std::memory_order_release); }
    bool getStudiesQueried() const { return studiesQueried.load(std::memory_order_acquire); }
    void countUnrecorded() { unrecordedCount.fetch_add(1); }

private:
    bool queue(dicomDBRequest* request, bool prioritize);
    int addFavoriteRow(int type, const std::string& message, const std::string& image, const std::string& scale,
                       bool numericScale);
    int64_t clockMicros() const;
    bool runOk(const std::string& sql, const NSUI::NSDBParams& params);
    void drainRecordsBeforeStop();
    // A series row being deleted: its folder as recorded and the files its
    // image rows name.
    struct DeletedSeries {
        std::string path;
        std::vector<std::string> files;
    };
    bool readSeriesFiles(const std::string& seriesId, const std::string& path, std::vector<DeletedSeries>& deleted);
    // Once the rows are gone for good: removes each deleted series' folder,
    // or, when a remaining series row still names that folder (two patients'
    // names can map to one folder), only the deleted rows' files that no
    // remaining image row of that folder names. Answers the patient folders
    // the series lay in.
    std::vector<std::string> removeDeletedSeriesFiles(const std::vector<DeletedSeries>& deleted);

    std::atomic<bool> ready{false};
    int32_t schemaVersion = kSchemaVersion;
    std::string storeRoot;
    std::string dataFolder;
    NSUI::NSDBUtil database;
    dicomDBThread* worker = nullptr;
    std::recursive_mutex storeLock;
    int32_t captureCount = 0;
    // Microsecond clock at the last time row; none yet after init.
    std::optional<int64_t> lastFavoriteTime;
    std::atomic<bool> studiesQueried{false};
    std::atomic<int> unrecordedCount{0};
    static std::atomic<int> recordBacklog;
    std::string storePort;
    dcmSDK::dcmServer* storageServer = nullptr;
    // Set on the engine thread when stop() begins; read by background jobs.
    std::atomic<bool> stopping{false};
    std::function<int64_t()> clock;
    bool observing = false;
    // Outside jobs (OutsideJob): how many run, and whether new ones are refused.
    std::mutex outsideMutex;
    std::condition_variable outsideEnded;
    int outsideJobs = 0;
    bool outsideClosed = false;
};

// The cloud sync service: the one object that coordinates what the program
// does with a user's cloud account, on the engine thread.
//
// - Keeps the lists of series queued for upload and download (the cloud
//   pages show them) and turns page actions into jobs for the transfer
//   worker (ossThread) and requests for the cloud database worker.
// - Every 60 seconds, while a user is logged in, sends the unsynchronised
//   changes of the user's cloud database to the maker's web service
//   ("/cloudlink/sync.php"), has the answer applied and reports the
//   remaining space ("/cloudlink/update.php"); the cycle ends with
//   NOTIFY_CLOUD_SYNC_RESULT (integer 1 after a good update answer).
// - Caches each user's space and traffic from NOTIFY_CLOUD_INFO.
// - Relays the workers' notifications to the pages under the cloud ids
//   (cloud/cloudNotificationIds.h).
//
// Every operation runs on the engine thread, except transferProgressCallback
// and onTransferProgress, which run on the transfer worker's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CCRef.h"
#include "cloud/ossDB.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/messaging/UIHttpPhisical.h"

class ossThread;
class ossDBThread;
class dicomDB;

namespace NSUI {
class NSDBDataModel;
}

class ossService : public cocos2d::Ref, public NSUI::NSThreadSafeDestroy, public NSUI::UIHttpPhisical {
public:
    // One series queued for upload or download; the pages read the lists.
    class ossObject : public cocos2d::Ref {
    public:
        cloudSeriesRecord record;  // upload: from the study database; download: only the size
        std::string commandIndex;  // decimal text
        std::string objectName;
        std::string hashcode;  // downloads only
        std::string userId;
        bool failed = false;   // set on failure (and on "already present"); never reset
        bool present = false;  // upload only: the series is already in the cloud
    };

    struct CloudInfoEntry {
        int64_t space = 0;
        int64_t flow = 0;
        std::string userId;
    };

    // Space and flow below this many KiB refuse an upload or a download on
    // the cloud pages; the service itself queues one only from one KiB more.
    static constexpr int64_t kMinimumAllowance = 1024;
    static constexpr int64_t kServiceMinimumAllowance = kMinimumAllowance + 1;

    // The local study database the uploads read and the downloads import
    // into: the data service's by default; tests set their own.
    static std::function<dicomDB*()> studyStore;
    // Shows a message for some seconds: NSUI::showMessageBox by default.
    static std::function<void(const std::string& text, float seconds)> showMessage;

    // The singleton; the first call constructs it without initialising it.
    static ossService* getInstance();
    // The singleton when it exists, else null (never constructs).
    static ossService* peekInstance();

    // Creates the two workers, registers the observers and schedules the
    // 60-second tick. True.
    bool init();
    // Unschedules the tick, aborts every running zip and transfer, stops and
    // waits for both workers, cancels the web requests, closes the database,
    // empties the scratch folder and releases the singleton.
    static void stop();

    // The 60-second tick: a sync cycle for the logged-in user.
    void update(float dt);

    // After a login: an empty id means the logged-in user. Reads the cached
    // space and flow from the user's cloud database: when either is above 0
    // the cloud data is queried, otherwise a sync cycle starts.
    void startSync(const std::string& userId);
    // The cached space and flow; 0 and 0 for a user not seen yet.
    void getCloudInfo(const std::string& userId, int64_t& space, int64_t& flow) const;
    // Asks the database worker for the cloud info (11016), then the patients (11017).
    void queryCloudData(const std::string& userId);
    // Starts a sync cycle unless one runs.
    void beginSync(const std::string& userId);
    // The studies and series of a cloud patient. 11018 carries the tag back,
    // and under "request" the number answered here (new with every call, never
    // 0), by which the asker knows its own answer.
    int queryPatientSeries(const std::string& userId, int patientId, const std::string& tag);

    // Queues the upload of a local series (its row id in the study database).
    // Refused with a 2-second message when the cached space is too small, and
    // with the login page when no user is logged in.
    void uploadSeries(const std::string& userId, int64_t seriesId);
    // Queues the download of an object; the new command index, or -1 when
    // refused (flow too small, or an object name not "<user id>_<digits>").
    int downloadSeries(const std::string& userId, const std::string& objectName, int64_t size);
    // Re-queue a failed entry.
    void queueDownload(const std::string& commandIndex);
    void queueUpload(int commandIndex);
    // Abandon an entry and take it out of its list.
    void cancelDownload(const std::string& commandIndex);
    void cancelUpload(int commandIndex);
    // Deletes one of the user's objects and marks its series removed; a
    // download of the same object is cancelled. The ids are row ids as texts.
    void queueRemove(const std::string& userId, const std::string& objectName, const std::string& patientId,
                     const std::string& studyId, const std::string& seriesId);

    // The entries the pages show (engine thread only).
    const std::vector<ossObject*>& getUploadList() const { return uploadList; }
    const std::vector<ossObject*>& getDownloadList() const { return downloadList; }
    int getCommandCounter() const { return commandCounter; }
    bool isSyncing() const { return syncing; }

    // The study database's answer for uploadSeries.
    void onSeriesForUpload(NSUI::NSDBDataModel* table);
    void onHttpResponse(NSUI::UIHttpResponse* response) override;
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* payload);

    // Transfer progress from the storage part, on the transfer worker's thread.
    static void transferProgressCallback(int64_t done, int64_t total);
    void onTransferProgress(int64_t done, int64_t total);

    ~ossService() override;

private:
    ossService();
    void stopInstance();
    void endSync(bool good);
    void queueUploadJob(ossObject* entry, bool clear, bool override);
    void queueDownloadJob(ossObject* entry, bool firstTime);
    bool cancelJob(const std::string& commandIndex);

    ossThread* transferWorker = nullptr;
    ossDBThread* databaseWorker = nullptr;
    std::vector<ossObject*> uploadList;
    std::vector<ossObject*> downloadList;
    int32_t commandCounter = 1;
    ossDB database;
    bool syncing = false;
    // The user whose change text the running sync cycle sent.
    std::string syncUserId;
    std::vector<CloudInfoEntry> cloudInfoList;
    bool initialised = false;
    // Raised by stop: a sync answer being applied stops asking the storage.
    std::atomic<bool> stopping{false};
    // Transfer worker thread only: the last percent relayed, and its job.
    uint64_t lastTransferJob = 0;
    int lastTransferPercent = -1;
};

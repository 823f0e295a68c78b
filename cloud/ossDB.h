// The per-user cloud database: "cloudDB_" + user id in the folder "cloud" of
// the data folder (the writable path + "vo/cloud/"). It mirrors what the user
// holds in the cloud object storage (patients, studies, series with their
// object names and sizes), the remaining storage and download allowances
// (KiB), and a log of download traffic; marks on the series and traffic rows
// tell what the server has not been told yet.
//
// The program has three ossDB objects (the sync service's on the engine
// thread, the transfer worker's and the database worker's on theirs), each
// with its own connection. Every operation holds the one process-wide
// recursive lock cloudDBLock() from its first step to its last, so that at
// most one statement runs on a cloud database at a time.
//
// Every value goes into SQL as a bound parameter. A user id names the file
// only when it passes isValidUserId; otherwise every operation fails and no
// file is made. Notifications (NOTIFY_CLOUD_INFO, NOTIFY_CLOUD_READY,
// NOTIFY_CLOUD_PATIENT_REMOVED) are posted only once the transaction that
// made the change has committed, each naming its user (ossDBPostData).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CCRef.h"
#include "nsui/io/db/NSDBUtil.h"
#include "nsui/messaging/NSNotificationCenter.h"

class ossUrlBase;

// The payload of every answer and post about one user's cloud database
// (NOTIFY_CLOUD_INFO, NOTIFY_CLOUD_PATIENTS_READY, NOTIFY_CLOUD_STUDIES_READY,
// NOTIFY_CLOUD_READY, NOTIFY_CLOUD_PATIENT_REMOVED): the text its id gives,
// and the user it is about. The workers answer in queue order, so an answer
// asked for one user can arrive after another user has logged in: a page
// takes only the answers of its own user.
class ossDBPostData : public NSUI::NSNotificationData {
public:
    std::string userId;
    // The user a payload is about: its userId when it is an ossDBPostData,
    // else the "userid" of its text; empty without a payload.
    static std::string userOf(const NSUI::NSNotificationData* data);
    // Posts a new payload with that text and user, delivered whole at the
    // next dispatch, without an addressee.
    static void post(cocos2d::Ref* poster, int id, const std::string& text, const std::string& userId);
};

// One cloud series to add: 20 texts and the archive size in bytes.
struct cloudSeriesRecord {
    enum Text {
        kPatientName = 0,
        kSex = 1,
        kBirthday = 2,
        kHospitalPatientId = 3,
        kStudyUid = 4,
        kHospitalStudyId = 5,
        kStudyDesc = 6,
        kStudyDate = 7,
        kStudyTime = 8,
        kSeriesUid = 9,
        kSeriesNumber = 10,
        kSeriesDate = 11,
        kSeriesTime = 12,
        kSeriesDesc = 13,
        kLocalFolder = 14,  // the series folder the transfer worker zips; not stored
        kInstitution = 15,
        kModality = 16,
        kProtocolDesc = 17,
        kImageDesc = 18,
        kObjectName = 19,
        kTextCount = 20,
    };
    std::array<std::string, kTextCount> text;
    int64_t size = 0;
};

// The parsed parts of a sync answer (see ossDB::parseSyncAnswer). Malformed
// records and ids are left out one by one.
struct cloudSyncAnswer {
    struct Traffic {
        int64_t type = 0;
        int64_t flow = 0;
        std::string updateTime;
        std::string detail;
    };
    struct Series {
        cloudSeriesRecord record;  // made from the server row's fields
        std::string url;
    };
    std::vector<Traffic> traffic;     // "flowinfo"
    std::vector<int64_t> trafficIds;  // "flowlist"
    std::vector<Series> series;       // "spaceinfo"
    std::vector<int64_t> seriesIds;   // "serieslist"
    // Items left out: malformed, or an object that is not the user's.
    int skipped = 0;
};

class ossDB : public cocos2d::Ref {
public:
    static constexpr int kSchemaVersion = 2;
    // sync_time of a new database.
    static const char* const kFirstSyncTime;

    // The one process-wide recursive lock of every cloud database operation.
    static std::recursive_mutex& cloudDBLock();

    ossDB();
    ~ossDB() override;
    ossDB(const ossDB&) = delete;
    ossDB& operator=(const ossDB&) = delete;

    // Opens the user's database (making it and its tables when new); true when
    // it is open with a complete schema. A file whose version table is empty
    // is never opened.
    bool open(const std::string& userId);
    // Closes the connection (the service's stop).
    void close();
    bool isOpened() const { return opened; }
    const std::string& getFolder() const { return folder; }
    // The file of a user id (empty when the id is not a valid user id).
    std::string databasePath(const std::string& userId) const;

    // Valid patients, oldest update first: id, patientIDHospital, name,
    // birthday, sex, updateTime. False (table empty) on failure.
    bool getPatients(const std::string& userId, NSUI::NSDBDataModel* table);
    // Valid studies and series of a patient (its row id as text), 18 cells a
    // row, by study id descending, then series number as text.
    bool getStudiesAndSeries(const std::string& userId, NSUI::NSDBDataModel* table, const std::string& patientId);
    // space and flow of cloud_info; false (both 0) without a row.
    bool getCloudInfo(const std::string& userId, int64_t& space, int64_t& flow);
    // One row: patient id, study id, series id, url, size, protocalDesc,
    // imageDesc, modality.
    bool findCloudSeries(const std::string& userId, const std::string& patientName,
                         const std::string& hospitalPatientId, const std::string& studyUid,
                         const std::string& seriesUid, NSUI::NSDBDataModel* table);
    // Stores the server's space value (engine thread: the first allowance of a
    // user shows a message and plays a sound).
    void setSpace(const std::string& userId, int64_t space);
    // Records a download of that many bytes and lowers the flow.
    void recordDownloadTraffic(const std::string& userId, int64_t bytes, const std::string& description);
    // Marks a series removed (the ids are row ids as texts).
    bool removeSeries(const std::string& userId, const std::string& patientId, const std::string& studyId,
                      const std::string& seriesId);
    // Replaces a series' stored object in one transaction: the old series row
    // (row ids as texts) is marked removed and its space returned, then the
    // new record is added as addSeries does. Either both happen or neither.
    bool replaceSeries(const std::string& userId, const std::string& oldPatientId, const std::string& oldStudyId,
                       const std::string& oldSeriesId, const cloudSeriesRecord& record, int& patientId);
    // Adds a series (or refreshes the one already there) and lowers the space.
    bool addSeries(const std::string& userId, const cloudSeriesRecord& record, int& patientId, bool ownTransaction,
                   bool renameDuplicateUid, int syncedValue);

    // The change text: sync time, space change, traffic rows, series rows,
    // series ids, traffic ids; empty when the database cannot be opened or
    // written. It marks the series rows whose addition it carries, and first
    // turns the removal of such a row, settled before the server acknowledged
    // the addition, into one to report.
    void collectChanges(const std::string& userId, std::string& changes);
    // Applies a sync answer for the user. The existence of every server
    // series is asked first, outside the lock; any answer other than present
    // or absent, a set abort flag, no storage or an empty time fails the
    // whole answer and changes nothing. Then one transaction under the lock.
    bool applySyncAnswer(const std::string& userId, int64_t flow, const std::string& flowinfo,
                         const std::string& spaceinfo, const std::string& time, const std::string& serieslist,
                         const std::string& flowlist, ossUrlBase* storage,
                         const std::atomic<bool>* abortFlag = nullptr);

    // The parser of a sync answer's lists, for the user whose objects may be
    // named (other objects are skipped).
    static cloudSyncAnswer parseSyncAnswer(const std::string& userId, const std::string& flowinfo,
                                           const std::string& spaceinfo, const std::string& serieslist,
                                           const std::string& flowlist);
    // True when the object name is one of the user's: "<user id>_" and digits.
    static bool isObjectOfUser(const std::string& userId, const std::string& objectName);
    // The whole text as a decimal integer (an optional "-", then digits
    // only, within 64 bits); false for anything else.
    static bool parseInteger(const std::string& text, int64_t& value);
    // The engine's Base64 of the bytes, and back (what is not Base64 gives
    // what the engine's decoder makes of it).
    static std::string base64(const std::string& text);
    static std::string unbase64(const std::string& text);

    // Tests only: called inside addSeries's own transaction, after the series
    // row is written and before the commit.
    static void setAddSeriesPauseForTesting(std::function<void()> pause);

private:
    struct Post {
        int id = 0;
        std::string text;
        std::string userId;
    };
    // Runs fn inside a transaction of its own: commits when it returns true,
    // rolls back otherwise; the posts it queued go out only after the commit.
    bool inTransaction(const std::function<bool()>& fn);
    void queuePost(int id, const std::string& text, const std::string& userId);
    void flushPosts();
    void postCloudInfo(int64_t space, int64_t flow, const std::string& userId);
    bool readCloudInfo(int64_t& first, int64_t& second, const char* sql);
    bool addSeriesSteps(const std::string& userId, const cloudSeriesRecord& record, std::string& patientIdText,
                        int syncedValue, bool renameDuplicateUid, bool ownTransaction);
    bool markSeriesGone(int64_t patientId, int64_t studyId, int64_t seriesId, std::vector<int64_t>& removedPatients);
    bool openSchema();
    void closeConnection();

    bool opened = false;
    NSUI::NSDBUtil database;
    std::string folder;
    std::string currentUserId;
    // Posts held back until the outermost transaction of this object commits.
    std::vector<Post> heldPosts;
    int transactionDepth = 0;
};

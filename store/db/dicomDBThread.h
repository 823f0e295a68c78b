// The study store's worker and its requests: the scenes' reading queries
// (types 0, 1, 2 and 4), the recording of received files (type 3) and the
// queued deletions of a patient (type 5) and of a series (type 7).
#pragma once

#include <condition_variable>
#include <mutex>

#include "store/db/dicomDB.h"

class dicomDBRequest : public NSUI::NSThreadRequest {
public:
    enum Type {
        kPatients = 0,
        kStudies = 1,
        kSeriesDetail = 2,
        kRecordFile = 3,
        kFavorites = 4,
        kDeletePatient = 5,
        // A function run under the store lock (dicomDB::queueJob).
        kJob = 6,
        // A series deletion (dicomDB::queueDeleteSeries).
        kDeleteSeries = 7,
        // A job behind every other request, run without the store lock
        // (dicomDB::queueBackgroundJob).
        kBackgroundJob = 8,
        // Marks the end of the records to finish before the worker stops.
        kDrainMark = 100,
    };

    dicomDBRequest() = default;
    ~dicomDBRequest() override;

    // The result table (userData) as a table.
    NSUI::NSDBDataModel* table() const { return static_cast<NSUI::NSDBDataModel*>(userData); }

    int32_t kind = kPatients;
    dicomDB::QueryCallback callback;
    void* owner = nullptr;
    // The request was made with an owner: once detached it answers nobody.
    bool hadOwner = false;
    DCM_MESSAGE* record = nullptr;
    // Set by the worker when a query failed (its table emptied), or when the
    // database refused a series deletion.
    bool failed = false;
    // Type 5: the patient folder; type 7: the series folder; type 3: the
    // series folder of a file that replaced an image already recorded (a
    // peer sent it again), whose cache goes as for a new file.
    std::string folder;
    // Type 7: the patient row ID, posted with NOTIFY_STUDY_LIST_CHANGED,
    // and who hears whether the series went.
    std::string patientId;
    std::function<void(bool)> deleted;
    // Type 6: the job.
    std::function<void()> job;
};

class dicomDBThread : public NSUI::NSThread {
public:
    explicit dicomDBThread(dicomDB* store);

    // Queues the request ahead of the background jobs waiting (at the end
    // for a background job).
    bool postRequest(NSUI::NSThreadRequest* request) override;
    void run(NSUI::NSThreadRequest* request) override;

    // Pending requests' kinds, front first (for tests of the queue order).
    std::vector<int> pendingKinds();

    // Drain mark handling: set when the mark has been reached.
    std::mutex drainMutex;
    std::condition_variable drainCondition;
    bool drained = false;

protected:
    ~dicomDBThread() override;

private:
    void runPatients(dicomDBRequest* request);
    void runStudies(dicomDBRequest* request);
    void runSeriesDetail(dicomDBRequest* request);
    void runRecordFile(dicomDBRequest* request);
    void runFavorites(dicomDBRequest* request);
    void runDeletePatient(dicomDBRequest* request);
    void runDeleteSeries(dicomDBRequest* request);

    // Opens the first file of a series: root + path + file.
    bool openFile(const std::string& path, const std::string& file);
    // Reads an attribute into the tag buffer; false when absent.
    bool readTag(unsigned short group, unsigned short element);
    std::string exposureText(const std::string& modality);

    // Cells read from an opened file; missing texts read as in the answers.
    struct FileCells {
        bool hasColumns = false;
        bool hasRows = false;
        bool hasNumber = false;
        std::string columns, rows, institution, modality, exposure, number;
    };
    FileCells readFileCells();
    // Empties the answer of a failed query and marks it failed.
    void failQuery(dicomDBRequest* request);

    dicomDB* store;
    char* tagBuffer;
    struct FileReader;
    FileReader* reader = nullptr;
};

// importDcm: copies DICOM files that the user opens (a file or a whole
// folder) into the study store on a worker thread, and posts a record of
// each as NOTIFY_DICOM_RECORD_NEW (2014), on which the store adds the rows.
// Files land where the storage service would put them, under the same names.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "CCRef.h"
#include "medlink/dcmReadTag.h"
#include "nsui/messaging/NSThread.h"

class importThread : public NSUI::NSThread {
public:
    importThread() = default;
    void run(NSUI::NSThreadRequest* request) override;
    // A request that removes the folder tree named by its text.
    static constexpr int kRemoveFolderRequest = 2;
    // A folder tree to import, walked on the worker (3 keeps the sources,
    // 4 removes each one imported).
    static constexpr int kFolderRequest = 3;

    dcmSDK::dcmReadTag reader;
    std::string root;

protected:
    ~importThread() override = default;
};

class importDcm : public cocos2d::Ref, public NSUI::NSThreadSafeDestroy {
public:
    // The worker waits while more records than this are on their way to the
    // store (posted, or queued to the store's worker).
    static constexpr int kMaxRecordsInFlight = 1000;

    static importDcm* create();
    ~importDcm() override;
    virtual bool init();
    virtual void stop();

    // The store root, ending with a separator.
    void setRoot(const std::string& folder);
    // Queues a folder tree, whose files the worker lists and imports in
    // turn (subfolders starting with "." and links to folders are not
    // entered), or the path itself when it is not a folder.
    void addFolder(const std::string& path, bool deleteSource);
    // Removes the folder tree (with what could not be imported) once the
    // files queued before it are done: for scratch folders such as an
    // unpacked archive's.
    void removeWhenDone(const std::string& folder);

    // Imports one file; any thread with its own tag reader. The result is
    // empty when the file is not read as DICOM; else the series folder under
    // the root and the mapped patient ID joined by ","; once the file is
    // stored, "," name "," sex "," birth date follow. True when stored.
    // Answers once the copy is on stable storage (its record posted).
    static bool importFile(const std::string& source, dcmSDK::dcmReadTag& tags, const std::string& root,
                           bool deleteSource, std::string& result);
    // The same; without wait it answers once the copy is written and handed
    // to the commit, and the record follows when the copy is on stable
    // storage (the result then holds the planned name's details: a copy
    // that cannot be committed is counted as failed later). seriesFolder,
    // when given, gets the result's series folder on its own: the patient ID
    // and name after it may hold commas too, so the result cannot always be
    // split back into its fields.
    static bool importFile(const std::string& source, dcmSDK::dcmReadTag& tags, const std::string& root,
                           bool deleteSource, std::string& result, bool wait, std::string* seriesFolder = nullptr);

    // Files imported, and files skipped (not DICOM, directories of media,
    // unreadable) or failed (not written), since the process started.
    static int importedCount();
    static int skippedCount();
    static int failedCount();
    // Records posted whose payload has not been delivered yet.
    static int recordsInFlight();

    // Tests: replaces the stored file name made from the SOP Instance UID.
    static void setFileNameHook(std::function<std::string(const std::string& uid)> hook);

private:
    importThread* worker = nullptr;
};

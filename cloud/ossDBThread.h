// The cloud database worker: runs the sync service's longer cloud-database
// requests on a thread of its own and answers each with a notification.
//
// Request types (the request's text in brackets):
//   0 patients of a user (the user id)                  -> NOTIFY_CLOUD_PATIENTS_READY
//   1 studies and series of a patient ({"patientID","userid","tag","request"})
//                                                       -> NOTIFY_CLOUD_STUDIES_READY
//   2 space and flow (the user id)                      -> NOTIFY_CLOUD_INFO, when found
//   3 the change text (the user id)                     -> NOTIFY_CLOUD_SYNC_CHANGES to the owner
//   4 apply a sync answer (the answer text; an ossDBRequest whose userId is
//     the user whose change text was sent)              -> NOTIFY_CLOUD_SYNC_APPLIED to the owner
// Any other type is dropped unanswered. The answers of types 0-2 are
// ossDBPostData payloads naming the user asked about. The worker never
// touches nodes.
#pragma once

#include <atomic>
#include <string>

#include "cloud/ossDB.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"

class ossUrlBase;

// A request to the worker. For type 4, userId names the user whose change
// text the answer replies to; an answer for any other user is refused.
class ossDBRequest : public NSUI::NSThreadRequest {
public:
    // A new request (reference count 1: the caller releases it after posting).
    static ossDBRequest* make(int type, const std::string& text, const std::string& userId = std::string());
    std::string userId;
};

// The payload of 11017 and 11018: its buffer is an NSDBDataModel that the
// payload owns and deletes when it goes; userId is the user asked about.
class ossDBTableData : public ossDBPostData {
public:
    ossDBTableData();
    ~ossDBTableData() override;
    void releasePayload() override;
    NSUI::NSDBDataModel* table() const { return static_cast<NSUI::NSDBDataModel*>(buffer); }
};

class ossDBThread : public NSUI::NSThread {
public:
    enum RequestType {
        kPatients = 0,
        kStudiesAndSeries = 1,
        kCloudInfo = 2,
        kCollectChanges = 3,
        kApplyAnswer = 4,
    };

    ossDBThread();

    void run(NSUI::NSThreadRequest* request) override;

    ossDB* getDatabase() const { return database; }

    // Addressee of the answers to types 3 and 4 (not retained).
    cocos2d::Ref* owner = nullptr;
    // The object storage asked while an answer is applied (not owned).
    ossUrlBase* storage = nullptr;
    // The owner's stop flag: when set, an answer being applied stops asking
    // the storage and fails.
    const std::atomic<bool>* abortFlag = nullptr;

protected:
    ~ossDBThread() override;

private:
    void applyAnswer(NSUI::NSThreadRequest* request);

    ossDB* database = nullptr;
};

// The cloud transfer worker: one cloud job at a time, in queue order, on a
// thread of its own.
//   upload (0):   zip a local series folder, encipher the archive, put it
//                 into the object storage and record the series in the
//                 user's cloud database;
//   download (1): fetch an object, decipher it, unzip it and import every
//                 file into the local study store;
//   remove (2):   delete an object and mark its series removed.
// Every step is reported with a notification addressed to the owner (the
// sync service), which relays it to the pages. The worker never touches
// nodes.
//
// Scratch files live in the storage part's scratch folder, named by the
// job's "hashcode" (a user id, "_" and digits, or digits only): ".zip" (an
// upload's archive, written as ".zip.part" and renamed when complete),
// ".coder" (the enciphered archive), ".z" (a deciphered download) and a
// folder (the unzipped download).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/ossCloud.h"
#include "cloud/ossDB.h"
#include "nsui/messaging/NSThread.h"

// One cloud job. type: 0 upload, 1 download, 2 remove; text: the flat job
// text. The record (uploads) is owned and released with the request.
class ossJobRequest : public NSUI::NSThreadRequest {
public:
    // A new request (reference count 1: the caller releases it after posting).
    static ossJobRequest* make(int type, const std::string& text, std::unique_ptr<cloudSeriesRecord> record);

    std::unique_ptr<cloudSeriesRecord> record;
    // Stops this job's zip (and unzip) before the next file.
    std::atomic<bool> stopArchive{false};
    // Stops this job's transfers (the service's stop only).
    std::atomic<bool> stopTransfer{false};
};

class ossThread : public NSUI::NSThread, public ossCloud {
public:
    enum JobType { kUpload = 0, kDownload = 1, kRemove = 2 };

    ossThread();
    explicit ossThread(const ossCloud::Environment& environment);

    void run(NSUI::NSThreadRequest* request) override;

    // Counts the jobs begun: tells one job's progress from the next one's.
    uint64_t getJobSerial() const { return jobSerial.load(std::memory_order_acquire); }
    // A copy of the running (or last) job's text.
    std::string getCurrentJobText();

    // Engine thread: stops the zip of the job with that command index when
    // it is the one running; true when it was.
    bool stopRunningArchive(const std::string& commandIndex);
    // Engine thread: raises every job's stop tokens (the service's stop).
    void stopEverything();

    // Every notification is addressed to it (not retained).
    cocos2d::Ref* addressee = nullptr;

    // The length that enciphering a file of that many bytes gives.
    static int64_t encipheredLength(int64_t plainLength);

protected:
    ~ossThread() override;

private:
    void upload(ossJobRequest* job);
    void download(ossJobRequest* job);
    void remove(ossJobRequest* job);
    void post(int id, const std::string& text);
    void fail(ossJobRequest* job, const std::string& words);
    void setJobText(const std::string& text);

    std::string passPhrase;
    std::mutex textMutex;
    std::string currentJobText;
    std::mutex runningMutex;
    ossJobRequest* running = nullptr;
    std::atomic<uint64_t> jobSerial{0};
    ossDB database;
};

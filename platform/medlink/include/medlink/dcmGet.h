// dcmGet: retrieve of one series by C-GET into a folder of its own,
// "<download folder>/<hash key of the series UID>/", and the lists of
// pending and finished retrieve tasks.
//
// Messages: type 7 "seriesUID|remaining|completed|failed|warning" per
// response; on success or warning type 8 (the task's folder, ending with
// "/") then type 9 (the ten task texts joined by ","). When the retrieve
// ends normally but the peer counts failed sub-operations, the images that
// arrived are kept: type 8 names the folder, then type 10 carries the ten
// texts (the task is not finished). On failure (no association, failed
// final status, nothing received, cancel) the files the task added to the
// folder are removed, and the folder when that empties it (an earlier
// retrieve of the series may have left files there that are still to be
// imported); type 10 carries the ten texts.
//
// Each field of these texts and of the list records is escaped with
// dcmEscapeField, so that a field may hold the separators: split the text
// first, then give each part to dcmUnescapeField.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dcmSDK {

namespace net { class JobQueue; }

class dcmGet {
public:
    dcmGet();
    ~dcmGet();
    dcmGet(const dcmGet&) = delete;
    dcmGet& operator=(const dcmGet&) = delete;

    // Raised by the owner at stop: a running retrieve is cancelled.
    std::atomic<bool> stopFlag{false};

    // True while a request runs or waits.
    bool isBusy();

    // Queues a retrieve with its ten texts: node address, port, AE title,
    // an empty text, study UID, series UID (the task key), download
    // folder, patient name, series number, modality. Nothing happens when
    // a task of that series is waiting or running.
    void getSeriesByUID(const char* address, const char* port, const char* aeTitle, const char* unused,
                        const char* studyUID, const char* seriesUID, const char* folder, const char* patientName,
                        const char* seriesNumber, const char* modality);

    // Record counts and texts of the waiting/running and the finished tasks:
    // ten escaped fields joined by ",", records joined by "@", each record
    // at most 1023 bytes (the longest fields cut, never inside an escape).
    // The list functions write whole records only, at most length bytes
    // with the terminating zero.
    int getListSize();
    void getList(char* buffer, int length);
    int getOKListSize();
    void getOKList(char* buffer, int length);

    // Drops the waiting and finished tasks of the series; a running task
    // is left alone.
    void removeTask(const char* seriesUID);

    struct Task {
        std::vector<std::string> texts;  // the ten texts
        bool running = false;
        std::string record() const;      // the list record
    };

private:
    void run(std::shared_ptr<Task> task);

    std::mutex mutex;
    std::vector<std::shared_ptr<Task>> pending;
    std::vector<std::shared_ptr<Task>> finished;
    std::unique_ptr<net::JobQueue> queue;
};

// A field's text with "%", ",", "@", "|", "[" and "]" written as "%25",
// "%2C", "%40", "%7C", "%5B" and "%5D".
std::string dcmEscapeField(const std::string& text);
// The text dcmEscapeField was given; any other "%" is kept as it is.
std::string dcmUnescapeField(const std::string& text);

}  // namespace dcmSDK

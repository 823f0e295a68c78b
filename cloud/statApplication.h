// Usage statistics: events are recorded as rows of a small SQLite database,
// "statDB" in the folder "stat" of the data folder, and the rows of earlier
// days are uploaded to the maker's statistics service.
//
// The database is written and read only on the recorder's worker thread, so
// the engine thread never waits on it: `record` stamps the event with the
// engine clock's local time and queues it; the worker writes what is queued
// in one transaction. Values, times and cut-offs are bound parameters.
//
// The start asks the server ("/st/gi.php") for the upload address. The
// events carry the installation identifier and the times of use, so they
// are sent only to an absolute https address (the peer is verified by the
// HTTP client); any other answer leaves the address empty and nothing is
// sent. After an accepted upload the rows deleted are exactly those sent:
// the ones up to the largest id sent and before that upload's cut-off.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CCRef.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/messaging/UIHttpPhisical.h"

class statWorker;
struct statQueue;

// Event codes that the callers use; the stored type is the code + 30000.
enum StatEventType : uint32_t {
    kStatStart = 0,
    kStatForeground = 1,
    kStatBackground = 2,
    kStatPatientListBuilt = 3,
    kStatPatientListLeft = 4,
    kStatStudyListOpened = 5,
    kStatStudyListLeft = 6,
    kStatViewerOpened = 7,
    kStatViewerLeft = 8,
    kStatSendOpened = 9,
    kStatSendLeft = 10,
    kStatFavoritesOpened = 13,
    kStatFavoritesLeft = 14,
    kStatShareOpened = 15,
    kStatPatientsListed = 19,
};

class statApplication : public cocos2d::Ref,
                        public NSUI::UILocalConfig,
                        public NSUI::UIHttpPhisical,
                        public NSUI::UIJson,
                        public NSUI::NSThreadSafeDestroy {
public:
    // The recorder, made on first use (autoreleased, retained once).
    static statApplication* getInstance();
    // The recorder when it exists, never making it (clean-up code).
    static statApplication* existingInstance();
    // Stops the recorder, releases it and clears the singleton.
    static void destroyInstance();

    // Opens the database (once; the worker creates the folder "stat" when it
    // is missing) and, while the upload address is unknown, asks the server
    // for it.
    void start();
    // Records one event: a row with the type code + 30000, the local time
    // text and the value. Codes 0 and 1 then upload the rows of earlier days.
    // Events recorded before `start` are lost.
    void record(uint32_t code, const std::string& value);
    // Sends the rows before today's midnight to the upload address, when
    // one is known.
    void upload();
    // Writes what is queued, closes the database and cancels the requests
    // in flight. `start` opens it again.
    void stop();

    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    // Blocks until the worker has handled every event and request queued so
    // far (the service stop, tests and benchmarks).
    void waitForWorker();

    const std::string& getUploadUrl() const { return uploadUrl; }
    // The folder that holds "statDB": <data folder>stat/.
    static std::string databaseFolder();
    // An absolute https address: "https://", a host, then optionally a port,
    // path, query; no blanks or control characters.
    static bool isHttpsAddress(const std::string& address);
    // Whether an upload answer (the body as received) accepts the rows: the
    // Base64 of a flat JSON object whose "Status" is 0 or absent.
    static bool uploadAccepted(const std::string& body);

    static constexpr int kSchemaVersion = 2;
    static constexpr int kTypeBase = 30000;

protected:
    statApplication();
    ~statApplication() override;

private:
    struct SentBatch {
        int64_t largestId = 0;
        std::string cutoff;
    };

    void ensureWorker();
    void onWorkerDone(NSUI::NSThreadRequest* request);
    // "YYYY-MM-DD 00:00:00" of today, by the engine clock.
    static std::string todayCutoff();

    std::string uploadUrl;
    bool openAttempted = false;
    statWorker* worker = nullptr;
    // The rows waiting for the worker, shared with it.
    std::shared_ptr<statQueue> queue;
    int uploadSequence = 0;
    std::map<int, SentBatch> sentBatches;

    static statApplication* instance;
};

// Helpers of the study store tests: a headless engine stepped frame by frame
// (tests/support), a writable path per test, records built from pydicom's
// sample files by the import's rules, the sqlite3 shell, and a recorder of
// notifications.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CCRef.h"
#include "headless_director.h"
#include "imaging/data/isSliceInfo.h"
#include "medlink/DCM_MESSAGE.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace storetest {

constexpr float kFrameTime = 0.25f;

void setUpEngine();
using testsupport::stepFrames;
// Steps frames until pred is true; false after maxFrames frames.
inline bool stepUntil(const std::function<bool()>& pred, int maxFrames = 4000)
{
    return testsupport::stepUntil(pred, maxFrames);
}

// A new scratch folder, its path ending with "/".
std::string makeTempDir();
void removeTree(const std::string& path);
// Makes the folder and its parents.
void makeFolder(const std::string& path);

// Runs argv (no shell, at most a minute) and returns its standard output;
// status out. A child that outlives the minute fails the test.
std::string run(const std::vector<std::string>& argv, int* status = nullptr);
// sqlite3 -readonly on the file; the output without its last newline.
std::string sqlite(const std::string& dbPath, const std::string& sql);
// sqlite3 read-write (for fixtures).
std::string sqliteWrite(const std::string& dbPath, const std::string& sql);

std::string samplePath(const std::string& name);
// The attributes of a sample file (keyword -> value), read with pydicom.
std::map<std::string, std::string> sampleTags(const std::string& path);
// Reads the attributes of many files in one pydicom process (about half a
// second a process), for the sampleTags calls that follow.
void prefetchSampleTags(const std::vector<std::string>& paths);

// The record the import makes for a file with these attributes; the file is
// copied into root under the import's names. Empty on a failed copy.
DCM_MESSAGE importRecord(const std::string& file, std::map<std::string, std::string> tags, const std::string& root);
// Writes a record field.
void setField(char* field, size_t width, const std::string& value);
#define SET_FIELD(record, name, value) ::storetest::setField((record).name, sizeof((record).name), (value))

// A slice record on its own, as a region cut or a capture hands it over: w x
// h pixels of the pixel type (3 bytes a pixel for RGB), malloc'd, the values
// cycling through `values` (one per byte for RGB). Freed with
// isSliceInfo::freeWithPixels by whoever takes it.
isImageSDK::isSliceInfo* makeSlice(int type, int w, int h, const std::vector<double>& values);

// Posts NOTIFY_DICOM_RECORD_NEW with a malloc'ed copy owned by the payload.
void postRecord(const DCM_MESSAGE& record);

// Copies a pydicom sample with attributes changed or deleted (value "-").
std::string writeVariant(const std::string& source, const std::string& target,
                         const std::map<std::string, std::string>& changes);

struct Received {
    unsigned int id = 0;
    std::string text;
    int intValue = 0;
    float floatValue = 0;
    int intValue3 = 0;
    std::vector<std::vector<std::string>> table;
    bool hasTable = false;
};

// Observes ids without filter and keeps what arrives, tables copied.
class Recorder : public cocos2d::Ref {
public:
    explicit Recorder(const std::vector<int>& ids);
    ~Recorder() override;
    std::vector<Received> all;
    size_t count(unsigned int id) const;
    const Received* last(unsigned int id) const;
};

}  // namespace storetest

#include <gtest/gtest.h>

#include "cocos2d.h"
#include "nsui/UILocalConfig.h"
#include "store/db/dicomDB.h"

namespace storetest {

// A test owns its writable path; the store lives under it.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpEngine();
        writable = makeTempDir();
        cocos2d::FileUtils::getInstance()->setWritablePath(writable);
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
    }
    void TearDown() override
    {
        closeStore();
        stepFrames(3);
        removeTree(writable);
    }
    dicomDB* openStore()
    {
        store = dicomDB::create();
        store->retain();
        store->start();
        return store;
    }
    void closeStore()
    {
        if (store) store->release();
        store = nullptr;
        stepFrames(2);  // a store made by create goes with the frame's pool

    }
    // Steps frames until every request queued to the store before the call
    // has run to its end (a job queued behind them ran). Waiting for the
    // queue to empty is not enough: the request taken last may still run.
    bool finishStoreWork(int maxFrames = 4000)
    {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        if (!store->queueJob([ran] { ran->store(true); })) return false;
        return stepUntil([&] { return ran->load(); }, maxFrames);
    }
    std::string root() const { return store->getDicomFolder(); }
    std::string dbPath() const { return root() + "dicomDB"; }
    std::string query(const std::string& sql) const { return sqlite(dbPath(), sql); }
    // Imports a sample and waits for its 2002 (or for the worker to go quiet).
    DCM_MESSAGE record(const std::string& file, const std::map<std::string, std::string>& changes = {})
    {
        auto tags = sampleTags(file);
        for (const auto& change : changes) tags[change.first] = change.second;
        return importRecord(file, tags, root());
    }

    std::string writable;
    dicomDB* store = nullptr;
};

// Waits until n answers of the id have arrived.
inline bool waitFor(const Recorder& recorder, unsigned int id, size_t n)
{
    return stepUntil([&] { return recorder.count(id) >= n; });
}

}  // namespace storetest

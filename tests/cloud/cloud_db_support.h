// Shared set-up of the cloud database tests: a private writable path with a
// running scene (message boxes) and a recording sound back end, the sqlite3
// shell, a record of the notifications delivered, an object storage double
// answering present, absent or unknown per name, and builders of server rows.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCScene.h"
#include "SimpleAudioEngine.h"
#include "base64.h"
#include "child_process.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossCloud.h"
#include "cloud/ossDB.h"
#include "cloud/ossDBThread.h"
#include "cloud_test_support.h"
#include "headless_director.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace clouddb {

// The sqlite3 shell's output of one command (stderr joined).
inline std::string sqlite(const std::string& file, const std::string& sql)
{
    testsupport::ProcessOptions options;
    options.timeoutMs = 30000;
    options.mergeStderr = true;
    return testsupport::runProcess({"sqlite3", file, sql}, options).output;
}
inline std::string dump(const std::string& file) { return sqlite(file, ".dump"); }

// A file's bytes (empty when it cannot be read).
inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string b64(const std::string& text)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}
inline std::string unb64(const std::string& text)
{
    return cocos2d::safeBase64DecodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<unsigned int>(text.size()));
}
inline std::string join(const std::vector<std::string>& cells, const std::string& separator = ",")
{
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? separator : "") + cells[i];
    return out;
}
inline std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

// A record of one series of patient DOE^JANE (H001), study 1.2.3.
inline cloudSeriesRecord record(const std::string& seriesUid, const std::string& url, int64_t size,
                                const std::string& studyUid = "1.2.3", const std::string& seriesNumber = "1")
{
    cloudSeriesRecord r;
    const char* texts[cloudSeriesRecord::kTextCount] = {
        "DOE^JANE", "F",      "19800101", "H001",          "",     "S1", "CT HEAD",     "20240101",  "120000", "", "",
        "20240101", "120100", "AX",       "/local/folder", "Inst", "CT", "120kV 200mA", "512 x 512", ""};
    for (int i = 0; i < cloudSeriesRecord::kTextCount; ++i) r.text[i] = texts[i];
    r.text[cloudSeriesRecord::kStudyUid] = studyUid;
    r.text[cloudSeriesRecord::kSeriesUid] = seriesUid;
    r.text[cloudSeriesRecord::kSeriesNumber] = seriesNumber;
    r.text[cloudSeriesRecord::kObjectName] = url;
    r.size = size;
    return r;
}

// The 25 cells of a server row for a series of the record above.
inline std::vector<std::string> serverRow(const std::string& seriesUid, const std::string& url,
                                          const std::string& size = "2048", const std::string& patientId = "H001")
{
    return {patientId, "DOE^JANE",  "F",           "19800101", "2024-01-02 03:04:05",
            "1",       "20240101",  "120000",      "S1",       "CT HEAD",
            "1.2.3",   "9",         "1",           "20240101", "120100",
            "AX",      "512 x 512", "120kV 200mA", seriesUid,  "Inst",
            "CT",      url,         size,          "1",        "9"};
}
// One "spaceinfo" part: Base64 of the Base64 rows joined with ",".
inline std::string spacePart(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::string> items;
    for (const auto& row : rows) items.push_back(b64(join(row)));
    return b64(join(items));
}

// An object storage that answers per name (absent when not set) and keeps
// the names asked, in order.
class StorageDouble : public ossUrlBase {
public:
    bool objectExists(const std::string& name) override { return objectPresence(name) == objstore::Presence::Present; }
    objstore::Presence objectPresence(const std::string& name, const std::atomic<bool>* = nullptr) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(name);
        const auto it = answers.find(name);
        return it == answers.end() ? objstore::Presence::Absent : it->second;
    }
    std::vector<std::string> askedNames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }
    std::map<std::string, objstore::Presence> answers;

private:
    std::mutex mutex;
    std::vector<std::string> asked;
};

// Sounds played, by full path.
class RecordingAudio : public CocosDenshion::AudioBackend {
public:
    explicit RecordingAudio(std::shared_ptr<std::vector<std::string>> played) : played(std::move(played)) {}
    bool preload(const std::string&) override { return true; }
    unsigned int play(const std::string& path, bool, float, float, float) override
    {
        played->push_back(path);
        return static_cast<unsigned int>(played->size());
    }
    void stop(unsigned int) override {}
    void stopAll() override {}

private:
    std::shared_ptr<std::vector<std::string>> played;
};

// A plain reference-counted object: an observer's target or an addressee.
class Token : public cocos2d::Ref {
public:
    Token() = default;
};

struct Delivery {
    int id = 0;
    std::string text;
    // The user the cloud database's payload names (ossDBPostData).
    std::string userId;
    bool hasTable = false;
    std::vector<std::vector<std::string>> rows;
};

// The deliveries of some ids, to observers without a filter or with the
// given addressee as filter.
class PostLog {
public:
    PostLog(const std::vector<int>& ids, cocos2d::Ref* addressee = nullptr) : target(new Token())
    {
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        for (int id : ids)
            centre->addObserver(
                target, addressee,
                [this](cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data) {
                    Delivery d;
                    d.id = static_cast<int>(id);
                    if (data) {
                        d.text = data->text;
                        if (auto* named = dynamic_cast<ossDBPostData*>(data)) d.userId = named->userId;
                        if (auto* table = dynamic_cast<ossDBTableData*>(data); table && table->table()) {
                            d.hasTable = true;
                            d.rows = table->table()->rows;
                        }
                    }
                    if (onDelivery) onDelivery(d);
                    all.push_back(d);
                },
                id);
    }
    ~PostLog()
    {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(target);
        target->release();
    }
    std::vector<Delivery> of(int id) const
    {
        std::vector<Delivery> out;
        for (const auto& d : all)
            if (d.id == id) out.push_back(d);
        return out;
    }
    size_t count(int id) const { return of(id).size(); }
    // Steps frames until n deliveries of the id have come (at most ~10 s).
    bool waitFor(int id, size_t n = 1)
    {
        return testsupport::stepUntil([&] { return count(id) >= n; }, 5000);
    }

    std::vector<Delivery> all;
    std::function<void(const Delivery&)> onDelivery;

private:
    cocos2d::Ref* target;
};

// Each case: a fresh writable path, a running scene, the recording back end
// and the program's resources on the search path.
class CloudDbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::headlessDirectorWithView(960, 640, 0.1f);
        sandbox = std::make_unique<cloudtest::Sandbox>();
        cocos2d::FileUtils::getInstance()->addSearchPath(std::string(ORVEXA_SOURCE_DIR) + "/resources");
        NSUI::NSNotificationCenter::getInstance();
        auto* director = cocos2d::Director::getInstance();
        scene = cocos2d::Scene::create();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        testsupport::stepFrames(2);
        played = std::make_shared<std::vector<std::string>>();
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(std::make_unique<RecordingAudio>(played));
        writable = cocos2d::FileUtils::getInstance()->getWritablePath();
        file = writable + "vo/cloud/cloudDB_u7";
    }
    void TearDown() override
    {
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(nullptr);
        testsupport::stepFrames(8);
        sandbox.reset();
    }

    std::unique_ptr<cloudtest::Sandbox> sandbox;
    cocos2d::Scene* scene = nullptr;
    std::shared_ptr<std::vector<std::string>> played;
    std::string writable;
    std::string file;
};

}  // namespace clouddb

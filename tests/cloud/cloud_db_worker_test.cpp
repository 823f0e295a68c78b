// The cloud database worker: its requests and answers, and sync answers
// applied against the fake object store over https (its HEAD answers decide
// which series exist), with the faults that must leave the database
// byte-equal, and the lock left free while the storage is asked.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "cloud_db_support.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"

namespace fs = std::filesystem;
using namespace clouddb;

namespace {

// Passes the existence tests on to the real storage, counting those begun.
class CountingStorage : public ossUrlBase {
public:
    explicit CountingStorage(ossUrlBase* inner) : inner(inner) {}
    bool objectExists(const std::string& name) override { return objectPresence(name) == objstore::Presence::Present; }
    objstore::Presence objectPresence(const std::string& name, const std::atomic<bool>* abort = nullptr) override
    {
        ++begun;
        const objstore::Presence presence = inner->objectPresence(name, abort);
        if (afterAnswer) afterAnswer(name);
        return presence;
    }
    std::atomic<int> begun{0};
    // Runs on the worker's thread after each answer, before it is returned.
    std::function<void(const std::string&)> afterAnswer;

private:
    ossUrlBase* inner;
};

class CloudDbWorkerTest : public CloudDbFixture {
protected:
    void SetUp() override
    {
        CloudDbFixture::SetUp();
        servers = std::make_unique<cloudtest::CloudServers>();
        ASSERT_TRUE(servers->start());
        fake = servers->fake.get();
        cloud = std::make_unique<ossCloud>(servers->environment());
        ASSERT_TRUE(cloud->isConfigured());
        owner = new Token();
        worker = new ossDBThread();
        worker->owner = owner;
        worker->storage = cloud.get();
        db = new ossDB();
    }
    void TearDown() override
    {
        // Held HEADs are let go first, so that a failed case cannot leave the
        // worker waiting.
        if (fake) fake->knobs("{\"reset\":true}");
        if (worker) guard.stopThreadAndWait(worker);
        if (db) db->release();
        if (owner) owner->release();
        cloud.reset();
        servers.reset();
        CloudDbFixture::TearDown();
    }

    void post(int type, const std::string& text, const std::string& userId = "")
    {
        ossDBRequest* request = ossDBRequest::make(type, text, userId);
        ASSERT_TRUE(worker->postRequest(request));
        request->release();
    }
    // Puts an object into the fake store.
    void put(const std::string& key) { ASSERT_TRUE(servers->storeObject(key, "archive " + key)); }
    size_t heads() const
    {
        size_t n = 0;
        for (const auto& line : fake->log()) n += line.find("\"method\": \"HEAD\"") != std::string::npos;
        return n;
    }
    bool add(const cloudSeriesRecord& r)
    {
        int patient = 0;
        return db->addSeries("u7", r, patient, true, false, 0);
    }
    std::string answer(const std::string& user, const std::string& spaceinfo, const std::string& time,
                       const std::string& flowlist = "", const std::string& serieslist = "")
    {
        std::string text = "{\"Status\":\"0\"}";
        NSUI::UIJson::setJsonValue(text, "userid", user);
        NSUI::UIJson::setJsonValue(text, "flow", "80");
        NSUI::UIJson::setJsonValue(text, "time", time);
        NSUI::UIJson::setJsonValue(text, "spaceinfo", spaceinfo);
        NSUI::UIJson::setJsonValue(text, "flowlist", flowlist);
        NSUI::UIJson::setJsonValue(text, "serieslist", serieslist);
        NSUI::UIJson::setJsonValue(text, "flowinfo", "1|9|2026-12-01 00:00:00|x");
        return text;
    }

    std::unique_ptr<cloudtest::CloudServers> servers;
    fakes::FakeObjectStore* fake = nullptr;
    std::unique_ptr<ossCloud> cloud;
    std::unique_ptr<CountingStorage> counting;
    cocos2d::Ref* owner = nullptr;
    ossDBThread* worker = nullptr;
    NSUI::NSThreadSafeDestroy guard;
    ossDB* db = nullptr;
};

TEST_F(CloudDbWorkerTest, ReadingRequestsAreAnswered)
{
    ASSERT_TRUE(add(record("1.1", "u7_1", 2048, "st.A", "9")));
    ASSERT_TRUE(add(record("1.2", "u7_2", 2048, "st.A", "10")));
    ASSERT_TRUE(add(record("2.1", "u7_3", 2048, "st.B", "1")));
    cloudSeriesRecord other = record("3.1", "u7_4", 2048, "st.C");
    other.text[cloudSeriesRecord::kHospitalPatientId] = "H002";
    ASSERT_TRUE(add(other));
    sqlite(file,
           "update patient set updateTime='2030-01-01 00:00:00' where id=1;"
           "update cloud_info set space=12,flow=34");
    PostLog posts({NOTIFY_CLOUD_PATIENTS_READY, NOTIFY_CLOUD_STUDIES_READY, NOTIFY_CLOUD_INFO});

    post(ossDBThread::kPatients, "u7");
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_PATIENTS_READY));
    const Delivery patients = posts.of(NOTIFY_CLOUD_PATIENTS_READY)[0];
    ASSERT_TRUE(patients.hasTable);
    // Every answer names the user it was asked for.
    EXPECT_EQ(patients.userId, "u7");
    ASSERT_EQ(patients.rows.size(), 2u);
    EXPECT_EQ(patients.rows[0][0] + patients.rows[0][1], "2H002");  // oldest update first
    EXPECT_EQ(join(patients.rows[1]), "1,H001,DOE^JANE,19800101,F,2030-01-01 00:00:00");

    const std::string params = "{\"patientID\":\"1\",\"userid\":\"u7\",\"tag\":\"share\"}";
    post(ossDBThread::kStudiesAndSeries, params);
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_STUDIES_READY));
    const Delivery studies = posts.of(NOTIFY_CLOUD_STUDIES_READY)[0];
    EXPECT_EQ(studies.text, params);
    EXPECT_EQ(studies.userId, "u7");
    ASSERT_EQ(studies.rows.size(), 3u);
    for (const auto& row : studies.rows) EXPECT_EQ(row.size(), 18u);
    // Study 2 first, then study 1's series by number as text: "10" before "9".
    EXPECT_EQ(studies.rows[0][0] + "/" + studies.rows[0][7], "2/1");
    EXPECT_EQ(studies.rows[1][0] + "/" + studies.rows[1][7], "1/10");
    EXPECT_EQ(studies.rows[2][0] + "/" + studies.rows[2][7], "1/9");
    EXPECT_EQ(join(studies.rows[2]),
              "1,20240101,120000,S1,CT HEAD,st.A,1,9,20240101,120100,AX,512 x 512,"
              "120kV 200mA,1.1,Inst,CT,u7_1,2048");

    // Space and flow; nothing for a user whose database cannot be opened,
    // nor for an unknown request type; then an answer proves the worker ran.
    fs::create_directories(writable + "vo/cloud");
    sqlite(writable + "vo/cloud/cloudDB_u9", "create table version(ID integer primary key,version integer)");
    post(ossDBThread::kCloudInfo, "u9");
    post(7, "u7");
    post(ossDBThread::kCloudInfo, "u7");
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_INFO));
    testsupport::stepFrames(10);
    ASSERT_EQ(posts.count(NOTIFY_CLOUD_INFO), 1u);
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_INFO)[0].text, "{\"space\":\"12\",\"flow\":\"34\",\"userid\":\"u7\"}");
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_INFO)[0].userId, "u7");
    EXPECT_EQ(posts.all.size(), 3u);
}

TEST_F(CloudDbWorkerTest, TheChangeTextGoesToTheOwner)
{
    PostLog toOwner({NOTIFY_CLOUD_SYNC_CHANGES}, owner);
    PostLog toAll({NOTIFY_CLOUD_SYNC_CHANGES});
    post(ossDBThread::kCollectChanges, "u7");
    post(ossDBThread::kCollectChanges, "../x");
    ASSERT_TRUE(toOwner.waitFor(NOTIFY_CLOUD_SYNC_CHANGES, 2));
    EXPECT_EQ(toOwner.all[0].text, "u7,2011-12-10 23:59:59,0,,,,");
    EXPECT_EQ(b64(toOwner.all[0].text), "dTcsMjAxMS0xMi0xMCAyMzo1OTo1OSwwLCwsLA==");
    EXPECT_EQ(toOwner.all[1].text, "");
    EXPECT_EQ(toAll.all.size(), 0u);
}

TEST_F(CloudDbWorkerTest, AnAnswerIsAppliedWithTheStoragesAnswers)
{
    ASSERT_TRUE(add(record("1.1", "u7_100", 2048)));  // gone from the storage
    put("u7_200");                                    // in the storage, not in the database
    PostLog toOwner({NOTIFY_CLOUD_SYNC_APPLIED}, owner);
    PostLog posts({NOTIFY_CLOUD_PATIENT_REMOVED, NOTIFY_CLOUD_INFO});
    const std::string text =
        answer("u7", spacePart({serverRow("1.1", "u7_100"), serverRow("2.1", "u7_200")}), "2026-12-13 10:00:00");
    post(ossDBThread::kApplyAnswer, text, "u7");
    ASSERT_TRUE(toOwner.waitFor(NOTIFY_CLOUD_SYNC_APPLIED));
    EXPECT_EQ(toOwner.all[0].text, text);
    EXPECT_EQ(sqlite(file, "select url,valid,synced from series order by id"), "u7_100|0|1\nu7_200|1|1\n");
    // The local series went first: its patient was removed, and the new
    // series came under a new patient row.
    EXPECT_EQ(sqlite(file, "select id,valid from patient"), "1|0\n2|1\n");
    EXPECT_EQ(sqlite(file, "select flow,sync_time from cloud_info"), "80|2026-12-13 10:00:00\n");
    EXPECT_EQ(heads(), 2u);
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_PATIENT_REMOVED));
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_PATIENT_REMOVED)[0].text, "1");
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_PATIENT_REMOVED)[0].userId, "u7");
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_INFO, 2));
    for (const Delivery& info : posts.of(NOTIFY_CLOUD_INFO)) EXPECT_EQ(info.userId, "u7");

    // The new series is gone too: 11023 with the second patient's id.
    const std::string again = answer("u7", spacePart({serverRow("2.1", "u7_200")}), "2026-12-13 10:01:00");
    ASSERT_TRUE(fs::remove(servers->objectFile("u7_200")));
    post(ossDBThread::kApplyAnswer, again, "u7");
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_PATIENT_REMOVED, 2));
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_PATIENT_REMOVED)[1].text, "2");
    EXPECT_EQ(sqlite(file, "select valid from patient"), "0\n0\n");
    EXPECT_EQ(heads(), 3u);
}

TEST_F(CloudDbWorkerTest, ARefusedAnswerChangesNothing)
{
    ASSERT_TRUE(add(record("1.1", "u7_100", 2048)));
    put("u7_200");
    sqlite(file, "update cloud_info set flow=5,sync_time='2026-01-01 00:00:00'");
    const std::string items = spacePart({serverRow("1.1", "u7_100"), serverRow("2.1", "u7_200")});
    const std::string time = "2026-12-13 10:00:00";
    // The fake's clock 20 minutes ahead: every signed request is refused (403).
    const auto ahead =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::minutes(20));
    char clock[64];
    std::strftime(clock, sizeof clock, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&ahead));
    const std::string withoutTime = [&] {
        std::string t = answer("u7", items, time);
        const size_t at = t.find(",\"time\":\"" + time + "\"");
        return t.erase(at, std::string(",\"time\":\"" + time + "\"").size());
    }();
    const struct {
        const char* name;
        std::string knobs;  // for the fake
        std::string text;
        std::string user;  // the request's user
        bool stopFake = false;
        bool noStorage = false;
        const char* trigger = "";
    } cases[] = {
        {"a HEAD answered 500", "{\"status\":500,\"status_methods\":[\"HEAD\"],\"status_count\":1}",
         answer("u7", items, time), "u7"},
        {"the storage's clock 20 minutes ahead", std::string("{\"clock\":\"") + clock + "\"}",
         answer("u7", items, time), "u7"},
        {"another user's answer", "", answer("u8", items, time), "u7"},
        {"a user id that leaves the folder", "", answer("../x", items, time), "../x"},
        {"no time", "", withoutTime, "u7"},
        {"an empty time", "", answer("u7", items, ""), "u7"},
        {"a flow that is not a number", "",
         [&] {
             std::string t = answer("u7", items, time);
             NSUI::UIJson::setJsonValue(t, "flow", "80 or 1=1");
             return t;
         }(),
         "u7"},
        {"a statement after the cloud_info update fails", "", answer("u7", items, time), "u7", false, false,
         "create trigger t before insert on cloud_flow begin select raise(abort,'t'); end;"},
        {"no storage set", "", answer("u7", items, time), "u7", false, true},
        {"a request without the user", "", answer("u7", items, time), ""},
        // Last: the fake is gone from here on.
        {"the storage stopped", "", answer("u7", items, time), "u7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.trigger) {
            ASSERT_EQ(sqlite(file, c.trigger), "");
        }
        if (!c.knobs.empty()) {
            ASSERT_TRUE(fake->knobs(c.knobs));
        }
        if (c.stopFake) {
            servers->fake.reset();
            fake = nullptr;
        }
        worker->storage = c.noStorage ? nullptr : cloud.get();
        const std::string before = dump(file);
        PostLog toOwner({NOTIFY_CLOUD_SYNC_APPLIED}, owner);
        PostLog posts({NOTIFY_CLOUD_INFO, NOTIFY_CLOUD_PATIENT_REMOVED});
        post(ossDBThread::kApplyAnswer, c.text, c.user);
        ASSERT_TRUE(toOwner.waitFor(NOTIFY_CLOUD_SYNC_APPLIED));
        EXPECT_EQ(toOwner.all[0].text, "");
        EXPECT_EQ(dump(file), before);
        testsupport::stepFrames(10);
        EXPECT_EQ(posts.all.size(), 0u);
        if (*c.trigger) sqlite(file, "drop trigger t");
        if (fake) {
            ASSERT_TRUE(fake->knobs("{\"reset\":true}"));
        }
    }
    // No file for another user, and nothing outside the cloud folder.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox->dir.path()))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("cloudDB_", 0) == 0)
            files.push_back(entry.path().lexically_relative(sandbox->dir.path()).string());
    EXPECT_EQ(join(files), "writable/vo/cloud/cloudDB_u7");
}

// The user removes a series (its object, then its row, as the remove job
// does) just after the storage said it was there: that answer does not bring
// the series back, its removal stays to be reported, and the answer's other
// series are applied.
TEST_F(CloudDbWorkerTest, ASeriesRemovedWhileTheStorageIsAskedStaysRemoved)
{
    ASSERT_TRUE(add(record("5.0", "u7_1000", 2048)));
    sqlite(file, "update series set synced=1");
    put("u7_1000");
    put("u7_3000");
    counting = std::make_unique<CountingStorage>(cloud.get());
    counting->afterAnswer = [this](const std::string& name) {
        if (name != "u7_1000") return;
        EXPECT_TRUE(fs::remove(servers->objectFile(name)));
        ossDB* other = new ossDB();
        EXPECT_TRUE(other->removeSeries("u7", "1", "1", "1"));
        other->release();
    };
    worker->storage = counting.get();
    PostLog toOwner({NOTIFY_CLOUD_SYNC_APPLIED}, owner);
    post(ossDBThread::kApplyAnswer,
         answer("u7", spacePart({serverRow("5.0", "u7_1000"), serverRow("6.0", "u7_3000")}), "2026-12-13 10:00:00"),
         "u7");
    ASSERT_TRUE(toOwner.waitFor(NOTIFY_CLOUD_SYNC_APPLIED));
    EXPECT_EQ(counting->begun.load(), 2);
    EXPECT_EQ(sqlite(file, "select url,valid,synced from series order by id"), "u7_1000|0|0\nu7_3000|1|1\n");
}

// Series 1 is removed while the change text that adds it is on its way (its
// row not yet reported, so the removal took it for one the server never heard
// of): the server's echo of that text leaves the removal to be reported. The
// echo still settles series 2's addition and the removal of series 3, which
// the server knew.
TEST_F(CloudDbWorkerTest, ASeriesRemovedWhileItsAdditionIsSentIsReportedRemoved)
{
    ASSERT_TRUE(add(record("5.0", "u7_2000", 2048)));
    ASSERT_TRUE(add(record("6.0", "u7_3000", 2048, "st.B")));
    ASSERT_TRUE(add(record("7.0", "u7_4000", 2048, "st.C")));
    sqlite(file, "update series set synced=1 where id=3");
    put("u7_3000");
    ASSERT_TRUE(db->removeSeries("u7", "1", "1", "1"));
    ASSERT_TRUE(db->removeSeries("u7", "1", "3", "3"));
    EXPECT_EQ(sqlite(file, "select id,valid,synced from series order by id"), "1|0|1\n2|1|0\n3|0|0\n");
    PostLog toOwner({NOTIFY_CLOUD_SYNC_APPLIED}, owner);
    post(ossDBThread::kApplyAnswer,
         answer("u7", spacePart({serverRow("5.0", "u7_2000"), serverRow("6.0", "u7_3000")}), "2026-12-13 10:00:00",
                "", b64("1,2,3")),
         "u7");
    ASSERT_TRUE(toOwner.waitFor(NOTIFY_CLOUD_SYNC_APPLIED));
    EXPECT_EQ(sqlite(file, "select id,valid,synced from series order by id"), "1|0|0\n2|1|1\n3|0|1\n");
}

// A series is removed (or replaced by an override) after a change text
// carried its addition, and that text's answer is never applied: refused
// because a HEAD failed, stopped at quit, or lost. The next change text still
// reports the removal, and once that is echoed the row is settled. Applied,
// the answer's echo leaves the removal to be reported as well. A series
// removed before any change text carried it stays settled here, unreported.
TEST_F(CloudDbWorkerTest, ARemovalAfterTheAdditionWasSentIsReportedWhateverBecameOfTheAnswer)
{
    enum class Fate { Refused, Stopped, Lost, Applied };
    const struct {
        const char* name;
        const char* user;
        bool carried;  // a change text carried the addition before the removal
        bool replaced;
        Fate fate;
        const char* reported;  // "id:valid" of the next change text's series rows
    } cases[] = {
        {"removed, a HEAD answered 500", "u1", true, false, Fate::Refused, "1:0"},
        {"removed, stopped while the storage is asked", "u2", true, false, Fate::Stopped, "1:0"},
        {"removed, the answer lost", "u3", true, false, Fate::Lost, "1:0"},
        {"replaced, a HEAD answered 500", "u4", true, true, Fate::Refused, "1:0,2:1"},
        {"removed, the answer applied", "u5", true, false, Fate::Applied, "1:0"},
        {"removed before any text carried it", "u6", false, false, Fate::Lost, ""},
    };
    PostLog texts({NOTIFY_CLOUD_SYNC_CHANGES}, owner);
    PostLog applied({NOTIFY_CLOUD_SYNC_APPLIED}, owner);
    // The series rows of the next change text as "id:valid", and its space
    // change.
    auto collect = [&](const std::string& user, std::string& space) {
        const size_t n = texts.all.size();
        post(ossDBThread::kCollectChanges, user);
        if (!texts.waitFor(NOTIFY_CLOUD_SYNC_CHANGES, n + 1)) return std::string("(no text)");
        const std::vector<std::string> fields = split(texts.all[n].text, ',');
        if (fields.size() != 7) return "(malformed) " + texts.all[n].text;
        space = fields[2];
        std::vector<std::string> rows;
        for (const std::string& item : split(unb64(fields[4]), ',')) {
            const std::vector<std::string> cells = split(unb64(item), ',');
            rows.push_back(cells.size() == 25 ? cells[24] + ":" + cells[23] : "(malformed)");
        }
        return join(rows);
    };
    auto apply = [&](const std::string& text, const std::string& user) {
        const size_t n = applied.all.size();
        post(ossDBThread::kApplyAnswer, text, user);
        return applied.waitFor(NOTIFY_CLOUD_SYNC_APPLIED, n + 1) ? applied.all[n].text : std::string("(no answer)");
    };
    std::atomic<bool> stopping{false};
    worker->abortFlag = &stopping;
    struct Unset {
        ossDBThread* worker;
        ~Unset() { worker->abortFlag = nullptr; }
    } unset{worker};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = c.user;
        const std::string dbFile = writable + "vo/cloud/cloudDB_" + user;
        put(user + "_3000");
        int patient = 0;
        ASSERT_TRUE(db->addSeries(user, record("5.0", user + "_2000", 2048), patient, true, false, 0));
        std::string space;
        if (c.carried) {
            ASSERT_EQ(collect(user, space), "1:1");
        }
        if (c.replaced) {
            ASSERT_TRUE(db->replaceSeries(user, "1", "1", "1", record("5.0", user + "_2500", 4096), patient));
        } else {
            ASSERT_TRUE(db->removeSeries(user, "1", "1", "1"));
        }
        const std::string answerText =
            answer(user, spacePart({serverRow("6.0", user + "_3000")}), "2026-12-13 10:00:00", "", b64("1"));
        if (c.fate == Fate::Refused) {
            ASSERT_TRUE(fake->knobs("{\"status\":500,\"status_methods\":[\"HEAD\"],\"status_count\":1}"));
        }
        stopping = c.fate == Fate::Stopped;
        if (c.fate != Fate::Lost) {
            EXPECT_EQ(apply(answerText, user), c.fate == Fate::Applied ? answerText : "");
        }
        ASSERT_TRUE(fake->knobs("{\"reset\":true}"));
        stopping = false;

        EXPECT_EQ(collect(user, space), c.reported);
        if (!*c.reported) continue;
        EXPECT_EQ(space, c.replaced ? "2" : "-2");
        // The server takes that text: the removal is settled, and no later
        // text carries it again.
        EXPECT_NE(apply(answer(user, "", "2026-12-13 10:01:00", "", b64(c.replaced ? "1,2" : "1")), user), "");
        EXPECT_EQ(sqlite(dbFile, "select valid,synced from series where id=1"), "0|1\n");
        EXPECT_EQ(collect(user, space), "");
    }
}

TEST_F(CloudDbWorkerTest, TheLockIsFreeWhileTheStorageIsAsked)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 50; ++i) {
        const std::string key = "u7_" + std::to_string(1000 + i);
        put(key);
        rows.push_back(serverRow("5." + std::to_string(i), key));
    }
    ASSERT_TRUE(db->open("u7"));
    counting = std::make_unique<CountingStorage>(cloud.get());
    worker->storage = counting.get();
    ASSERT_TRUE(fake->knobs("{\"hold_heads\":true}"));
    PostLog toOwner({NOTIFY_CLOUD_SYNC_APPLIED}, owner);
    post(ossDBThread::kApplyAnswer, answer("u7", spacePart(rows), "2026-12-13 10:00:00"), "u7");
    // The first HEAD is held by the fake.
    ASSERT_TRUE(testsupport::waitUntil([&] { return counting->begun.load() >= 1; }, 20000));

    // Other threads use the database while the HEADs are held.
    auto reader = std::async(std::launch::async, [this] {
        int64_t space = 0, flow = 0;
        return db->getCloudInfo("u7", space, flow);
    });
    auto writer = std::async(std::launch::async, [] {
        ossDB* other = new ossDB();
        int patient = 0;
        const bool ok = other->addSeries("u7", record("9.9", "u7_9", 1024, "st.other"), patient, true, false, 0);
        other->release();
        return ok;
    });
    // Whatever happens below, the HEADs are let go before the futures wait
    // for their threads.
    struct Release {
        fakes::FakeObjectStore* fake;
        ~Release() { fake->knobs("{\"hold_heads\":false}"); }
    } release{fake};
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(reader.get());
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(toOwner.all.size(), 0u);

    ASSERT_TRUE(fake->knobs("{\"hold_heads\":false}"));
    ASSERT_TRUE(toOwner.waitFor(NOTIFY_CLOUD_SYNC_APPLIED));
    EXPECT_NE(toOwner.all[0].text, "");
    EXPECT_EQ(sqlite(file, "select count(*) from series where url like 'u7_1%' and synced=1"), "50\n");
    EXPECT_EQ(heads(), 50u);
    EXPECT_EQ(counting->begun.load(), 50);
}

}  // namespace

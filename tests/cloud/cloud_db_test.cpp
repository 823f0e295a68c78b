// The per-user cloud database against real SQLite files read back with the
// sqlite3 shell: the schema, the refusals of a bad file or user id, adding,
// refreshing and renaming series, removal, traffic, the storage allowance and
// its first-time actions, the change text, applying sync answers (with an
// object storage double), failures that must leave the file byte-equal, and
// a kill -9 inside a transaction.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <sqlite3.h>

#include "cloud_db_support.h"
#include "nsui/UILocalConfig.h"
#include "nsui/widgets/UIControlBase.h"
#include "ui/UIText.h"

namespace fs = std::filesystem;
using namespace clouddb;
using objstore::Presence;

namespace {

class CloudDbTest : public CloudDbFixture {
protected:
    void SetUp() override
    {
        CloudDbFixture::SetUp();
        db = new ossDB();
    }
    void TearDown() override
    {
        db->release();
        CloudDbFixture::TearDown();
    }
    // Adds a series with its own transaction, as the transfer worker does.
    bool add(const cloudSeriesRecord& r, const std::string& user = "u7")
    {
        int patient = 0;
        return db->addSeries(user, r, patient, true, false, 0);
    }
    std::string q(const std::string& sql) { return sqlite(file, sql); }
    bool apply(const std::string& flowinfo, const std::string& spaceinfo, const std::string& serieslist,
               const std::string& flowlist, int64_t flow = 70, const std::string& time = "2026-12-13 10:00:00")
    {
        return db->applySyncAnswer("u7", flow, flowinfo, spaceinfo, time, serieslist, flowlist, &storage);
    }

    ossDB* db = nullptr;
    StorageDouble storage;
};

TEST_F(CloudDbTest, ANewUserGetsTheSchemaAndTheFirstRow)
{
    int64_t space = -1, flow = -1;
    EXPECT_TRUE(db->getCloudInfo("u7", space, flow));
    EXPECT_EQ(space, 0);
    EXPECT_EQ(flow, 0);
    const char* const expected[] = {
        "CREATE TABLE version(ID integer primary key autoincrement,version integer);",
        "CREATE TABLE sqlite_sequence(name,seq);",
        "CREATE TABLE cloud_info(id integer primary key autoincrement,space int unsigned not null,flow int "
        "unsigned not null,sync_time datetime not null);",
        "CREATE TABLE cloud_flow(id integer primary key autoincrement,type tinyint not null,flow int unsigned not "
        "null,updateTime datetime not null,detail text not null,synced tinyint not null);",
        "CREATE INDEX cloud_flow_idx1 on cloud_flow(updateTime);",
        "CREATE TABLE patient(id integer primary key autoincrement,patientIDHospital TEXT NOT NULL,name TEXT NOT "
        "NULL,sex  TEXT NOT NULL,birthday TEXT NOT NULL,updateTime datetime NOT NULL,valid tinyint not "
        "null,removeTime TEXT not null);",
        "CREATE INDEX patient_idx1 on patient(valid,updateTime);",
        "CREATE TABLE study(id integer primary key autoincrement,patientID integer NOT NULL,studyUID TEXT NOT "
        "NULL,studyIDHospital TEXT NOT NULL,studyDesc TEXT NOT NULL,date TEXT NOT NULL,time TEXT NOT "
        "NULL,updateTime datetime NOT NULL,valid tinyint not null,removeTime TEXT not null);",
        "CREATE INDEX study_idx1 on study(patientID, valid,updateTime);",
        "CREATE TABLE series(id integer primary key autoincrement,studyID integer NOT NULL,seriesUID TEXT NOT "
        "NULL,seriesIDHospital TEXT NOT NULL,date TEXT NOT NULL,time TEXT NOT NULL,protocalDesc TEXT NOT "
        "NULL,seriesDesc TEXT NOT NULL,modality TEXT NOT NULL,imageDesc TEXT NOT NULL,hospital TEXT NOT "
        "NULL,updateTime datetime NOT NULL,url TEXT NOT NULL,size int unsigned NOT NULL,valid tinyint not "
        "null,removeTime TEXT not null,synced tinyint not null);",
        "CREATE INDEX series_idx1 on series(studyID, valid,updateTime);",
    };
    std::string schema;
    for (const char* line : expected) schema += std::string(line) + "\n";
    EXPECT_EQ(q(".schema"), schema);
    EXPECT_EQ(q("select version from version"), "2\n");
    EXPECT_EQ(q("select space,flow,sync_time from cloud_info"), "0|0|2011-12-10 23:59:59\n");
}

TEST_F(CloudDbTest, AnOlderVersionIsRaisedWithItsTablesUntouched)
{
    fs::create_directories(writable + "vo/cloud");
    ASSERT_EQ(q("create table version(ID integer primary key autoincrement,version integer);"
                "insert into version(version) values(1);"
                "create table cloud_info(id integer primary key autoincrement,space int,flow int,sync_time text);"
                "insert into cloud_info(space,flow,sync_time) values(500,40,'2020-01-01 00:00:00');"),
              "");
    int64_t space = 0, flow = 0;
    ASSERT_TRUE(db->getCloudInfo("u7", space, flow));
    EXPECT_EQ(space, 500);
    EXPECT_EQ(flow, 40);
    EXPECT_EQ(q("select version from version"), "2\n");
    EXPECT_EQ(q("select * from cloud_info"), "1|500|40|2020-01-01 00:00:00\n");
    EXPECT_EQ(q(".schema cloud_info"),
              "CREATE TABLE cloud_info(id integer primary key autoincrement,space int,flow int,sync_time text);\n");
    EXPECT_EQ(q("select count(*) from sqlite_master where type='table' and name in "
                "('cloud_flow','patient','study','series')"),
              "4\n");
}

TEST_F(CloudDbTest, AFileWithAnEmptyVersionTableIsNeverOpened)
{
    fs::create_directories(writable + "vo/cloud");
    ASSERT_EQ(q("create table version(ID integer primary key autoincrement,version integer);"), "");
    const std::string before = dump(file);
    int64_t space = 1, flow = 1;
    int patient = 0;
    NSUI::NSDBDataModel table;
    std::string changes = "x";
    EXPECT_FALSE(db->open("u7"));
    EXPECT_FALSE(db->getCloudInfo("u7", space, flow));
    EXPECT_EQ(space + flow, 0);
    EXPECT_FALSE(db->getPatients("u7", &table));
    EXPECT_FALSE(db->addSeries("u7", record("1.2.3.4", "u7_1", 2048), patient, true, false, 0));
    EXPECT_FALSE(db->removeSeries("u7", "1", "1", "1"));
    db->collectChanges("u7", changes);
    EXPECT_EQ(changes, "");
    db->setSpace("u7", 10);
    db->recordDownloadTraffic("u7", 5000, "d");
    EXPECT_FALSE(apply("", "", "", ""));
    EXPECT_EQ(dump(file), before);
}

TEST_F(CloudDbTest, AUserIdThatFailsTheCheckOpensAndMakesNothing)
{
    const char* const ids[] = {"../x", "", ".", "..", "a/b", "u 7", "x\"; drop table patient; --"};
    const std::string longId(65, 'a');
    std::vector<std::string> all(std::begin(ids), std::end(ids));
    all.push_back(longId);
    for (const std::string& id : all) {
        SCOPED_TRACE(id);
        int64_t space = 0, flow = 0;
        int patient = 0;
        std::string changes;
        EXPECT_FALSE(db->open(id));
        EXPECT_FALSE(db->getCloudInfo(id, space, flow));
        EXPECT_FALSE(db->addSeries(id, record("1.2", "u7_1", 1), patient, true, false, 0));
        db->collectChanges(id, changes);
        EXPECT_EQ(changes, "");
        EXPECT_FALSE(db->applySyncAnswer(id, 1, "", "", "t", "", "", &storage));
    }
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox->dir.path()))
        if (entry.is_regular_file() && entry.path().filename().string().find("cloudDB") != std::string::npos)
            made.push_back(entry.path().string());
    EXPECT_TRUE(made.empty()) << join(made);
}

TEST_F(CloudDbTest, AddedTextsAreStoredVerbatim)
{
    cloudSeriesRecord r = record("1.2.3.4", "u7_1", 4096);
    r.text[cloudSeriesRecord::kPatientName] = "O'Brien, \"Jim\" -- x";
    r.text[cloudSeriesRecord::kStudyDesc] = "a\"),(1,'x'); --";
    r.text[cloudSeriesRecord::kSeriesDesc] = "s,\"'--";
    ASSERT_TRUE(add(r));
    EXPECT_EQ(q("select name from patient"), "O'Brien, \"Jim\" -- x\n");
    EXPECT_EQ(q("select studyDesc from study"), "a\"),(1,'x'); --\n");
    EXPECT_EQ(q("select seriesDesc,url,size,valid,synced,removeTime from series"), "s,\"'--|u7_1|4096|1|0|\n");
    EXPECT_EQ(q("select count(*) from patient") + q("select count(*) from study"), "1\n1\n");
    NSUI::NSDBDataModel found;
    ASSERT_TRUE(db->findCloudSeries("u7", r.text[0], "H001", "1.2.3", "1.2.3.4", &found));
    EXPECT_EQ(join(found.rows.at(0)), "1,1,1,u7_1,4096,120kV 200mA,512 x 512,CT");
}

TEST_F(CloudDbTest, ASecondAddRefreshesAndARenameAddsARow)
{
    ASSERT_TRUE(add(record("1.2.3.4", "u7_1", 102400)));
    EXPECT_EQ(q("select space from cloud_info"), "0\n");  // never below 0
    q("update cloud_info set space=1000");
    q("update series set synced=1,updateTime='2000-01-01 00:00:00'");
    // The same UID again: the row is refreshed, its url and size kept, and
    // the space lowered again by the second record's size.
    ASSERT_TRUE(add(record("1.2.3.4", "u7_2", 204800)));
    EXPECT_EQ(q("select count(*),url,size,synced,updateTime!='2000-01-01 00:00:00' from series"),
              "1|u7_1|102400|0|1\n");
    EXPECT_EQ(q("select space from cloud_info"), "800\n");

    // With rename set and exactly one valid row of the UID: a second row.
    int patient = 0;
    ASSERT_TRUE(db->addSeries("u7", record("1.2.3.4", "u7_3", 1024), patient, true, true, 1));
    EXPECT_EQ(patient, 1);
    const std::string uids = q("select seriesUID from series order by id");
    EXPECT_TRUE(std::regex_match(uids, std::regex("1\\.2\\.3\\.4\n1\\.2\\.3\\.4\\.ac\\.[0-9]+\n"))) << uids;
    EXPECT_EQ(q("select url,synced from series where id=2"), "u7_3|1\n");

    // Two rows of the same UID: the first is refreshed, nothing is added.
    q("update series set seriesUID='1.2.3.4',synced=1");
    ASSERT_TRUE(db->addSeries("u7", record("1.2.3.4", "u7_4", 1024), patient, true, true, 1));
    EXPECT_EQ(q("select id,synced from series order by id"), "1|0\n2|1\n");
}

TEST_F(CloudDbTest, AFailedAddLeavesTheFileAsItWas)
{
    ASSERT_TRUE(add(record("1.2.3.4", "u7_1", 2048)));
    const struct {
        const char* trigger;
        bool rename;
    } cases[] = {
        // The cloud_info update after the series insert fails.
        {"create trigger t before update on cloud_info begin select raise(abort,'test'); end;", false},
        // The renamed row is silently not written: the add must not count it.
        {"create trigger t before insert on series begin select raise(ignore); end;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        ASSERT_EQ(q(c.trigger), "");
        const std::string before = dump(file);
        PostLog posts({NOTIFY_CLOUD_INFO});
        int patient = 0;
        // The rename case adds to the study that holds the UID already.
        cloudSeriesRecord r = record(c.rename ? "1.2.3.4" : "1.2.3.5", "u7_2", 4096, c.rename ? "1.2.3" : "9.9");
        EXPECT_FALSE(db->addSeries("u7", r, patient, true, c.rename, 0));
        EXPECT_EQ(dump(file), before);
        testsupport::stepFrames(10);
        EXPECT_EQ(posts.count(NOTIFY_CLOUD_INFO), 0u);
        q("drop trigger t");
    }
}

// Another connection reading the file (the sqlite3 shell, a backup) holds a
// shared lock for a moment: the add waits for it instead of failing, which
// would make the transfer worker delete an object it has just uploaded.
TEST_F(CloudDbTest, AnAddWaitsForAnotherConnectionsRead)
{
    ASSERT_TRUE(add(record("1.2.3.4", "u7_1", 2048)));
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "begin; select count(*) from series;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sqlite3_exec(reader, "commit;", nullptr, nullptr, nullptr);
    });
    const bool added = add(record("1.2.3.5", "u7_2", 4096));
    release.join();
    sqlite3_close(reader);
    EXPECT_TRUE(added);
    EXPECT_EQ(q("select url from series order by id"), "u7_1\nu7_2\n");
}

TEST_F(CloudDbTest, ReplacingASeriesRecordsTheNewObjectAndDropsTheOldRowTogether)
{
    ASSERT_TRUE(add(record("1.2.3.4", "u7_1", 2048)));
    q("update series set synced=1; update cloud_info set space=100");
    const std::string start = dump(file);
    // Any failing step leaves the file byte-equal: the old row still valid
    // and no row for the new object; nothing is announced.
    const char* const triggers[] = {
        "create trigger t before insert on series begin select raise(abort,'t'); end;",
        "create trigger t before update on cloud_info when new.space<100 begin select raise(abort,'t'); end;",
        "create trigger t before update on patient begin select raise(abort,'t'); end;",
    };
    for (const char* trigger : triggers) {
        SCOPED_TRACE(trigger);
        ASSERT_EQ(q(trigger), "");
        const std::string before = dump(file);
        PostLog posts({NOTIFY_CLOUD_INFO});
        int patient = -1;
        EXPECT_FALSE(db->replaceSeries("u7", "1", "1", "1", record("1.2.3.4", "u7_2", 4096), patient));
        EXPECT_EQ(dump(file), before);
        testsupport::stepFrames(10);
        EXPECT_EQ(posts.count(NOTIFY_CLOUD_INFO), 0u);
        q("drop trigger t");
    }
    EXPECT_EQ(dump(file), start);
    // Ids that do not name a valid series of that study change nothing.
    int patient = -1;
    EXPECT_FALSE(db->replaceSeries("u7", "1", "2", "1", record("1.2.3.4", "u7_2", 4096), patient));
    EXPECT_FALSE(db->replaceSeries("u7", "1", "1", "1 or 1=1", record("1.2.3.4", "u7_2", 4096), patient));
    EXPECT_EQ(dump(file), start);

    // The good case: the old row removed (reported again, since the server
    // knows it), a new row for the new object, the space moved by both.
    PostLog posts({NOTIFY_CLOUD_INFO});
    ASSERT_TRUE(db->replaceSeries("u7", "1", "1", "1", record("1.2.3.4", "u7_2", 4096), patient));
    EXPECT_EQ(patient, 1);
    EXPECT_EQ(q("select id,seriesUID,url,size,valid,synced from series order by id"),
              "1|1.2.3.4|u7_1|2048|0|0\n2|1.2.3.4|u7_2|4096|1|0\n");
    EXPECT_EQ(q("select count(*),min(valid) from study") + q("select count(*),min(valid) from patient"), "1|1\n1|1\n");
    EXPECT_EQ(q("select space from cloud_info"), "98\n");
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_INFO));
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_INFO).back().text, "{\"space\":\"98\",\"flow\":\"0\",\"userid\":\"u7\"}");
}

TEST_F(CloudDbTest, RemovalMarksRowsAndReturnsTheSpace)
{
    ASSERT_TRUE(add(record("1.1", "u7_1", 2048, "st.A")));
    ASSERT_TRUE(add(record("1.2", "u7_2", 3221225472LL, "st.A")));
    ASSERT_TRUE(add(record("2.1", "u7_3", 4096, "st.B")));
    q("update series set synced=1 where id=1; update cloud_info set space=10,flow=7");
    PostLog posts({NOTIFY_CLOUD_INFO});

    // A reported series: valid 0, synced 0; the study keeps another series.
    ASSERT_TRUE(db->removeSeries("u7", "1", "1", "1"));
    EXPECT_EQ(q("select valid,synced from series where id=1"), "0|0\n");
    EXPECT_EQ(q("select valid from study where id=1") + q("select valid from patient"), "1\n1\n");
    EXPECT_EQ(q("select space from cloud_info"), "12\n");
    // An unreported one of 3 GiB: synced 1, the study's last: study removed;
    // the patient keeps study B. The space grows without overflow.
    ASSERT_TRUE(db->removeSeries("u7", "1", "1", "2"));
    EXPECT_EQ(q("select valid,synced from series where id=2"), "0|1\n");
    EXPECT_EQ(q("select id,valid from study order by id"), "1|0\n2|1\n");
    EXPECT_EQ(q("select valid from patient"), "1\n");
    EXPECT_EQ(q("select space from cloud_info"), "3145740\n");
    // The patient's last series: study and patient removed.
    ASSERT_TRUE(db->removeSeries("u7", "1", "2", "3"));
    EXPECT_EQ(q("select valid from study where id=2") + q("select valid from patient"), "0\n0\n");
    // Removed already, or ids that are not numbers: nothing changes.
    const std::string before = dump(file);
    EXPECT_FALSE(db->removeSeries("u7", "1", "2", "3"));
    EXPECT_FALSE(db->removeSeries("u7", "1", "2", "3 or 1=1"));
    EXPECT_EQ(dump(file), before);
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_INFO, 3));
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_INFO)[1].text, "{\"space\":\"3145740\",\"flow\":\"7\",\"userid\":\"u7\"}");
}

TEST_F(CloudDbTest, DownloadTrafficIsLoggedAndLowersTheFlow)
{
    ASSERT_TRUE(db->open("u7"));
    q("update cloud_info set flow=3,space=9");
    PostLog posts({NOTIFY_CLOUD_INFO});
    db->recordDownloadTraffic("u7", 5000, "CT HEAD, \"x\"");
    EXPECT_EQ(q("select flow from cloud_info"), "0\n");
    const auto row = split(q("select type,flow,updateTime,detail,synced from cloud_flow"), '|');
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0] + "|" + row[1] + "|" + row[3] + "|" + row[4], "2|4|" + b64("CT HEAD, \"x\"") + "|0\n");
    EXPECT_TRUE(std::regex_match(row[2], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << row[2];
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_INFO));
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_INFO)[0].text, "{\"space\":\"9\",\"flow\":\"0\",\"userid\":\"u7\"}");
}

TEST_F(CloudDbTest, TheFirstAllowanceIsAnnouncedOnce)
{
    PostLog posts({NOTIFY_CLOUD_INFO, NOTIFY_CLOUD_READY});
    std::vector<std::string> spaceAtDelivery;
    posts.onDelivery = [&](const Delivery& d) {
        if (d.id == NOTIFY_CLOUD_INFO) spaceAtDelivery.push_back(q("select space from cloud_info"));
    };
    ASSERT_TRUE(db->open("u7"));
    q("update cloud_info set flow=33");
    db->setSpace("u7", 0);
    EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("oss_cloud_isready_u7", ""), "1");
    ASSERT_EQ(played->size(), 1u);
    EXPECT_EQ(fs::path(played->at(0)).filename(), "waterfall.wav");
    EXPECT_EQ(fs::path(played->at(0)).parent_path().filename(), "res");
    auto* box = scene->getChildByName("messageBox");
    ASSERT_NE(box, nullptr);
    auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "Cloud service is ready");
    testsupport::stepFrames(48);  // 4.8 s
    EXPECT_TRUE(box->isVisible());
    testsupport::stepFrames(4);  // 5.2 s
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(posts.count(NOTIFY_CLOUD_READY), 1u);
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_READY)[0].userId, "u7") << "it names its user";
    ASSERT_EQ(posts.count(NOTIFY_CLOUD_INFO), 1u);
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_INFO)[0].text, "{\"space\":\"0\",\"flow\":\"33\",\"userid\":\"u7\"}");
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_INFO)[0].userId, "u7");

    // Still at 0 a cycle later: nothing is announced again.
    db->setSpace("u7", 0);
    testsupport::stepFrames(10);
    EXPECT_EQ(played->size(), 1u);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(posts.count(NOTIFY_CLOUD_READY), 1u);
    // The new value is in the file when its notification arrives.
    db->setSpace("u7", 2048);
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_INFO, 3));
    EXPECT_EQ(spaceAtDelivery, (std::vector<std::string>{"0\n", "0\n", "2048\n"}));

    // Another user who had space already: no announcement.
    ASSERT_TRUE(db->open("u8"));
    sqlite(writable + "vo/cloud/cloudDB_u8", "update cloud_info set space=100");
    db->setSpace("u8", 0);
    testsupport::stepFrames(10);
    EXPECT_EQ(played->size(), 1u);
    EXPECT_EQ(posts.count(NOTIFY_CLOUD_READY), 1u);
    EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("oss_cloud_isready_u8", ""), "");
}

TEST_F(CloudDbTest, TheChangeTextReportsUnsyncedRows)
{
    std::string changes;
    db->collectChanges("u7", changes);
    EXPECT_EQ(changes, "2011-12-10 23:59:59,0,,,,");

    ASSERT_TRUE(add(record("1.2.3.4", "u7_12345678901234", 2048)));
    q("update patient set updateTime='2024-01-02 03:04:05'; update series set id=5");
    db->collectChanges("u7", changes);
    const auto fields = split(changes, ',');
    ASSERT_EQ(fields.size(), 6u) << changes;
    EXPECT_EQ(fields[0] + "," + fields[1] + "," + fields[2], "2011-12-10 23:59:59,2,");
    EXPECT_EQ(fields[3].substr(0, 16), "U0RBd01TeEVUMFZl");
    EXPECT_EQ(fields[3].substr(fields[3].size() - 16), "akEwT0N3eExEVT0=");
    EXPECT_EQ(unb64(unb64(fields[3])),
              "H001,DOE^JANE,F,19800101,2024-01-02 03:04:05,1,20240101,120000,S1,CT HEAD,1.2.3,5,1,20240101,"
              "120100,AX,512 x 512,120kV 200mA,1.2.3.4,Inst,CT,u7_12345678901234,2048,1,5");
    EXPECT_EQ(fields[4] + "," + fields[5], "NQ==,");

    // Reported, then removed: it counts -2.
    q("update series set synced=1");
    ASSERT_TRUE(db->removeSeries("u7", "1", "1", "5"));
    db->collectChanges("u7", changes);
    EXPECT_EQ(split(changes, ',')[1], "-2");

    // Two unreported series and a download: two rows joined by one comma.
    ASSERT_TRUE(add(record("7.1", "u7_1", 10240)));
    ASSERT_TRUE(add(record("7.2", "u7_2", 1024)));
    q("update series set synced=1 where id=5");
    db->recordDownloadTraffic("u7", 2048, "dl");
    db->collectChanges("u7", changes);
    const auto now = split(changes, ',');
    ASSERT_EQ(now.size(), 6u);
    EXPECT_EQ(now[1], "11");
    const auto rows = split(unb64(now[3]), ',');
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(split(unb64(row), ',').size(), 25u) << unb64(row);
    EXPECT_EQ(split(unb64(rows[1]), ',').back(), "7");
    EXPECT_EQ(unb64(now[4]), "6,7");
    EXPECT_EQ(split(unb64(unb64(now[2])), ',').size(), 5u);
    EXPECT_EQ(unb64(now[5]), "1");
    // Nothing is marked by building the text.
    EXPECT_EQ(q("select count(*) from series where synced=0") + q("select synced from cloud_flow"), "2\n0\n");
}

TEST_F(CloudDbTest, AGoodAnswerIsApplied)
{
    ASSERT_TRUE(add(record("1.1", "u7_100", 2048, "st.A")));             // patient 1, study 1, series 1
    ASSERT_TRUE(add(record("2.1", "u7_200", 4096, "st.B", "2"), "u7"));  // study 2
    for (int i = 0; i < 8; ++i) db->recordDownloadTraffic("u7", 1024, "d" + std::to_string(i));
    storage.answers = {{"u7_100", Presence::Present}, {"u7_300", Presence::Present}};  // u7_200: absent
    PostLog posts({NOTIFY_CLOUD_INFO, NOTIFY_CLOUD_PATIENT_REMOVED});
    const std::string spaceinfo = spacePart({serverRow("1.1", "u7_100"), serverRow("2.1", "u7_200")}) + "#" +
                                  spacePart({serverRow("3.1", "u7_300", "5000", "H002")});
    const std::string flowinfo = "1|20|2026-12-01 10:00:00|c2VydmVy#2|4|2026-12-02 11:00:00|other";
    ASSERT_TRUE(apply(flowinfo, spaceinfo, b64("1,2"), b64("3,7")));
    EXPECT_EQ(q("select id from cloud_flow where synced=1 order by id"), "3\n7\n9\n10\n");
    EXPECT_EQ(q("select flow,sync_time from cloud_info"), "70|2026-12-13 10:00:00\n");
    // Only the storage decides: u7_200 is gone, u7_300 is new (H002).
    EXPECT_EQ(q("select id,valid,synced from series order by id"), "1|1|1\n2|0|1\n3|1|1\n");
    EXPECT_EQ(q("select url,size,seriesUID from series where id=3"), "u7_300|5000|3.1\n");
    EXPECT_EQ(q("select patientIDHospital,valid from patient order by id"), "H001|1\nH002|1\n");
    EXPECT_EQ(q("select id,valid from study order by id"), "1|1\n2|0\n3|1\n");
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_INFO, 2));  // the answer's and the added series'
    testsupport::stepFrames(5);
    EXPECT_EQ(posts.count(NOTIFY_CLOUD_INFO), 2u);
    testsupport::stepFrames(5);
    EXPECT_EQ(posts.count(NOTIFY_CLOUD_PATIENT_REMOVED), 0u);  // H001 keeps study 1

    // The same answer again adds nothing.
    const std::string before = q("select count(*) from cloud_flow") + q("select count(*) from series");
    ASSERT_TRUE(apply(flowinfo, spaceinfo, b64("1,2"), b64("3,7")));
    EXPECT_EQ(q("select count(*) from cloud_flow") + q("select count(*) from series"), before);

    // The patient's last series gone: patient removed, 11023 with its id
    // after the commit.
    storage.answers["u7_100"] = Presence::Absent;
    const size_t infos = posts.count(NOTIFY_CLOUD_INFO);
    std::string validAtDelivery;
    posts.onDelivery = [&](const Delivery& d) {
        if (d.id == NOTIFY_CLOUD_PATIENT_REMOVED) validAtDelivery = q("select valid from patient where id=1");
    };
    ASSERT_TRUE(apply("", spacePart({serverRow("1.1", "u7_100")}), "", ""));
    EXPECT_EQ(q("select valid from series where id=1") + q("select valid from study where id=1"), "0\n0\n");
    ASSERT_TRUE(posts.waitFor(NOTIFY_CLOUD_PATIENT_REMOVED));
    EXPECT_EQ(posts.of(NOTIFY_CLOUD_PATIENT_REMOVED)[0].text, "1");
    EXPECT_EQ(validAtDelivery, "0\n");
    EXPECT_GT(posts.count(NOTIFY_CLOUD_INFO), infos);
}

TEST_F(CloudDbTest, HostileItemsAreSkippedAndTheRestApplied)
{
    ASSERT_TRUE(add(record("1.1", "u7_100", 2048)));
    ASSERT_TRUE(add(record("1.2", "u7_101", 2048)));
    storage.answers = {{"u7_100", Presence::Present},
                       {"u7_101", Presence::Present},
                       {"u7_555", Presence::Present},
                       {"u8_555", Presence::Present}};
    auto row24 = serverRow("9.1", "u7_9");
    row24.pop_back();
    auto row26 = serverRow("9.2", "u7_9");
    row26.push_back("x");
    const std::string spaceinfo =
        spacePart({serverRow("x.1", "x\" or 1=1 --"), serverRow("x.2", "u8_555"), serverRow("x.3", "u7_12a"),
                   serverRow("x.4", "u7_"), row24, row26, serverRow("x.5", "u7_7", "12 or 1"),
                   serverRow("x.6", "u7_7", "-5"), serverRow("ok", "u7_555")}) +
        "##not base64!#" + b64("bm90IGEgcm93,%%%") + "#" + b64(",");
    const std::string flowinfo =
        "2 or 1=1|5|2026-01-01 00:00:00|a#2|x|2026-01-01 00:00:00|b#2|5|2026-01-01 00:00:00#2|5|t|d|e#"
        "3|6|2026-01-02 00:00:00|good";
    ASSERT_TRUE(apply(flowinfo, spaceinfo, b64("1,x,0, 2,2 or 1=1"), b64("abc,-0")));
    EXPECT_EQ(q("select url,valid,synced from series order by id"), "u7_100|1|1\nu7_101|1|0\nu7_555|1|1\n");
    EXPECT_EQ(q("select type,flow,detail,synced from cloud_flow"), "3|6|good|1\n");
    EXPECT_EQ(q("select count(*) from patient") + q("select count(*) from study"), "1\n1\n");
    // No HEAD for the objects that are not the user's.
    EXPECT_EQ(join(storage.askedNames()), "u7_555");
}

TEST_F(CloudDbTest, ARefusedAnswerChangesNothing)
{
    ASSERT_TRUE(add(record("1.1", "u7_100", 2048)));
    q("update cloud_info set flow=44, sync_time='2026-01-01 00:00:00'");
    const std::string good = spacePart({serverRow("1.1", "u7_100"), serverRow("5.5", "u7_500")});
    const struct {
        const char* name;
        Presence u100, u500;
        const char* time;
        const char* trigger;
        bool noStorage;
    } cases[] = {
        {"storage unknown for one object", Presence::Absent, Presence::Unknown, "2026-12-13 10:00:00", "", false},
        {"storage unknown for the other", Presence::Unknown, Presence::Present, "2026-12-13 10:00:00", "", false},
        {"no time", Presence::Absent, Presence::Present, "", "", false},
        {"a statement after the cloud_info update fails", Presence::Absent, Presence::Present, "2026-12-13 10:00:00",
         "create trigger t before insert on cloud_flow begin select raise(abort,'t'); end;", false},
        {"the removal fails", Presence::Absent, Presence::Absent, "2026-12-13 10:00:00",
         "create trigger t before update on study begin select raise(abort,'t'); end;", false},
        {"no storage", Presence::Absent, Presence::Present, "2026-12-13 10:00:00", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.trigger) {
            ASSERT_EQ(q(c.trigger), "");
        }
        storage.answers = {{"u7_100", c.u100}, {"u7_500", c.u500}};
        const std::string before = dump(file);
        PostLog posts({NOTIFY_CLOUD_INFO, NOTIFY_CLOUD_PATIENT_REMOVED});
        EXPECT_FALSE(db->applySyncAnswer("u7", 70, "1|2|2026-12-01 00:00:00|x", good, c.time, b64("1"), "",
                                         c.noStorage ? nullptr : &storage));
        EXPECT_EQ(dump(file), before);
        testsupport::stepFrames(10);
        EXPECT_EQ(posts.all.size(), 0u);
        if (*c.trigger) q("drop trigger t");
    }
}

// Runs addSeries with a pause inside its transaction; only as the child of
// the crash test, which kills it there.
TEST(CloudDbCrashChild, AddSeriesPausedInsideItsTransaction)
{
    const char* folder = std::getenv("ORVEXA_CLOUD_CRASH_WRITABLE");
    if (!folder) GTEST_SKIP() << "runs only as the crash test's child";
    cocos2d::FileUtils::getInstance()->setWritablePath(folder);
    ossDB::setAddSeriesPauseForTesting([] {
        std::printf("PAUSED\n");
        std::fflush(stdout);
        ::sleep(30);  // killed long before
        std::_Exit(3);
    });
    auto* db = new ossDB();
    int patient = 0;
    db->addSeries("u7", record("2.2", "u7_2", 1 << 20, "st.new"), patient, true, false, 0);
    std::_Exit(4);
}

TEST_F(CloudDbTest, AKillInsideAnAddLeavesASoundFile)
{
    ASSERT_TRUE(add(record("1.1", "u7_1", 2048)));
    db->close();
    const std::string before = dump(file);
    ::setenv("ORVEXA_CLOUD_CRASH_WRITABLE", writable.c_str(), 1);
    testsupport::ChildProcess child;
    const bool started = child.start({fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=CloudDbCrashChild.AddSeriesPausedInsideItsTransaction"});
    ::unsetenv("ORVEXA_CLOUD_CRASH_WRITABLE");
    ASSERT_TRUE(started);
    std::string line;
    bool paused = false;
    while (!paused && child.readLine(line, 20000)) paused = line == "PAUSED";
    ASSERT_TRUE(paused) << "the child never reached the pause";
    // The transaction has written its rows and holds the file's lock.
    EXPECT_NE(sqlite(file, "pragma busy_timeout=0; begin immediate;").find("locked"), std::string::npos);
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    child.stop();
    EXPECT_EQ(sqlite(file, "pragma integrity_check"), "ok\n");
    EXPECT_EQ(sqlite(file,
                     "select count(*) from series where studyID not in (select id from study) or studyID in "
                     "(select id from study where patientID not in (select id from patient))"),
              "0\n");
    EXPECT_EQ(dump(file), before);
    int64_t space = 0, flow = 0;
    EXPECT_TRUE(db->getCloudInfo("u7", space, flow));
}

}  // namespace

// Opening the store: folders, the eight tables, indexes, WAL, and the
// handling of stored schema versions.
#include "store_test_support.h"

#include <sys/stat.h>

using namespace storetest;

namespace {

bool isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const char* const kExpectedSchema =
    "version|CREATE TABLE version (ID integer primary key autoincrement,version integer)\n"
    "patient|CREATE TABLE patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday TEXT,"
    "patientIDHospital TEXT,updateTime TEXT)\n"
    "study|CREATE TABLE study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,"
    "studyIDHospital TEXT,studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT)\n"
    "series|CREATE TABLE series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,"
    "time TEXT,studyDesc TEXT,SeriesDesc TEXT,updateTime TEXT,path TEXT)\n"
    "image|CREATE TABLE image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,"
    "instanceID TEXT,file TEXT)\n"
    "neighbor|CREATE TABLE neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,"
    "name TEXT,wifi TEXT,appid TEXT)\n"
    "favorite|CREATE TABLE favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,"
    "image TEXT,valid integer,updateTime datetime,scale float)\n"
    "favoriteDetail|CREATE TABLE favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,"
    "icon TEXT,image TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null)";

const char* const kTablesQuery =
    "select name, sql from sqlite_master where type='table' and name<>'sqlite_sequence' order by rowid";

class OpenTest : public StoreFixture {};

}  // namespace

TEST_F(OpenTest, FreshStartMakesFoldersTablesIndexesAndWal)
{
    openStore();
    ASSERT_TRUE(store->isReady());
    EXPECT_EQ(root(), writable + "vo/dicom/");
    EXPECT_EQ(store->getDataFolder(), writable + "vo/");
    EXPECT_TRUE(isFolder(writable + "vo/dicom/reformat"));
    EXPECT_EQ(query(kTablesQuery), kExpectedSchema);
    EXPECT_EQ(query("select * from version"), "1|4");
    EXPECT_EQ(query("select m.tbl_name||'('||(select group_concat(name) from (select name from "
                    "pragma_index_info(m.name) order by seqno))||')' from sqlite_master m where m.type='index' "
                    "and m.sql is not null order by 1"),
              "image(imageUID,seriesID)\n"
              "image(seriesID)\n"
              "patient(name,patientIDHospital)\n"
              "series(path)\n"
              "series(seriesUID,studyID)\n"
              "series(studyID)\n"
              "study(patientID)\n"
              "study(studyUID,patientID)");
    EXPECT_EQ(query("select count(*) from sqlite_master where type='index' and sql is not null"), "8");
    EXPECT_EQ(query("pragma journal_mode"), "wal");
}

// One database made with the shell before the start, and what the start
// makes of it.
struct VersionCase {
    const char* name;
    std::string setup;        // SQL run on a fresh file in vo/dicom/
    bool ready;
    const char* check;        // query after the start
    const char* expected;
};

TEST_F(OpenTest, StoredVersionsAndMissingTables)
{
    const std::string allButFavorites =
        "create table version (ID integer primary key autoincrement,version integer);"
        "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday TEXT,"
        "patientIDHospital TEXT,updateTime TEXT);"
        "insert into patient(name) values ('kept');";
    const VersionCase cases[] = {
        {"3 becomes 4", "create table version (ID integer primary key autoincrement,version integer);"
                        "insert into version(version) values (3);"
                        "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,"
                        "birthday TEXT,patientIDHospital TEXT,updateTime TEXT);"
                        "insert into patient(name) values ('a'),('b');",
         true, "select (select version from version)||','||(select group_concat(name) from patient)", "4,a,b"},
        {"5 stays 5", "create table version (ID integer primary key autoincrement,version integer);"
                      "insert into version(version) values (5);",
         true, "select version from version", "5"},
        {"no version row", "create table version (ID integer primary key autoincrement,version integer);", false,
         "select count(*) from sqlite_master where name='patient'", "0"},
        {"favorites added", allButFavorites + "insert into version(version) values (4);", true,
         "select (select group_concat(name) from patient)||','||(select count(*) from sqlite_master where "
         "name in ('favorite','favoriteDetail','study','neighbor'))",
         "kept,4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = writable + "vo/dicom/";
        makeFolder(folder);
        sqliteWrite(folder + "dicomDB", c.setup);
        openStore();
        EXPECT_EQ(store->isReady(), c.ready);
        EXPECT_EQ(query(c.check), c.expected);
        if (!c.ready) {
            Recorder recorder({NOTIFY_DB_RECORD_STORED});
            bool called = false;
            store->queryPatients([&](NSUI::NSDBDataModel*) { called = true; });
            postRecord(record(samplePath("CT_small.dcm")));
            EXPECT_EQ(store->addTextFavorite("note"), -1);
            stepFrames(8);
            EXPECT_FALSE(called);
            EXPECT_EQ(recorder.count(NOTIFY_DB_RECORD_STORED), 0u);
        }
        closeStore();
        removeTree(folder);
    }
}

TEST_F(OpenTest, ConfiguredRootWithoutTrailingSeparator)
{
    const std::string configured = writable + "elsewhere/store";
    NSUI::UILocalConfig::setLocalConfig("app_dicom_path", configured);
    openStore();
    ASSERT_TRUE(store->isReady());
    EXPECT_EQ(root(), configured + "/");
    EXPECT_TRUE(isFolder(configured + "/reformat"));
    EXPECT_EQ(sqlite(configured + "/dicomDB", "select version from version"), "4");
    EXPECT_FALSE(isFolder(writable + "vo/dicom"));
}

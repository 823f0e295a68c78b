// Recording received files, hostile values, deletions and network nodes.
#include "store_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "child_process.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"

using namespace storetest;

namespace {

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void touch(const std::string& path)
{
    makeFolder(path.substr(0, path.rfind('/')));
    std::ofstream(path) << "x";
}

std::string hexOf(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) out += NSUI::formatString("%02X", c);
    return out;
}

std::string maskUpdateTime(std::string text)
{
    const std::string key = "\"updateTime\":\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return text;
    const size_t end = text.find('"', at + key.size());
    return text.substr(0, at + key.size()) + "<now>" + text.substr(end);
}

// Microseconds since the epoch of a local time.
int64_t localMicros(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000000;
}

class RecordTest : public StoreFixture {
protected:
    // Posts the record and waits until the worker has handled it.
    void recordAndWait(const DCM_MESSAGE& message, Recorder& recorder, bool expectAnswer = true)
    {
        const size_t before = recorder.count(NOTIFY_DB_RECORD_STORED);
        postRecord(message);
        if (expectAnswer) {
            ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, before + 1));
        } else {
            stepFrames(8);
            EXPECT_EQ(recorder.count(NOTIFY_DB_RECORD_STORED), before);
        }
    }
    std::string dump()
    {
        return query("select * from patient; select * from study; select * from series; select * from image;");
    }
};

}  // namespace

TEST_F(RecordTest, RecordsCtSmallIntoEmptyStore)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED, NOTIFY_DB_STUDY_LIST_UPDATE});
    const DCM_MESSAGE first = record(samplePath("CT_small.dcm"));
    const std::string folder = "CompressedSamples^CT1_1CT1/323311630/1701863391/";
    ASSERT_EQ(std::string(first.seriesFolder), folder);

    // Sentinels: thumbnails and the series cache of the folder.
    const std::string cacheBase = writable + "vo/tmp/dcmbuf/" + NSUI::hashString("vo/dicom/" + folder);
    auto placeSentinels = [&] {
        for (int n = 0; n <= 5; ++n) touch(root() + folder + "thrumb" + std::to_string(n));
        touch(cacheBase + ".prebin");
        touch(cacheBase + ".raw");
    };
    auto sentinelsGone = [&] {
        bool gone = !exists(cacheBase + ".prebin") && !exists(cacheBase + ".raw");
        for (int n = 0; n <= 5; ++n) gone = gone && !exists(root() + folder + "thrumb" + std::to_string(n));
        return gone;
    };

    placeSentinels();
    recordAndWait(first, recorder);
    EXPECT_TRUE(sentinelsGone());
    EXPECT_EQ(query("select name,patientIDHospital,sex from patient"), "CompressedSamples^CT1|1CT1|U");
    EXPECT_EQ(query("select date,time,updateTime from study"), "20040119|072730|2004-01-19 07:27:30");
    EXPECT_EQ(query("select date,time,updateTime,path from series"),
              "19970430|112749|1997-04-30 11:27:49|" + folder);
    EXPECT_EQ(maskUpdateTime(recorder.last(NOTIFY_DB_RECORD_STORED)->text),
              "{\"patientID\":\"1\",\"studyID\":\"1\",\"seriesID\":\"1\",\"studyIDHospital\":\"1CT1\","
              "\"patientIDHospital\":\"1CT1\",\"name\":\"CompressedSamples^CT1\",\"sex\":\"U\",\"birthday\":\"\","
              "\"updateTime\":\"<now>\",\"studyDate\":\"2004-01-19 07:27:30\",\"studyDesc\":\"e+1\","
              "\"studyNumber\":\"1\",\"seriesNumber\":\"1\",\"dcmFolder\":\"" +
                  folder + "\"}");
    EXPECT_EQ(recorder.count(NOTIFY_DB_STUDY_LIST_UPDATE), 0u);  // no study query answered yet

    // The same image again (a peer sends it anew; its file was replaced):
    // no row changes and nothing is posted, but the series' cache and
    // thumbnails, made from the old file, go.
    const std::string before = dump();
    placeSentinels();
    const size_t stored = recorder.count(NOTIFY_DB_RECORD_STORED);
    postRecord(first);
    EXPECT_TRUE(stepUntil(sentinelsGone)) << "the cache of a replaced file stays";
    stepFrames(8);
    EXPECT_EQ(recorder.count(NOTIFY_DB_RECORD_STORED), stored);
    EXPECT_EQ(dump(), before);

    // A second instance of the series: one more image row and the short answer.
    placeSentinels();
    const DCM_MESSAGE second = record(samplePath("CT_small.dcm"), {{"SOPInstanceUID", "1.2.3.4.5"},
                                                                   {"InstanceNumber", "2"}});
    recordAndWait(second, recorder);
    EXPECT_TRUE(sentinelsGone());
    EXPECT_EQ(query("select count(*) from patient; select count(*) from image;"), "1\n2");
    EXPECT_EQ(recorder.last(NOTIFY_DB_RECORD_STORED)->text,
              "{\"patientID\":\"1\",\"studyID\":\"1\",\"seriesID\":\"1\",\"studyNumber\":\"0\","
              "\"seriesNumber\":\"0\",\"dcmFolder\":\"" +
                  folder + "\"}");

    // A new study of the known patient: the texts of its title row, not the
    // patient's.
    const DCM_MESSAGE other = record(samplePath("CT_small.dcm"),
                                     {{"SOPInstanceUID", "1.2.3.4.6"}, {"StudyInstanceUID", "1.2.3.7"},
                                      {"SeriesInstanceUID", "1.2.3.8"}, {"StudyID", "S2"},
                                      {"StudyDate", "20050220"}, {"StudyTime", "101500"},
                                      {"StudyDescription", "Second"}});
    recordAndWait(other, recorder);
    const std::string answer = recorder.last(NOTIFY_DB_RECORD_STORED)->text;
    EXPECT_EQ(NSUI::UIJson::getJsonString(answer, "studyIDHospital", "<none>"), "S2");
    EXPECT_EQ(NSUI::UIJson::getJsonString(answer, "studyDate", "<none>"), "2005-02-20 10:15:00");
    EXPECT_EQ(NSUI::UIJson::getJsonString(answer, "studyDesc", "<none>"), "Second");
    EXPECT_EQ(NSUI::UIJson::getJsonString(answer, "name", "<none>"), "<none>");
    EXPECT_EQ(NSUI::UIJson::getJsonInt(answer, "studyNumber", -1), 1);
}

TEST_F(RecordTest, StudyListUpdateFollowsOnlyAStudyAnswer)
{
    openStore();
    int answers = 0;
    int owner = 0;
    store->queryStudies([&](NSUI::NSDBDataModel* table) { answers += 1 + table->getRowCount(); }, "1", &owner);
    ASSERT_TRUE(stepUntil([&] { return answers > 0; }));
    EXPECT_EQ(answers, 1);  // an empty answer for a patient without studies

    Recorder recorder({NOTIFY_DB_RECORD_STORED, NOTIFY_DB_STUDY_LIST_UPDATE});
    recordAndWait(record(samplePath("CT_small.dcm")), recorder);
    ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_STUDY_LIST_UPDATE, 1));
    const Received* update = recorder.last(NOTIFY_DB_STUDY_LIST_UPDATE);
    ASSERT_TRUE(update->hasTable);
    ASSERT_EQ(update->table.size(), 1u);
    const std::vector<std::string> expected = {"1", "19970430 112749", "", "CompressedSamples^CT1_1CT1/323311630/1701863391/",
                                               "1", "128", "128", "JFK IMAGING CENTER", "CT", "120kV 170mA", "1"};
    EXPECT_EQ(update->table[0], expected);
    EXPECT_EQ(update->text, recorder.last(NOTIFY_DB_RECORD_STORED)->text);

    recordAndWait(record(samplePath("CT_small.dcm"), {{"SOPInstanceUID", "1.2.3.9"}}), recorder);
    ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_STUDY_LIST_UPDATE, 2));
    EXPECT_TRUE(recorder.last(NOTIFY_DB_STUDY_LIST_UPDATE)->hasTable);
    EXPECT_TRUE(recorder.last(NOTIFY_DB_STUDY_LIST_UPDATE)->table.empty());

    // With no observer at all, the table still goes with its payload.
    postRecord(record(samplePath("MR_small.dcm")));
    ASSERT_TRUE(stepUntil([&] { return query("select count(*) from image") == "3"; }));
    stepFrames(4);
}

TEST_F(RecordTest, HostileValuesAreStoredAsTheyAre)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    recordAndWait(record(samplePath("CT_small.dcm")), recorder);

    struct Case {
        const char* what;
        std::map<std::string, std::string> changes;
        const char* column;  // "table.column" holding the value
        std::string value;
    };
    const Case cases[] = {
        {"column names", {{"PatientName", "name"}, {"PatientID", "patientIDHospital"}}, "patient.name", "name"},
        {"or 1=1", {{"PatientName", "x\" or 1=1 --"}}, "patient.name", "x\" or 1=1 --"},
        {"apostrophe", {{"PatientName", "O'Brien"}}, "patient.name", "O'Brien"},
        {"drop table", {{"PatientName", "\"; drop table image;--"}}, "patient.name", "\"; drop table image;--"},
        {"study UID", {{"StudyInstanceUID", "studyUID"}}, "study.studyUID", "studyUID"},
        {"quote in description", {{"PatientName", "Desc^Quote"}, {"SeriesDescription", "a \"quoted\" one"}},
         "series.seriesDesc", "a \"quoted\" one"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto changes = c.changes;
        changes["SOPInstanceUID"] = "9.9." + std::to_string(++n);
        changes["SeriesInstanceUID"] = "8.8." + std::to_string(n);
        recordAndWait(record(samplePath("CT_small.dcm"), changes), recorder);
        const std::string column = c.column;
        const std::string table = column.substr(0, column.find('.'));
        EXPECT_EQ(query("select hex(" + column.substr(column.find('.') + 1) + ") from " + table +
                        " order by ID desc limit 1"),
                  hexOf(c.value));
    }
    // Five new patients; the study case joined the first patient.
    EXPECT_EQ(query("select count(*) from patient"), "6");
    EXPECT_EQ(query("select count(*) from study where patientID=1"), "2");
    // Every patient holds just its own images.
    EXPECT_EQ(query("select group_concat(n) from (select count(image.ID) n from patient left join study on "
                    "study.patientID=patient.ID left join series on series.studyID=study.ID left join image on "
                    "image.seriesID=series.ID group by patient.ID order by patient.ID)"),
              "2,1,1,1,1,1");
    EXPECT_EQ(query("select count(*) from sqlite_master where type='table' and name<>'sqlite_sequence'"), "8");
}

TEST_F(RecordTest, DeletingSeriesAndPatients)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    // Patient 1: study A with series 1 and 2, study B with series 3.
    recordAndWait(record(samplePath("CT_small.dcm")), recorder);
    recordAndWait(record(samplePath("CT_small.dcm"), {{"SeriesInstanceUID", "2.2"}, {"SOPInstanceUID", "2.2.1"}}),
                  recorder);
    recordAndWait(record(samplePath("CT_small.dcm"), {{"StudyInstanceUID", "3.3"}, {"SeriesInstanceUID", "3.3.1"},
                                                      {"SOPInstanceUID", "3.3.1.1"}}),
                  recorder);
    const std::string patientFolder = root() + "CompressedSamples^CT1_1CT1/";
    const std::string studyA = patientFolder + NSUI::hashString("1.3.6.1.4.1.5962.1.2.1.20040119072730.12322") + "/";

    // Unknown series: false, nothing changes.
    const std::string before = dump();
    EXPECT_FALSE(store->deleteSeries("999"));
    EXPECT_EQ(dump(), before);

    EXPECT_TRUE(store->deleteSeries("1"));
    EXPECT_EQ(query("select count(*) from study; select count(*) from series;"), "2\n2");
    EXPECT_TRUE(store->deleteSeries("2"));
    EXPECT_EQ(query("select group_concat(ID) from study; select count(*) from patient;"), "2\n1");
    EXPECT_TRUE(exists(studyA));  // an emptied study folder stays while its patient remains
    EXPECT_FALSE(exists(studyA + NSUI::hashString("2.2")));
    EXPECT_TRUE(store->deleteSeries("3"));
    EXPECT_EQ(query("select count(*) from patient; select count(*) from study; select count(*) from image;"),
              "0\n0\n0");
    EXPECT_FALSE(exists(patientFolder));
    EXPECT_FALSE(store->hasPatient("1"));
}

// A file stored just before its series is deleted, whose record reaches the
// worker after the deletion: the deletion took the file, so no row may name
// it (the patient does not come back); the store counts it as not recorded.
TEST_F(RecordTest, ARecordArrivingAfterItsSeriesWasDeletedAddsNoRow)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    recordAndWait(record(samplePath("CT_small.dcm")), recorder);
    const DCM_MESSAGE late = record(samplePath("CT_small.dcm"), {{"SOPInstanceUID", "9.9"}});
    const std::string lateFile = root() + late.seriesFolder + late.fileName;
    ASSERT_TRUE(exists(lateFile));
    std::atomic<bool> deleted{false};
    ASSERT_TRUE(store->queueJob([&] { deleted = store->deleteSeries("1"); }));
    const int unrecorded = store->getUnrecordedCount();
    postRecord(late);
    // The worker takes its requests in order: once this one is answered, the
    // late record has been handled.
    recordAndWait(record(samplePath("MR_small.dcm")), recorder);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(exists(lateFile));
    EXPECT_EQ(query("select count(*) from patient; select count(*) from image;"), "1\n1");
    EXPECT_EQ(query("select count(*) from image where imageUID='9.9'"), "0");
    EXPECT_EQ(store->getUnrecordedCount(), unrecorded + 1);
}

TEST_F(RecordTest, DeletionStaysInsideTheStoreRoot)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    recordAndWait(record(samplePath("CT_small.dcm")), recorder);
    touch(root() + "keep-root");
    touch(writable + "vo/keep-data");
    touch(writable + "vo/x/keep-x");
    // Rows whose path points at the root or out of it (each in its own study,
    // so that the patient keeps a series).
    const char* const paths[] = {"", "/", "..", "../x"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        sqliteWrite(dbPath(), std::string("insert into series(studyID,seriesUID,path) values (1,'odd','") + path +
                                  "')");
        const std::string id = query("select max(ID) from series");
        EXPECT_TRUE(store->deleteSeries(id));
        EXPECT_TRUE(exists(root() + "keep-root"));
        EXPECT_TRUE(exists(writable + "vo/keep-data"));
        EXPECT_TRUE(exists(writable + "vo/x/keep-x"));
    }
    EXPECT_EQ(query("select count(*) from series"), "1");

    // Two patients whose folder names collide after mapping.
    recordAndWait(record(samplePath("MR_small.dcm"), {{"PatientName", "A/B"}, {"PatientID", "1"}}), recorder);
    recordAndWait(record(samplePath("CT_small.dcm"), {{"PatientName", "A_B"}, {"PatientID", "1"},
                                                      {"SOPInstanceUID", "5.5"}}),
                  recorder);
    const std::string shared = root() + "A_B_1/";
    const std::string other = shared + NSUI::hashString("1.3.6.1.4.1.5962.1.2.1.20040119072730.12322") + "/";
    ASSERT_TRUE(exists(other));
    const std::string first = query("select ID from patient where name='A/B'");
    EXPECT_TRUE(store->deletePatient(first));
    EXPECT_TRUE(exists(other + NSUI::hashString("1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322") + "/" +
                       NSUI::hashString("5.5")));
    EXPECT_EQ(query("select name from patient order by ID"), "CompressedSamples^CT1\nA_B");
}

// The same series stored under two patient names that map to one folder
// (the name changed in one of the mapped characters): two patients, two
// series rows, one folder. Deleting one patient's series or the patient
// removes only the files that no remaining row names; the folder goes with
// the last row that names it.
TEST_F(RecordTest, DeletingFromAFolderSharedByTwoPatientsKeepsWhatTheOtherNames)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    auto file = [&](const char* name, const char* sop) {
        std::map<std::string, std::string> changes = {{"PatientName", name}, {"PatientID", "X1"}};
        if (sop) changes["SOPInstanceUID"] = sop;
        const DCM_MESSAGE message = record(samplePath("CT_small.dcm"), changes);
        recordAndWait(message, recorder);
        return root() + message.seriesFolder + message.fileName;
    };
    const std::string shared = file("DOE/JOHN", nullptr);
    const std::string ownFirst = file("DOE/JOHN", "8.8");
    ASSERT_EQ(file("DOE_JOHN", nullptr), shared);
    const std::string ownSecond = file("DOE_JOHN", "9.9");
    const std::string folder = shared.substr(0, shared.rfind('/') + 1);
    EXPECT_EQ(query("select count(*) from patient; select count(distinct path) from series;"), "2\n1");
    auto seriesOf = [&](const char* name) {
        return query("select series.ID from series join study on series.studyID=study.ID join patient on "
                     "study.patientID=patient.ID where patient.name='" +
                     std::string(name) + "'");
    };

    // The first patient's only series: its own file goes, with its patient row.
    EXPECT_TRUE(store->deleteSeries(seriesOf("DOE/JOHN")));
    EXPECT_EQ(query("select name from patient; select count(*) from image;"), "DOE_JOHN\n2");
    EXPECT_FALSE(exists(ownFirst));
    EXPECT_TRUE(exists(shared)) << "the other patient's file went with the deleted series";
    EXPECT_TRUE(exists(ownSecond));

    // Stored again under the first name, then deleted as a patient.
    ASSERT_EQ(file("DOE/JOHN", nullptr), shared);
    const std::string ownAgain = file("DOE/JOHN", "7.7");
    EXPECT_TRUE(store->deletePatient(query("select ID from patient where name='DOE/JOHN'")));
    EXPECT_EQ(query("select name from patient; select count(*) from image;"), "DOE_JOHN\n2");
    EXPECT_FALSE(exists(ownAgain));
    EXPECT_TRUE(exists(shared)) << "the other patient's file went with the deleted patient";
    EXPECT_TRUE(exists(ownSecond));

    // The last rows that name the folder: it goes, and the patient folder with it.
    EXPECT_TRUE(store->deletePatient(query("select ID from patient where name='DOE_JOHN'")));
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(exists(root() + "DOE_JOHN_X1"));
}

TEST_F(RecordTest, ClearingThumbnailsAfterARecordStaysInsideTheStoreRoot)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    // A folder beside the store, reached by ".." or through a link inside it.
    const std::string outside = writable + "vo/out/s/";
    makeFolder(root() + "P_1/1");
    ASSERT_EQ(symlink(outside.c_str(), (root() + "P_1/1/link").c_str()), 0);
    ASSERT_EQ(symlink((writable + "vo/out").c_str(), (root() + "away").c_str()), 0);
    const char* const folders[] = {"../out/s/", "P_1/1/link/", "away/s/", "P_1/../../out/s/"};
    int n = 0;
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        for (int t = 0; t <= 5; ++t) touch(outside + "thrumb" + std::to_string(t));
        DCM_MESSAGE message =
            record(samplePath("CT_small.dcm"), {{"SOPInstanceUID", "7.7." + std::to_string(++n)}});
        snprintf(message.seriesFolder, sizeof message.seriesFolder, "%s", folder);
        touch(root() + folder + message.fileName);  // the file where the record says it is
        recordAndWait(message, recorder);
        for (int t = 0; t <= 5; ++t) EXPECT_TRUE(exists(outside + "thrumb" + std::to_string(t))) << t;
    }
}

TEST_F(RecordTest, DeletePatientFailsWhileAnotherWriterHoldsTheFile)
{
    openStore();
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    recordAndWait(record(samplePath("CT_small.dcm")), recorder);
    const std::string patientFolder = root() + "CompressedSamples^CT1_1CT1/";
    // The other writer holds the file until its input closes (stop), however
    // long the store's retries take.
    testsupport::ChildProcess holder;
    ASSERT_TRUE(holder.start({"/usr/bin/python3", "-c",
                              "import sqlite3,sys\n"
                              "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
                              "c.execute('BEGIN IMMEDIATE')\nprint('locked',flush=True)\nsys.stdin.read()\n"
                              "c.execute('ROLLBACK')",
                              dbPath()}));
    std::string line;
    ASSERT_TRUE(holder.readLine(line));
    EXPECT_EQ(line, "locked");
    EXPECT_FALSE(store->deletePatient("1"));
    EXPECT_TRUE(exists(patientFolder));
    holder.stop();
    EXPECT_EQ(query("select count(*) from patient; select count(*) from image;"), "1\n1");
    EXPECT_TRUE(store->deletePatient("1"));
    EXPECT_FALSE(exists(patientFolder));
}

TEST_F(RecordTest, NetworkNodes)
{
    openStore();
    int64_t now = localMicros(2026, 12, 11, 12, 34, 56);
    store->setClock([&] { return now; });
    store->saveNeighbor(2, "first", "10.0.0.1", "104", "app-1");
    now += 1000000;
    store->saveNeighbor(3, "second", "10.0.0.2", "105", "app-1");
    EXPECT_EQ(query("select device,name,ip,port,wifi,appid from neighbor"),
              "3|second|10.0.0.2|105|2026-12-11 12:34:57|app-1");
    now += 1000000;
    store->saveNeighbor(5, "pacs", "10.0.0.3", "4242", "node-5");
    std::vector<neighborRecord> nodes;
    store->getNeighbors(nodes);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].appid, "node-5");
    EXPECT_EQ(nodes[0].device, 5);
    EXPECT_EQ(nodes[0].port, "4242");
    EXPECT_EQ(nodes[1].name, "second");
    EXPECT_EQ(nodes[1].wifi, "2026-12-11 12:34:57");
    // A LAN node announcing a verified node's appid leaves that row alone.
    now += 1000000;
    store->saveNeighbor(2, "intruder", "10.9.9.9", "1", "node-5");
    EXPECT_EQ(query("select device,name,ip,port from neighbor where appid='node-5'"), "5|pacs|10.0.0.3|4242");
    store->markNeighborUnseen("app-1");
    EXPECT_EQ(query("select wifi from neighbor where appid='app-1'"), "2026-12-11 00:00:00");

    // Discovered nodes are capped; verified DICOM nodes always stay.
    for (int i = 0; i < 300; ++i) {
        now += 1000000;
        store->saveNeighbor(i % 10 == 0 ? 5 : 2, "n", "10.1.0.1", "1", "d-" + std::to_string(i));
    }
    EXPECT_EQ(query("select count(*) from neighbor where device<>5"), "256");
    EXPECT_EQ(query("select count(*) from neighbor where device=5"), "31");
    EXPECT_EQ(query("select count(*) from neighbor where appid in ('d-299','d-298','d-1')"), "2");
}

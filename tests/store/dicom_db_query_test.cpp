// The shapes of the queued answers, the queue order, detaching, and the
// worker under load and at stop.
#include "store_test_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "medlink/dcmReadTag.h"
#include "medlink/dcmStoreRecord.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "store/db/dicomDBThread.h"

using namespace storetest;
using Table = std::vector<std::vector<std::string>>;

namespace {

class QueryTest : public StoreFixture {
protected:
    void recordAll(const std::vector<DCM_MESSAGE>& records)
    {
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        for (const auto& r : records) postRecord(r);
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, records.size()));
    }
    // Runs a queued query and returns its answer (none: not called).
    template <typename Queue>
    bool answer(Queue queueIt, Table& out)
    {
        bool called = false;
        queueIt([&](NSUI::NSDBDataModel* table) {
            called = true;
            out = table->rows;
        });
        stepUntil([&] { return called; }, 400);
        return called;
    }
    // A record of CT_small's series with its own instance, without a file.
    DCM_MESSAGE instance(const DCM_MESSAGE& base, int n)
    {
        DCM_MESSAGE copy = base;
        SET_FIELD(copy, sopInstanceUID, "7.7." + std::to_string(n));
        SET_FIELD(copy, instanceNumber, std::to_string(n));
        SET_FIELD(copy, fileName, "f" + std::to_string(n));
        // The worker records only files that are there.
        std::ofstream(root() + copy.seriesFolder + copy.fileName) << "x";
        return copy;
    }
    // Waits (without stepping) until the worker has taken every request.
    bool waitUntilEmpty()
    {
        for (int i = 0; i < 5000; ++i) {
            if (store->pendingRequestKinds().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int owner = 0;
};

std::vector<size_t> rowSizes(const Table& table)
{
    std::vector<size_t> sizes;
    for (const auto& row : table) sizes.push_back(row.size());
    return sizes;
}

}  // namespace

TEST_F(QueryTest, AnswerShapes)
{
    openStore();
    int64_t now = 1700000000LL * 1000000;
    store->setClock([&] { return now; });
    const std::string ct = samplePath("CT_small.dcm");
    const std::string noRows = writeVariant(ct, writable + "variants/norows.dcm",
                                            {{"Rows", "-"}, {"SeriesInstanceUID", "2.2"}, {"SOPInstanceUID", "2.2.1"}});
    const std::string studyB = writeVariant(ct, writable + "variants/studyb.dcm",
                                            {{"StudyInstanceUID", "3.3"}, {"StudyDate", "20050101"},
                                             {"SeriesInstanceUID", "3.3.1"}, {"SOPInstanceUID", "3.3.1.1"}});
    recordAll({record(ct), record(noRows), record(studyB)});
    now += 5000000;
    recordAll({record(samplePath("MR_small.dcm"))});
    sqliteWrite(dbPath(), "insert into patient(name,updateTime) values ('no series','2099-01-01 00:00:00')");

    // Type 0: patients with a series, touched last first, 12 cells.
    Table patients;
    ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryPatients(cb); }, patients));
    ASSERT_EQ(rowSizes(patients), (std::vector<size_t>{12, 12}));
    const std::string mrFolder = "CompressedSamples^MR1_4MR1/" +
                                 NSUI::hashString("1.3.6.1.4.1.5962.1.2.4.20040826185059.5457") + "/" +
                                 NSUI::hashString("1.3.6.1.4.1.5962.1.3.4.1.20040826185059.5457") + "/";
    const std::string mrTime = store->currentTime();
    // Cell 6: the Study Date and Time of the latest study (the MR series has
    // no date of its own, so never the time it was stored).
    EXPECT_EQ(patients[0], (std::vector<std::string>{"2", "4MR1", "CompressedSamples^MR1", "", "F", mrTime,
                                                     "2004-08-26 18:50:59", "", mrFolder, "1", "1", "1"}));
    EXPECT_EQ(patients[1][0], "1");
    EXPECT_EQ(patients[1][6], "2005-01-01 07:27:30");
    EXPECT_EQ(std::vector<std::string>(patients[1].begin() + 9, patients[1].end()),
              (std::vector<std::string>{"2", "3", "3"}));

    // Type 1: study B (newer) with its series, then study A without the
    // series whose file lacks Rows.
    Table studies;
    ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryStudies(cb, "1", &owner); }, studies));
    ASSERT_EQ(rowSizes(studies), (std::vector<size_t>{7, 13, 7, 13}));
    EXPECT_EQ(studies[0], (std::vector<std::string>{"study", "2", "1", "1CT1", "2005.01.01", "e+1", "1CT1"}));
    EXPECT_EQ(studies[1][0], "3");
    EXPECT_EQ(studies[1][12], "2");
    EXPECT_EQ(studies[2][4], "2004.01.19");
    EXPECT_EQ(studies[3], (std::vector<std::string>{"1", "1", "19970430 112749", "",
                                                    "CompressedSamples^CT1_1CT1/323311630/1701863391/", "1", "128",
                                                    "128", "JFK IMAGING CENTER", "CT", "120kV 170mA", "1", "1"}));

    // Type 2: 25 cells, or 17 when the first file cannot be read.
    Table detail;
    ASSERT_TRUE(answer(
        [&](dicomDB::QueryCallback cb) { store->querySeriesDetail(cb, "{\"seriesid\":\"1\",\"userid\":\"u7\"}", &owner); },
        detail));
    ASSERT_EQ(rowSizes(detail), (std::vector<size_t>{25}));
    EXPECT_EQ(std::vector<std::string>(detail[0].begin() + 15, detail[0].end()),
              (std::vector<std::string>{"1", "JFK IMAGING CENTER", "CT", "120kV 170mA", "128 x 128", "1", "128", "128",
                                        "1", "u7"}));
    std::ofstream(root() + mrFolder + NSUI::hashString("1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457"))
        << "not dicom";
    ASSERT_TRUE(answer(
        [&](dicomDB::QueryCallback cb) { store->querySeriesDetail(cb, "{\"seriesid\":\"4\",\"userid\":\"\"}", &owner); },
        detail));
    ASSERT_EQ(rowSizes(detail), (std::vector<size_t>{17}));
    EXPECT_EQ(detail[0][0], "CompressedSamples^MR1");
    EXPECT_EQ(detail[0][15], "4");

    // Type 4: 7 cells per favourite.
    store->addTextFavorite("hello");
    Table favorites;
    ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryFavorites(cb); }, favorites));
    EXPECT_EQ(rowSizes(favorites).back(), 7u);
    EXPECT_EQ(favorites.back()[2], "hello");

    // Image files in numeric order of their instance numbers.
    for (const char* n : {"2", "10", "1"}) ASSERT_TRUE(store->insertImage("3", std::string("u") + n, n, "file" + std::string(n)));
    EXPECT_FALSE(store->insertImage("", "u", "3", "file"));
    EXPECT_FALSE(store->insertImage("999", "u", "3", "file")) << "no such series";
    NSUI::NSDBDataModel images;
    store->getSeriesImages(&images, "3");
    std::vector<std::string> order;
    for (const auto& row : images.rows) order.push_back(row[0]);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "1", "2", "10"}));
}

TEST_F(QueryTest, StudyQueryJumpsTheQueueAndDetachedOwnersGetNothing)
{
    openStore();
    const DCM_MESSAGE base = record(samplePath("CT_small.dcm"));
    recordAll({base});

    Table studies;
    bool answered = false;
    int imagesWhenRun = -1;
    {
        std::lock_guard<std::recursive_mutex> hold(store->getStoreLock());
        for (int n = 0; n < 500; ++n) postRecord(instance(base, n + 10));
        stepUntil([&] { return store->pendingRequestKinds().size() >= 499; }, 100);
        store->queryStudies(
            [&](NSUI::NSDBDataModel* table) {
                answered = true;
                studies = table->rows;
                // The series row counts the images the worker saw when it ran the query.
                if (table->getRowCount() == 2) imagesWhenRun = atoi(table->getString(1, 5).c_str());
            },
            "1", &owner);
        const auto kinds = store->pendingRequestKinds();
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), dicomDBRequest::kStudies);
    }
    ASSERT_TRUE(stepUntil([&] { return answered; }));
    EXPECT_GE(imagesWhenRun, 1);
    EXPECT_LE(imagesWhenRun, 2);  // at most the record the worker had taken before
    EXPECT_EQ(rowSizes(studies), (std::vector<size_t>{7, 13}));
    ASSERT_TRUE(stepUntil([&] { return query("select count(*) from image") == "501"; }));

    // A study list that closes while its query runs gets no answer.
    bool late = false;
    {
        std::lock_guard<std::recursive_mutex> hold(store->getStoreLock());
        store->queryStudies([&](NSUI::NSDBDataModel*) { late = true; }, "1", &owner);
        ASSERT_TRUE(waitUntilEmpty());
        store->detachRequests(&owner);
    }
    stepFrames(12);
    EXPECT_FALSE(late);

    // Callers without owner, or with an empty ID, never hear back.
    store->queryStudies([&](NSUI::NSDBDataModel*) { late = true; }, "1", nullptr);
    store->queryStudies([&](NSUI::NSDBDataModel*) { late = true; }, "", &owner);
    store->querySeriesDetail([&](NSUI::NSDBDataModel*) { late = true; }, "{\"seriesid\":\"1\"}", nullptr);
    stepFrames(12);
    EXPECT_FALSE(late);
}

TEST_F(QueryTest, EngineThreadWritesWhileTheWorkerRecords)
{
    openStore();
    const DCM_MESSAGE base = record(samplePath("CT_small.dcm"));
    recordAll({base});
    for (int n = 0; n < 500; ++n) postRecord(instance(base, n + 10));
    int rounds = 0;
    ASSERT_TRUE(stepUntil([&] {
        std::string seriesId;
        EXPECT_TRUE(store->insertSeries("1", "side." + std::to_string(rounds), "20200101", "101010", "", "", "side/",
                                        seriesId));
        EXPECT_TRUE(store->insertImage(seriesId, "img", "1", "f"));
        EXPECT_TRUE(store->deleteSeries(seriesId));
        // A copy still writing the deleted series records nothing more.
        EXPECT_FALSE(store->insertImage(seriesId, "late", "2", "g"));
        ++rounds;
        return query("select count(*) from image") == "501";
    }));
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(query("select count(*) from series"), "1");
}

TEST_F(QueryTest, StopRecordsQueuedFilesAndAnswersNoQuery)
{
    openStore();
    const DCM_MESSAGE base = record(samplePath("CT_small.dcm"));
    recordAll({base});
    const std::string path = dbPath();
    bool called = false;
    {
        std::lock_guard<std::recursive_mutex> hold(store->getStoreLock());
        for (int n = 0; n < 300; ++n) postRecord(instance(base, n + 10));
        stepUntil([&] { return store->pendingRequestKinds().size() >= 299; }, 100);
        store->queryPatients([&](NSUI::NSDBDataModel*) { called = true; });
        store->queryStudies([&](NSUI::NSDBDataModel*) { called = true; }, "1", &owner);
        store->queryFavorites([&](NSUI::NSDBDataModel*) { called = true; });
    }
    closeStore();
    stepFrames(8);
    EXPECT_FALSE(called);
    EXPECT_EQ(sqlite(path, "select count(*) from image"), "301");
}

// A series deletion still queued when the store stops runs before the worker
// goes (its row had already left the list); other jobs are dropped.
TEST_F(QueryTest, StopRunsAQueuedSeriesDeletionAndDropsOtherJobs)
{
    openStore();
    const DCM_MESSAGE gone = record(samplePath("CT_small.dcm"));
    const DCM_MESSAGE kept =
        record(samplePath("CT_small.dcm"), {{"SeriesInstanceUID", "9.9"}, {"SOPInstanceUID", "9.9.1"}});
    recordAll({gone, instance(gone, 2), kept});
    const std::string goneId = query("select ID from series where seriesUID<>'9.9'");
    const std::string patientId = query("select ID from patient");
    const std::string goneFolder = root() + gone.seriesFolder;
    ASSERT_EQ(query("select count(*) from image where seriesID=" + goneId), "2");
    const std::string path = dbPath();
    bool jobRan = false;
    {
        std::lock_guard<std::recursive_mutex> hold(store->getStoreLock());
        for (int n = 0; n < 300; ++n) postRecord(instance(kept, n + 10));
        stepUntil([&] { return store->pendingRequestKinds().size() >= 299; }, 100);
        ASSERT_TRUE(store->queueDeleteSeries(goneId, goneFolder, patientId));
        ASSERT_TRUE(store->queueJob([&] { jobRan = true; }));
        const auto kinds = store->pendingRequestKinds();
        ASSERT_GE(kinds.size(), 2u);
        EXPECT_EQ(kinds[kinds.size() - 2], dicomDBRequest::kDeleteSeries);
    }
    closeStore();
    stepFrames(8);
    EXPECT_FALSE(jobRan);
    EXPECT_EQ(sqlite(path, "select count(*) from series where ID=" + goneId), "0");
    EXPECT_EQ(sqlite(path, "select count(*) from image where seriesID=" + goneId), "0");
    EXPECT_FALSE(std::filesystem::exists(goneFolder));
    EXPECT_EQ(sqlite(path, "select count(*) from image"), "301");
}

// A queued series deletion tells its asker whether the series went: not
// while the database refuses to delete its images (the series stays whole,
// its folder too), then yes. A detached asker hears nothing; the lists'
// notice comes every time.
TEST_F(QueryTest, AQueuedSeriesDeletionTellsWhetherTheSeriesWent)
{
    openStore();
    const DCM_MESSAGE base = record(samplePath("CT_small.dcm"));
    recordAll({base, instance(base, 2)});
    const std::string seriesId = query("select ID from series");
    const std::string patientId = query("select ID from patient");
    const std::string folder = root() + base.seriesFolder;
    Recorder changed({NOTIFY_STUDY_LIST_CHANGED});
    struct Case {
        const char* what;
        bool refused;
        bool detached;
        std::vector<int> heard;  // 1 deleted, 0 kept
        const char* series;      // the series rows left
    };
    const Case cases[] = {
        {"refused, detached", true, true, {}, "1"},
        {"refused", true, false, {0}, "1"},
        {"allowed", false, false, {1}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sqliteWrite(dbPath(), c.refused ? "CREATE TRIGGER IF NOT EXISTS keep BEFORE DELETE ON image BEGIN SELECT "
                                          "RAISE(ABORT, 'kept'); END;"
                                        : "DROP TRIGGER IF EXISTS keep;");
        std::vector<int> heard;
        const size_t notices = changed.count(NOTIFY_STUDY_LIST_CHANGED);
        ASSERT_TRUE(store->queueDeleteSeries(
            seriesId, folder, patientId, [&](bool deleted) { heard.push_back(deleted ? 1 : 0); }, &owner));
        if (c.detached) store->detachRequests(&owner);
        ASSERT_TRUE(waitFor(changed, NOTIFY_STUDY_LIST_CHANGED, notices + 1));
        EXPECT_EQ(changed.last(NOTIFY_STUDY_LIST_CHANGED)->text, patientId);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(query("select count(*) from series where ID=" + seriesId), c.series);
        EXPECT_EQ(query("select count(*) from image where seriesID=" + seriesId), c.refused ? "2" : "0");
        EXPECT_EQ(std::filesystem::exists(folder), c.refused);
    }
}

// A study without a whole Study Time sorts by its date (the time's parts
// that are there, the others 0), not as the newest study; only a study
// without a valid date takes the time it came in. The patient row's date
// stays the date and time of the latest study with both.
TEST_F(QueryTest, AStudyWithoutAWholeTimeSortsByItsDate)
{
    openStore();
    store->setClock([] { return 1700000000LL * 1000000; });  // November 2023
    const std::string now = store->currentTime();
    struct Case {
        const char* what;
        const char* date;
        const char* time;
        const char* stored;  // the study's sort time; null: now
        bool first;          // listed above the 2023-01-01 study
    } cases[] = {
        {"no time", "19990101", "", "1999-01-01 00:00:00", false},
        {"hours and minutes", "19990101", "1030", "1999-01-01 10:30:00", false},
        {"hours", "19990101", "10", "1999-01-01 10:00:00", false},
        {"not a time", "19990101", "1x", "1999-01-01 00:00:00", false},
        {"whole time", "19990101", "103015", "1999-01-01 10:30:15", false},
        {"retired date form", "1999.12.31", "120000", "1999-12-31 12:00:00", false},
        {"retired date form, hours and minutes", "1998.06.30", "0712", "1998-06-30 07:12:00", false},
        {"no date", "", "", nullptr, true},
        {"short date", "2015", "1030", nullptr, true},
        {"month 13", "19991301", "", nullptr, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string id = std::to_string(n);
        const DCM_MESSAGE newer = record(samplePath("CT_small.dcm"), {{"PatientName", "Sort^" + id},
                                                                      {"PatientID", "S" + id},
                                                                      {"StudyInstanceUID", "4.1." + id},
                                                                      {"StudyDate", "20230101"},
                                                                      {"StudyTime", "120000"},
                                                                      {"SeriesInstanceUID", "4.1.1." + id},
                                                                      {"SOPInstanceUID", "4.1.1.1." + id}});
        const DCM_MESSAGE older = record(samplePath("CT_small.dcm"), {{"PatientName", "Sort^" + id},
                                                                      {"PatientID", "S" + id},
                                                                      {"StudyInstanceUID", "4.2." + id},
                                                                      {"StudyDate", c.date},
                                                                      {"StudyTime", c.time},
                                                                      {"SeriesInstanceUID", "4.2.1." + id},
                                                                      {"SOPInstanceUID", "4.2.1.1." + id}});
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        postRecord(newer);
        postRecord(older);
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, 2));
        const std::string patient = query("select ID from patient where patientIDHospital='S" + id + "'");
        const std::string newerStudy = query("select ID from study where studyUID='4.1." + id + "'");
        const std::string olderStudy = query("select ID from study where studyUID='4.2." + id + "'");
        EXPECT_EQ(query("select updateTime from study where ID=" + olderStudy), c.stored ? c.stored : now);
        Table studies;
        ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryStudies(cb, patient, &owner); }, studies));
        ASSERT_FALSE(studies.empty());
        ASSERT_EQ(studies[0][0], "study");
        EXPECT_EQ(studies[0][1], c.first ? olderStudy : newerStudy);
        Table patients;
        ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryPatients(cb, nullptr, patient); }, patients));
        ASSERT_EQ(patients.size(), 1u);
        EXPECT_EQ(patients[0][6], "2023-01-01 12:00:00");
    }
}

// Patient names with quotes, semicolons, percent signs, backslashes and
// multi-byte characters are stored and read back unchanged.
TEST_F(QueryTest, PatientNamesReadBackUnchanged)
{
    openStore();
    const std::vector<std::string> names = {
        "O'Brien^Robert",
        "Doe^\"Johnny\" \"; drop table patient;--",
        "100%^Sure_%%d%s",
        "Back\\slash^Name\\",
        "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0",
        "M\xC3\xBCller^J\xC3\xBCrgen; 'x' \\ % \" \xF0\x9F\x98\x80",
    };
    std::vector<DCM_MESSAGE> records;
    int n = 0;
    for (const std::string& name : names) {
        ++n;
        records.push_back(record(samplePath("CT_small.dcm"), {{"PatientName", name},
                                                             {"PatientID", "P" + std::to_string(n)},
                                                             {"SOPInstanceUID", "5.5." + std::to_string(n)},
                                                             {"SeriesInstanceUID", "6.6." + std::to_string(n)},
                                                             {"StudyInstanceUID", "4.4." + std::to_string(n)}}));
    }
    recordAll(records);
    Table patients;
    ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryPatients(cb); }, patients));
    std::multiset<std::string> read, written(names.begin(), names.end());
    for (const auto& row : patients) {
        ASSERT_GT(row.size(), 2u);
        read.insert(row[2]);
    }
    EXPECT_EQ(read, written);
    EXPECT_EQ(query("select count(*) from patient"), std::to_string(names.size()));
}

namespace {

bool isValidUtf8(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) >> 6) != 2) return false;
        at += length;
    }
    return true;
}

}  // namespace

// The dates a patient row shows, on arrival (the answer to the stored file)
// and from the patients query: the birth date as "YYYY.MM.DD", the latest
// study's date and time; a value that is not a date shows empty. A valid
// Study Date shows with the part of the time there is, zero-filled.
TEST_F(QueryTest, DatesShowTheSameOnArrivalAndFromTheQueryAndNeverAsGarbage)
{
    openStore();
    struct Case {
        const char* what;
        const char* birth;
        const char* date;
        const char* time;
        const char* birthShown;
        const char* dateShown;
    } cases[] = {
        {"valid", "19650304", "20040119", "072730", "1965.03.04", "2004-01-19 07:27:30"},
        {"fraction", "19650304", "20040119", "072730.5", "1965.03.04", "2004-01-19 07:27:30"},
        // Values as a reader that did not know their VR gave them.
        {"hex", "31\\39\\36\\35", "32\\30\\30\\33\\30\\38", "31\\31\\35\\37", "", ""},
        {"no month 13", "19651304", "20041319", "072730", "", ""},
        {"no hour 25", "", "20040119", "250000", "", "2004-01-19 00:00:00"},
        {"stored dotted", "1965.03.04", "", "", "1965.03.04", ""},
        {"short time", "1965", "20040119", "0727", "", "2004-01-19 07:27:00"},
        {"no time", "", "20040119", "", "", "2004-01-19 00:00:00"},
    };
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        const std::string id = std::to_string(n);
        postRecord(record(samplePath("CT_small.dcm"),
                          {{"PatientName", std::string("Dates^") + c.what}, {"PatientID", "D" + id},
                           {"PatientBirthDate", c.birth}, {"StudyDate", c.date}, {"StudyTime", c.time},
                           {"StudyInstanceUID", "5.5." + id}, {"SeriesInstanceUID", "5.6." + id},
                           {"SOPInstanceUID", "5.7." + id}}));
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, size_t(n))) << c.what;
        const std::string arrived = recorder.last(NOTIFY_DB_RECORD_STORED)->text;
        EXPECT_EQ(NSUI::UIJson::getJsonString(arrived, "birthday", "<none>"), c.birthShown) << c.what;
        EXPECT_EQ(NSUI::UIJson::getJsonString(arrived, "studyDate", "<none>"), c.dateShown) << c.what;
    }
    Table patients;
    ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryPatients(cb); }, patients));
    ASSERT_EQ(patients.size(), std::size(cases));
    for (const auto& row : patients) {
        const Case* found = nullptr;
        for (const Case& c : cases)
            if (row[2] == std::string("Dates^") + c.what) found = &c;
        ASSERT_NE(found, nullptr) << row[2];
        EXPECT_EQ(row[3], found->birthShown) << found->what;
        EXPECT_EQ(row[6], found->dateShown) << found->what;
        // The patient's own sort time is the time it came in then.
        EXPECT_TRUE(std::regex_match(row[5], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << row[5];
    }
}

// pydicom's sample files as the storage service and the import record them:
// every patient row shows readable names and IDs and well-formed dates
// (rtdose_rle.dcm writes its patient attributes with the VR "UN").
TEST_F(QueryTest, SampleFilesShowReadableTextsInThePatientRows)
{
    openStore();
    const std::string folder = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
    Recorder recorder({NOTIFY_DB_RECORD_STORED});
    size_t posted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".dcm") continue;
        dcmSDK::dcmReadTag tags;
        if (!tags.setFileName(path.c_str())) continue;
        dcmSDK::dcmStoreTarget target;
        dcmSDK::dcmPlanStoreTarget(tags, entry.path().filename().string(), target);
        DCM_MESSAGE* made = dcmSDK::dcmNewStoreRecord(tags, target, target.fileName);
        ASSERT_NE(made, nullptr) << path;
        // The file where the record says it was stored.
        const std::string stored = root() + made->seriesFolder;
        std::filesystem::create_directories(stored);
        std::filesystem::copy_file(path, stored + made->fileName, std::filesystem::copy_options::overwrite_existing);
        postRecord(*made);
        free(made);
        ++posted;
    }
    ASSERT_GT(posted, 50u);
    // Files of one image already stored are not answered again.
    ASSERT_TRUE(stepUntil([&] { return store->pendingRequestKinds().empty(); }, 4000));
    stepFrames(4);
    Table patients;
    ASSERT_TRUE(answer([&](dicomDB::QueryCallback cb) { store->queryPatients(cb); }, patients));
    ASSERT_GT(patients.size(), 10u);
    const std::regex escapes(R"([0-9a-fA-F]{2}\\[0-9a-fA-F]{2}\\)");
    const std::regex birth(R"(|\d{4}\.\d\d\.\d\d)");
    const std::regex date(R"(|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    bool rtdose = false;
    for (const auto& row : patients) {
        for (int cell : {1, 2}) {
            EXPECT_FALSE(std::regex_search(row[cell], escapes)) << row[cell];
            EXPECT_TRUE(isValidUtf8(row[cell])) << row[cell];
        }
        EXPECT_TRUE(std::regex_match(row[3], birth)) << row[2] << ": " << row[3];
        EXPECT_TRUE(std::regex_match(row[6], date)) << row[2] << ": " << row[6];
        if (row[2] == "Lastname^Firstname" && row[1] == "id11111") rtdose = true;
    }
    EXPECT_TRUE(rtdose);
}

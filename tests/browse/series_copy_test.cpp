// The anonymised copy of a series folder against a real study store: a
// generated 10-file series with a damaged file, thumbnails and a link in its
// folder is copied on a thread of its own; the new folder's files are read
// by dcmdump and the new rows by the sqlite3 shell. Folders that are not a
// series folder of the store, and a copy stopped before it starts, copy
// nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../store/store_test_support.h"
#include "browse/seriesCopy.h"
#include "child_process.h"
#include "scratch.h"
#include "shell/config/appNotificationIds.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

const std::string kReplacement = "XXXXXX";
const std::string kSourceSeriesUid = "1.2.826.0.1.3680043.8.498.7731.2";
const std::string kStudyUid = "1.2.826.0.1.3680043.8.498.7731.1";

// The dcmdump text of the file (top-level lines start with "(").
std::string dump(const std::string& path)
{
    testsupport::ProcessOptions options;
    options.quietStderr = true;
    return testsupport::runProcess({"dcmdump", "-q", "+L", path}, options).output;
}

// The value of one top-level attribute in a dcmdump text, "" when absent.
std::string valueIn(const std::string& dumped, const std::string& tag)
{
    std::istringstream lines(dumped);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, tag.size() + 2, "(" + tag + ")") != 0) continue;
        const size_t open = line.find_first_of("[=(", tag.size() + 2);
        if (open == std::string::npos || line[open] == '(') return "";
        if (line[open] == '=') return line.substr(open + 1, line.find(' ', open) - open - 1);
        return line.substr(open + 1, line.find(']', open) - open - 1);
    }
    return "";
}

bool hasTopLevel(const std::string& dumped, const std::string& tagPrefix)
{
    std::istringstream lines(dumped);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, tagPrefix.size() + 1, "(" + tagPrefix) == 0) return true;
    return false;
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class SeriesCopyTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // The frame time of the engine's first set-up, whatever an earlier
        // case of the process made it.
        testsupport::headlessDirector(kFrameTime);
        openStore();
        ASSERT_TRUE(store->isReady());
    }

    // Generates count files of one series and records them in the store;
    // the series folder (absolute, ending in "/") and the study id.
    void importSeries(int count)
    {
        const std::string made = generated.path() + "/";
        auto result = testsupport::runProcess({testsupport::dataPython(),
                                               std::string(ORVEXA_SOURCE_DIR) + "/tests/browse/make_series.py", made,
                                               std::to_string(count)});
        ASSERT_TRUE(result.ok()) << result.output;
        // Recorded as the store's worker records a received file.
        Recorder recorder({NOTIFY_DB_RECORD_STORED});
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) {
            char name[16];
            snprintf(name, sizeof name, "%02d.dcm", i);
            files.push_back(made + name);
        }
        prefetchSampleTags(files);
        for (const std::string& file : files) {
            const DCM_MESSAGE rec = record(file);
            seriesFolder = root() + rec.seriesFolder;
            postRecord(rec);
        }
        ASSERT_TRUE(waitFor(recorder, NOTIFY_DB_RECORD_STORED, size_t(count)));
        ASSERT_EQ(query("select count(*) from series"), "1");
        ASSERT_EQ(query("select count(*) from image"), std::to_string(count));
        studyId = query("select ID from study");
        sourceSeriesId = query("select ID from series");
        studyFolder = fs::path(seriesFolder).parent_path().parent_path().string() + "/";
    }

    seriesCopyResult copyOnThread(const std::string& folder, const std::atomic<bool>* stop = nullptr)
    {
        seriesCopyResult result;
        std::thread worker([&] { result = anonymizeSeries(store, root(), folder, studyId, stop); });
        worker.join();
        return result;
    }

    std::string seriesCount() const { return query("select count(*) from series"); }
    std::string imageCount() const { return query("select count(*) from image"); }

    testsupport::ScratchDir generated{"series-copy-source"};
    std::string studyId;
    std::string sourceSeriesId;
    std::string seriesFolder;
    std::string studyFolder;
};

}  // namespace

// Ten files, the first in listing order damaged, two thumbnails, a folder
// and a link beside them: nine copies under their names, one new series,
// images 1..9.
TEST_F(SeriesCopyTest, CopiesTheSeriesAnonymisedAsANewSeries)
{
    ASSERT_NO_FATAL_FAILURE(importSeries(10));
    std::vector<std::string> dicomNames = entries(seriesFolder);
    ASSERT_EQ(dicomNames.size(), 10u);
    // The file first in listing order is damaged: garbage under a name that
    // sorts before the others.
    fs::remove(seriesFolder + dicomNames.front());
    dicomNames.erase(dicomNames.begin());
    writeBytes(seriesFolder + "0000_damaged", std::string(3000, '\x5a') + "DICM garbage");
    writeBytes(seriesFolder + "thrumb0", "\x89PNG\r\n\x1a\n not really a picture");
    writeBytes(seriesFolder + "thrumb5", "\x89PNG\r\n\x1a\n");
    fs::create_directory(seriesFolder + "thrumb");
    fs::copy_file(seriesFolder + dicomNames[0], seriesFolder + "thrumb/inside.dcm");
    // A link to a DICOM file is not a plain file of the folder.
    fs::create_symlink(seriesFolder + dicomNames[0], seriesFolder + "zz_link.dcm");
    ASSERT_EQ(entries(seriesFolder).front(), "0000_damaged");
    ASSERT_EQ(entries(seriesFolder).size(), 14u);
    ASSERT_EQ(seriesCount(), "1");

    const seriesCopyResult result = copyOnThread(seriesFolder);

    ASSERT_FALSE(result.seriesId.empty());
    EXPECT_EQ(result.filesWritten, 9);
    EXPECT_EQ(result.imagesRecorded, 9);
    // A timestamp folder in the study folder holding the nine DICOM files
    // under their own names.
    const std::string studyRelative = studyFolder.substr(root().size());
    ASSERT_EQ(result.folder.compare(0, studyRelative.size(), studyRelative), 0) << result.folder;
    const std::string stamp = result.folder.substr(studyRelative.size());
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.back(), '/');
    EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end() - 1, ::isdigit)) << stamp;
    const std::string copyFolder = root() + result.folder;
    EXPECT_EQ(entries(copyFolder), dicomNames);

    // The rows: one new series in the study, nine images numbered 1..9 in
    // the order of the file names.
    EXPECT_EQ(seriesCount(), "2");
    EXPECT_EQ(query("select studyID || '|' || path || '|' || date || '|' || time || '|' || studyDesc || '|' || "
                    "seriesDesc from series where ID=" +
                    result.seriesId),
              studyId + "|" + result.folder + "|20260102|101112|Head routine|Axial 2.5 mm");
    const std::string rows =
        query("select instanceID || '|' || file || '|' || imageUID from image where seriesID=" + result.seriesId +
              " order by CAST(instanceID as integer)");
    std::istringstream lines(rows);
    std::string line;
    std::vector<std::string> files;
    std::set<std::string> seriesUids;
    int expectedNumber = 1;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        const size_t a = line.find('|');
        const size_t b = line.find('|', a + 1);
        ASSERT_NE(b, std::string::npos);
        EXPECT_EQ(line.substr(0, a), std::to_string(expectedNumber++));
        const std::string file = line.substr(a + 1, b - a - 1);
        const std::string uid = line.substr(b + 1);
        files.push_back(file);
        const std::string dumped = dump(copyFolder + file);
        EXPECT_EQ(valueIn(dumped, "0008,0018"), uid);
        EXPECT_EQ(valueIn(dumped, "0020,000d"), kStudyUid);
        seriesUids.insert(valueIn(dumped, "0020,000e"));
        for (const char* tag : {"0010,0010", "0010,0020", "0020,0011"}) EXPECT_EQ(valueIn(dumped, tag), kReplacement);
        EXPECT_TRUE(hasTopLevel(dumped, "0010,0030"));
        EXPECT_EQ(valueIn(dumped, "0010,0030"), "");
        for (const char* tag : {"0008,0050", "0008,0080", "0008,0081", "0008,0090", "0008,1070", "0008,1010",
                                "0018,1000", "0010,1001", "0010,1002", "0029,"})
            EXPECT_FALSE(hasTopLevel(dumped, tag)) << tag;
        // What identifies the images is kept.
        EXPECT_EQ(valueIn(dumped, "0008,103e"), "Axial 2.5 mm");
    }
    EXPECT_EQ(expectedNumber, 10);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    ASSERT_EQ(seriesUids.size(), 1u);
    const std::string newSeriesUid = *seriesUids.begin();
    EXPECT_NE(newSeriesUid, kSourceSeriesUid);
    EXPECT_EQ(query("select seriesUID from series where ID=" + result.seriesId), newSeriesUid);
    // The source is untouched.
    EXPECT_EQ(query("select count(*) from image where seriesID=" + sourceSeriesId), "10");
    EXPECT_EQ(valueIn(dump(seriesFolder + dicomNames[0]), "0010,0010"), "Doe^Jane");

    // A second copy is another series in another folder.
    const seriesCopyResult again = copyOnThread(seriesFolder);
    ASSERT_FALSE(again.seriesId.empty());
    EXPECT_NE(again.seriesId, result.seriesId);
    EXPECT_NE(again.folder, result.folder);
    EXPECT_EQ(again.imagesRecorded, 9);
    EXPECT_NE(query("select seriesUID from series where ID=" + again.seriesId), newSeriesUid);
    EXPECT_EQ(seriesCount(), "3");
}

// Folders that are not a series folder of the store: nothing is written,
// recorded or left behind.
TEST_F(SeriesCopyTest, CopiesNothingOutsideASeriesFolder)
{
    ASSERT_NO_FATAL_FAILURE(importSeries(2));
    testsupport::ScratchDir outside("series-copy-outside");
    const std::string outsideSeries = outside.path() + "/a/b/c/";
    fs::create_directories(outsideSeries);
    fs::copy_file(generated.path() + "/01.dcm", outsideSeries + "01.dcm");
    // A link in the study folder that leads out of the store.
    fs::create_directory_symlink(outsideSeries, studyFolder + "away");
    fs::create_directory(seriesFolder + "deeper");
    fs::copy_file(generated.path() + "/01.dcm", seriesFolder + "deeper/01.dcm");
    const std::string patientFolder = fs::path(studyFolder).parent_path().parent_path().string() + "/";

    struct Case {
        const char* what;
        std::string folder;
    };
    const Case cases[] = {
        {"a folder outside the store", outsideSeries},
        {"a link out of the store", studyFolder + "away/"},
        {"the store root", root()},
        {"a patient folder", patientFolder},
        {"a study folder", studyFolder},
        {"a folder inside a series folder", seriesFolder + "deeper/"},
        {"a missing folder", studyFolder + "missing/"},
        {"the series folder climbed out of", seriesFolder + "../../../../"},
    };
    const auto studyBefore = entries(studyFolder);
    const auto patientBefore = entries(patientFolder);
    const auto rootBefore = entries(root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const seriesCopyResult result = copyOnThread(c.folder);
        EXPECT_EQ(result.seriesId, "");
        EXPECT_EQ(result.folder, "");
        EXPECT_EQ(result.filesWritten, 0);
        EXPECT_EQ(seriesCount(), "1");
        EXPECT_EQ(imageCount(), "2");
        EXPECT_EQ(entries(studyFolder), studyBefore);
        EXPECT_EQ(entries(patientFolder), patientBefore);
        EXPECT_EQ(entries(root()), rootBefore);
        EXPECT_EQ(entries(outside.path() + "/a/b"), std::vector<std::string>{"c"});
        EXPECT_EQ(entries(seriesFolder + "deeper"), std::vector<std::string>{"01.dcm"});
    }
    // The same series folder itself is copied.
    EXPECT_EQ(copyOnThread(seriesFolder).imagesRecorded, 2);
}

// A copy whose stop is raised before it starts does nothing.
TEST_F(SeriesCopyTest, StoppedBeforeTheStartCopiesNothing)
{
    ASSERT_NO_FATAL_FAILURE(importSeries(3));
    const auto studyBefore = entries(studyFolder);
    std::atomic<bool> stop{true};
    const seriesCopyResult result = copyOnThread(seriesFolder, &stop);
    EXPECT_EQ(result.seriesId, "");
    EXPECT_EQ(result.filesWritten, 0);
    EXPECT_EQ(entries(studyFolder), studyBefore);
    EXPECT_EQ(seriesCount(), "1");
    EXPECT_EQ(imageCount(), "3");
}

// The reformat writer behind the data service: slices posted as a region
// cut posts them (NOTIFY_REFORMAT_DATA with the slice as buffer) become
// files in "reformat/" announced with NOTIFY_LOCAL_FILES_ADDED, read back by
// pydicom and dciodvfy; a 40-slice CT cut written and imported into the
// store; slices queued when the service stops are freed (LeakSanitizer);
// at start, slices an earlier run left are announced, those it left half
// written are removed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "medlink/dcmDurable.h"
#include "medlink/dcmReader.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "written_dicom.h"
#include "store/import/importDcm.h"
#include "store/service/dataService.h"
#include "store_test_support.h"

using isImageSDK::isSliceInfo;

namespace {

const std::regex kRandomUid("2\\.25\\.[1-9][0-9]*");

// A slice of the reformat tests: 0.5 x 0.8 mm pixels, window 400 / 40.
isSliceInfo* makeSlice(int type, int w, int h, const std::vector<double>& values)
{
    isSliceInfo* slice = storetest::makeSlice(type, w, h, values);
    slice->spacingX = 0.5f;
    slice->spacingY = 0.8f;
    slice->windowWidth = 400;
    slice->windowCenter = 40;
    return slice;
}

// Posts a slice as the image actor's region cut does.
void postSlice(isSliceInfo* slice, const std::string& run, int remaining)
{
    auto* payload = new NSUI::NSNotificationData();
    payload->setBuffer(slice);
    payload->text = run;
    payload->intValue = remaining;
    payload->setKey(77, nullptr);
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_REFORMAT_DATA, payload, 0, true);
    payload->release();
}

class ReformatWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        storetest::setUpEngine();
        writable = storetest::makeTempDir();
        cocos2d::FileUtils::getInstance()->setWritablePath(writable);
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
        service = dataService::getInstance();
        // The store without its storage service: no port is given.
        service->getDicomDB()->start();
        root = service->getDicomDB()->getDicomFolder();
    }
    void TearDown() override
    {
        dataService::destroyInstance();
        storetest::stepFrames(3);
        storetest::removeTree(writable);
    }
    // Waits for n announcements; their paths in order.
    std::vector<std::string> announced(storetest::Recorder& recorder, size_t n)
    {
        EXPECT_TRUE(storetest::stepUntil([&] { return recorder.count(NOTIFY_LOCAL_FILES_ADDED) >= n; }));
        std::vector<std::string> paths;
        for (const auto& item : recorder.all)
            if (item.id == NOTIFY_LOCAL_FILES_ADDED) {
                EXPECT_EQ(item.intValue3, 1) << "the import deletes the written file";
                paths.push_back(item.text);
            }
        return paths;
    }

    std::string writable;
    std::string root;
    dataService* service = nullptr;
};

}  // namespace

TEST_F(ReformatWriter, ObservesItsIdsInOrderWithTheSlicesLast)
{
    const std::vector<int> expected = {2011, 2012, 2013, 2003, 2007, 2008, 2017, 2006, 9158};
    EXPECT_EQ(dataService::observedIds(), expected);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    for (int id : expected) EXPECT_TRUE(centre->hasObserver(id, nullptr, service)) << id;
}

TEST_F(ReformatWriter, PixelTypesBecomeSixteenBitOrRgbFiles)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct Case {
        const char* name;
        int type;
        std::vector<double> values;     // 2 x 2 (x 3 for RGB)
        std::vector<long> stored;       // as pydicom reads them
        const char* slope;
        const char* representation;
    } cases[] = {
        {"float -500 .. 1000: scale 32", 2, {-500, 0, 250.5, 1000}, {-16000, 0, 8016, 32000}, "0.03125", "1"},
        {"float within 0.01: scale 1", 2, {0.005, -0.009, 0, 0.001}, {0, 0, 0, 0}, "1", "1"},
        {"float NaN and infinity count as 0", 2, {nan, 100, -inf, 50}, {0, 32000, 0, 16000}, "0.003125", "1"},
        {"8-bit grey widened", 0, {0, 255, 128, 7}, {0, 255, 128, 7}, "1", "0"},
        {"signed 16-bit as it is", 1, {-1000, 3000, 0, 5}, {-1000, 3000, 0, 5}, "1", "1"},
        {"unsigned 16-bit as it is", 3, {60000, 1, 2, 3}, {60000, 1, 2, 3}, "1", "0"},
        {"RGB unchanged", 4, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
         {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, "", "0"},
    };
    const int count = int(sizeof cases / sizeof cases[0]);
    storetest::Recorder recorder({NOTIFY_LOCAL_FILES_ADDED});
    const std::string run = "1765432109876";
    for (int i = 0; i < count; ++i) {
        isSliceInfo* slice = makeSlice(cases[i].type, 2, 2, cases[i].values);
        slice->instanceNumber = int16_t(i + 1);
        postSlice(slice, run, count - 1 - i);
    }
    const auto paths = announced(recorder, size_t(count));
    ASSERT_EQ(paths.size(), size_t(count));

    std::set<std::string> studies, series, instances;
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths[size_t(i)].rfind(root + "reformat/", 0), 0u) << paths[size_t(i)];
        auto v = testsupport::readWrittenDicom(paths[size_t(i)]);
        EXPECT_EQ(v["InstanceNumber"], std::to_string(i + 1));
        EXPECT_EQ(testsupport::numberList(v["pixels"]), c.stored);
        EXPECT_EQ(v["PixelRepresentation"], c.representation);
        if (c.type == 4) {
            EXPECT_EQ(v["SamplesPerPixel"], "3");
            EXPECT_EQ(v["PhotometricInterpretation"], "RGB");
            EXPECT_EQ(v["BitsAllocated"], "8");
            EXPECT_EQ(v.count("RescaleSlope"), 0u);
        } else {
            EXPECT_EQ(v["SamplesPerPixel"], "1");
            EXPECT_EQ(v["BitsAllocated"], "16");
            EXPECT_EQ(v["RescaleSlope"], c.slope);
            EXPECT_EQ(v["WindowWidth"], "400");
        }
        EXPECT_EQ(v["PixelSpacing"], "0.8\\0.5");
        EXPECT_EQ(v["StudyID"], "st1765432109876");
        EXPECT_EQ(v["SeriesNumber"], "432109876");
        studies.insert(v["StudyInstanceUID"]);
        series.insert(v["SeriesInstanceUID"]);
        instances.insert(v["SOPInstanceUID"]);
        EXPECT_TRUE(std::regex_match(v["SOPInstanceUID"], kRandomUid)) << v["SOPInstanceUID"];
        EXPECT_EQ(testsupport::dciodvfyErrors(paths[size_t(i)]), "");
    }
    // One run, one new series.
    ASSERT_EQ(studies.size(), 1u);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_TRUE(std::regex_match(*studies.begin(), kRandomUid));
    EXPECT_TRUE(std::regex_match(*series.begin(), kRandomUid));
    EXPECT_NE(*studies.begin(), *series.begin());
    EXPECT_EQ(instances.size(), size_t(count));
}

TEST_F(ReformatWriter, EachRunIsANewSeriesAlsoWhenRunsInterleave)
{
    storetest::Recorder recorder({NOTIFY_LOCAL_FILES_ADDED});
    // Run a's slices on both sides of run b's.
    const struct {
        const char* run;
        int remaining;
    } posts[] = {{"100", 2}, {"200", 1}, {"100", 1}, {"200", 0}, {"100", 0}, {"100", 0}};
    for (const auto& post : posts) postSlice(makeSlice(1, 2, 2, {1, 2, 3, 4}), post.run, post.remaining);
    const auto paths = announced(recorder, 6);
    ASSERT_EQ(paths.size(), 6u);
    std::vector<std::pair<std::string, std::string>> uids;
    for (const auto& path : paths) {
        auto v = testsupport::readWrittenDicom(path);
        uids.emplace_back(v["StudyInstanceUID"], v["SeriesInstanceUID"]);
    }
    EXPECT_EQ(uids[0], uids[2]);
    EXPECT_EQ(uids[0], uids[4]);
    EXPECT_EQ(uids[1], uids[3]);
    EXPECT_NE(uids[0].first, uids[1].first);
    EXPECT_NE(uids[0].second, uids[1].second);
    // The run had ended with its last slice: the same identifier again
    // starts a new series.
    EXPECT_NE(uids[5], uids[0]);
}

TEST_F(ReformatWriter, SlicesThatCannotBeWrittenAreFreedAndNotAnnounced)
{
    storetest::Recorder recorder({NOTIFY_LOCAL_FILES_ADDED});
    isSliceInfo* noPixels = makeSlice(1, 2, 2, {1});
    std::free(noPixels->pixels);
    noPixels->pixels = nullptr;
    isSliceInfo* unknownType = makeSlice(1, 2, 2, {1});
    unknownType->pixelType = 9;
    isSliceInfo* shortBuffer = makeSlice(1, 2, 2, {1});
    shortBuffer->pixelBytes = 6;
    postSlice(noPixels, "5", 3);
    postSlice(unknownType, "5", 2);
    postSlice(shortBuffer, "5", 1);
    postSlice(makeSlice(1, 2, 2, {7}), "5", 0);
    const auto paths = announced(recorder, 1);
    storetest::stepFrames(4);
    ASSERT_EQ(recorder.count(NOTIFY_LOCAL_FILES_ADDED), 1u);
    EXPECT_EQ(testsupport::numberList(testsupport::readWrittenDicom(paths[0])["pixels"]), (std::vector<long>{7, 7, 7, 7}));
    EXPECT_EQ(testsupport::folderEntries(root + "reformat").size(), 1u);
}

TEST_F(ReformatWriter, AMissingReformatFolderIsMadeAgain)
{
    testsupport::removeTree(root + "reformat");
    storetest::Recorder recorder({NOTIFY_LOCAL_FILES_ADDED});
    postSlice(makeSlice(1, 3, 2, {1, 2}), "9", 0);
    const auto paths = announced(recorder, 1);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(testsupport::folderEntries(root + "reformat").size(), 1u);
}

TEST_F(ReformatWriter, SlicesCutShortByACrashGoFinishedOnesAreAnnounced)
{
    // What the folder holds at start after a crash, and whether each file
    // stays there.
    const struct {
        const char* name;
        bool stays;
    } files[] = {
        {".1765912345678901.dcm.AbC123", false},  // a write cut short
        {".7.dcm.000000", false},
        {"1765912345678901.dcm", true},  // written, not yet imported
        {".1765912345678901.dcm.AbC12", true},
        {".1765912345678901.dcm.AbC1234", true},
        {".17659x2345678901.dcm.AbC123", true},
        {"..dcm.AbC123", true},
        {".1765912345678901.dcm.AbC-12", true},
        {"1765912345678901.dcm.AbC123", true},
        {"notes.txt", true},
    };
    const std::string folder = root + "reformat/";
    for (const auto& file : files) std::ofstream(folder + file.name) << "x";
    storetest::Recorder recorder({NOTIFY_LOCAL_FILES_ADDED});
    service->announceLeftoverFiles();
    for (const auto& file : files) EXPECT_EQ(std::filesystem::exists(folder + file.name), file.stays) << file.name;
    const auto paths = announced(recorder, 1);
    EXPECT_EQ(paths, std::vector<std::string>{folder + "1765912345678901.dcm"});
}

TEST_F(ReformatWriter, SlicesQueuedAtStopAreDroppedAndFreed)
{
    // The writer is held inside its first file's commit until the service
    // has dropped the queue and waits for the writer; then it finishes that
    // file. Every other slice is dropped and freed (LeakSanitizer fails the
    // test otherwise), and nothing is written after the stop.
    std::atomic<bool> held{false};
    std::atomic<bool> once{false};
    dataService* stopping = service;
    dcmSDK::dcmSetSyncHook([&](int kind, const std::string&) {
        if (kind != 0 || once.exchange(true)) return;
        held = true;
        // The service clears this flag once the queue is dropped.
        while (stopping->finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const int count = 20;
    for (int i = 0; i < count; ++i) postSlice(makeSlice(1, 64, 64, {1, 2, 3}), "42", count - 1 - i);
    ASSERT_TRUE(storetest::stepUntil([&] { return held.load(); }));
    dataService::destroyInstance();
    dcmSDK::dcmSetSyncHook(nullptr);
    EXPECT_EQ(testsupport::folderEntries(root + "reformat").size(), 1u);
    storetest::stepFrames(4);
    EXPECT_EQ(testsupport::folderEntries(root + "reformat").size(), 1u);
}

namespace {

// The world vector whose patient coordinates are `patient`, for a head
// first supine slice: the inverse of the reader's signed permutation.
cocos2d::Vec3 worldOf(const cocos2d::Vec3& patient)
{
    cocos2d::Vec3 world(0, 0, 0);
    const cocos2d::Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& axis : axes) {
        cocos2d::Vec3 image = axis;
        isImageSDK::worldToPatient(0, 0, image);
        world += axis * image.dot(patient);
    }
    return world;
}

}  // namespace

TEST_F(ReformatWriter, FortySliceCtCutIsWrittenAndImportedAsOneSeries)
{
    const testsupport::ScratchDir source("reformat-ct");
    auto made = testsupport::runProcess(
        {testsupport::dataPython(), ORVEXA_SOURCE_DIR "/bench/imaging_series/make_ct.py", source.path(), "40", "48"});
    ASSERT_TRUE(made.ok());

    // The region a zoomed view shows: columns 6 .. 35, rows 10 .. 29.
    const int x0 = 6, y0 = 10, w = 30, h = 20;
    const float spacing = 0.7f;
    storetest::Recorder recorder({NOTIFY_LOCAL_FILES_ADDED});
    std::vector<std::vector<int16_t>> expected;
    const std::string run = NSUI::timestampText();
    dcmSDK::dcmReader reader;
    for (int k = 0; k < 40; ++k) {
        char name[32];
        snprintf(name, sizeof name, "/ct%05d.dcm", k + 1);
        ASSERT_TRUE(reader.setFileName((source.path() + name).c_str()));
        int type = -1, count = 0;
        const auto* stored = static_cast<const int16_t*>(reader.readDicomPixelPointer(type, count));
        ASSERT_TRUE(stored);
        ASSERT_EQ(type, 1);
        ASSERT_EQ(count, 48 * 48);
        // As the loader fills the image data: rescaled (intercept -1024).
        auto* slice = makeSlice(1, w, h, {0});
        auto* pixels = static_cast<int16_t*>(slice->pixels);
        std::vector<int16_t> values;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                pixels[r * w + c] = int16_t(stored[(y0 + r) * 48 + x0 + c] - 1024);
                values.push_back(pixels[r * w + c]);
            }
        expected.push_back(values);
        slice->spacingX = slice->spacingY = spacing;
        slice->modality = 0;
        slice->instanceNumber = int16_t(k + 1);
        slice->filePath = source.path() + "/ct00001.dcm";
        // The cut's matrix: the slice's frame moved to pixel (x0, y0).
        const cocos2d::Vec3 row = worldOf({1, 0, 0});
        const cocos2d::Vec3 column = worldOf({0, 1, 0});
        const cocos2d::Vec3 normal = worldOf({0, 0, 1});
        const cocos2d::Vec3 origin = worldOf({x0 * spacing, y0 * spacing, 2.5f * k});
        float* m = slice->imageMatrix.m;
        m[0] = row.x, m[1] = row.y, m[2] = row.z;
        m[4] = column.x, m[5] = column.y, m[6] = column.z;
        m[8] = normal.x, m[9] = normal.y, m[10] = normal.z;
        m[12] = origin.x, m[13] = origin.y, m[14] = origin.z;
        postSlice(slice, run, 39 - k);
    }
    const auto paths = announced(recorder, 40);
    ASSERT_EQ(paths.size(), 40u);
    EXPECT_EQ(testsupport::folderEntries(root + "reformat").size(), 40u);

    std::set<std::string> studies, series;
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        auto v = testsupport::readWrittenDicom(paths[size_t(k)]);
        EXPECT_EQ(v["PatientName"], "Bench^Series");
        EXPECT_EQ(v["PatientID"], "B1");
        EXPECT_EQ(v["Modality"], "CT");
        EXPECT_EQ(v["Rows"], "20");
        EXPECT_EQ(v["Columns"], "30");
        EXPECT_EQ(v["PixelSpacing"], "0.7\\0.7");
        EXPECT_EQ(v["InstanceNumber"], std::to_string(k + 1));
        const auto position = testsupport::decimalList(v["ImagePositionPatient"]);
        ASSERT_EQ(position.size(), 3u);
        EXPECT_NEAR(position[0], x0 * spacing, 1e-3);
        EXPECT_NEAR(position[1], y0 * spacing, 1e-3);
        EXPECT_NEAR(position[2], 2.5 * k, 1e-3);
        const auto orientation = testsupport::decimalList(v["ImageOrientationPatient"]);
        EXPECT_EQ(orientation, (std::vector<double>{1, 0, 0, 0, 1, 0}));
        const auto pixels = testsupport::numberList(v["pixels"]);
        EXPECT_EQ(pixels, std::vector<long>(expected[size_t(k)].begin(), expected[size_t(k)].end()));
        studies.insert(v["StudyInstanceUID"]);
        series.insert(v["SeriesInstanceUID"]);
        if (k % 13 == 0) {
            EXPECT_EQ(testsupport::dciodvfyErrors(paths[size_t(k)]), "");
        }
    }
    EXPECT_EQ(studies.size(), 1u);
    EXPECT_EQ(series.size(), 1u);

    // The patient list's import of what 2027 announced: one new series of
    // 40 images of the same patient, and "reformat/" empty again.
    storetest::Recorder stored({NOTIFY_DB_RECORD_STORED});
    dcmSDK::dcmReadTag tags;
    for (const auto& path : paths) {
        std::string result;
        EXPECT_TRUE(importDcm::importFile(path, tags, root, true, result)) << path;
    }
    ASSERT_TRUE(storetest::stepUntil([&] { return stored.count(NOTIFY_DB_RECORD_STORED) >= 40; }));
    EXPECT_TRUE(testsupport::folderEntries(root + "reformat").empty());
    const std::string db = root + "dicomDB";
    EXPECT_EQ(storetest::sqlite(db, "select count(*) from series;"), "1");
    EXPECT_EQ(storetest::sqlite(db, "select count(*) from image;"), "40");
    EXPECT_EQ(storetest::sqlite(db, "select seriesUID from series;"), *series.begin());
    EXPECT_EQ(storetest::sqlite(db, "select name || '|' || patientIDHospital from patient;"), "Bench^Series|B1");

    // The new series loads as a volume of 40 slices, 2.5 mm apart, as the
    // viewer's loader reads it (scan, cache, reader).
    std::string folder = root + storetest::sqlite(db, "select path from series;");
    if (folder.back() == '/') folder.pop_back();
    // The cache folder, as the program's start-up makes it.
    storetest::makeFolder(isImageSDK::isDcmScan::cacheFolder());
    isImageSDK::isDcmScan scanner;
    ASSERT_TRUE(scanner.createBuffer(folder)) << folder << ": " << testsupport::folderEntries(folder).size() << " files";
    // The reader comes with one reference, released at the end.
    isImageSDK::isBinReader* loader = isImageSDK::isBinReader::create();
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(loader->setFile(folder, isImageSDK::isDcmScan::bufferPathFor(folder)));
    loader->update();
    EXPECT_TRUE(storetest::stepUntil([&] { return loader->isLoadComplete() && !loader->isRawWritePending(); }));
    isImageSDK::isImageData* volume = loader->getOutputImage();
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->isVolume());
    ASSERT_EQ(volume->getSliceCount(), 40);
    EXPECT_NEAR(volume->getSlice(39)->getPosition().distance(volume->getSlice(0)->getPosition()), 39 * 2.5, 1e-3);
    loader->release();
    storetest::stepFrames(4);
}

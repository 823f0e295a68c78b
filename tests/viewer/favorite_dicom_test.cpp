// The favourite capture's DICOM writer, without the viewer scene: capture
// records built here go through the writer (on its own thread, as the scene
// starts it), the files are read back by pydicom, dcmdump and dciodvfy, and
// the study store of a running data service records the favourite, read
// with the sqlite3 shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../favorites/capture_request.h"
#include "child_process.h"
#include "cocos2d.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "store/service/dataService.h"
#include "store_test_support.h"
#include "viewer/favoriteDicom.h"
#include "written_dicom.h"

using isImageSDK::isSliceInfo;

namespace {

const std::string kSource = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
const std::regex kRandomUid("2\\.25\\.[1-9][0-9]*");

// A capture request as the 2-D viewer crops it: w x h pixels of the type,
// malloc'd, values cycling through `values`.
isSliceInfo* captureRequest(int type, int w, int h, const std::vector<double>& values)
{
    isSliceInfo* slice = storetest::makeSlice(type, w, h, values);
    slice->spacingX = 0.5f;
    slice->spacingY = 0.25f;
    slice->windowWidth = 350;
    slice->windowCenter = 50;
    slice->filePath = kSource;
    slice->imageMatrix.m[12] = -20;
    slice->imageMatrix.m[13] = 4;
    slice->imageMatrix.m[14] = 7;
    return slice;
}

class FavoriteDicom : public ::testing::Test {
protected:
    void SetUp() override
    {
        storetest::setUpEngine();
        writable = storetest::makeTempDir();
        cocos2d::FileUtils::getInstance()->setWritablePath(writable);
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
    }
    void TearDown() override
    {
        if (dataService::hasInstance()) dataService::destroyInstance();
        storetest::stepFrames(3);
        storetest::removeTree(writable);
    }
    // A data service whose store records the favourites (no storage service).
    dicomDB* startStore()
    {
        dicomDB* store = dataService::getInstance()->getDicomDB();
        store->start();
        return store;
    }
    // Runs the writer on a thread of its own, as the scene does, and waits
    // for it.
    static std::string writeOnThread(isSliceInfo* request, const std::string& folder)
    {
        std::string path;
        std::thread writer([&] { path = viewerFavorite::saveFavoriteDicom(request, folder); });
        writer.join();
        return path;
    }

    std::string writable;
};

}  // namespace

TEST_F(FavoriteDicom, CaptureRecordsBecomeFiles)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct Case {
        const char* name;
        int type;
        std::vector<double> values;  // 2 x 2 (x 3 for RGB)
        std::vector<long> stored;
        const char* slope;
        const char* representation;
    } cases[] = {
        {"float -500 .. 1000", 2, {-500, 1000, 0, 500.5}, {-16000, 32000, 0, 16016}, "0.03125", "1"},
        {"float within 0.01", 2, {0.004, -0.0099, 0.009, 0}, {0, 0, 0, 0}, "1", "1"},
        {"float NaN counts as 0", 2, {nan, -200, nan, 100}, {0, -32000, 0, 16000}, "0.00625", "1"},
        {"8-bit grey", 0, {0, 255, 17, 128}, {0, 255, 17, 128}, "1", "0"},
        {"signed 16-bit", 1, {-1024, 3071, 0, 40}, {-1024, 3071, 0, 40}, "1", "1"},
        {"RGB", 4, {1, 2, 3, 250, 251, 252, 9, 8, 7, 100, 0, 200}, {1, 2, 3, 250, 251, 252, 9, 8, 7, 100, 0, 200},
         "", "0"},
    };
    NSUI::NSNotificationCenter::getInstance();
    storetest::Recorder recorder({NOTIFY_FAVORITE_SAVED});
    const std::string folder = writable + "vo/";
    std::set<std::string> studies, series, instances;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeOnThread(captureRequest(c.type, 2, 2, c.values), folder);
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(std::regex_match(path, std::regex(folder + "favorite/[0-9]+\\.dcm"))) << path;
        auto v = testsupport::readWrittenDicom(path);
        EXPECT_EQ(testsupport::numberList(v["pixels"]), c.stored);
        EXPECT_EQ(v["PixelRepresentation"], c.representation);
        EXPECT_EQ(v["Rows"], "2");
        EXPECT_EQ(v["Columns"], "2");
        EXPECT_EQ(v["PixelSpacing"], "0.25\\0.5");
        EXPECT_EQ(v["PatientName"], "CompressedSamples^CT1");
        EXPECT_EQ(v["PatientID"], "1CT1");
        EXPECT_EQ(v["Modality"], "CT");
        EXPECT_EQ(v["StudyID"], "9000");
        EXPECT_EQ(v["SeriesNumber"], "1");
        EXPECT_EQ(v["InstanceNumber"], "1");
        EXPECT_EQ(v["ImagePositionPatient"].empty(), false);
        if (c.type == 4) {
            EXPECT_EQ(v["SamplesPerPixel"], "3");
            EXPECT_EQ(v["PhotometricInterpretation"], "RGB");
            EXPECT_EQ(v["BitsAllocated"], "8");
            EXPECT_EQ(v.count("WindowWidth"), 0u);
        } else {
            EXPECT_EQ(v["BitsAllocated"], "16");
            EXPECT_EQ(v["RescaleSlope"], c.slope);
            EXPECT_EQ(v["WindowWidth"], "350");
            EXPECT_EQ(v["WindowCenter"], "50");
        }
        for (const char* key : {"StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID"})
            EXPECT_TRUE(std::regex_match(v[key], kRandomUid)) << key << " " << v[key];
        studies.insert(v["StudyInstanceUID"]);
        series.insert(v["SeriesInstanceUID"]);
        instances.insert(v["SOPInstanceUID"]);
        EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
    }
    // Every capture is a study and a series of its own.
    const size_t count = sizeof cases / sizeof cases[0];
    EXPECT_EQ(studies.size(), count);
    EXPECT_EQ(series.size(), count);
    EXPECT_EQ(instances.size(), count);
    ASSERT_TRUE(storetest::stepUntil([&] { return recorder.count(NOTIFY_FAVORITE_SAVED) >= count; }));
    for (const auto& item : recorder.all) EXPECT_FLOAT_EQ(item.floatValue, 2.0f) << item.text;
}

// A capture of a file's image keeps what the file says of how it looks and
// where it lies: a MONOCHROME1 radiograph (low values white) reads back as
// shown, and an image with no position or orientation gets none made up.
TEST_F(FavoriteDicom, ACaptureKeepsItsSourcesPolarityAndGeometry)
{
    auto readsInverted = [](const std::string& path) {
        isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
        reader->setFileName(path);
        reader->update();
        isImageSDK::isImageData* image = reader->getOutputImage();
        const bool inverted = image && image->isInverted();
        reader->release();
        return inverted;
    };
    const struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        const char* photometric;
        bool geometry;
    } cases[] = {
        {"the CT as it is", {}, "MONOCHROME2", true},
        {"a MONOCHROME1 radiograph",
         {{"PhotometricInterpretation", "MONOCHROME1"}, {"Modality", "CR"}, {"PatientPosition", "-"},
          {"ImagePositionPatient", "-"}, {"ImageOrientationPatient", "-"}},
         "MONOCHROME1",
         false},
        {"a CT without position and orientation", {{"ImagePositionPatient", "-"}, {"ImageOrientationPatient", "-"}},
         "MONOCHROME2", false},
    };
    NSUI::NSNotificationCenter::getInstance();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = storetest::writeVariant(kSource, writable + "src/" + std::to_string(n++) + ".dcm", c.changes);
        ASSERT_FALSE(source.empty());
        isSliceInfo* request = requestFrom(source);
        ASSERT_NE(request, nullptr);
        const std::string path = writeOnThread(request, writable + "vo/");
        ASSERT_FALSE(path.empty());
        auto v = testsupport::readWrittenDicom(path);
        auto src = testsupport::readWrittenDicom(source);
        EXPECT_EQ(v["PhotometricInterpretation"], c.photometric);
        EXPECT_EQ(readsInverted(path), readsInverted(source)) << "shown as the source was";
        EXPECT_EQ(v.count("ImagePositionPatient"), c.geometry ? 1u : 0u) << v["ImagePositionPatient"];
        EXPECT_EQ(v.count("ImageOrientationPatient"), c.geometry ? 1u : 0u) << v["ImageOrientationPatient"];
        if (c.geometry) {
            EXPECT_EQ(testsupport::decimalList(v["ImageOrientationPatient"]),
                      testsupport::decimalList(src["ImageOrientationPatient"]));
            const auto a = testsupport::decimalList(v["ImagePositionPatient"]);
            const auto b = testsupport::decimalList(src["ImagePositionPatient"]);
            ASSERT_EQ(a.size(), 3u);
            for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 0.01);
        }
        EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
    }
}

TEST_F(FavoriteDicom, ImageScaleIsOneWithoutALength)
{
    const struct {
        float x, y, scale;
    } cases[] = {{0.5f, 0.25f, 2.0f}, {0.7f, 0.7f, 1.0f}, {0.5f, 0.0f, 1.0f}, {0.5f, -1.0f, 1.0f},
                 {0.0f, 0.5f, 1.0f}, {std::nanf(""), 1.0f, 1.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(viewerFavorite::imageScale(c.x, c.y), c.scale) << c.x << "/" << c.y;
}

TEST_F(FavoriteDicom, StoreRecordsATypeTwoFavorite)
{
    dicomDB* store = startStore();
    storetest::Recorder recorder({NOTIFY_FAVORITES_CHANGED_2});
    // Spacing y 0 first: the favourite's scale is 1, not infinity.
    isSliceInfo* flat = captureRequest(1, 4, 3, {10, 20, 30});
    flat->spacingY = 0;
    viewerFavorite::startFavoriteDicom(flat);
    ASSERT_TRUE(storetest::stepUntil([&] { return recorder.count(NOTIFY_FAVORITES_CHANGED_2) >= 1; }));
    viewerFavorite::startFavoriteDicom(captureRequest(1, 4, 3, {10, 20, 30}));
    ASSERT_TRUE(storetest::stepUntil([&] { return recorder.count(NOTIFY_FAVORITES_CHANGED_2) >= 2; }));
    const std::string first = recorder.all[0].text;
    const std::string second = recorder.all[1].text;
    EXPECT_EQ(first.rfind(writable + "vo/favorite/", 0), 0u) << first;
    EXPECT_EQ(store->getCaptureCount(), 2);

    const std::string rows =
        storetest::sqlite(store->getDicomFolder() + "dicomDB", "select type, image, scale from favorite where type=2;");
    EXPECT_EQ(rows, "2|" + first.substr(writable.size()) + "|1.0\n2|" + second.substr(writable.size()) + "|2.0");

    // The spacing-less file has no Pixel Spacing; both pass dciodvfy.
    EXPECT_EQ(testsupport::readWrittenDicom(first).count("PixelSpacing"), 0u);
    // Nor has the file of a slice whose 1 mm spacing the reader assumed.
    isSliceInfo* assumed = captureRequest(1, 4, 3, {10, 20, 30});
    assumed->spacingX = assumed->spacingY = 1.0f;
    assumed->hasPixelSpacing = false;
    viewerFavorite::startFavoriteDicom(assumed);
    ASSERT_TRUE(storetest::stepUntil([&] { return recorder.count(NOTIFY_FAVORITES_CHANGED_2) >= 3; }));
    EXPECT_EQ(testsupport::readWrittenDicom(recorder.all[2].text).count("PixelSpacing"), 0u);
    EXPECT_EQ(testsupport::dciodvfyErrors(first), "");
    auto dump = testsupport::runProcess({"dcmdump", "+P", "0028,0030", "+P", "0028,1053", "+P", "0028,0100",
                                         "+P", "0020,000d", "+P", "0010,0010", second});
    EXPECT_NE(dump.output.find("[0.25\\0.5]"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("(0028,0100) US 16"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("(0028,1053) DS [1]"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("[CompressedSamples^CT1]"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("[2.25."), std::string::npos) << dump.output;
}

TEST_F(FavoriteDicom, UnwritableFolderPostsNothingAndFreesEverything)
{
    // "favorite" is a plain file: no folder can be made and no file written.
    // LeakSanitizer fails the test if any buffer stays behind.
    NSUI::NSNotificationCenter::getInstance();
    storetest::Recorder recorder({NOTIFY_FAVORITE_SAVED});
    const std::string folder = writable + "vo/";
    storetest::makeFolder(folder);
    FILE* blocker = fopen((folder + "favorite").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    fclose(blocker);
    const std::vector<double> values = {1, 2, 3};
    for (int type : {0, 1, 2, 4}) EXPECT_EQ(writeOnThread(captureRequest(type, 8, 8, values), folder), "") << type;
    // A request that cannot describe an image is freed as well.
    isSliceInfo* empty = captureRequest(1, 8, 8, values);
    empty->width = 0;
    EXPECT_EQ(writeOnThread(empty, writable), "");
    storetest::stepFrames(4);
    EXPECT_EQ(recorder.count(NOTIFY_FAVORITE_SAVED), 0u);
    struct stat st;
    ASSERT_EQ(stat((folder + "favorite").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(FavoriteDicom, CaptureEndingAfterTheCleanUpMakesNoSecondCentre)
{
    // The program's final clean-up destroys the centre while a capture is
    // still being written: the writer must neither post to a dead centre
    // nor make a new one off the engine thread. The file is still written.
    NSUI::NSNotificationCenter::getInstance();
    NSUI::NSNotificationCenter::destroyInstance();
    storetest::stepFrames(2);
    ASSERT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    const std::string path = writeOnThread(captureRequest(1, 4, 4, {5}), writable + "vo/");
    EXPECT_FALSE(path.empty());
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    EXPECT_EQ(testsupport::readWrittenDicom(path)["Rows"], "4");
    NSUI::NSNotificationCenter::getInstance();
}

// The folder scanner and cache writer: generated series with exact geometry,
// read back by an independent parser (read_prebin.py).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/dicom/isDcmReader.h"
#include "imaging/series/isDcmScan.h"
#include "medlink/dcmSDK.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "test_support.h"
#include "child_process.h"

using namespace isImageSDK;
using namespace testsupport;

namespace {

std::string writable() { return workDir() + "/writable/"; }

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeTree(writable());
        run("mkdir -p " + writable() + "vo/tmp/dcmbuf");
        cocos2d::FileUtils::getInstance()->setWritablePath(writable());
    }

    // Makes folder (relative to the writable path) from "name instance z
    // [options]" lines.
    static std::string makeSeries(const std::string& folder, const std::string& lines)
    {
        std::string full = writable() + folder;
        run("mkdir -p " + full);
        std::string input = workDir() + "/series_lines.txt";
        std::ofstream(input) << lines;
        EXPECT_TRUE(run((testsupport::dataPython() + " ") + ORVEXA_SOURCE_DIR +
                        "/tests/imaging_dicom/make_series.py " + full + " < " + input));
        return full;
    }

    static std::string evenSeries(int count, double step = 2.5, const std::string& prefix = "img")
    {
        std::ostringstream lines;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "%s%04d.dcm", prefix.c_str(), i);
            lines << name << " " << i << " " << (i - 1) * step << "\n";
        }
        return lines.str();
    }

    static std::map<std::string, std::string> parse(const std::string& prebin)
    {
        std::map<std::string, std::string> fields;
        std::istringstream in(capture((testsupport::dataPython() + " ") + ORVEXA_SOURCE_DIR +
                                      "/tests/imaging_dicom/read_prebin.py " + prebin));
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return fields;
    }

    static std::string names(int from, int to, const std::string& prefix = "img", int step = 1)
    {
        std::string out;
        for (int i = from; step > 0 ? i <= to : i >= to; i += step) {
            char name[32];
            snprintf(name, sizeof(name), "%s%04d.dcm", prefix.c_str(), i);
            out += (out.empty() ? "" : ",") + std::string(name);
        }
        return out;
    }

    static std::string numbers(int from, int to, int step = 1)
    {
        std::string out;
        for (int i = from; step > 0 ? i <= to : i >= to; i += step)
            out += (out.empty() ? "" : ",") + std::to_string(i);
        return out;
    }
};

// Collects the progress posts of a scan.
struct ProgressLog : public cocos2d::Ref {
    std::vector<int> values;
    ProgressLog()
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, nullptr,
            [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) { values.push_back(data->intValue); },
            NOTIFY_PROGRESS_PERCENT);
    }
    ~ProgressLog() override { NSUI::NSNotificationCenter::getInstance()->removeObserver(this); }
    void drain()
    {
        for (int i = 0; i < 200; ++i) NSUI::NSNotificationCenter::getInstance()->dispatchNotifications(0.0f);
    }
};

}  // namespace

TEST_F(ScanTest, VolumeWithCacheNameAndLayout)
{
    std::string folder = makeSeries("dicom/1", evenSeries(6));
    std::ofstream(folder + "/thumb.png") << "not dicom";
    std::ofstream(folder + "/notes.txt") << "text";
    isDcmScan scan;
    ProgressLog progress;
    ASSERT_TRUE(scan.createBuffer(folder));
    std::string prebin = writable() + "vo/tmp/dcmbuf/1333290139.prebin";
    EXPECT_EQ(scan.getBufferPath(folder), prebin);
    EXPECT_EQ(scan.getBufferPath(folder + "/"), prebin) << "a trailing slash gives the same key";
    EXPECT_TRUE(scan.isValidBuffer(prebin));

    auto f = parse(prebin);
    EXPECT_EQ(f["magic"], "ISImage.prebin");
    EXPECT_EQ(f["magic_zero"], "1");
    EXPECT_EQ(f["version"], "v3.0");
    EXPECT_EQ(f["kind"], "volume");
    EXPECT_EQ(f["count"], "6");
    EXPECT_EQ(f["width"], "128");
    EXPECT_EQ(f["height"], "128");
    EXPECT_EQ(f["slices"], "6");
    EXPECT_EQ(f["spacingX"], "0.661468");
    EXPECT_EQ(f["mean"], "2.500000");
    EXPECT_EQ(f["pixelType"], "1");
    // HFS maps (x, y, z) to (x, z, -y): R = (1,0,0), C = (0,0,-1), N = R x C =
    // (0,1,0), P = (0,0,0); rows Rx Cx Nx Px, Ry Cy Ny Py, Rz Cz Nz Pz, 0 0 0 1.
    EXPECT_EQ(f["matrix"], "1.0000,0.0000,0.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,-1.0000,0.0000,0.0000,"
                           "0.0000,0.0000,0.0000,1.0000");
    EXPECT_EQ(f["instances"], numbers(1, 6));
    EXPECT_EQ(f["names"], names(1, 6));
    EXPECT_EQ(f["tail"], "0");

    progress.drain();
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.front(), 2);
    EXPECT_EQ(progress.values.back(), 99);
    for (size_t i = 1; i < progress.values.size(); ++i) EXPECT_LT(progress.values[i - 1], progress.values[i]);
    EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 94), progress.values.end());
    EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 97), progress.values.end());
}

TEST_F(ScanTest, FiftyOnTheCallerFiftyOneOnFourThreads)
{
    for (int count : {50, 51}) {
        std::string folder = makeSeries("dicom/n" + std::to_string(count), evenSeries(count));
        isDcmScan scan;
        ASSERT_TRUE(scan.createBuffer(folder)) << count;
        auto f = parse(isDcmScan::bufferPathFor(folder));
        EXPECT_EQ(f["kind"], "volume") << count;
        EXPECT_EQ(f["instances"], numbers(1, count)) << count;
        EXPECT_EQ(f["names"], names(1, count)) << count;
    }
    // A series of 51 (one file without position, numbered 0) is in the order
    // of the numbers.
    std::string lines = evenSeries(51, 2.5, "s");
    lines += "s9999.dcm 0 0 noposition\n";
    std::string folder = makeSeries("dicom/series51", lines);
    isDcmScan scan;
    ProgressLog progress;
    ASSERT_TRUE(scan.createBuffer(folder));
    auto f = parse(isDcmScan::bufferPathFor(folder));
    EXPECT_EQ(f["kind"], "series");
    EXPECT_EQ(f["names"], "s9999.dcm," + names(1, 51, "s"));
    progress.drain();
    EXPECT_EQ(std::find(progress.values.begin(), progress.values.end(), 94), progress.values.end());
    EXPECT_EQ(progress.values.back(), int(51 * 80.0 / 52 + 12)) << "the last file's share of the 12..92 range";
}

TEST_F(ScanTest, KindsAndOrders)
{
    struct Case {
        const char* name;
        std::string lines;
        const char* kind;
        std::string instances;
        std::string names;
    } cases[] = {
        // Instance numbers growing against the normal: written reversed.
        {"reversed", "a.dcm 3 0\nb.dcm 2 2.5\nc.dcm 1 5\n", "volume", "3,2,1", "a.dcm,b.dcm,c.dcm"},
        // Listed out of instance order: sorted.
        {"sorted", "a.dcm 2 2.5\nb.dcm 3 5\nc.dcm 1 0\n", "volume", "1,2,3", "c.dcm,a.dcm,b.dcm"},
        // No volume: still in the order of the numbers (a file without one
        // counts as 0).
        {"multiframe", "a.dcm 2 0\nb.dcm 1 2.5 frames=2\n", "series", "1,2", "b.dcm,a.dcm"},
        {"noposition", "a.dcm 2 0\nb.dcm 1 2.5 noposition\n", "series", "1,2", "b.dcm,a.dcm"},
        {"noinstance", "a.dcm 2 0\nb.dcm 1 2.5 noinstance\n", "series", "0,2", "b.dcm,a.dcm"},
        // Two places taken in turn: equal steps, but back and forth.
        {"zigzag", "d.dcm 4 5\nc.dcm 3 0\nb.dcm 2 5\na.dcm 1 0\n", "series", "1,2,3,4", "a.dcm,b.dcm,c.dcm,d.dcm"},
        {"samepos", "a.dcm 2 0\nb.dcm 1 0\n", "series", "1,2", "b.dcm,a.dcm"},
        {"single", "a.dcm 1 0\n", "series", "1", "a.dcm"},
        {"offline", "a.dcm 1 0\nb.dcm 2 2.5 x=1\n", "series", "1,2", "a.dcm,b.dcm"},
        {"bigstep", "", "series", numbers(1, 11), names(1, 11)},
        // Sorted by the full instance number, stored in 16 bits.
        {"wrap", "a.dcm 40000 5\nb.dcm 1 0\nc.dcm 2 2.5\n", "volume", "1,2,-25536", "b.dcm,c.dcm,a.dcm"},
        // Feet first: positions and normal both turn, so the order stays.
        {"feetfirst", "a.dcm 1 0 position=FFS\nb.dcm 2 2.5 position=FFS\n", "volume", "1,2", "a.dcm,b.dcm"},
    };
    // The tenth step off by 0.02.
    for (int i = 1; i <= 11; ++i) {
        char line[64];
        snprintf(line, sizeof(line), "img%04d.dcm %d %.2f\n", i, i, (i - 1) * 2.5 + (i == 11 ? 0.02 : 0.0));
        cases[9].lines += line;
    }
    for (const Case& c : cases) {
        std::string folder = makeSeries(std::string("dicom/") + c.name, c.lines);
        isDcmScan scan;
        ASSERT_TRUE(scan.createBuffer(folder)) << c.name;
        auto f = parse(isDcmScan::bufferPathFor(folder));
        EXPECT_EQ(f["kind"], c.kind) << c.name;
        EXPECT_EQ(f["instances"], c.instances) << c.name;
        EXPECT_EQ(f["names"], c.names) << c.name;
    }
}

TEST_F(ScanTest, FailuresLeaveNoCacheFile)
{
    isDcmScan scan;
    // Only non-DICOM files.
    std::string junk = writable() + "dicom/junk";
    run("mkdir -p " + junk);
    std::ofstream(junk + "/a.txt") << "text";
    std::ofstream(junk + "/b.png") << "png";
    EXPECT_FALSE(scan.createBuffer(junk));
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(isDcmScan::bufferPathFor(junk)));
    // An empty folder.
    run("mkdir -p " + writable() + "dicom/empty");
    EXPECT_FALSE(scan.createBuffer(writable() + "dicom/empty"));

    // The cache file cannot be written: its place is taken by a folder, or the
    // cache folder is missing.
    std::string folder = makeSeries("dicom/blocked", evenSeries(2));
    std::string prebin = isDcmScan::bufferPathFor(folder);
    run("mkdir -p " + prebin);
    EXPECT_FALSE(scan.createBuffer(folder));
    removeTree(writable() + "vo/tmp/dcmbuf");
    EXPECT_FALSE(scan.createBuffer(folder));
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(prebin));
}

// Spacings and orientations that cannot be drawn are replaced (1 mm, axial)
// and the cache says so; usable ones stay as read.
TEST_F(ScanTest, UnusableSpacingAndOrientationAreAssumedAndMarked)
{
    struct Case {
        const char* name;
        const char* options;
        uint8_t assumed;
        float spacing;
    };
    const Case cases[] = {
        {"usable", "spacing=0.5\\0.25", 0, 0.25f},
        {"zero spacing", "spacing=0\\0", kAssumedSpacing, 1.0f},
        {"tiny spacing", "spacing=1e-30\\1e-30", kAssumedSpacing, 1.0f},
        {"text spacing", "spacing=abc\\", kAssumedSpacing, 1.0f},
        {"negative spacing", "spacing=-0.5\\0.5", kAssumedSpacing, 1.0f},
        {"missing spacing", "spacing=none", kAssumedSpacing, 1.0f},
        {"all-zero orientation", "spacing=0.5\\0.5 orientation=0\\0\\0\\0\\0\\0", kAssumedOrientation, 0.5f},
        {"row along column", "spacing=0.5\\0.5 orientation=1\\0\\0\\1\\0\\0", kAssumedOrientation, 0.5f},
        {"both", "spacing=0\\0 orientation=0\\1\\0\\0\\1\\0", kAssumedSpacing | kAssumedOrientation, 1.0f},
    };
    // The axes of an axial slice of the same files, from the scan itself.
    float axial[16] = {};
    {
        const std::string folder = makeSeries("dicom/axial", "a.dcm 1 0 noposition\n");
        isDcmScan scan;
        ASSERT_TRUE(scan.createBuffer(folder));
        std::ifstream in(isDcmScan::bufferPathFor(folder), std::ios::binary);
        isPrebinHeader header;
        isPrebinSliceRecord record;
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header));
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(&record), sizeof record));
        std::memcpy(axial, record.imageMatrix, sizeof axial);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(&c - cases);
        // Two slices 2.5 mm apart: a volume when the orientation is usable.
        const std::string folder = makeSeries("dicom/geometry" + tag, std::string("a.dcm 1 0 ") + c.options +
                                                                          "\nb.dcm 2 2.5 " + c.options + "\n");
        isDcmScan scan;
        ASSERT_TRUE(scan.createBuffer(folder));
        std::ifstream in(isDcmScan::bufferPathFor(folder), std::ios::binary);
        isPrebinHeader header;
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header));
        uint8_t assumed = 0;
        float spacingX = 0;
        if (std::string(header.kind) == "volume") {
            isPrebinVolumeRecord volume;
            ASSERT_TRUE(in.read(reinterpret_cast<char*>(&volume), sizeof volume));
            assumed = volume.assumed;
            spacingX = volume.spacingX;
            EXPECT_EQ(c.assumed & kAssumedOrientation, 0) << "an unusable orientation makes no volume";
        } else {
            for (int i = 0; i < header.count; ++i) {
                isPrebinSliceRecord record;
                ASSERT_TRUE(in.read(reinterpret_cast<char*>(&record), sizeof record));
                assumed |= record.assumed;
                spacingX = record.spacingX;
                // Axes as the files' own axial orientation gives them.
                if (c.assumed & kAssumedOrientation)
                    for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(record.imageMatrix[k], axial[k]) << k;
            }
        }
        EXPECT_EQ(assumed, c.assumed);
        EXPECT_FLOAT_EQ(spacingX, c.spacing);
    }
}

// A folder whose files cannot be shown gives the reason of the first one.
TEST_F(ScanTest, AnUnreadableSeriesNamesItsReason)
{
    const struct {
        const char* options;
        const char* reason;
    } cases[] = {
        {"bits=12", "bits allocated 12 not supported"},
        {"samples=2", "samples per pixel 2 not supported"},
        {"claimframes=40000", "number of frames 40000 not supported"},
        {"claimframes=3", "pixel data shorter than the header says (32768 of 98304 bytes)"},
        {"pixelbytes=1000", "pixel data shorter than the header says (1000 of 32768 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string folder =
            makeSeries("dicom/unreadable" + std::to_string(&c - cases), std::string("a.dcm 1 0 ") + c.options + "\n");
        isDcmScan scan;
        EXPECT_FALSE(scan.createBuffer(folder));
        EXPECT_EQ(scan.refusalReason(), c.reason);
    }
    // A DICOM image of a layout that cannot be shown (16-bit palette
    // colour) beside a picture that is not DICOM: the image's reason.
    const std::string palette = writable() + "dicom/palette16";
    run("mkdir -p " + palette);
    std::ofstream(palette + "/a.png") << "\x89PNG\r\n";
    std::ofstream(workDir() + "/palette16.py")
        << "import sys, numpy as np\n"
           "from pydicom.dataset import FileDataset, FileMetaDataset\n"
           "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
           "m = FileMetaDataset(); m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
           "m.MediaStorageSOPInstanceUID = generate_uid(); m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
           "d = FileDataset(None, {}, file_meta=m, preamble=b'\\0' * 128)\n"
           "d.is_little_endian = True; d.is_implicit_VR = False\n"
           "d.SOPClassUID = m.MediaStorageSOPClassUID; d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
           "d.StudyInstanceUID = generate_uid(); d.SeriesInstanceUID = generate_uid(); d.Modality = 'OT'\n"
           "d.Rows = 8; d.Columns = 8; d.SamplesPerPixel = 1; d.BitsAllocated = 16; d.BitsStored = 16\n"
           "d.HighBit = 15; d.PixelRepresentation = 0; d.PhotometricInterpretation = 'PALETTE COLOR'\n"
           "for c in ('Red', 'Green', 'Blue'):\n"
           "    setattr(d, c + 'PaletteColorLookupTableDescriptor', [256, 0, 16])\n"
           "    setattr(d, c + 'PaletteColorLookupTableData', np.arange(256, dtype='<u2').tobytes())\n"
           "d.PixelData = (np.arange(64) % 256).astype('<u2').tobytes()\n"
           "d.save_as(sys.argv[1], write_like_original=False)\n";
    ASSERT_TRUE(run(testsupport::dataPython() + " " + workDir() + "/palette16.py " + palette + "/img0001.dcm"));
    {
        isDcmScan scan;
        EXPECT_FALSE(scan.createBuffer(palette));
        EXPECT_EQ(scan.refusalReason(), "bits allocated 16 with colour not supported");
    }
    std::string junk = writable() + "dicom/junk2";
    run("mkdir -p " + junk);
    std::ofstream(junk + "/a.txt") << "text";
    isDcmScan scan;
    EXPECT_FALSE(scan.createBuffer(junk));
    EXPECT_FALSE(scan.refusalReason().empty());
}

TEST_F(ScanTest, NamesEscapedAndStaleRawRemoved)
{
    std::string folder = makeSeries("dicom/odd", "a,b.dcm 1 0\nc%d.dcm 2 2.5\n");
    std::string prebin = isDcmScan::bufferPathFor(folder);
    std::string raw = prebin.substr(0, prebin.size() - 7) + ".raw";
    std::ofstream(raw) << "stale pixels";
    isDcmScan scan;
    ASSERT_TRUE(scan.createBuffer(folder));
    EXPECT_EQ(parse(prebin)["names"], "a%2Cb.dcm,c%25d.dcm");
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(raw));

    // Deleting a series' cache files.
    std::ofstream(raw) << "pixels";
    scan.deleteBufferFiles(folder);
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(prebin));
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(raw));
    ASSERT_TRUE(scan.createBuffer(folder));
    std::ofstream(raw) << "pixels";
    scan.removeSeriesBuffer(folder);
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(prebin));
    EXPECT_FALSE(cocos2d::FileUtils::getInstance()->isFileExist(raw));

    // Validity: a short or foreign header is refused.
    std::string bad = writable() + "vo/tmp/dcmbuf/bad.prebin";
    std::ofstream(bad) << "ISImage.prebin";
    EXPECT_FALSE(scan.isValidBuffer(bad));
    std::ofstream(bad) << std::string("ISImage.prebin\0v2.0\0", 20) << std::string(48, '\0');
    EXPECT_FALSE(scan.isValidBuffer(bad));
}

// Caches are named by a short hash of their folder's path, which two folders
// can share: a cache names files of its own folder, or it is not the
// folder's (a series and a volume, the latter's first name escaped).
TEST_F(ScanTest, ACacheIsTheFoldersWhenItNamesItsFiles)
{
    const std::string series = makeSeries("dicom/own-series", "b.dcm 2 0\na.dcm 1 2.5 noposition\n");
    const std::string volume = makeSeries("dicom/own-volume", "x,1.dcm 1 0\nx,2.dcm 2 2.5\n");
    const std::string other = makeSeries("dicom/other", "c.dcm 1 0\nd.dcm 2 2.5\n");
    isDcmScan scan;
    for (const std::string& folder : {series, volume, other}) ASSERT_TRUE(scan.createBuffer(folder)) << folder;
    ASSERT_EQ(parse(isDcmScan::bufferPathFor(volume))["kind"], "volume");
    EXPECT_TRUE(isDcmScan::isBufferOf(isDcmScan::bufferPathFor(series), series));
    EXPECT_TRUE(isDcmScan::isBufferOf(isDcmScan::bufferPathFor(volume), volume));
    EXPECT_FALSE(isDcmScan::isBufferOf(isDcmScan::bufferPathFor(series), other));
    EXPECT_FALSE(isDcmScan::isBufferOf(isDcmScan::bufferPathFor(volume), other));
    EXPECT_FALSE(isDcmScan::isBufferOf(isDcmScan::bufferPathFor(other), volume));
    // Its first file gone, the cache is no longer the folder's.
    ASSERT_EQ(remove((series + "/a.dcm").c_str()), 0);
    EXPECT_FALSE(isDcmScan::isBufferOf(isDcmScan::bufferPathFor(series), series));
    EXPECT_FALSE(isDcmScan::isBufferOf(writable() + "vo/tmp/dcmbuf/missing.prebin", series));
}

// A series folder that changed after its cache was made (a file stored, a
// file replaced or removed, and the record's removal of the cache lost: the
// program was killed between the two) no longer takes that cache.
TEST_F(ScanTest, ACacheOfAFolderThatChangedSinceIsNotTheFolders)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"a file stored", [](const std::string& f) { ASSERT_EQ(std::rename((f + "/../c.new").c_str(), (f + "/c.dcm").c_str()), 0); }},
        {"a file replaced", [](const std::string& f) { ASSERT_EQ(std::rename((f + "/../b.new").c_str(), (f + "/b.dcm").c_str()), 0); }},
        {"a file removed", [](const std::string& f) { ASSERT_EQ(remove((f + "/b.dcm").c_str()), 0); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = makeSeries("dicom/changed" + std::to_string(++n), "a.dcm 1 0\nb.dcm 2 2.5\n");
        run("cp " + folder + "/b.dcm " + folder + "/../c.new && cp " + folder + "/b.dcm " + folder + "/../b.new");
        // Listed a while after its last change (timestamps can be coarse).
        struct utimbuf before;
        before.actime = before.modtime = time(nullptr) - 60;
        ASSERT_EQ(utime(folder.c_str(), &before), 0);
        isDcmScan scan;
        ASSERT_TRUE(scan.createBuffer(folder));
        const std::string cache = isDcmScan::bufferPathFor(folder);
        EXPECT_TRUE(isDcmScan::isBufferOf(cache, folder)) << "unchanged";
        EXPECT_TRUE(isDcmScan::isBufferOf(cache, folder)) << "still unchanged";
        c.change(folder);
        EXPECT_FALSE(isDcmScan::isBufferOf(cache, folder));
        ASSERT_TRUE(scan.createBuffer(folder));
        EXPECT_TRUE(isDcmScan::isBufferOf(cache, folder)) << "made anew";
    }
}

// The store commits a file into a series folder while a viewer's loader
// scans it, and on the file's record removes the series' cache (which the
// loader has not written yet): the cache kept must hold the new file.
TEST_F(ScanTest, AFileStoredDuringTheScanIsInTheCacheKept)
{
    const std::string folder = makeSeries("dicom/P/growing", evenSeries(401));
    run("mkdir -p " + workDir() + "/side");
    const std::string late = workDir() + "/side/img0401.dcm";
    ASSERT_EQ(std::rename((folder + "/img0401.dcm").c_str(), late.c_str()), 0);
    ProgressLog progress;
    bool built = false;
    std::thread loader([&] { built = isDcmScan().createBuffer(folder); });
    // Once the files are read (progress past the listing's 12).
    bool stored = false;
    for (int i = 0; i < 60000 && !stored; ++i) {
        NSUI::NSNotificationCenter::getInstance()->dispatchNotifications(0.0f);
        for (int v : progress.values)
            if (v > 12 && v < 90 && !stored) {
                ASSERT_EQ(std::rename(late.c_str(), (folder + "/img0401.dcm").c_str()), 0);
                isDcmScan().deleteBufferFiles(folder);
                stored = true;
            }
        if (!stored) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    loader.join();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(built);
    // Either no cache is left (the next opening scans again) or the one left
    // lists all 401 files.
    const std::string cache = isDcmScan::bufferPathFor(folder);
    isDcmScan scan;
    if (cocos2d::FileUtils::getInstance()->isFileExist(cache) && scan.isValidBuffer(cache) &&
        isDcmScan::isBufferOf(cache, folder))
        EXPECT_EQ(parse(cache)["count"], "401");
}

TEST_F(ScanTest, ExpiredRawFilesAreCleared)
{
    std::string cache = writable() + "vo/tmp/dcmbuf/";
    run("mkdir -p " + cache + "sub");
    auto make = [](const std::string& path, double daysAgo) {
        std::ofstream(path) << "x";
        struct utimbuf times;
        times.actime = times.modtime = time(nullptr) - time_t(daysAgo * 86400);
        utime(path.c_str(), &times);
    };
    // Name, age in days, whether it goes. The temporary files of ".raw"
    // writers that stopped (a crash, a kill) go by the same age.
    const struct {
        const char* name;
        double daysAgo;
        bool goes;
    } files[] = {
        {"old.raw", 8, true},
        {"sub/old.raw", 7.1, true},
        {"young.raw", 6.9, false},
        {"old.prebin", 30, false},
        {"17.raw.part", 30, true},
        {"18.raw.part.Ab3dE9", 8, true},
        {"19.raw.part.xY7pQ2", 6.9, false},
        {"20.raw.partial", 30, false},
        {"21.raw.part.toolong", 30, false},
    };
    for (const auto& f : files) make(cache + f.name, f.daysAgo);
    isDcmScan().clearExpiredBuffers();
    for (const auto& f : files)
        EXPECT_EQ(cocos2d::FileUtils::getInstance()->isFileExist(cache + f.name), !f.goes) << f.name;
}

// The temporary files a stopped ".raw" writer left beside the series' ".raw"
// go with the series' cache (deleting it, or making it anew); those of other
// series stay.
TEST_F(ScanTest, LeftTemporaryRawFilesGoWithTheCache)
{
    std::string folder = makeSeries("dicom/temporaries", "a.dcm 1 0\nb.dcm 2 2.5\n");
    const std::string prebin = isDcmScan::bufferPathFor(folder);
    const std::string raw = prebin.substr(0, prebin.size() - 7) + ".raw";
    const std::string other = writable() + "vo/tmp/dcmbuf/12345.raw";  // another series
    const std::vector<std::string> own = {raw + ".part", raw + ".part.k2Lm9Q", raw + ".part.000000"};
    const std::vector<std::string> others = {other + ".part.k2Lm9Q", raw + ".partial", raw + "x.part"};
    auto* files = cocos2d::FileUtils::getInstance();
    const struct {
        const char* name;
        std::function<void(isDcmScan&)> clean;
    } ways[] = {
        {"createBuffer", [&](isDcmScan& scan) { EXPECT_TRUE(scan.createBuffer(folder)); }},
        {"deleteBufferFiles", [&](isDcmScan& scan) { scan.deleteBufferFiles(folder); }},
        {"removeSeriesBuffer", [&](isDcmScan& scan) { scan.removeSeriesBuffer(folder); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        isDcmScan scan;
        ASSERT_TRUE(scan.createBuffer(folder));
        for (const std::string& path : own) std::ofstream(path) << "partial pixels";
        for (const std::string& path : others) std::ofstream(path) << "not this series'";
        way.clean(scan);
        for (const std::string& path : own) EXPECT_FALSE(files->isFileExist(path)) << path;
        for (const std::string& path : others) EXPECT_TRUE(files->isFileExist(path)) << path;
    }
}

TEST(ScanKey, FolderOutsideTheWritablePath)
{
    cocos2d::FileUtils::getInstance()->setWritablePath(workDir() + "/writable/");
    EXPECT_EQ(isDcmScan::bufferPathFor("/elsewhere/series"),
              workDir() + "/writable/vo/tmp/dcmbuf/" + NSUI::hashString("/elsewhere/series/") + ".prebin");
}

// The scanner leaves refused files out of the series and logs why; the
// good files of the folder make the series.
TEST_F(ScanTest, HostileFilesAreLeftOutWithAReason)
{
    std::string folder = writable() + "dicom/hostile";
    run("mkdir -p " + folder);
    const std::string h = hostileFiles();
    run("cp " + h + "good/*.dcm " + h + "deep_undefined.dcm " + h + "deep_defined.dcm " + h + "throws.dcm " + h +
        "odd422.dcm " + folder + "/");
    clearLayerLog();
    isDcmScan scan;
    ASSERT_TRUE(scan.createBuffer(folder));
    auto f = parse(isDcmScan::bufferPathFor(folder));
    EXPECT_EQ(f["count"], "3");
    int refused = 0;
    for (const std::string& line : layerLog())
        if (line.find("refused") != std::string::npos) ++refused;
    EXPECT_EQ(refused, 4) << "deep_undefined, deep_defined, throws, odd422";
}

// Enhanced (functional-group) multi-frame images keep rescale, pixel spacing
// and window in their functional groups, not at the top level: the scan and
// the single-file reader take them from the shared groups, else from the
// first frame's, and only from the macros that hold them (a window in a
// presentation's VOI LUT sequence, or a second frame's values, are other
// images' or other frames').
TEST_F(ScanTest, EnhancedImagesKeepRescaleSpacingAndWindowInTheirFunctionalGroups)
{
    const std::string folder = makeSeries("dicom/enhanced", "frames.dcm 1 0 frames=2\n");
    const std::string file = folder + "/frames.dcm";
    ASSERT_TRUE(run("dcmodify -nb -e '(0028,1052)' -e '(0028,1053)' -e '(0028,0030)' "
                    "-i '(5200,9229)[0].(0028,9145)[0].(0028,1052)=-1024' "
                    "-i '(5200,9229)[0].(0028,9145)[0].(0028,1053)=1' "
                    "-i '(5200,9229)[0].(0028,9110)[0].(0028,0030)=0.5\\0.25' "
                    "-i '(5200,9230)[0].(0028,9145)[0].(0028,1052)=-2000' "
                    "-i '(5200,9230)[0].(0028,9132)[0].(0028,1050)=40' "
                    "-i '(5200,9230)[0].(0028,9132)[0].(0028,1051)=400' "
                    "-i '(5200,9230)[1].(0028,9132)[0].(0028,1050)=77' "
                    "-i '(0028,3110)[0].(0028,1050)=999' " +
                    file));
    isDcmScan scan;
    ASSERT_TRUE(scan.createBuffer(folder)) << scan.refusalReason();
    std::ifstream in(isDcmScan::bufferPathFor(folder), std::ios::binary);
    isPrebinHeader header;
    isPrebinSliceRecord r;
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header));
    ASSERT_EQ(std::string(header.kind), "series");
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&r), sizeof r));
    EXPECT_EQ(r.frames, 2);
    EXPECT_FLOAT_EQ(r.intercept, -1024.0f);
    EXPECT_FLOAT_EQ(r.slope, 1.0f);
    EXPECT_EQ(r.pixelType, 1);
    EXPECT_FLOAT_EQ(r.spacingY, 0.5f);
    EXPECT_FLOAT_EQ(r.spacingX, 0.25f);
    EXPECT_EQ(r.assumed & kAssumedSpacing, 0);
    EXPECT_FLOAT_EQ(r.windowCenter, 40.0f);
    EXPECT_FLOAT_EQ(r.windowWidth, 400.0f);

    // The single-file reader: the same values, and the pixels in Hounsfield
    // units as the sample's own top-level rescale gives them.
    auto read = [](const std::string& path) {
        isDcmReader* reader = isDcmReader::create();
        reader->setFileName(path);
        reader->update();
        return reader;
    };
    isDcmReader* enhanced = read(file);
    isDcmReader* sample = read(kSamples + "CT_small.dcm");
    ASSERT_EQ(enhanced->getOutputImage()->getSliceCount(), 1);
    ASSERT_EQ(sample->getOutputImage()->getSliceCount(), 1);
    const isSliceInfo* e = enhanced->getOutputImage()->getSlice(0);
    const isSliceInfo* plain = sample->getOutputImage()->getSlice(0);
    EXPECT_EQ(e->frames, 2);
    EXPECT_EQ(e->pixelType, 1);
    EXPECT_FLOAT_EQ(e->intercept, -1024.0f);
    EXPECT_FLOAT_EQ(e->slope, 1.0f);
    EXPECT_FLOAT_EQ(e->spacingY, 0.5f);
    EXPECT_FLOAT_EQ(e->spacingX, 0.25f);
    EXPECT_TRUE(e->hasPixelSpacing);
    EXPECT_FLOAT_EQ(e->windowCenter, 40.0f);
    EXPECT_FLOAT_EQ(e->windowWidth, 400.0f);
    ASSERT_EQ(plain->pixelType, 1);
    EXPECT_EQ(std::memcmp(e->pixels, plain->pixels, size_t(plain->width) * size_t(plain->height) * 2), 0)
        << "first frame";
    enhanced->release();
    sample->release();
}

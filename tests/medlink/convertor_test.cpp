// The convertor: records written as Secondary Capture files and read back
// by pydicom, dcmdump and dicom3tools' dciodvfy; the patient attributes of
// the source file; the RGB marker; records that cannot describe an image;
// the random UIDs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "medlink/dcmConvertor.h"
#include "pydicom_samples.h"
#include "scratch.h"
#include "written_dicom.h"

using dcmSDK::dcmConvertor;
using Record = dcmConvertor::PIXEL_Mem_ConvertorData;

namespace {

using medlinktest::kCharsets;
using medlinktest::kSamples;

std::string convertorDir()
{
    // Removed when the test program ends.
    static const testsupport::ScratchDir dir("convertor");
    return dir.path() + "/";
}

template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    memset(field, 0, N);
    memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A grey record of w x h 16-bit values with plain geometry.
Record greyRecord(const std::string& path, std::vector<uint16_t>& pixels, int w, int h)
{
    Record r;
    memset(&r, 0, sizeof r);
    setText(r.outputPath, path);
    pixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(int16_t(i * 37 % 4000) - 1000);
    r.pixels = pixels.data();
    setText(r.studyUID, "1.2.3.4");
    setText(r.seriesUID, "1.2.3.4.5");
    setText(r.imageNumber, "7");
    setText(r.seriesNumber, "se1234");
    setText(r.studyID, "st12345678901234567890");
    setText(r.date, "20261213");
    setText(r.time, "013005");
    r.rows = h;
    r.columns = w;
    r.windowWidth = 400;
    r.windowCenter = 40;
    r.spacingX = 0.5f;
    r.spacingY = 0.75f;
    r.position[0] = -12.5f;
    r.position[1] = 3.25f;
    r.position[2] = 100.125f;
    r.rowDirection[0] = 1;
    r.columnDirection[1] = 1;
    r.highBit = 15;
    r.rescaleSlope = 0.03125f;
    r.rescaleIntercept = 0;
    r.pixelRepresentation = 1;
    return r;
}

}  // namespace

TEST(Convertor, GreyRecordWithSourceIsAValidSecondaryCapture)
{
    const std::string path = convertorDir() + "grey.dcm";
    std::vector<uint16_t> pixels;
    Record r = greyRecord(path, pixels, 5, 3);
    setText(r.sourcePath, kSamples + "CT_small.dcm");
    dcmConvertor convertor;
    ASSERT_TRUE(convertor.convert(r)) << convertor.getLastError();
    EXPECT_EQ(convertor.getLastError(), "");

    auto v = testsupport::readWrittenDicom(path);
    EXPECT_EQ(v["TransferSyntaxUID"], "1.2.840.10008.1.2.1");
    EXPECT_EQ(v["SOPClassUID"], "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(v["MediaStorageSOPClassUID"], "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(v["MediaStorageSOPInstanceUID"], v["SOPInstanceUID"]);
    EXPECT_TRUE(std::regex_match(v["SOPInstanceUID"], std::regex("2\\.25\\.[1-9][0-9]*")));
    // The source's patient and modality.
    EXPECT_EQ(v["PatientName"], "CompressedSamples^CT1");
    EXPECT_EQ(v["PatientID"], "1CT1");
    EXPECT_EQ(v["PatientSex"], "O");
    EXPECT_EQ(v["Modality"], "CT");
    EXPECT_EQ(v["StudyInstanceUID"], "1.2.3.4");
    EXPECT_EQ(v["SeriesInstanceUID"], "1.2.3.4.5");
    for (const char* key : {"StudyDate", "SeriesDate", "ContentDate"}) EXPECT_EQ(v[key], "20261213") << key;
    for (const char* key : {"StudyTime", "SeriesTime", "ContentTime"}) EXPECT_EQ(v[key], "013005") << key;
    EXPECT_EQ(v["StudyID"], "st12345678901234");
    EXPECT_EQ(v["SeriesNumber"], "1234");
    EXPECT_EQ(v["InstanceNumber"], "7");
    EXPECT_EQ(v["ConversionType"], "WSD");
    for (const char* key : {"ReferringPhysicianName", "AccessionNumber", "PatientOrientation", "Laterality"})
        EXPECT_EQ(v.count(key), 1u) << key;
    EXPECT_EQ(v["ImagePositionPatient"], "-12.5\\3.25\\100.125");
    EXPECT_EQ(v["ImageOrientationPatient"], "1\\0\\0\\0\\1\\0");
    EXPECT_EQ(v["PixelSpacing"], "0.75\\0.5");
    EXPECT_EQ(v["WindowWidth"], "400");
    EXPECT_EQ(v["WindowCenter"], "40");
    EXPECT_EQ(v["RescaleSlope"], "0.03125");
    EXPECT_EQ(v["RescaleIntercept"], "0");
    EXPECT_EQ(v["RescaleType"], "US");
    EXPECT_EQ(v["Rows"], "3");
    EXPECT_EQ(v["Columns"], "5");
    EXPECT_EQ(v["BitsAllocated"], "16");
    EXPECT_EQ(v["BitsStored"], "16");
    EXPECT_EQ(v["HighBit"], "15");
    EXPECT_EQ(v["PixelRepresentation"], "1");
    EXPECT_EQ(v["SamplesPerPixel"], "1");
    EXPECT_EQ(v["PhotometricInterpretation"], "MONOCHROME2");
    const auto read = testsupport::numberList(v["pixels"]);
    ASSERT_EQ(read.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(read[i], int16_t(pixels[i])) << i;

    EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
    // dcmdump reads the file meta group and the attributes too.
    auto dump = testsupport::runProcess({"dcmdump", "+P", "0002,0010", "+P", "0028,0030", path});
    EXPECT_NE(dump.output.find("=LittleEndianExplicit"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("[0.75\\0.5]"), std::string::npos) << dump.output;
    // Only the file is left in the folder: no temporary name stays behind.
    for (const auto& name : testsupport::folderEntries(convertorDir())) EXPECT_EQ(name.find(".grey.dcm"), std::string::npos) << name;
}

TEST(Convertor, SourceCharacterSetComesWithThePatientName)
{
    const std::string path = convertorDir() + "charset.dcm";
    std::vector<uint16_t> pixels;
    Record r = greyRecord(path, pixels, 2, 2);
    setText(r.sourcePath, kCharsets + "chrRuss.dcm");
    dcmConvertor convertor;
    ASSERT_TRUE(convertor.convert(r));
    auto written = testsupport::readWrittenDicom(path);
    auto source = testsupport::readWrittenDicom(kCharsets + "chrRuss.dcm");
    EXPECT_EQ(written["SpecificCharacterSet"], source["SpecificCharacterSet"]);
    EXPECT_EQ(written["PatientName"], source["PatientName"]);
    EXPECT_FALSE(written["PatientName"].empty());
    EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
}

TEST(Convertor, UnreadableSourceGivesEmptyPatientAndOther)
{
    // A missing file, a file that is not DICOM, and no source at all.
    const std::string notDicom = convertorDir() + "not-dicom.txt";
    FILE* f = fopen(notDicom.c_str(), "w");
    fputs("plain text, not a DICOM file\n", f);
    fclose(f);
    int n = 0;
    for (const std::string& source : {std::string("/nonexistent/file.dcm"), notDicom, std::string()}) {
        SCOPED_TRACE(source);
        const std::string path = convertorDir() + "nosource" + std::to_string(n++) + ".dcm";
        std::vector<uint16_t> pixels;
        Record r = greyRecord(path, pixels, 4, 4);
        setText(r.sourcePath, source);
        setText(r.seriesNumber, "no digits");
        setText(r.imageNumber, "");
        dcmConvertor convertor;
        ASSERT_TRUE(convertor.convert(r)) << convertor.getLastError();
        auto v = testsupport::readWrittenDicom(path);
        for (const char* key : {"PatientName", "PatientID", "PatientBirthDate", "PatientSex"}) {
            ASSERT_EQ(v.count(key), 1u) << key;
            EXPECT_EQ(v[key], "") << key;
        }
        EXPECT_EQ(v["Modality"], "OT");
        EXPECT_EQ(v["SeriesNumber"], "1");
        EXPECT_EQ(v["InstanceNumber"], "1");
        EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
    }
}

TEST(Convertor, SeriesNumberKeepsTheLastNineDigits)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"se1765432109876", "432109876"},
        {"1", "1"},
        {"se0004", "4"},
        {"x", "1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = convertorDir() + "number" + std::to_string(n++) + ".dcm";
        std::vector<uint16_t> pixels;
        Record r = greyRecord(path, pixels, 2, 2);
        setText(r.seriesNumber, c.text);
        dcmConvertor convertor;
        ASSERT_TRUE(convertor.convert(r));
        EXPECT_EQ(testsupport::readWrittenDicom(path)["SeriesNumber"], c.expected);
    }
}

TEST(Convertor, RgbMarkerWritesThreeEightBitSamples)
{
    const std::string path = convertorDir() + "rgb.dcm";
    std::vector<uint16_t> unused;
    Record r = greyRecord(path, unused, 3, 2);
    std::vector<unsigned char> rgb(3 * 2 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 13 + 1);
    r.pixels = rgb.data();
    r.samplesMarker = dcmConvertor::kSamplesRGB;
    setText(r.sourcePath, kSamples + "CT_small.dcm");
    dcmConvertor convertor;
    ASSERT_TRUE(convertor.convert(r)) << convertor.getLastError();
    auto v = testsupport::readWrittenDicom(path);
    EXPECT_EQ(v["SamplesPerPixel"], "3");
    EXPECT_EQ(v["PhotometricInterpretation"], "RGB");
    EXPECT_EQ(v["PlanarConfiguration"], "0");
    EXPECT_EQ(v["BitsAllocated"], "8");
    EXPECT_EQ(v["BitsStored"], "8");
    EXPECT_EQ(v["HighBit"], "7");
    EXPECT_EQ(v["PixelRepresentation"], "0");
    for (const char* key : {"WindowCenter", "WindowWidth", "RescaleSlope", "RescaleIntercept", "RescaleType"})
        EXPECT_EQ(v.count(key), 0u) << key;
    const auto read = testsupport::numberList(v["pixels"]);
    ASSERT_EQ(read.size(), rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(read[i], rgb[i]) << i;
    EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
}

TEST(Convertor, UnsignedGreyAndMissingSpacing)
{
    const std::string path = convertorDir() + "unsigned.dcm";
    std::vector<uint16_t> pixels;
    Record r = greyRecord(path, pixels, 3, 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(60000 + i);
    r.pixelRepresentation = 0;
    r.rescaleSlope = 1;
    r.spacingY = 0;
    dcmConvertor convertor;
    ASSERT_TRUE(convertor.convert(r));
    auto v = testsupport::readWrittenDicom(path);
    EXPECT_EQ(v["PixelRepresentation"], "0");
    EXPECT_EQ(v["RescaleSlope"], "1");
    // No length is written rather than a spacing of 0.
    EXPECT_EQ(v.count("PixelSpacing"), 0u);
    const auto read = testsupport::numberList(v["pixels"]);
    ASSERT_EQ(read.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(read[i], long(pixels[i]));
    EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
}

// The inverted-grey marker writes MONOCHROME1; a record without directions
// writes no position and orientation rather than made-up ones.
TEST(Convertor, InvertedGreyAndNoDirections)
{
    const std::string path = convertorDir() + "inverted.dcm";
    std::vector<uint16_t> pixels;
    Record r = greyRecord(path, pixels, 3, 3);
    r.reserved[0] = dcmConvertor::kMonochrome1;
    memset(r.position, 0, sizeof r.position);
    memset(r.rowDirection, 0, sizeof r.rowDirection);
    memset(r.columnDirection, 0, sizeof r.columnDirection);
    dcmConvertor convertor;
    ASSERT_TRUE(convertor.convert(r));
    auto v = testsupport::readWrittenDicom(path);
    EXPECT_EQ(v["PhotometricInterpretation"], "MONOCHROME1");
    EXPECT_EQ(v.count("ImagePositionPatient"), 0u);
    EXPECT_EQ(v.count("ImageOrientationPatient"), 0u);
    EXPECT_EQ(testsupport::dciodvfyErrors(path), "");
}

TEST(Convertor, RecordsThatDescribeNoImageWriteNothing)
{
    const std::string folder = convertorDir() + "refused/";
    mkdir(folder.c_str(), 0755);
    const struct {
        const char* name;
        void (*change)(Record&);
    } cases[] = {
        {"no pixels", [](Record& r) { r.pixels = nullptr; }},
        {"no rows", [](Record& r) { r.rows = 0; }},
        {"negative columns", [](Record& r) { r.columns = -4; }},
        {"too many rows", [](Record& r) { r.rows = 70000; }},
        {"high bit 16", [](Record& r) { r.highBit = 16; }},
        {"no path", [](Record& r) { memset(r.outputPath, 0, sizeof r.outputPath); }},
        {"missing folder", [](Record& r) { setText(r.outputPath, convertorDir() + "no/such/folder/x.dcm"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> pixels;
        Record r = greyRecord(folder + "x.dcm", pixels, 4, 4);
        c.change(r);
        dcmConvertor convertor;
        EXPECT_FALSE(convertor.convert(r));
        EXPECT_NE(convertor.getLastError(), "");
        EXPECT_TRUE(testsupport::folderEntries(folder).empty());
    }
    // A folder that cannot be written: nothing left, false.
    if (geteuid() != 0) {
        const std::string locked = convertorDir() + "locked/";
        mkdir(locked.c_str(), 0555);
        std::vector<uint16_t> pixels;
        Record r = greyRecord(locked + "x.dcm", pixels, 4, 4);
        dcmConvertor convertor;
        EXPECT_FALSE(convertor.convert(r));
        EXPECT_TRUE(testsupport::folderEntries(locked).empty());
        chmod(locked.c_str(), 0755);
    }
}

TEST(Convertor, EmptyUidsAreMadeNewAndDifferent)
{
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const std::string path = convertorDir() + "uid" + std::to_string(i) + ".dcm";
        std::vector<uint16_t> pixels;
        Record r = greyRecord(path, pixels, 2, 2);
        memset(r.imageUID, 0, sizeof r.imageUID);
        dcmConvertor convertor;
        ASSERT_TRUE(convertor.convert(r));
        const std::string uid = testsupport::readWrittenDicom(path)["SOPInstanceUID"];
        EXPECT_TRUE(std::regex_match(uid, std::regex("2\\.25\\.[1-9][0-9]*"))) << uid;
        seen.insert(uid);
    }
    EXPECT_EQ(seen.size(), 3u);
    // Given UIDs are kept.
    const std::string path = convertorDir() + "given.dcm";
    std::vector<uint16_t> pixels;
    Record r = greyRecord(path, pixels, 2, 2);
    setText(r.imageUID, "1.2.826.0.1.3680043.2.1125.1");
    dcmConvertor convertor;
    ASSERT_TRUE(convertor.convert(r));
    EXPECT_EQ(testsupport::readWrittenDicom(path)["SOPInstanceUID"], "1.2.826.0.1.3680043.2.1125.1");
}

TEST(Convertor, RandomUidsAreValidAndDistinct)
{
    std::set<std::string> uids;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> made(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < 500; ++i) made[size_t(t)].push_back(dcmSDK::newRandomUid());
        });
    for (auto& thread : threads) thread.join();
    const std::regex form("2\\.25\\.[1-9][0-9]{0,38}");
    for (const auto& list : made)
        for (const auto& uid : list) {
            EXPECT_TRUE(std::regex_match(uid, form)) << uid;
            EXPECT_LE(uid.size(), 64u);
            uids.insert(uid);
        }
    EXPECT_EQ(uids.size(), 2000u);
}

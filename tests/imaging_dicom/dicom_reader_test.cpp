// The attribute helpers and the single-file reader on real files.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <mutex>

#include <cmath>
#include <cstring>

#include "imaging/data/isImageData.h"
#include "imaging/dicom/isDcmReader.h"
#include "imaging/dicom/isDicomAttributes.h"
#include "medlink/dcmReader.h"
#include "medlink/dcmSDK.h"
#include "test_support.h"

using namespace isImageSDK;
using namespace testsupport;

TEST(DicomAttributes, ParseMultiValue)
{
    double v[4] = {9, 9, 9, 9};
    EXPECT_EQ(parseMultiValue("1\\\\2", v, 4), 3);
    EXPECT_DOUBLE_EQ(v[0], 1);
    EXPECT_DOUBLE_EQ(v[1], 0);
    EXPECT_DOUBLE_EQ(v[2], 2);
    EXPECT_EQ(parseMultiValue("", v, 4), 0);
    double two[2] = {0, 0};
    EXPECT_EQ(parseMultiValue("0.5\\0.7\\0.9", two, 2), 3) << "more values than room: counted, not stored";
    EXPECT_DOUBLE_EQ(two[1], 0.7);
}

TEST(DicomAttributes, ParseDicomDateTime)
{
    struct Case {
        const char* text;
        int mode;
        isDateTime expected;
    } cases[] = {
        {"20180102", 1, {2018, 1, 2, 7, 7, 7}},
        {"101500.00", 2, {7, 7, 7, 10, 15, 0}},
        {"20180102093000.123+0100", 3, {2018, 1, 2, 9, 30, 0}},
        {"2018", 1, {2018, 0, 0, 7, 7, 7}},
        {"10", 2, {7, 7, 7, 10, 0, 0}},
        {"20180102", 4, {7, 7, 7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        isDateTime t{7, 7, 7, 7, 7, 7};
        parseDicomDateTime(t, c.text, c.mode);
        EXPECT_EQ(t.year, c.expected.year) << c.text;
        EXPECT_EQ(t.month, c.expected.month) << c.text;
        EXPECT_EQ(t.day, c.expected.day) << c.text;
        EXPECT_EQ(t.hour, c.expected.hour) << c.text;
        EXPECT_EQ(t.minute, c.expected.minute) << c.text;
        EXPECT_EQ(t.second, c.expected.second) << c.text;
    }
}

TEST(DicomAttributes, ImageMatrixPerPatientPosition)
{
    // Position (1, 2, 3) through each patient position; orientation axes x, y.
    struct Case {
        int variant, headFeet;
        double p[3];
    } cases[] = {
        {0, 0, {1, 3, -2}},  {1, 0, {-1, 3, 2}},  {2, 0, {2, 3, 1}},  {3, 0, {-2, 3, -1}}, {0, 1, {-1, -3, -2}},
        {1, 1, {1, -3, 2}},  {2, 1, {-2, -3, 1}}, {3, 1, {2, -3, -1}}, {0, 2, {1, 3, -2}}, {3, 2, {1, 3, -2}},
    };
    const double orientation[6] = {1, 0, 0, 0, 1, 0};
    const double position[3] = {1, 2, 3};
    for (const Case& c : cases) {
        double out[12];
        buildImageMatrix(orientation, position, c.variant, c.headFeet, out);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[9 + i], c.p[i]) << c.variant << "/" << c.headFeet;
        // N = R x C of the mapped vectors.
        const double* r = out;
        const double* col = out + 3;
        EXPECT_DOUBLE_EQ(out[6], r[1] * col[2] - r[2] * col[1]);
        EXPECT_DOUBLE_EQ(out[7], r[2] * col[0] - r[0] * col[2]);
        EXPECT_DOUBLE_EQ(out[8], r[0] * col[1] - r[1] * col[0]);
    }
}

namespace {

// Reads a file; the output image is owned by the returned reader.
isDcmReader* readFile(const std::string& path)
{
    isDcmReader* reader = isDcmReader::create();
    reader->setFileName(path);
    reader->update();
    return reader;
}

std::vector<int16_t> storedValues(const std::string& file)
{
    std::string dir = workDir() + "/dump_" + std::to_string(std::hash<std::string>()(file));
    run("mkdir -p " + dir + " && dcmdump -q +W " + dir + " " + file);
    std::vector<unsigned char> bytes = readBytes(dir + "/" + file.substr(file.rfind('/') + 1) + ".0.raw");
    std::vector<int16_t> values(bytes.size() / 2);
    memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

}  // namespace

TEST(DcmReader, RescaleAndPixelTypes)
{
    const std::vector<int16_t> stored = storedValues(kSamples + "CT_small.dcm");
    ASSERT_EQ(stored.size(), 128u * 128u);

    isDcmReader* reader = readFile(kSamples + "CT_small.dcm");
    isImageData* image = reader->getOutputImage();
    ASSERT_EQ(image->getSliceCount(), 1);
    isSliceInfo* slice = image->getSlice(0);
    EXPECT_EQ(slice->pixelType, 1);
    EXPECT_EQ(slice->width, 128);
    EXPECT_TRUE(slice->loaded);
    const int16_t* pixels = static_cast<const int16_t*>(slice->pixels);
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(pixels[i], stored[i] - 1024) << i;
    reader->release();

    // Unsigned, slope 1, intercept 0: copied as type 3.
    std::string unsignedFile =
        modifiedSample("unsigned.dcm", "CT_small.dcm", "-m '(0028,0103)=0' -m '(0028,1052)=0' -m '(0028,1053)=1'");
    reader = readFile(unsignedFile);
    slice = reader->getOutputImage()->getSlice(0);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->pixelType, 3);
    EXPECT_EQ(memcmp(slice->pixels, stored.data(), stored.size() * 2), 0);
    reader->release();

    struct Case {
        const char* name;
        const char* arguments;
        float first;  // value of the first pixel from its stored value s
    } floats[] = {
        {"slope25.dcm", "-m '(0028,1053)=2.5'", float(stored[0]) * 2.5f - 1024.0f},
        {"pet.dcm", "-m '(0008,0060)=PT'", float(stored[0]) - 1024.0f},
        {"half.dcm", "-m '(0028,1052)=-1024.5'", float(stored[0]) - 1024.5f},
    };
    for (const Case& c : floats) {
        reader = readFile(modifiedSample(c.name, "CT_small.dcm", c.arguments));
        slice = reader->getOutputImage()->getSlice(0);
        ASSERT_NE(slice, nullptr) << c.name;
        EXPECT_EQ(slice->pixelType, 2) << c.name;
        EXPECT_FLOAT_EQ(static_cast<float*>(slice->pixels)[0], c.first) << c.name;
        reader->release();
    }

    // Whole rescales whose values leave 16 bits (and int) saturate, as in
    // the series loaders: value * slope + intercept in single precision,
    // truncated toward zero, clamped to the pixel type.
    const struct {
        const char* name;
        const char* arguments;
        int type;
        float slope, intercept;
        bool isSigned;
    } saturating[] = {
        {"steep.dcm", "-m '(0028,1053)=-10000000'", 1, -10000000.0f, -1024.0f, true},
        {"farup.dcm", "-m '(0028,0103)=0' -m '(0028,1052)=1e12'", 3, 1.0f, 1e12f, false},
        {"fardown.dcm", "-m '(0028,1052)=-1e12'", 1, 1.0f, -1e12f, true},
    };
    for (const auto& c : saturating) {
        SCOPED_TRACE(c.name);
        reader = readFile(modifiedSample(c.name, "CT_small.dcm", c.arguments));
        slice = reader->getOutputImage()->getSlice(0);
        ASSERT_NE(slice, nullptr);
        ASSERT_EQ(slice->pixelType, c.type);
        const double low = c.type == 1 ? -32768.0 : 0.0, high = c.type == 1 ? 32767.0 : 65535.0;
        int wrong = 0;
        for (size_t i = 0; i < stored.size(); ++i) {
            const float value = c.isSigned ? float(stored[i]) : float(uint16_t(stored[i]));
            const double want = std::min(high, std::max(low, double(std::trunc(value * c.slope + c.intercept))));
            const double got = c.type == 1 ? double(static_cast<const int16_t*>(slice->pixels)[i])
                                            : double(static_cast<const uint16_t*>(slice->pixels)[i]);
            wrong += got != want;
        }
        EXPECT_EQ(wrong, 0);
        reader->release();
    }
}

TEST(DcmReader, AttributesAndEdgeCases)
{
    struct Case {
        const char* name;
        const char* sample;
        const char* arguments;
        std::function<void(const isSliceInfo&)> check;
    } cases[] = {
        {"spacing.dcm", "MR_small.dcm", "-m '(0028,0030)=0.5\\0.7'",
         [](const isSliceInfo& s) {
             EXPECT_FLOAT_EQ(s.spacingX, 0.7f);
             EXPECT_FLOAT_EQ(s.spacingY, 0.5f);
             EXPECT_TRUE(s.hasPixelSpacing);
         }},
        {"nospacing.dcm", "MR_small.dcm", "-e '(0028,0030)'",
         [](const isSliceInfo& s) {
             EXPECT_FLOAT_EQ(s.spacingX, 1.0f);
             EXPECT_FALSE(s.hasPixelSpacing);
         }},
        {"twovalues.dcm", "CT_small.dcm", "-m '(0020,0032)=10\\20' -m '(0018,5100)=HFS'",
         [](const isSliceInfo& s) {
             EXPECT_FALSE(s.hasGeometry);
             EXPECT_FLOAT_EQ(s.imageMatrix.m[12], 0.0f);
             EXPECT_FLOAT_EQ(s.imageMatrix.m[0], 1.0f) << "orientation kept";
         }},
        {"ct_noposition.dcm", "CT_small.dcm", "-e '(0018,5100)'",
         [](const isSliceInfo& s) {
             EXPECT_EQ(s.headFeet, 2);
             EXPECT_EQ(s.positionVariant, 0);
             EXPECT_TRUE(s.hasGeometry);
         }},
        {"us_noposition.dcm", "CT_small.dcm", "-e '(0018,5100)' -m '(0008,0060)=US'",
         [](const isSliceInfo& s) {
             EXPECT_EQ(s.modality, 2);
             EXPECT_FALSE(s.hasGeometry);
         }},
        {"odd_position.dcm", "CT_small.dcm", "-m '(0018,5100)=SITTING'",
         [](const isSliceInfo& s) {
             EXPECT_EQ(s.headFeet, 2);
             EXPECT_FALSE(s.hasGeometry);
         }},
        {"ffp.dcm", "CT_small.dcm", "-m '(0018,5100)=FFP'",
         [](const isSliceInfo& s) {
             EXPECT_EQ(s.positionVariant, 1);
             EXPECT_EQ(s.headFeet, 1);
         }},
        {"scanoptions.dcm", "CT_small.dcm", "-i '(0018,0022)=HELICALMODE'",
         [](const isSliceInfo& s) { EXPECT_EQ(s.scanOptions, "HELICALMO"); }},
        {"frames0.dcm", "CT_small.dcm", "-i '(0028,0008)=0'", [](const isSliceInfo& s) { EXPECT_EQ(s.frames, 1); }},
        {"nomodality.dcm", "CT_small.dcm", "-e '(0008,0060)'",
         [](const isSliceInfo& s) { EXPECT_EQ(s.modality, 7); }},
        {"mono1.dcm", "CT_small.dcm", "-m '(0028,0004)=MONOCHROME1'",
         [](const isSliceInfo& s) { EXPECT_EQ(s.representation, 3); }},
        {"pet_dates.dcm", "CT_small.dcm",
         "-m '(0008,0060)=PT' -i '(0008,0022)=20180102' -i '(0008,0032)=101500.00' "
         "-i '(0054,0016)[0].(0018,1072)=093000' -i '(0054,0016)[0].(0018,1074)=370000000' "
         "-i '(0054,1001)=BQML' -i '(0054,1102)=START'",
         [](const isSliceInfo& s) {
             EXPECT_TRUE(s.datesValid);
             const isDateTime& a = s.acquisitionDateTime;
             const isDateTime& j = s.injectionDateTime;
             EXPECT_EQ(a.year * 10000 + a.month * 100 + a.day, 20180102);
             EXPECT_EQ(a.hour * 10000 + a.minute * 100 + a.second, 101500);
             EXPECT_EQ(j.year * 10000 + j.month * 100 + j.day, 20180102);
             EXPECT_EQ(j.hour * 10000 + j.minute * 100 + j.second, 93000);
             EXPECT_FLOAT_EQ(s.totalDose, 370000000.0f);
             EXPECT_EQ(s.units, 1);
             EXPECT_EQ(s.decayCorrection, 2);
             EXPECT_FLOAT_EQ(s.windowWidth, 20000.0f) << "no window in the file";
         }},
        {"pet_nodates.dcm", "CT_small.dcm",
         "-m '(0008,0060)=PT' -e '(0008,0020)' -e '(0008,0021)' -e '(0008,0022)' -e '(0008,0030)' "
         "-e '(0008,0031)' -e '(0008,0032)'",
         [](const isSliceInfo& s) {
             EXPECT_FALSE(s.datesValid);
             EXPECT_EQ(s.acquisitionDateTime.year, 1900);
             EXPECT_EQ(s.acquisitionDateTime.month, 1);
             EXPECT_EQ(s.acquisitionDateTime.hour, 0);
         }},
    };
    for (const Case& c : cases) {
        std::string file = modifiedSample(c.name, c.sample, c.arguments);
        ASSERT_FALSE(file.empty()) << c.name;
        isDcmReader* reader = readFile(file);
        isSliceInfo* slice = reader->getOutputImage()->getSlice(0);
        ASSERT_NE(slice, nullptr) << c.name;
        SCOPED_TRACE(c.name);
        c.check(*slice);
        reader->release();
    }
}

TEST(DcmReader, UnreadableFilesGiveAnEmptyImage)
{
    std::string text = workDir() + "/text.dcm";
    std::ofstream(text) << "not an image";
    std::string norows = modifiedSample("norows.dcm", "CT_small.dcm", "-e '(0028,0010)'");
    for (const std::string& file : {text, norows, workDir() + "/missing.dcm", kSamples + "rtdose.dcm"}) {
        isDcmReader* reader = readFile(file);
        EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 0) << file;
        reader->release();
    }
    // Reading again after a new file name rebuilds the output.
    isDcmReader* reader = readFile(text);
    reader->setFileName(kSamples + "MR_small.dcm");
    reader->update();
    EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 1);
    EXPECT_EQ(reader->getOutputImage()->getSlice(0)->modality, 3);
    reader->release();
}

namespace testsupport {
namespace {
std::mutex gLogMutex;
std::vector<std::string> gLog;
void installLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        dcmSDK::setLogCallback([](const char* text) {
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog.push_back(text ? text : "");
        });
    });
}
}  // namespace
std::vector<std::string> layerLog()
{
    installLog();
    std::lock_guard<std::mutex> lock(gLogMutex);
    return gLog;
}
void clearLayerLog()
{
    installLog();
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.clear();
}
}  // namespace testsupport

namespace {
bool logHas(const std::string& file, const std::string& reason)
{
    for (const std::string& line : layerLog())
        if (line.find(file) != std::string::npos && line.find(reason) != std::string::npos) return true;
    return false;
}
}  // namespace

// Files that end DCMTK's reader (nesting, an exception) or overrun the
// decoder are refused by the single-file reader and by the layer, and the
// log names the reason.
TEST(DcmReader, HostileFilesAreRefusedWithAReason)
{
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"deep_undefined.dcm", "sequences nested deeper than 64 levels"},
        {"deep_defined.dcm", "sequences nested deeper than 64 levels"},
        {"throws.dcm", "directory record type of 33 characters"},
        {"odd422.dcm", "4:2:2 pixel data with an odd number of columns (5)"},
    };
    clearLayerLog();
    for (const auto& c : cases) {
        const std::string path = hostileFiles() + c.file;
        isDcmReader* reader = readFile(path);
        EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 0) << c.file;
        reader->release();
        dcmSDK::dcmReader layer;
        EXPECT_FALSE(layer.setFileName(path.c_str())) << c.file;
        EXPECT_TRUE(logHas(c.file, c.reason)) << c.file << " should log: " << c.reason;
    }
    // The good files beside them read.
    isDcmReader* reader = readFile(hostileFiles() + "good/ct1.dcm");
    EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 1);
    reader->release();
}

// Number of Frames inside a sequence describes another image: the one-frame
// file loads as one frame.
TEST(DcmReader, NumberOfFramesInsideASequenceIsNotTrusted)
{
    const std::string path = hostileFiles() + "frames_in_seq.dcm";
    dcmSDK::dcmReader layer;
    ASSERT_TRUE(layer.setFileName(path.c_str()));
    char text[64];
    EXPECT_FALSE(layer.readDicomTagString(0x0028, 0x0008, text, sizeof(text)));
    EXPECT_TRUE(layer.readDicomTagString(0x0008, 0x1155, text, sizeof(text))) << "other nested values still read";
    int type = -1, count = 0;
    ASSERT_NE(layer.readDicomPixelPointer(type, count), nullptr);
    EXPECT_EQ(count, 256 * 256);

    isDcmReader* reader = readFile(path);
    ASSERT_EQ(reader->getOutputImage()->getSliceCount(), 1);
    isSliceInfo* slice = reader->getOutputImage()->getSlice(0);
    EXPECT_EQ(slice->frames, 1);
    EXPECT_EQ(slice->width, 256);
    EXPECT_EQ(slice->height, 256);
    reader->release();
}

// Numbers beyond the range of their type are refused by the stated rule
// (the fallback applies); plain numbers and texts without one read as atof
// and atoi read them.
TEST(DicomAttributes, CheckedConversions)
{
    EXPECT_FLOAT_EQ(checkedFloat("1.5", 7.0f), 1.5f);
    EXPECT_FLOAT_EQ(checkedFloat("-2e3abc", 7.0f), -2000.0f);
    EXPECT_FLOAT_EQ(checkedFloat("abc", 7.0f), 0.0f);
    EXPECT_FLOAT_EQ(checkedFloat("1e39", 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(checkedFloat("-1e300", 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(checkedFloat("nan", 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(checkedFloat("inf", 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(checkedFloat(nullptr, 7.0f), 7.0f);
    EXPECT_EQ(checkedInt("42", 1), 42);
    EXPECT_EQ(checkedInt("x", 1), 0);
    EXPECT_EQ(checkedInt("99999999999", 1), 1);
    EXPECT_EQ(checkedInt("-99999999999", 1), 1);
    EXPECT_EQ(checkedInt(nullptr, 1), 1);
    EXPECT_FLOAT_EQ(clampedFloat(1e300), 3.40282347e38f);
    EXPECT_FLOAT_EQ(clampedFloat(std::nan("")), 0.0f);
    double values[3];
    EXPECT_EQ(parseMultiValue("1\\2\\3", values, 3), 3);
    EXPECT_EQ(parseMultiValue("1\\1e400\\3", values, 3), 0);
}

// The DICOM layer against real sample files and variants made with DCMTK's
// and GDCM's tools: texts, numbers, pixel types, raw pixels of every
// encoding, refusals, character sets, the tag reader and parallel readers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "medlink/dcmSDK.h"
#include "pydicom_samples.h"
#include "scratch.h"
#include "child_process.h"

using namespace dcmSDK;

namespace {

using medlinktest::kCharsets;
using medlinktest::kSamples;

std::string workDir()
{
    static const std::string dir = [] {
        std::string made = testsupport::makeScratchDir("medlink");
        made.pop_back();
        return made;
    }();
    return dir;
}

bool run(const std::string& command) { return testsupport::runShell(command + " >/dev/null 2>&1").ok(); }

std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A variant of a sample made by a tool: "tool [options] input output".
std::string variant(const std::string& name, const std::string& tool, const std::string& sample)
{
    std::string out = workDir() + "/" + name;
    if (access(out.c_str(), R_OK) != 0) {
        EXPECT_TRUE(run(tool + " " + kSamples + sample + " " + out)) << tool;
    }
    return out;
}

// The stored pixel bytes as dcmdump +W writes them.
std::vector<unsigned char> dumpedPixels(const std::string& file)
{
    std::string dir = workDir() + "/dump_" + std::to_string(std::hash<std::string>()(file));
    run("mkdir -p " + dir);
    std::string listing = dir + "/listing.txt";
    run("dcmdump -q +W " + dir + " " + file + " > " + listing);
    std::string base = file.substr(file.rfind('/') + 1);
    return readBytes(dir + "/" + base + ".0.raw");
}

// The pixels as pydicom decodes them (colour as interleaved RGB).
std::vector<unsigned char> pydicomPixels(const std::string& file)
{
    std::string out = workDir() + "/expected_" + std::to_string(std::hash<std::string>()(file));
    EXPECT_TRUE(run((testsupport::dataPython() + " ") + ORVEXA_SOURCE_DIR + "/tests/medlink/expected_pixels.py " + file +
                    " " + out));
    return readBytes(out);
}

std::vector<unsigned char> readerPixels(const std::string& file, int& type, int& count)
{
    dcmReader reader;
    type = -1;
    count = 0;
    if (!reader.setFileName(file.c_str())) return {};
    void* data = reader.readDicomPixelPointer(type, count);
    if (!data) return {};
    size_t bytes = size_t(count) * (type == 0 ? 1 : type == 1 ? 2 : 3);
    return std::vector<unsigned char>(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + bytes);
}

// Runs a Python script (written to the work folder) with Debian's python3.
bool runPython(const std::string& name, const std::string& script)
{
    std::string path = workDir() + "/" + name + ".py";
    std::ofstream(path) << script;
    return run(testsupport::dataPython() + " " + path);
}

int maxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

std::string tagText(dcmReader& reader, unsigned short group, unsigned short element)
{
    char buffer[1024];
    memset(buffer, 'x', sizeof(buffer));
    if (!reader.readDicomTagString(group, element, buffer, sizeof(buffer))) return "<absent>";
    return buffer;
}

class DestroyAtExit : public ::testing::Environment {
public:
    void TearDown() override
    {
        dcmsdk_destroy();
        testsupport::removeTree(workDir());
    }
};
const auto* kEnvironment = ::testing::AddGlobalTestEnvironment(new DestroyAtExit());

}  // namespace

TEST(DcmReaderTags, TextsNumbersAndSequences)
{
    // Trigger Time as DS, and a dose attribute inside the radiopharmaceutical
    // sequence, as PET files carry them.
    std::string file = workDir() + "/ct_tags.dcm";
    ASSERT_TRUE(run("cp " + kSamples + "CT_small.dcm " + file));
    ASSERT_TRUE(run("dcmodify -nb -i '(0018,1060)=123.7' -i '(0054,0016)[0].(0018,1074)=370000000' -i "
                    "'(0008,103E)=HEAD  ' " + file));
    dcmReader reader;
    ASSERT_TRUE(reader.setFileName(file.c_str()));
    struct Case {
        unsigned short group, element;
        const char* expected;
    } cases[] = {
        {0x0008, 0x0060, "CT"},
        {0x0028, 0x0030, "0.661468\\0.661468"},
        {0x0020, 0x0037, "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000"},
        {0x0018, 0x1074, "370000000"},
        {0x0008, 0x103E, "HEAD"},
        {0x0002, 0x0010, "1.2.840.10008.1.2.1"},
        {0x0028, 0x0010, "128"},
        {0x0011, 0x0011, "<absent>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tagText(reader, c.group, c.element), c.expected) << std::hex << c.group << "," << c.element;

    unsigned short value = 0;
    EXPECT_TRUE(reader.readDicomTagUint16(0x0028, 0x0010, value));
    EXPECT_EQ(value, 128);
    EXPECT_TRUE(reader.readDicomTagUint16(0x0028, 0x0011, value));
    EXPECT_EQ(value, 128);
    EXPECT_TRUE(reader.readDicomTagUint16(0x0018, 0x1060, value));
    EXPECT_EQ(value, 123);
    EXPECT_FALSE(reader.readDicomTagUint16(0x0028, 0x1052, value)) << "-1024 is not an unsigned 16-bit value";
    EXPECT_FALSE(reader.readDicomTagUint16(0x0011, 0x0011, value));

    // A small buffer: cut and terminated.
    char small[4];
    EXPECT_TRUE(reader.readDicomTagString(0x0028, 0x0030, small, sizeof(small)));
    EXPECT_STREQ(small, "0.6");
}

// Enhanced images keep rescale, pixel spacing and window in functional
// group macros: read from the first item of the macro's sequence in the
// shared groups, else in the first frame's, and nowhere else; the full and
// the header-only reader answer alike.
TEST(DcmReaderTags, FunctionalGroupValuesComeFromTheirMacros)
{
    std::string file = workDir() + "/enhanced.dcm";
    ASSERT_TRUE(run("cp " + kSamples + "CT_small.dcm " + file));
    ASSERT_TRUE(run("dcmodify -nb -e '(0028,1052)' -e '(0028,1053)' -e '(0028,0030)' "
                    "-i '(5200,9229)[0].(0028,9145)[0].(0028,1052)=-1024' "
                    "-i '(5200,9229)[0].(0028,9110)[0].(0028,0030)=0.5\\0.25' "
                    "-i '(5200,9230)[0].(0028,9145)[0].(0028,1052)=-2000' "
                    "-i '(5200,9230)[0].(0028,9145)[0].(0028,1053)=2' "
                    "-i '(5200,9230)[0].(0028,9132)[0].(0028,1050)=40' "
                    "-i '(5200,9230)[1].(0028,9132)[0].(0028,1051)=77' "
                    "-i '(0028,3110)[0].(0028,1051)=999' " +
                    file));
    struct Case {
        unsigned short macro, element;
        const char* expected;
    } cases[] = {
        {0x9145, 0x1052, "-1024"},     // shared before per-frame
        {0x9145, 0x1053, "2"},         // per-frame when the shared macro lacks it
        {0x9110, 0x0030, "0.5\\0.25"},
        {0x9132, 0x1050, "40"},
        {0x9132, 0x1051, "<absent>"},  // only the first frame's, never a VOI LUT's
        {0x9110, 0x1052, "<absent>"},  // another macro
    };
    auto functional = [](dcmReader& reader, unsigned short macro, unsigned short element) {
        char buffer[1024];
        if (!reader.readFunctionalGroupString(0x0028, macro, 0x0028, element, buffer, sizeof(buffer)))
            return std::string("<absent>");
        return std::string(buffer);
    };
    for (bool headerOnly : {false, true}) {
        SCOPED_TRACE(headerOnly ? "header only" : "full reader");
        dcmReader reader;
        ASSERT_TRUE(headerOnly ? reader.setFileNameHeaderOnly(file.c_str()) : reader.setFileName(file.c_str()));
        for (const Case& c : cases)
            EXPECT_EQ(functional(reader, c.macro, c.element), c.expected) << std::hex << c.macro << "," << c.element;
        // The top level keeps answering for itself.
        EXPECT_EQ(tagText(reader, 0x0028, 0x1052), "<absent>");
        char small[4];
        ASSERT_TRUE(reader.readFunctionalGroupString(0x0028, 0x9110, 0x0028, 0x0030, small, sizeof(small)));
        EXPECT_STREQ(small, "0.5");
        // A file without functional groups has none of these.
        ASSERT_TRUE(headerOnly ? reader.setFileNameHeaderOnly((kSamples + "CT_small.dcm").c_str())
                               : reader.setFileName((kSamples + "CT_small.dcm").c_str()));
        EXPECT_EQ(functional(reader, 0x9145, 0x1052), "<absent>");
    }
}

TEST(DcmReaderTags, LongValuesCutAtCharacterBoundary)
{
    // 1022 ASCII bytes then "é" (2 bytes): 1023 bytes would split it.
    std::string file = workDir() + "/long.dcm";
    ASSERT_TRUE(run("cp " + kSamples + "CT_small.dcm " + file));
    std::string comment(1022, 'a');
    comment += "\xC3\xA9tail";
    ASSERT_TRUE(run("dcmodify -nb -i '(0008,0005)=ISO_IR 192' -i '(0020,4000)=" + comment + "' " + file));
    dcmReader reader;
    ASSERT_TRUE(reader.setFileName(file.c_str()));
    std::string text = tagText(reader, 0x0020, 0x4000);
    EXPECT_EQ(text, std::string(1022, 'a'));

    std::string plain = workDir() + "/long_ascii.dcm";
    ASSERT_TRUE(run("cp " + kSamples + "CT_small.dcm " + plain));
    ASSERT_TRUE(run("dcmodify -nb -i '(0020,4000)=" + std::string(2000, 'b') + "' " + plain));
    ASSERT_TRUE(reader.setFileName(plain.c_str()));
    EXPECT_EQ(tagText(reader, 0x0020, 0x4000), std::string(1023, 'b'));
}

TEST(DcmReaderTags, CharacterSetsBecomeUtf8)
{
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"chrFren.dcm", "Buc^J\xC3\xA9r\xC3\xB4me"},
        {"chrRuss.dcm", "\xD0\x9B\xD1\x8E\xD0\xBA" "ce\xD0\xBC\xD0\xB1yp\xD0\xB3"},
        {"chrGreek.dcm", "\xCE\x94\xCE\xB9\xCE\xBF\xCE\xBD\xCF\x85\xCF\x83\xCE\xB9\xCE\xBF\xCF\x82"},
        {"chrX1.dcm", "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1="},
        // Japanese in ISO 2022 code extensions (as pydicom reads them).
        {"chrJapMulti.dcm", "やまだ^たろう"},
        {"chrJapMultiExplicitIR6.dcm", "やまだ^たろう"},
        {"chrH31.dcm", "Yamada^Tarou=山田^太郎=やまだ^たろう"},
        {"chrH32.dcm", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
        // The name only inside a sequence item that declares a set of its
        // own (Japanese) while the data set declares UTF-8.
        {"chrSQEncoding.dcm", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
    };
    for (const Case& c : cases) {
        dcmReader reader;
        ASSERT_TRUE(reader.setFileName((kCharsets + c.file).c_str())) << c.file;
        std::string name = tagText(reader, 0x0010, 0x0010);
        if (c.name) {
            EXPECT_EQ(name, c.name) << c.file;
        }
        // Whatever the character set, the text is valid UTF-8.
        EXPECT_TRUE(run("printf '%s' '" + name + "' | iconv -f UTF-8 -t UTF-8")) << c.file;
    }
    // No Specific Character Set and bytes that are not UTF-8: read as Latin-1.
    std::string file = workDir() + "/latin1.dcm";
    ASSERT_TRUE(run("cp " + kSamples + "CT_small.dcm " + file));
    ASSERT_TRUE(run("dcmodify -nb -e '(0008,0005)' -i '(0010,0010)=M\xFCller' " + file));
    dcmReader reader;
    ASSERT_TRUE(reader.setFileName(file.c_str()));
    EXPECT_EQ(tagText(reader, 0x0010, 0x0010), "M\xC3\xBCller");
}

TEST(DcmReaderTags, KnownTagsWrittenAsUnknownReadAsTheirText)
{
    // rtdose_rle.dcm writes its patient and study attributes with the VR
    // "UN"; rtdose.dcm holds the same values with their own VRs.
    struct Case {
        unsigned short group, element;
        const char* text;
    } cases[] = {
        {0x0010, 0x0010, "Lastname^Firstname"},
        {0x0010, 0x0020, "id11111"},
        {0x0008, 0x0020, "20030805"},
        {0x0008, 0x0030, "115747"},
        {0x0010, 0x0040, "O"},
    };
    for (const char* file : {"rtdose_rle.dcm", "rtdose.dcm"}) {
        dcmReader reader;
        ASSERT_TRUE(reader.setFileName((kSamples + file).c_str())) << file;
        for (const Case& c : cases)
            EXPECT_EQ(tagText(reader, c.group, c.element), c.text) << file << " " << std::hex << c.element;
    }
}

TEST(DcmReaderTags, DeclaredOneByteSetsDecodeAndBytesTheyLackShowAsQuestionMarks)
{
    // A declared set (UTF-8, or the default repertoire) with a byte it does
    // not have: "?" in its place. Without a declaration: Latin-1 (above).
    // A single code-extension term names the same one-byte set as its
    // ISO_IR term.
    struct Case {
        const char* charset;
        const char* name;
    } cases[] = {
        {"ISO_IR 192", "M?ller"},
        {"ISO_IR 6", "M?ller"},
        {"ISO_IR 100", "M\xC3\xBCller"},
        {"ISO 2022 IR 100", "M\xC3\xBCller"},
        {"ISO 2022 IR 144", "M\xD1\x9Cller"},  // 0xFC is U+045C in ISO 8859-5
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string file = workDir() + "/declared" + std::to_string(++n) + ".dcm";
        ASSERT_TRUE(run("cp " + kSamples + "CT_small.dcm " + file));
        ASSERT_TRUE(run("dcmodify -nb -i '(0008,0005)=" + std::string(c.charset) + "' -i '(0010,0010)=M\xFCller' " +
                        file));
        dcmReader reader;
        ASSERT_TRUE(reader.setFileName(file.c_str()));
        EXPECT_EQ(tagText(reader, 0x0010, 0x0010), c.name) << c.charset;
    }
}

TEST(DcmReaderPixels, PixelTypesFromTheHeader)
{
    struct Case {
        const char* file;
        bool readable;
        int type;
    } cases[] = {
        {"CT_small.dcm", true, 1},         {"MR_small_jp2klossless.dcm", true, 1},
        {"image_dfl.dcm", true, 0},        {"SC_rgb_small_odd.dcm", true, 2},
        {"SC_rgb_rle_2frame.dcm", true, 2}, {"rtdose.dcm", false, -1},
        {"SC_rgb_rle_16bit.dcm", false, -1}, {"liver_1frame.dcm", false, -1},
        {"rtplan.dcm", false, -1},
    };
    for (const Case& c : cases) {
        dcmReader reader;
        ASSERT_TRUE(reader.setFileName((kSamples + c.file).c_str())) << c.file;
        int type = -1;
        EXPECT_EQ(reader.readDicomPixelType(type), c.readable) << c.file;
        if (c.readable) {
            EXPECT_EQ(type, c.type) << c.file;
        }
    }
}

TEST(DcmReaderPixels, EveryEncodingGivesTheStoredValues)
{
    const std::string ct = kSamples + "CT_small.dcm";
    const std::string mr = kSamples + "MR_small.dcm";
    std::vector<unsigned char> ctRaw = dumpedPixels(ct);
    std::vector<unsigned char> mrRaw = dumpedPixels(mr);
    ASSERT_EQ(ctRaw.size(), 128u * 128u * 2u);
    ASSERT_EQ(mrRaw.size(), 64u * 64u * 2u);
    struct Case {
        std::string file;
        const std::vector<unsigned char>* expected;
    } cases[] = {
        {ct, &ctRaw},
        {variant("ct_rle.dcm", "dcmcrle", "CT_small.dcm"), &ctRaw},
        {variant("ct_jpeg_lossless.dcm", "dcmcjpeg +e1", "CT_small.dcm"), &ctRaw},
        {variant("ct_jpegls.dcm", "dcmcjpls", "CT_small.dcm"), &ctRaw},
        {variant("ct_j2k.dcm", "gdcmconv --j2k", "CT_small.dcm"), &ctRaw},
        {variant("ct_implicit_be.dcm", "dcmconv +tb", "CT_small.dcm"), &ctRaw},
        {mr, &mrRaw},
        {kSamples + "MR_small_RLE.dcm", &mrRaw},
        {kSamples + "MR_small_jpeg_ls_lossless.dcm", &mrRaw},
        {kSamples + "MR_small_jp2klossless.dcm", &mrRaw},
        {kSamples + "MR_small_bigendian.dcm", &mrRaw},
        {kSamples + "MR_small_implicit.dcm", &mrRaw},
    };
    for (const Case& c : cases) {
        int type = -1, count = 0;
        std::vector<unsigned char> pixels = readerPixels(c.file, type, count);
        EXPECT_EQ(type, 1) << c.file;
        EXPECT_EQ(size_t(count) * 2, c.expected->size()) << c.file;
        EXPECT_TRUE(pixels == *c.expected) << c.file;
    }
}

TEST(DcmReaderPixels, ColourAndGreyAgainstPydicom)
{
    struct Case {
        const char* file;
        int type;
        int count;
        int tolerance;
    } cases[] = {
        {"image_dfl.dcm", 0, 512 * 512, 0},
        {"ExplVR_BigEnd.dcm", 2, 60 * 80, 0},               // planar RGB
        {"SC_rgb_rle.dcm", 2, 100 * 100, 0},                // RLE decodes planar
        {"SC_rgb_rle_2frame.dcm", 2, 2 * 100 * 100, 0},     // two frames
        {"SC_ybr_full_422_uncompressed.dcm", 2, 100 * 100, 2},
    };
    for (const Case& c : cases) {
        std::string file = kSamples + c.file;
        int type = -1, count = 0;
        std::vector<unsigned char> pixels = readerPixels(file, type, count);
        std::vector<unsigned char> expected = pydicomPixels(file);
        EXPECT_EQ(type, c.type) << c.file;
        EXPECT_EQ(count, c.count) << c.file;
        ASSERT_EQ(pixels.size(), expected.size()) << c.file;
        EXPECT_LE(maxDifference(pixels, expected), c.tolerance) << c.file;
    }
}

// Colour JPEG keeps its chroma at half width (YBR_FULL_422) whatever the
// width: an odd one is the codec's to upsample, and the image is read as
// DCMTK's own decoder gives it.
TEST(DcmReaderPixels, JpegColourOfOddWidthIsRead)
{
    const std::string jpeg = variant("rgb_odd_jpeg.dcm", "dcmcjpeg +eb", "SC_rgb_small_odd.dcm");
    ASSERT_NE(testsupport::runProcess({"dcmdump", "-q", "+P", "0028,0004", jpeg}).output.find("YBR_FULL_422"),
              std::string::npos);
    const std::string decoded = workDir() + "/rgb_odd_decoded.dcm";
    ASSERT_TRUE(run("dcmdjpeg " + jpeg + " " + decoded));
    int type = -1, count = 0;
    std::vector<unsigned char> pixels = readerPixels(jpeg, type, count);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(count, 3 * 3);
    EXPECT_EQ(pixels, pydicomPixels(decoded));
}

TEST(DcmReaderPixels, YbrFullBecomesRgb)
{
    // The RLE sample's RGB pixels stored uncompressed as YBR_FULL.
    std::string file = workDir() + "/ybr_full.dcm";
    std::string rgb = workDir() + "/ybr_full_rgb.raw";
    std::string script = std::string("import numpy as np, pydicom\n") +
                         "from pydicom.pixel_data_handlers.util import convert_color_space\n"
                         "d = pydicom.dcmread('" + kSamples + "SC_rgb_rle.dcm')\n"
                         "a = d.pixel_array\n"
                         "open('" + rgb + "', 'wb').write(np.ascontiguousarray(a).tobytes())\n"
                         "y = convert_color_space(a, 'RGB', 'YBR_FULL')\n"
                         "d.decompress()\n"
                         "d.PhotometricInterpretation = 'YBR_FULL'\n"
                         "d.PlanarConfiguration = 0\n"
                         "d.PixelData = np.ascontiguousarray(y).tobytes()\n"
                         "d.save_as('" + file + "')\n";
    ASSERT_TRUE(runPython("ybr", script));
    int type = -1, count = 0;
    std::vector<unsigned char> pixels = readerPixels(file, type, count);
    std::vector<unsigned char> expected = readBytes(rgb);
    EXPECT_EQ(type, 2);
    ASSERT_EQ(pixels.size(), expected.size());
    EXPECT_LE(maxDifference(pixels, expected), 3);
}

TEST(DcmReaderPixels, PaletteColourBecomesRgbThroughItsTables)
{
    const std::string folder = workDir() + "/palette";
    ASSERT_TRUE(run("mkdir -p " + folder + " && " + testsupport::dataPython() + " " + ORVEXA_SOURCE_DIR +
                    "/tests/medlink/palette_images.py " + folder));
    const std::string rle = folder + "/pal8_lut16_rle.dcm";
    ASSERT_TRUE(run("dcmcrle " + folder + "/pal8_lut16.dcm " + rle));
    struct Case {
        std::string file;
        int count;
    } cases[] = {
        {folder + "/pal8_lut16.dcm", 48 * 64},
        {rle, 48 * 64},  // encapsulated indices
        {folder + "/pal16_first.dcm", 40 * 30},
        {folder + "/pal8_lut8.dcm", 2 * 32 * 32},
    };
    for (const Case& c : cases) {
        dcmReader reader;
        ASSERT_TRUE(reader.setFileName(c.file.c_str())) << c.file;
        int type = -1;
        ASSERT_TRUE(reader.readDicomPixelType(type)) << c.file;
        EXPECT_EQ(type, 2) << c.file;
        int count = 0;
        std::vector<unsigned char> pixels = readerPixels(c.file, type, count);
        EXPECT_EQ(type, 2) << c.file;
        EXPECT_EQ(count, c.count) << c.file;
        EXPECT_TRUE(pixels == pydicomPixels(c.file)) << c.file;
        // A walked header leaves palette images to the full reader: their
        // stored indices are not the pixels the caller gets.
        dcmReader walked;
        ASSERT_TRUE(walked.setFileNameHeaderOnly(c.file.c_str())) << c.file;
        type = -1;
        ASSERT_TRUE(walked.readDicomPixelType(type)) << c.file;
        EXPECT_EQ(type, 2) << c.file;
        dcmPixelLocation where{};
        EXPECT_FALSE(walked.pixelLocation(where)) << c.file;
    }
    // Without its green table the image keeps its indices, as grey.
    const std::string partial = folder + "/pal8_nogreen.dcm";
    int type = -1, count = 0;
    std::vector<unsigned char> pixels = readerPixels(partial, type, count);
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(pixels == dumpedPixels(partial));
}

TEST(DcmReaderPixels, BitsStoredMaskAndSignExtension)
{
    // 12 stored bits, signed: the padding bits above bit 11 are garbage.
    std::string file = workDir() + "/bits12.dcm";
    std::string script = std::string("import numpy as np, pydicom\n") +
                         "d = pydicom.dcmread('" + kSamples + "CT_small.dcm')\n"
                         "a = np.array([[-2048, -1, 0, 2047]] * 4, dtype=np.int16)\n"
                         "raw = (a.astype(np.uint16) & 0x0FFF) | 0xA000\n"
                         "d.Rows, d.Columns, d.BitsStored, d.HighBit = 4, 4, 12, 11\n"
                         "d.PixelData = raw.astype('<u2').tobytes()\n"
                         "d.save_as('" + file + "')\n";
    ASSERT_TRUE(runPython("bits12", script));
    int type = -1, count = 0;
    std::vector<unsigned char> pixels = readerPixels(file, type, count);
    ASSERT_EQ(count, 16);
    const int16_t* values = reinterpret_cast<const int16_t*>(pixels.data());
    const int16_t expected[4] = {-2048, -1, 0, 2047};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(values[i], expected[i % 4]) << i;
}

TEST(DcmReaderFiles, RefusedWithoutACrash)
{
    std::string text = workDir() + "/notes.txt";
    std::ofstream(text) << "This is a text file, not an image.\n" << std::string(300, 'z');
    std::string empty = workDir() + "/empty.dcm";
    std::ofstream(empty).close();
    std::string shortFile = workDir() + "/cut.dcm";
    ASSERT_TRUE(run("head -c 3000 " + kSamples + "CT_small.dcm > " + shortFile));
    std::string zeros = workDir() + "/zeros.bin";
    ASSERT_TRUE(run("head -c 5000 /dev/zero > " + zeros));
    // A transfer syntax DCMTK does not know (as HTJ2K is): the J2K UID
    // replaced in place by an unassigned one of the same length.
    std::string htj2k = workDir() + "/unknown_syntax.dcm";
    std::string source = variant("ct_j2k.dcm", "gdcmconv --j2k", "CT_small.dcm");
    ASSERT_TRUE(runPython("unknown_syntax", "b = open('" + source + "', 'rb').read()\n"
                          "assert b.count(b'1.2.840.10008.1.2.4.90') == 1\n"
                          "open('" + htj2k + "', 'wb').write(b.replace(b'1.2.840.10008.1.2.4.90', b'1.2.840.10008.1.2.4.99'))\n"));

    for (const std::string& file : {text, empty, shortFile, zeros, workDir() + "/missing.dcm",
                                    kSamples + "MR_truncated.dcm", htj2k}) {
        dcmReader reader;
        bool opened = reader.setFileName(file.c_str());
        int type = -1, count = 0;
        EXPECT_TRUE(!opened || reader.readDicomPixelPointer(type, count) == nullptr) << file;
        EXPECT_TRUE(!opened || !reader.readDicomPixelType(type) || file == htj2k) << file;
        char buffer[64];
        if (!opened) {
            EXPECT_FALSE(reader.readDicomTagString(0x0008, 0x0060, buffer, sizeof(buffer)));
        }
    }
    // Without the preamble but with the attributes of an image: accepted.
    dcmReader reader;
    EXPECT_TRUE(reader.setFileName((kSamples + "ExplVR_LitEndNoMeta.dcm").c_str()));
}

// RLE frame headers whose segment offsets or counts do not fit their
// fragment: the codec would read outside its buffer. Each is refused when
// the file is opened (the import and the viewer open it so) and gives no
// pixels; the untouched files still decode, as pydicom decodes them.
TEST(DcmReaderFiles, RleHeadersThatDoNotFitTheirFragmentAreRefused)
{
    struct Case {
        const char* name;
        const char* sample;
        int frame;            // fragment whose header is changed
        const char* change;   // Python statement on `h`, a list of 16 header words
    };
    const Case cases[] = {
        {"rle_second_offset_far", "SC_rgb_rle_2frame.dcm", 1, "h[2] = 0x1600079C"},
        {"rle_descending", "SC_rgb_rle_2frame.dcm", 0, "h[3] = h[2] - 2"},
        {"rle_zero_count", "MR_small_RLE.dcm", 0, "h[0] = 0"},
        {"rle_count_16", "MR_small_RLE.dcm", 0, "h[0] = 16"},
        {"rle_count_wrong", "SC_rgb_rle_2frame.dcm", 0, "h[0] = 2"},
        {"rle_first_not_64", "MR_small_RLE.dcm", 0, "h[1] = 60"},
        {"rle_last_beyond", "MR_small_RLE.dcm", 0, "h[2] = 0xFFFFFF00"},
    };
    for (const Case& c : cases) {
        const std::string out = workDir() + "/" + c.name + ".dcm";
        ASSERT_TRUE(runPython(c.name,
                              std::string("import struct, pydicom\n"
                                          "from pydicom.encaps import decode_data_sequence, encapsulate\n"
                                          "ds = pydicom.dcmread('") + kSamples + c.sample + "')\n"
                              "frames = decode_data_sequence(ds.PixelData)\n"
                              "f = bytearray(frames[" + std::to_string(c.frame) + "])\n"
                              "h = list(struct.unpack('<16I', f[:64]))\n" + c.change + "\n"
                              "f[:64] = struct.pack('<16I', *h)\n"
                              "frames[" + std::to_string(c.frame) + "] = bytes(f)\n"
                              "ds.PixelData = encapsulate(frames)\n"
                              "ds.save_as('" + out + "')\n"))
            << c.name;
        dcmReader reader;
        const bool opened = reader.setFileName(out.c_str());
        int type = -1, count = 0;
        EXPECT_FALSE(opened && reader.readDicomPixelPointer(type, count) != nullptr) << c.name;
        EXPECT_FALSE(opened) << c.name;
    }
    for (const char* sample : {"SC_rgb_rle_2frame.dcm", "MR_small_RLE.dcm"}) {
        int type = -1, count = 0;
        const std::vector<unsigned char> ours = readerPixels(kSamples + sample, type, count);
        ASSERT_FALSE(ours.empty()) << sample;
        EXPECT_EQ(ours, pydicomPixels(kSamples + sample)) << sample;
    }
}

// JPEG 2000 code streams of a few bytes can declare images that take the
// decoder seconds to fill with zeros: beyond 1 M samples in all, the streams
// must hold one byte per 256 samples, and a stream cannot declare more tiles
// than its bytes hold. Blank streams (every packet empty) within the bounds
// decode to mid-grey (128).
TEST(DcmReaderFiles, JpegTwoThousandWorkIsBounded)
{
    struct Case {
        const char* name;
        int columns, rows, tile, frames, streamBytes;
        int tilesWritten;  // -1: all
        bool decodes;
    };
    const Case cases[] = {
        {"j2k_1024", 1024, 1024, 1024, 1, 0, -1, true},                // 1 M samples: decoded whatever the bytes
        {"j2k_2048_16k", 2048, 2048, 2048, 1, 16384, -1, true},       // 4 M samples, one byte per 256
        {"j2k_2048_16000", 2048, 2048, 2048, 1, 16000, -1, false},
        {"j2k_16384", 16384, 16384, 16384, 1, 0, -1, false},           // 256 M samples from 80 bytes
        {"j2k_tiles_missing", 1024, 1024, 16, 1, 0, 1, false},          // 4096 tiles, one written
        {"j2k_tiles_all", 1024, 1024, 16, 1, 0, -1, true},              // 4096 tiles, each written
        {"j2k_8_frames", 1024, 1024, 1024, 8, 0, -1, false},            // 8 M samples from 8 short streams
        {"j2k_8_frames_32k", 1024, 1024, 1024, 8, 4096, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = workDir() + "/" + c.name + ".dcm";
        ASSERT_TRUE(run((testsupport::dataPython() + " ") + ORVEXA_SOURCE_DIR + "/tests/medlink/j2k_blank.py " + out +
                        " " + std::to_string(c.columns) + " " + std::to_string(c.rows) + " " +
                        std::to_string(c.tile) + " " + std::to_string(c.frames) + " " +
                        std::to_string(c.streamBytes) +
                        (c.tilesWritten >= 0 ? " " + std::to_string(c.tilesWritten) : std::string())));
        int type = -1, count = 0;
        const std::vector<unsigned char> pixels = readerPixels(out, type, count);
        if (c.decodes) {
            ASSERT_EQ(type, 0);
            ASSERT_EQ(count, c.columns * c.rows * c.frames);
            EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](unsigned char v) { return v == 128; }));
        } else {
            EXPECT_TRUE(pixels.empty());
        }
    }
}

TEST(DcmReaderFiles, FourReadersOnFourThreads)
{
    std::vector<std::string> files = {
        kSamples + "CT_small.dcm",
        variant("ct_rle.dcm", "dcmcrle", "CT_small.dcm"),
        variant("ct_jpegls.dcm", "dcmcjpls", "CT_small.dcm"),
        variant("ct_j2k.dcm", "gdcmconv --j2k", "CT_small.dcm"),
    };
    std::vector<unsigned char> expected = dumpedPixels(files[0]);
    registerCodecs();
    bool same[4] = {false, false, false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            dcmReader reader;
            bool ok = true;
            for (int round = 0; round < 8; ++round) {
                const std::string& file = files[(t + round) % 4];
                if (!reader.setFileName(file.c_str())) ok = false;
                char buffer[1024];
                ok = ok && reader.readDicomTagString(0x0010, 0x0010, buffer, sizeof(buffer));
                int type = -1, count = 0;
                void* data = reader.readDicomPixelPointer(type, count);
                ok = ok && data && memcmp(data, expected.data(), expected.size()) == 0;
            }
            same[t] = ok;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(same[t]) << t;
}

namespace {
int gPngWidth = 0, gPngHeight = 0;
std::vector<unsigned char> gPngPixels;
std::string gPngPath;
bool capturePng(int width, int height, unsigned char* rgb, const char* path)
{
    gPngWidth = width;
    gPngHeight = height;
    gPngPixels.assign(rgb, rgb + size_t(width) * height * 3);
    gPngPath = path;
    return true;
}
}  // namespace

TEST(DcmReaderFiles, PngThroughTheCallback)
{
    dcmReader reader;
    ASSERT_TRUE(reader.setFileName((kSamples + "CT_small.dcm").c_str()));
    setSavePngCallback(nullptr);
    EXPECT_FALSE(reader.convertToPngFile("/tmp/none.png", true));
    setSavePngCallback(capturePng);
    ASSERT_TRUE(reader.convertToPngFile("/tmp/ct.png", true));
    EXPECT_EQ(gPngWidth, 128);
    EXPECT_EQ(gPngHeight, 128);
    EXPECT_EQ(gPngPath, "/tmp/ct.png");
    // Grey: R = G = B, and the window spreads the values over the range.
    int low = 255, high = 0;
    for (size_t i = 0; i < gPngPixels.size(); i += 3) {
        EXPECT_TRUE(gPngPixels[i] == gPngPixels[i + 1] && gPngPixels[i] == gPngPixels[i + 2]);
        low = std::min<int>(low, gPngPixels[i]);
        high = std::max<int>(high, gPngPixels[i]);
    }
    EXPECT_LT(low, 20);
    EXPECT_GT(high, 200);
    ASSERT_TRUE(reader.setFileName((kSamples + "SC_rgb_small_odd.dcm").c_str()));
    ASSERT_TRUE(reader.convertToPngFile("/tmp/rgb.png", false));
    EXPECT_EQ(gPngWidth, 3);
    setSavePngCallback(nullptr);
}

TEST(DcmReaderFiles, ThumbnailSizes)
{
    struct Case {
        int columns, rows;
        double aspect;  // a pixel's height over its width
        int width, height;
    } cases[] = {
        {128, 128, 1.0, 128, 128},    // small: kept
        {3000, 3000, 1.0, 256, 256},  // large: reduced
        {600, 300, 1.0, 256, 128},
        {300, 600, 1.0, 128, 256},
        {40, 128, 0.5, 80, 128},      // 4 mm wide, 2 mm high pixels
        {512, 256, 2.0, 256, 256},    // half the rows, twice as high
        {5000, 1, 1.0, 256, 1},
        {1, 5000, 1.0, 1, 256},
    };
    for (const Case& c : cases) {
        int width = 0, height = 0;
        dcmReader::thumbnailSize(c.columns, c.rows, c.aspect, width, height);
        EXPECT_EQ(width, c.width) << c.columns << " x " << c.rows << " aspect " << c.aspect;
        EXPECT_EQ(height, c.height) << c.columns << " x " << c.rows << " aspect " << c.aspect;
    }
}

// A thumbnail is the image reduced to its shape on the patient, each pixel
// the mean of those under it; without the flag the PNG has every pixel.
TEST(DcmReaderFiles, ThumbnailsAreReducedAndKeepThePatientsShape)
{
    const std::string wide = workDir() + "/wide.dcm", spaced = workDir() + "/spaced.dcm",
                      ratio = workDir() + "/ratio.dcm";
    std::string script = std::string("import numpy as np, pydicom\n") +
                         "d = pydicom.dcmread('" + kSamples + "CT_small.dcm')\n"
                         "a = np.full((300, 600), -1000, dtype=np.int16)\n"
                         "a[:, 300:] = 1000\n"
                         "y, x = np.mgrid[0:100, 0:100]\n"
                         "a[100:200, 100:200] = np.where((x + y) % 2 == 0, -1000, 1000)\n"
                         "d.Rows, d.Columns, d.BitsStored, d.HighBit = 300, 600, 16, 15\n"
                         "d.PixelRepresentation, d.RescaleSlope, d.RescaleIntercept = 1, 1, 0\n"
                         "d.WindowCenter, d.WindowWidth = 0, 2000\n"
                         "d.PixelSpacing = [1, 1]\n"
                         "d.PixelData = a.astype('<i2').tobytes()\n"
                         "d.save_as('" + wide + "')\n"
                         "d = pydicom.dcmread('" + kSamples + "CT_small.dcm')\n"
                         "d.PixelSpacing = [0.5, 1.0]\n"
                         "d.save_as('" + spaced + "')\n"
                         "del d.PixelSpacing\n"
                         "d.PixelAspectRatio = [1, 2]\n"
                         "d.save_as('" + ratio + "')\n";
    ASSERT_TRUE(runPython("thumbnails", script));
    setSavePngCallback(capturePng);
    dcmReader reader;
    ASSERT_TRUE(reader.setFileName(wide.c_str()));
    ASSERT_TRUE(reader.convertToPngFile("/tmp/wide.png", false));
    EXPECT_EQ(gPngWidth, 600);
    EXPECT_EQ(gPngHeight, 300);
    ASSERT_TRUE(reader.convertToPngFile("/tmp/wide.png", true));
    ASSERT_EQ(gPngWidth, 256);
    ASSERT_EQ(gPngHeight, 128);
    auto grey = [](int x, int y) { return int(gPngPixels[(size_t(y) * gPngWidth + x) * 3]); };
    EXPECT_EQ(grey(10, 10), 0);     // the dark half
    EXPECT_EQ(grey(200, 10), 255);  // the bright half
    // The checkerboard (source 100..199) averages to about the middle
    // grey: 2 or 3 source pixels each way, so 4 or 5 bright ones of 9 give
    // 113 or 142 (a sampled pixel would be 0 or 255).
    for (int x = 48; x < 80; x += 3)
        for (int y = 48; y < 80; y += 3) EXPECT_NEAR(grey(x, y), 128, 20) << x << ", " << y;

    for (const std::string& file : {spaced, ratio}) {
        ASSERT_TRUE(reader.setFileName(file.c_str())) << file;
        ASSERT_TRUE(reader.convertToPngFile("/tmp/spaced.png", true)) << file;
        EXPECT_EQ(gPngWidth, 128) << file;
        EXPECT_EQ(gPngHeight, 64) << file;
    }
    setSavePngCallback(nullptr);
}

TEST(DcmReadTagTest, TagsListAndScale)
{
    DicomTags** list = nullptr;
    int count = 0;
    {
        dcmReadTag reader;
        EXPECT_STREQ(reader.getTag(0x0008, 0x0060), "");
        EXPECT_EQ(reader.getTagList(count), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_FLOAT_EQ(reader.getImageScale(), 1.0f);
        EXPECT_FALSE(reader.setFileName((workDir() + "/missing.dcm").c_str()));

        ASSERT_TRUE(reader.setFileName((kSamples + "CT_small.dcm").c_str()));
        const char* modality = reader.getTag(0x0008, 0x0060);
        const char* spacing = reader.getTag(0x0028, 0x0030);
        EXPECT_STREQ(modality, "CT");
        EXPECT_STREQ(spacing, "0.661468\\0.661468");
        ASSERT_NE(reader.getTag(0x0011, 0x0011), nullptr);
        EXPECT_STREQ(reader.getTag(0x0011, 0x0011), "");
        EXPECT_FLOAT_EQ(reader.getImageScale(), 1.0f);

        list = reader.getTagList(count);
        ASSERT_NE(list, nullptr);
        ASSERT_GT(count, 20);
        std::vector<DicomTags*> kept(list, list + count);
        list = nullptr;
        // Records outlive the reader.
        reader.setFileName((kSamples + "MR_small.dcm").c_str());
        bool sawModality = false, sawPrivate = false;
        for (DicomTags* record : kept) {
            if (strcmp(record->tag, "(0008,0060)") == 0) {
                sawModality = true;
                EXPECT_STREQ(record->value, "CT");
                EXPECT_STREQ(record->description, "Modality");
                EXPECT_EQ(record->flag, 0);
            }
            if (record->flag) sawPrivate = true;
            EXPECT_LT(strlen(record->value), sizeof(record->value));
        }
        EXPECT_TRUE(sawModality);
        EXPECT_TRUE(sawPrivate) << "CT_small carries private attributes";
    }
    // Pixel Spacing 0.5\0.25 on a 128 x 128 image: 128 x 0.25 over 128 x 0.5.
    std::string file = workDir() + "/scale.dcm";
    ASSERT_TRUE(run("cp " + kSamples + "CT_small.dcm " + file));
    ASSERT_TRUE(run("dcmodify -nb -m '(0028,0030)=0.5\\0.25' " + file));
    dcmReadTag reader;
    ASSERT_TRUE(reader.setFileName(file.c_str()));
    EXPECT_FLOAT_EQ(reader.getImageScale(), 0.5f);
}

TEST(DcmReadTagTest, NestedElementsFollowTheirSequenceAsDcmdumpListsThem)
{
    // dcmdump indents an element by four spaces per nesting level and prints
    // items and delimiters as (fffe,...) lines, which the list leaves out.
    for (const char* name : {"CT_small.dcm", "rtplan.dcm", "rtstruct.dcm"}) {
        const std::string path = kSamples + name;
        auto dump = testsupport::runProcess({"dcmdump", "-q", path});
        ASSERT_TRUE(dump.ok()) << name;
        std::vector<std::string> expected;
        size_t start = 0;
        int deepest = 0;
        while (start < dump.output.size()) {
            size_t end = dump.output.find('\n', start);
            if (end == std::string::npos) end = dump.output.size();
            const std::string line = dump.output.substr(start, end - start);
            start = end + 1;
            const size_t indent = line.find_first_not_of(' ');
            if (indent == std::string::npos || line.compare(indent, 1, "(") != 0 || line.size() < indent + 11) continue;
            std::string tag = line.substr(indent, 11);
            if (tag.compare(1, 4, "fffe") == 0) continue;
            for (char& c : tag) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            const int level = static_cast<int>(indent / 4);
            deepest = std::max(deepest, level);
            expected.push_back(std::string(static_cast<size_t>(level), '>') + tag);
        }
        dcmReadTag reader;
        ASSERT_TRUE(reader.setFileName(path.c_str())) << name;
        int count = 0;
        DicomTags** list = reader.getTagList(count);
        ASSERT_NE(list, nullptr);
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i) got.push_back(list[i]->tag);
        EXPECT_EQ(got, expected) << name;
        if (std::string(name) != "CT_small.dcm") {
            EXPECT_GE(deepest, 2) << name << " should hold nested sequences";
        }
        for (int i = 0; i < count; ++i)
            if (std::string(list[i]->tag).find(">(300A,0012)") == 0) {
                EXPECT_STREQ(list[i]->description, "DoseReferenceNumber");
            }
    }
}


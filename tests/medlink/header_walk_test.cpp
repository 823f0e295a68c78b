// Header reads through the quick attribute walk against the full reader on
// every sample file: the same files taken, the same texts, numbers and pixel
// types, and on the common encodings the walk answers the scanner's reads
// itself.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dcmFile.h"
#include "dcmHeaderWalk.h"
#include "dcmtk/dcmdata/dctag.h"
#include "medlink/dcmSDK.h"
#include "child_process.h"

using namespace dcmSDK;

namespace {

std::vector<std::string> sampleFiles()
{
    std::vector<std::string> out;
    for (const char* folder : {"/usr/lib/python3/dist-packages/pydicom/data/test_files/",
                               "/usr/lib/python3/dist-packages/pydicom/data/charset_files/"}) {
        DIR* dir = opendir(folder);
        if (!dir) continue;
        while (dirent* entry = readdir(dir)) {
            const std::string path = std::string(folder) + entry->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
        }
        closedir(dir);
    }
    return out;
}

// The attributes the folder scan reads, some that live in sequences, the
// meta header's, and some no file has.
const std::vector<std::pair<uint16_t, uint16_t>>& askedTags()
{
    static const std::vector<std::pair<uint16_t, uint16_t>> tags = {
        {0x0002, 0x0010}, {0x0002, 0x0002}, {0x0008, 0x0005}, {0x0008, 0x0016}, {0x0008, 0x0018}, {0x0008, 0x0020},
        {0x0008, 0x0021}, {0x0008, 0x0022}, {0x0008, 0x002A}, {0x0008, 0x0030}, {0x0008, 0x0031}, {0x0008, 0x0032},
        {0x0008, 0x0060}, {0x0008, 0x0080}, {0x0008, 0x0100}, {0x0008, 0x103E}, {0x0008, 0x1150}, {0x0008, 0x1155},
        {0x0010, 0x0010}, {0x0010, 0x0020}, {0x0010, 0x0040}, {0x0010, 0x1010}, {0x0010, 0x1020}, {0x0010, 0x1030},
        {0x0018, 0x0022}, {0x0018, 0x0050}, {0x0018, 0x1060}, {0x0018, 0x1072}, {0x0018, 0x1074}, {0x0018, 0x1075},
        {0x0018, 0x1078}, {0x0018, 0x5100}, {0x0020, 0x000D}, {0x0020, 0x0010}, {0x0020, 0x0011}, {0x0020, 0x0013},
        {0x0020, 0x0032}, {0x0020, 0x0037}, {0x0028, 0x0002}, {0x0028, 0x0004}, {0x0028, 0x0008}, {0x0028, 0x0010},
        {0x0028, 0x0011}, {0x0028, 0x0030}, {0x0028, 0x0100}, {0x0028, 0x0101}, {0x0028, 0x0103}, {0x0028, 0x1050},
        {0x0028, 0x1051}, {0x0028, 0x1052}, {0x0028, 0x1053}, {0x0054, 0x0061}, {0x0054, 0x0071}, {0x0054, 0x0081},
        {0x0054, 0x0101}, {0x0054, 0x1001}, {0x0054, 0x1102}, {0x0054, 0x1321}, {0x7053, 0x1000}, {0x0009, 0x0010},
        {0x0011, 0x1010}, {0x0040, 0xA124}, {0x7FE0, 0x0010}, {0xFFFA, 0xFFFA}, {0x0031, 0x0031}};
    return tags;
}

struct Counts {
    int files = 0;
    int walked = 0;
    int sure = 0;
    int unsure = 0;
};

// The walk's sure answers against the full reader's, on one file.
void compareWalk(const std::string& path, Counts& counts)
{
    dcmHeaderWalk walk;
    if (!walk.open(path.c_str())) return;
    ++counts.walked;
    std::unique_ptr<dcmFile> full = dcmFile::open(path.c_str());
    ASSERT_TRUE(full != nullptr) << path << ": walked but the full reader refuses it";
    for (const auto& tag : askedTags()) {
        std::string quick, slow;
        const HeaderAnswer t = walk.text(tag.first, tag.second, quick);
        const bool has = full->readString(tag.first, tag.second, slow);
        if (t == HeaderAnswer::unsure) {
            ++counts.unsure;
        } else {
            ++counts.sure;
            EXPECT_EQ(t == HeaderAnswer::found, has) << path << std::hex << " text " << tag.first << "," << tag.second;
            if (t == HeaderAnswer::found && has) {
                EXPECT_EQ(quick, slow) << path << std::hex << " " << tag.first << "," << tag.second;
            }
        }
        uint16_t a = 0, b = 0;
        const HeaderAnswer n = walk.number(tag.first, tag.second, a);
        const bool hasNumber = full->readUint16(tag.first, tag.second, b);
        if (n != HeaderAnswer::unsure) {
            EXPECT_EQ(n == HeaderAnswer::found, hasNumber) << path << std::hex << " number " << tag.first << "," << tag.second;
            if (n == HeaderAnswer::found && hasNumber) {
                EXPECT_EQ(a, b) << path;
            }
        }
    }
    int quickType = -1;
    const HeaderAnswer p = walk.pixelType(quickType);
    PixelHeader header;
    const bool hasType = full->readPixelHeader(header);
    if (p != HeaderAnswer::unsure) {
        EXPECT_EQ(p == HeaderAnswer::found, hasType) << path << " pixel type";
        if (p == HeaderAnswer::found && hasType) {
            EXPECT_EQ(quickType, header.type) << path;
        }
    }
}

}  // namespace

TEST(HeaderWalk, SureAnswersEqualTheFullReaderOnEverySample)
{
    Counts counts;
    for (const std::string& path : sampleFiles()) {
        ++counts.files;
        compareWalk(path, counts);
    }
    // Most samples are walked and most look-ups answered by the walk.
    EXPECT_GT(counts.files, 60);
    EXPECT_GT(counts.walked, counts.files / 2);
    EXPECT_GT(counts.sure, 4 * counts.unsure);
}

TEST(HeaderWalk, HeaderOnlyReaderGivesTheFullReadersResults)
{
    // Through dcmReader, with the fall-back to the full reader: every read
    // the same as after setFileName, on every sample, and the pixels still
    // come.
    dcmReader full, quick;
    for (const std::string& path : sampleFiles()) {
        const bool a = full.setFileName(path.c_str());
        const bool b = quick.setFileNameHeaderOnly(path.c_str());
        ASSERT_EQ(a, b) << path;
        if (!a) continue;
        for (const auto& tag : askedTags()) {
            char x[64], y[64];
            const bool hx = full.readDicomTagString(tag.first, tag.second, x, sizeof(x));
            const bool hy = quick.readDicomTagString(tag.first, tag.second, y, sizeof(y));
            ASSERT_EQ(hx, hy) << path << std::hex << " " << tag.first << "," << tag.second;
            if (hx) {
                EXPECT_STREQ(x, y) << path;
            }
            unsigned short u = 0, v = 0;
            ASSERT_EQ(full.readDicomTagUint16(tag.first, tag.second, u), quick.readDicomTagUint16(tag.first, tag.second, v))
                << path << std::hex << " " << tag.first << "," << tag.second;
            EXPECT_EQ(u, v) << path;
        }
        int s = -1, t = -1;
        ASSERT_EQ(full.readDicomPixelType(s), quick.readDicomPixelType(t)) << path;
        EXPECT_EQ(s, t) << path;
    }
    // Pixels after a header-only open.
    const std::string ct = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
    ASSERT_TRUE(full.setFileName(ct.c_str()));
    ASSERT_TRUE(quick.setFileNameHeaderOnly(ct.c_str()));
    int typeA = -1, countA = 0, typeB = -1, countB = 0;
    const void* pa = full.readDicomPixelPointer(typeA, countA);
    const void* pb = quick.readDicomPixelPointer(typeB, countB);
    ASSERT_TRUE(pa && pb);
    ASSERT_EQ(countA, countB);
    EXPECT_EQ(std::memcmp(pa, pb, size_t(countA) * 2), 0);
}

TEST(HeaderWalk, CommonEncodingsAreAnsweredByTheWalk)
{
    // The CT sample as written by the store (explicit VR), in implicit VR
    // and JPEG-LS: the scanner's reads are all answered without the full
    // reader, the missing ones as certainly missing.
    const std::string dir = std::string(ORVEXA_BINARY_DIR) + "/header_walk_test";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    const std::string ct = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"explicit.dcm", "dcmconv +te"}, {"implicit.dcm", "dcmconv +ti"}, {"jpegls.dcm", "dcmcjpls"}};
    for (const auto& v : variants) {
        const std::string out = dir + "/" + v.first;
        ASSERT_EQ(system((v.second + " " + ct + " " + out + " >/dev/null 2>&1").c_str()), 0) << v.second;
        dcmHeaderWalk walk;
        ASSERT_TRUE(walk.open(out.c_str())) << v.first;
        std::string unsure;
        for (const auto& tag : askedTags()) {
            std::string text;
            uint16_t number = 0;
            // The pixels (hex text) and a private attribute of unknown VR in
            // implicit VR are the full reader's.
            if ((tag.first == 0x7FE0 && tag.second == 0x0010) || tag.first == 0x0011) continue;
            char name[32];
            snprintf(name, sizeof(name), " %04X,%04X", tag.first, tag.second);
            if (walk.text(tag.first, tag.second, text) == HeaderAnswer::unsure) unsure += std::string(name) + " text";
            if (walk.number(tag.first, tag.second, number) == HeaderAnswer::unsure) unsure += std::string(name) + " number";
        }
        EXPECT_EQ(unsure, "") << v.first;
        int type = -1;
        EXPECT_EQ(walk.pixelType(type), HeaderAnswer::found) << v.first;
        EXPECT_EQ(type, 1) << v.first;
        std::string modality;
        EXPECT_EQ(walk.text(0x0008, 0x0060, modality), HeaderAnswer::found);
        EXPECT_EQ(modality, "CT");
    }
}

TEST(HeaderWalk, BuiltInVRsAreTheDictionarys)
{
    // The walk's own table of common attributes, against DCMTK's data
    // dictionary, entry by entry.
    const auto tags = dcmHeaderWalk::builtInTags();
    ASSERT_GT(tags.size(), 100u);
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(tags[i - 1], tags[i]) << "table out of order at " << i;
        }
        const uint32_t tag = tags[i];
        if (tag == 0x7FE00010u) continue;  // OB or OW: the pixels are walked apart
        const DcmTag known(uint16_t(tag >> 16), uint16_t(tag & 0xFFFF));
        EXPECT_STREQ(dcmHeaderWalk::builtInVR(tag), known.getVRName()) << std::hex << tag;
    }
}

namespace {

const char kCtSample[] = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// A folder of the running test's own: the tests of this file may run in
// parallel processes.
std::string locationDir()
{
    const std::string dir = std::string(ORVEXA_BINARY_DIR) + "/pixel_location_test/" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    return dir;
}

bool sh(const std::string& command) { return system(command.c_str()) == 0; }

// The full reader's pixels of a file as bytes; empty when it gives none.
std::vector<unsigned char> fullPixels(const std::string& path, int& type, int& count)
{
    dcmReader full;
    type = -1;
    count = 0;
    if (!full.setFileName(path.c_str())) return {};
    const void* p = full.readDicomPixelPointer(type, count);
    if (!p) return {};
    const size_t bytes = size_t(count) * (type == 0 ? 1 : (type == 1 ? 2 : 3));
    return std::vector<unsigned char>(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + bytes);
}

}  // namespace

TEST(PixelLocation, PixelsReadAtTheWalkedOffsetEqualTheFullReadersEverywhere)
{
    // Every sample, and the CT sample in both uncompressed encodings with
    // Bits Stored and High Bit that make the values masked, shifted and
    // sign-extended: where the walk gives a location, the pixels read there
    // are the full reader's, byte for byte, type and count.
    const std::string dir = locationDir();
    std::vector<std::string> files = sampleFiles();
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"explicit.dcm", "dcmconv +te"},
        {"implicit.dcm", "dcmconv +ti"},
        {"stored12.dcm", "dcmodify -nb -m '(0028,0101)=12' -m '(0028,0102)=11'"},
        {"stored12high15.dcm", "dcmodify -nb -m '(0028,0101)=12' -m '(0028,0102)=15'"},
        {"unsigned10.dcm", "dcmodify -nb -m '(0028,0101)=10' -m '(0028,0102)=9' -m '(0028,0103)=0'"},
    };
    for (const auto& v : variants) {
        const std::string out = dir + "/" + v.first;
        if (v.second.rfind("dcmodify", 0) == 0) {
            ASSERT_TRUE(sh("cp " + std::string(kCtSample) + " " + out + " && " + v.second + " " + out +
                           " >/dev/null 2>&1"))
                << v.first;
        } else {
            ASSERT_TRUE(sh(v.second + " " + kCtSample + " " + out + " >/dev/null 2>&1")) << v.first;
        }
        files.push_back(out);
    }
    int located = 0;
    std::set<int> types;
    dcmReader quick, atOffset;
    for (const std::string& path : files) {
        if (!quick.setFileNameHeaderOnly(path.c_str())) continue;
        dcmPixelLocation where;
        if (!quick.pixelLocation(where)) continue;
        ++located;
        int type = -1, count = 0;
        const std::vector<unsigned char> expected = fullPixels(path, type, count);
        ASSERT_FALSE(expected.empty()) << path << ": located but the full reader gives no pixels";
        int t = -1, c = 0;
        const void* p = atOffset.readPixelsAt(path.c_str(), where, t, c);
        ASSERT_TRUE(p != nullptr) << path;
        ASSERT_EQ(t, type) << path;
        ASSERT_EQ(c, count) << path;
        EXPECT_EQ(std::memcmp(p, expected.data(), expected.size()), 0) << path;
        types.insert(t);
    }
    EXPECT_GT(located, 20);
    EXPECT_EQ(types, (std::set<int>{0, 1}));
    // The variants are all located (they are what a CT folder holds).
    for (const auto& v : variants) {
        dcmPixelLocation where;
        ASSERT_TRUE(quick.setFileNameHeaderOnly((dir + "/" + v.first).c_str()));
        EXPECT_TRUE(quick.pixelLocation(where)) << v.first;
    }
    // Compressed pixels have no location.
    ASSERT_TRUE(sh(std::string("dcmcjpls ") + kCtSample + " " + dir + "/jpegls.dcm >/dev/null 2>&1"));
    dcmPixelLocation where;
    ASSERT_TRUE(quick.setFileNameHeaderOnly((dir + "/jpegls.dcm").c_str()));
    EXPECT_FALSE(quick.pixelLocation(where));
}

TEST(PixelLocation, PixelDataShorterThanTheHeaderSaysIsNamedWithItsCounts)
{
    // The CT sample (128 x 128, 16 bits) with its Pixel Data cut, and with
    // three frames stated over the pixels of one.
    const std::string dir = locationDir();
    ASSERT_TRUE(sh(testsupport::dataPython() + " -c \"import pydicom, sys\n"
                   "ds = pydicom.dcmread(sys.argv[1])\n"
                   "pixels = ds.PixelData\n"
                   "ds.PixelData = pixels[:1000]\n"
                   "ds.save_as(sys.argv[2])\n"
                   "ds.PixelData = pixels\n"
                   "ds.NumberOfFrames = 3\n"
                   "ds.save_as(sys.argv[3])\" " +
                   std::string(kCtSample) + " " + dir + "/cut.dcm " + dir + "/frames3.dcm"));
    const struct {
        std::string path;
        bool isShort;
        uint64_t stored, needed;
    } cases[] = {
        {dir + "/cut.dcm", true, 1000, 32768},
        {dir + "/frames3.dcm", true, 32768, 98304},
        {kCtSample, false, 0, 0},
    };
    dcmReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(reader.setFileNameHeaderOnly(c.path.c_str()));
        uint64_t stored = 0, needed = 0;
        EXPECT_EQ(reader.pixelDataShort(stored, needed), c.isShort);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(needed, c.needed);
    }
    // Over every sample: a file named short is one the full reader gives no
    // pixels for.
    for (const std::string& path : sampleFiles()) {
        if (!reader.setFileNameHeaderOnly(path.c_str())) continue;
        uint64_t stored = 0, needed = 0;
        if (!reader.pixelDataShort(stored, needed)) continue;
        int type = -1, count = 0;
        EXPECT_TRUE(fullPixels(path, type, count).empty()) << path << " (" << stored << " of " << needed << ")";
    }
}

TEST(PixelLocation, AFileThatIsNoLongerTheWalkedOneIsNotReadAtTheOldOffset)
{
    const std::string dir = locationDir();
    const std::string path = dir + "/ct.dcm";
    int type = -1, count = 0;
    const std::vector<unsigned char> original = fullPixels(kCtSample, type, count);
    ASSERT_EQ(type, 1);

    struct Case {
        const char* what;
        std::string change;  // shell command run after the walk
        void (*tamper)(dcmPixelLocation&);
    };
    const std::vector<Case> cases = {
        // A longer header: the pixels moved.
        {"rewritten with a longer header",
         "dcmodify -nb -m \"(0008,1030)=" + std::string(300, 'x') + "\" " + path + " >/dev/null 2>&1", nullptr},
        {"rewritten with the same bytes", "cp " + path + " " + path + ".tmp && cat " + path + ".tmp > " + path, nullptr},
        {"replaced by another file", "cp " + path + " " + path + ".tmp && mv " + path + ".tmp " + path, nullptr},
        {"cut short in its pixels", "truncate -s -1000 " + path, nullptr},
        {"cut short in its header", "truncate -s 300 " + path, nullptr},
        {"removed", "rm " + path, nullptr},
        // The same file, the recorded offsets no longer those of its Pixel
        // Data element (as after an unnoticed rewrite).
        {"offset moved", "", [](dcmPixelLocation& w) {
             w.elementAt += 2;
             w.valueAt += 2;
         }},
        {"offset before the element", "", [](dcmPixelLocation& w) {
             w.elementAt -= 4;
             w.valueAt -= 4;
         }},
        {"value past the end", "", [](dcmPixelLocation& w) { w.valueLength += 2; }},
        {"element header of another kind", "", [](dcmPixelLocation& w) { w.element[4] ^= 1; }},
    };
    dcmReader walker, reader;
    for (const Case& c : cases) {
        ASSERT_TRUE(sh("cp " + std::string(kCtSample) + " " + path));
        ASSERT_TRUE(walker.setFileNameHeaderOnly(path.c_str())) << c.what;
        dcmPixelLocation where;
        ASSERT_TRUE(walker.pixelLocation(where)) << c.what;
        // Unchanged, it reads.
        int t = -1, n = 0;
        const void* p = reader.readPixelsAt(path.c_str(), where, t, n);
        ASSERT_TRUE(p != nullptr) << c.what;
        ASSERT_EQ(std::memcmp(p, original.data(), original.size()), 0) << c.what;

        // Status change times are kept in nanoseconds, but a coarse clock
        // may not move between two quick writes.
        usleep(20000);
        if (!c.change.empty()) {
            ASSERT_TRUE(sh(c.change)) << c.what;
        }
        if (c.tamper) c.tamper(where);
        EXPECT_TRUE(reader.readPixelsAt(path.c_str(), where, t, n) == nullptr) << c.what;
        EXPECT_EQ(t, -1) << c.what;
        EXPECT_EQ(n, 0) << c.what;
    }
}

TEST(PixelLocation, CompressedFramesDecodeAsTheToolsDecompressTheWholeFile)
{
    // Compressed pixels are decoded frame by frame into the reader's own
    // buffer; they must equal the pixels of the same file decompressed
    // whole by DCMTK's tools and read uncompressed. Every JPEG, JPEG-LS and
    // RLE sample, and the CT sample compressed here.
    const std::string dir = locationDir();
    std::vector<std::string> files = sampleFiles();
    const std::vector<std::pair<std::string, std::string>> made = {
        {"jpegls.dcm", "dcmcjpls"},
        {"jpeg_lossless.dcm", "dcmcjpeg"}, {"rle.dcm", "dcmcrle"}};
    for (const auto& m : made) {
        ASSERT_TRUE(sh(m.second + " " + kCtSample + " " + dir + "/" + m.first + " >/dev/null 2>&1")) << m.first;
        files.push_back(dir + "/" + m.first);
    }
    auto toolFor = [](const std::string& uid) -> std::string {
        if (uid == "1.2.840.10008.1.2.4.80" || uid == "1.2.840.10008.1.2.4.81") return "dcmdjpls";
        if (uid == "1.2.840.10008.1.2.4.50" || uid == "1.2.840.10008.1.2.4.51" || uid == "1.2.840.10008.1.2.4.57" ||
            uid == "1.2.840.10008.1.2.4.70")
            return "dcmdjpeg";
        if (uid == "1.2.840.10008.1.2.5") return "dcmdrle";
        return "";
    };
    int compared = 0;
    std::set<std::string> tools;
    dcmReader reader;
    for (const std::string& path : files) {
        char uid[80];
        if (!reader.setFileName(path.c_str()) || !reader.readDicomTagString(0x0002, 0x0010, uid, sizeof(uid)))
            continue;
        const std::string tool = toolFor(uid);
        if (tool.empty()) continue;
        const std::string plain = dir + "/plain.dcm";
        if (!sh(tool + " " + path + " " + plain + " >/dev/null 2>&1")) continue;
        int typeA = -1, countA = 0, typeB = -1, countB = 0;
        const std::vector<unsigned char> a = fullPixels(path, typeA, countA);
        const std::vector<unsigned char> b = fullPixels(plain, typeB, countB);
        if (b.empty()) continue;
        ASSERT_EQ(typeA, typeB) << path;
        ASSERT_EQ(countA, countB) << path;
        EXPECT_TRUE(a == b) << path;
        ++compared;
        tools.insert(tool);
    }
    EXPECT_GT(compared, 10);
    EXPECT_EQ(tools, (std::set<std::string>{"dcmdjpls", "dcmdjpeg", "dcmdrle"}));
}

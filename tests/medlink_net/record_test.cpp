// The patient folder mapping and the store record rules shared by the
// storage service and the import.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "dcmInternal.h"
#include "medlink/DCM_MESSAGE.h"
#include "medlink/dcmNetwork.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmStoreRecord.h"
#include "net/netCommon.h"
#include "nsui/NSUtils.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "scratch.h"

using namespace dcmSDK;

namespace {

const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string kCharsets = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/";

struct TempDir {
    testsupport::ScratchDir scratch{"medlink-net"};
    const std::string path = scratch.path();
};

// A small file with exactly the given attributes.
std::string writeFile(const std::string& folder, const std::string& name,
                      const std::vector<std::pair<DcmTagKey, std::string>>& values)
{
    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    data->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    for (auto& v : values) data->putAndInsertString(v.first, v.second.c_str());
    std::string path = folder + "/" + name;
    EXPECT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    return path;
}

// The decoders that reading registers are freed as the program does at exit.
class LibraryEnvironment : public ::testing::Environment {
public:
    void TearDown() override { dcmsdk_destroy(); }
};
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment());

}  // namespace

TEST(MapCharacter, Table)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"CompressedSamples^CT1_1CT1", "CompressedSamples^CT1_1CT1"},
        {"a/b\\c", "a_b_c"},
        {"..", "__"},
        {"../../etc", "___.._etc"},
        {".hidden", "_hidden"},
        {"x:y*z?w\"q<r>s|t", "x_y_z_w_q_r_s_t"},
        {std::string("tab\there\x01\x7f\0", 11), "tab_here___"},
        {"", "_"},
        {"Müller^Jörg_12", "Müller^Jörg_12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dcmServer::mapCharacter(c.in), c.out) << c.in;
        if (c.in.find('\0') != std::string::npos) continue;
        char buffer[256];
        dcmServer::mapCharacter(c.in.c_str(), buffer);
        EXPECT_EQ(std::string(buffer), c.out) << c.in;
    }
    // 300 bytes of two-byte characters: cut on a character boundary.
    std::string longName;
    for (int i = 0; i < 150; ++i) longName += "\xc3\xa9";
    std::string mapped = dcmServer::mapCharacter(longName);
    EXPECT_LE(mapped.size(), 200u);
    EXPECT_EQ(mapped.size(), 200u);
    EXPECT_TRUE(isValidUtf8(mapped));
    std::string threeByte;
    for (int i = 0; i < 100; ++i) threeByte += "\xe4\xb8\xad";
    mapped = dcmServer::mapCharacter(threeByte);
    EXPECT_EQ(mapped.size(), 198u);
    EXPECT_TRUE(isValidUtf8(mapped));
    // Bytes that are not UTF-8 never reach a folder name as such.
    EXPECT_TRUE(isValidUtf8(dcmServer::mapCharacter("M\xfcller")));
}

TEST(StoreRecord, CtSmallTargetAndFields)
{
    dcmReadTag tags;
    ASSERT_TRUE(tags.setFileName((kSamples + "CT_small.dcm").c_str()));
    dcmStoreTarget target;
    dcmPlanStoreTarget(tags, "CT_small.dcm", target);
    EXPECT_EQ(target.seriesFolder, "CompressedSamples^CT1_1CT1/" + NSUI::hashString(target.studyUID) + "/" +
                                       NSUI::hashString(target.seriesUID));
    EXPECT_EQ(target.fileName, NSUI::hashString(tags.getTag(0x0008, 0x0018)));
    EXPECT_EQ(target.mappedPatientID, "1CT1");

    DCM_MESSAGE* record = dcmNewStoreRecord(tags, target, target.fileName);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->modality, "CT");
    EXPECT_STREQ(record->patientName, "CompressedSamples^CT1");
    EXPECT_STREQ(record->patientID, "1CT1");
    EXPECT_STREQ(record->studyDate, "20040119");
    EXPECT_STREQ(record->studyTime, "072730");
    EXPECT_STREQ(record->patientSex, "U");  // "O" in the file
    EXPECT_STREQ(record->studyDescription, "e+1");
    EXPECT_STREQ(record->sopInstanceUID, tags.getTag(0x0008, 0x0018));
    EXPECT_STREQ(record->fileName, target.fileName.c_str());
    EXPECT_EQ(std::string(record->seriesFolder), target.seriesFolder + "/");
    free(record);
}

TEST(StoreRecord, DefaultsAndCuts)
{
    TempDir dir;
    std::string longDesc(300, 'd');
    std::string path = writeFile(dir.path, "empty.dcm",
                                 {{DCM_PatientSex, "F"},
                                  {DCM_StudyTime, "101112.123"},
                                  {DCM_SeriesTime, "0809"},
                                  {DCM_SeriesDescription, longDesc}});
    dcmReadTag tags;
    ASSERT_TRUE(tags.setFileName(path.c_str()));
    dcmStoreTarget target;
    dcmPlanStoreTarget(tags, "empty.dcm", target);
    EXPECT_EQ(target.seriesFolder, "ANONYMOUS_EmptyID/" + NSUI::hashString("unknownStudy") + "/" +
                                       NSUI::hashString("unknownSeries"));
    EXPECT_EQ(target.fileName, NSUI::hashString("empty.dcm"));
    DCM_MESSAGE* a = dcmNewStoreRecord(tags, target, target.fileName);
    DCM_MESSAGE* b = dcmNewStoreRecord(tags, target, target.fileName);
    EXPECT_STREQ(a->patientName, "ANONYMOUS");
    EXPECT_STREQ(a->patientID, "EmptyID");
    EXPECT_STREQ(a->studyInstanceUID, "unknownStudy");
    EXPECT_STREQ(a->seriesInstanceUID, "unknownSeries");
    EXPECT_STREQ(a->patientSex, "F");
    EXPECT_STREQ(a->studyTime, "101112");
    EXPECT_STREQ(a->seriesTime, "0809");
    EXPECT_EQ(strlen(a->seriesDescription), 255u);
    // The running instance number grows per file and names the image.
    EXPECT_EQ(atoi(b->instanceNumber), atoi(a->instanceNumber) + 1);
    EXPECT_EQ(std::string(a->sopInstanceUID), std::string("unknownImageUID_") + a->instanceNumber);
    free(a);
    free(b);
}

TEST(StoreRecord, CharacterSetNameGivesUtf8Folder)
{
    dcmReadTag tags;
    ASSERT_TRUE(tags.setFileName((kCharsets + "chrH31.dcm").c_str()));
    dcmStoreTarget target;
    dcmPlanStoreTarget(tags, "chrH31.dcm", target);
    std::string patientFolder = target.seriesFolder.substr(0, target.seriesFolder.find('/'));
    EXPECT_TRUE(isValidUtf8(patientFolder)) << patientFolder;
    EXPECT_EQ(patientFolder, dcmServer::mapCharacter(std::string(tags.getTag(0x0010, 0x0010)) + "_" +
                                                     tags.getTag(0x0010, 0x0020)));
    EXPECT_EQ(patientFolder.find('/'), std::string::npos);
}

TEST(StoreRecord, NameCollisionKeepsOtherImages)
{
    TempDir dir;
    std::string a = writeFile(dir.path, "a", {{DCM_SOPInstanceUID, "1.2.3.1"}});
    // Same SOP Instance UID: the name is reused (overwritten).
    EXPECT_EQ(dcmChooseStoreName(dir.path, "a", "1.2.3.1"), "a");
    // Another image under the same hashed name: the next free suffix.
    EXPECT_EQ(dcmChooseStoreName(dir.path, "a", "9.9.9"), "a_1");
    writeFile(dir.path, "a_1", {{DCM_SOPInstanceUID, "9.9.9"}});
    EXPECT_EQ(dcmChooseStoreName(dir.path, "a", "9.9.9"), "a_1");
    EXPECT_EQ(dcmChooseStoreName(dir.path, "a", "7.7.7"), "a_2");
    EXPECT_EQ(dcmChooseStoreName(dir.path, "new", "7.7.7"), "new");
}

namespace {

// The data set of a file encoded in a transfer syntax, as a peer sends it.
std::string datasetBytes(const std::string& path, E_TransferSyntax xfer)
{
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.c_str()).good()) << path;
    DcmDataset* data = file.getDataset();
    EXPECT_TRUE(data->chooseRepresentation(xfer, nullptr).good());
    std::string out(data->calcElementLength(xfer, EET_ExplicitLength) + 1024, '\0');
    DcmOutputBufferStream stream(&out[0], static_cast<offile_off_t>(out.size()));
    data->transferInit();
    EXPECT_TRUE(data->write(stream, xfer, EET_ExplicitLength, nullptr).good());
    data->transferEnd();
    void* written = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(written, length);
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

// The storage service takes a received file's attributes from the bytes it
// kept in memory: the whole data set, or its head up to the pixel data,
// give what the file gives; a head cut inside the attributes is refused
// (the file is read then); so are bytes that are no data set.
TEST(StoreRecord, HeadInMemoryGivesTheFileAttributes)
{
    const unsigned short tags[][2] = {{0x0020, 0x000D}, {0x0020, 0x000E}, {0x0010, 0x0010}, {0x0010, 0x0020},
                                      {0x0008, 0x0018}, {0x0008, 0x0060}, {0x0020, 0x0010}, {0x0008, 0x0020},
                                      {0x0008, 0x0030}, {0x0008, 0x1030}, {0x0020, 0x0013}, {0x0010, 0x0040}};
    struct Case {
        const char* file;
        E_TransferSyntax xfer;
        const char* uid;
    } cases[] = {
        {"CT_small.dcm", EXS_LittleEndianExplicit, UID_LittleEndianExplicitTransferSyntax},
        {"CT_small.dcm", EXS_LittleEndianImplicit, UID_LittleEndianImplicitTransferSyntax},
        {"MR_small_bigendian.dcm", EXS_BigEndianExplicit, UID_BigEndianExplicitTransferSyntax},
        {"SC_rgb_rle.dcm", EXS_RLELossless, UID_RLELosslessTransferSyntax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.uid);
        const std::string path = kSamples + c.file;
        const std::string bytes = datasetBytes(path, c.xfer);
        const size_t pixels = [&] {
            // The pixel data's tag in the syntax's byte order.
            const char le[4] = {'\xE0', '\x7F', '\x10', '\x00'}, be[4] = {'\x7F', '\xE0', '\x00', '\x10'};
            return bytes.find(std::string(c.xfer == EXS_BigEndianExplicit ? be : le, 4));
        }();
        ASSERT_NE(pixels, std::string::npos);
        dcmReadTag fromFile, whole, head;
        ASSERT_TRUE(fromFile.setFileName(path.c_str()));
        ASSERT_TRUE(whole.setHead(bytes.data(), bytes.size(), true, c.uid));
        // The head ends a little after the pixel data's tag.
        ASSERT_TRUE(head.setHead(bytes.data(), pixels + 16, false, c.uid));
        for (const auto& t : tags) {
            EXPECT_STREQ(whole.getTag(t[0], t[1]), fromFile.getTag(t[0], t[1])) << std::hex << t[0] << "," << t[1];
            EXPECT_STREQ(head.getTag(t[0], t[1]), fromFile.getTag(t[0], t[1])) << std::hex << t[0] << "," << t[1];
        }
        dcmReadTag cut;
        EXPECT_FALSE(cut.setHead(bytes.data(), pixels / 2, false, c.uid));
    }
    dcmReadTag junk;
    const std::string noise(4096, '\xFF');
    EXPECT_FALSE(junk.setHead(noise.data(), noise.size(), false, UID_LittleEndianExplicitTransferSyntax));
    EXPECT_FALSE(junk.setHead(noise.data(), noise.size(), true, "1.2.3.4"));
}

namespace {

// CT_small's data set (one 128 x 128 frame of 16 bits: 32768 bytes of pixel
// data) with changed attributes, in a transfer syntax.
std::string changedDatasetBytes(E_TransferSyntax xfer, const std::vector<std::pair<DcmTagKey, std::string>>& values)
{
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile((kSamples + "CT_small.dcm").c_str()).good());
    DcmDataset* data = file.getDataset();
    for (auto& v : values) EXPECT_TRUE(data->putAndInsertString(v.first, v.second.c_str()).good());
    EXPECT_TRUE(data->chooseRepresentation(xfer, nullptr).good());
    std::string out(data->calcElementLength(xfer, EET_ExplicitLength) + 1024, '\0');
    DcmOutputBufferStream stream(&out[0], static_cast<offile_off_t>(out.size()));
    data->transferInit();
    EXPECT_TRUE(data->write(stream, xfer, EET_ExplicitLength, nullptr).good());
    data->transferEnd();
    void* written = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(written, length);
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

// A received data set whose pixel data is shorter than its header says, or
// whose header is too large to check, is refused from the bytes kept in
// memory (its head up to the pixel data's header, or all of it), with the
// lengths named; the same data set with its true frame count is taken.
TEST(StoreRecord, HeadChecksThePixelDataLength)
{
    struct Case {
        std::vector<std::pair<DcmTagKey, std::string>> values;
        const char* reason;  // empty: taken
    } cases[] = {
        {{{DCM_NumberOfFrames, "1"}}, ""},
        {{{DCM_NumberOfFrames, "1000"}}, "pixel data holds 32768 bytes, the image needs 32768000"},
        {{{DCM_NumberOfFrames, "2"}}, "pixel data holds 32768 bytes, the image needs 65536"},
        {{{DCM_Rows, "65535"}, {DCM_Columns, "65535"}}, "the image header (65535 x 65535, 1 frames) is too large"},
        {{{DCM_NumberOfFrames, "2147483647"}}, "the image header (128 x 128, 2147483647 frames) is too large"},
        // More frames than the reader decodes, pixel data that matches: a
        // file the store keeps.
        {{{DCM_Rows, "1"},
          {DCM_Columns, "1"},
          {DCM_BitsAllocated, "8"},
          {DCM_BitsStored, "8"},
          {DCM_HighBit, "7"},
          {DCM_NumberOfFrames, "32768"}},
         ""},
    };
    const struct {
        E_TransferSyntax xfer;
        const char* uid;
    } syntaxes[] = {{EXS_LittleEndianExplicit, UID_LittleEndianExplicitTransferSyntax},
                    {EXS_LittleEndianImplicit, UID_LittleEndianImplicitTransferSyntax},
                    {EXS_BigEndianExplicit, UID_BigEndianExplicitTransferSyntax}};
    for (const auto& s : syntaxes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.uid) + " " + (*c.reason ? c.reason : "taken"));
            const std::string bytes = changedDatasetBytes(s.xfer, c.values);
            const char le[4] = {'\xE0', '\x7F', '\x10', '\x00'}, be[4] = {'\x7F', '\xE0', '\x00', '\x10'};
            const size_t pixels = bytes.find(std::string(s.xfer == EXS_BigEndianExplicit ? be : le, 4));
            ASSERT_NE(pixels, std::string::npos);
            dcmReadTag whole, head;
            // The head ends a little after the pixel data's header.
            const bool headTaken = head.setHead(bytes.data(), pixels + 16, false, s.uid);
            const bool wholeTaken = whole.setHead(bytes.data(), bytes.size(), true, s.uid);
            EXPECT_EQ(headTaken, !*c.reason);
            EXPECT_EQ(wholeTaken, !*c.reason);
            if (*c.reason) {
                EXPECT_NE(std::string(head.getLastError()).find(c.reason), std::string::npos) << head.getLastError();
                EXPECT_NE(std::string(whole.getLastError()).find(c.reason), std::string::npos)
                    << whole.getLastError();
            } else {
                EXPECT_STREQ(head.getTag(0x0008, 0x0018), whole.getTag(0x0008, 0x0018));
                EXPECT_STREQ(head.getLastError(), "");
            }
        }
    }
}

// The retrieve's task texts: a field keeps its separators through the
// escape, and a record cut to its length never ends inside an escape.
TEST(RetrieveRecord, FieldsKeepTheirSeparatorsAndCutsFallBetweenEscapes)
{
    const char* const texts[] = {"",
                                 "plain",
                                 "PACS@WARD3",
                                 "/home/john@corp.com/.local/share/",
                                 "Doe, Jane|2",
                                 "a[b]c",
                                 "100%",
                                 "%2C stays %2C",
                                 "%zz%",
                                 "\xc3\xa9,\xc3\xbc@"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::string escaped = dcmEscapeField(text);
        EXPECT_EQ(escaped.find_first_of(",@|[]"), std::string::npos) << escaped;
        EXPECT_EQ(dcmUnescapeField(escaped), text);
    }
    // Only the escapes the layer writes are read back.
    EXPECT_EQ(dcmUnescapeField("%41%2c%2C%7c%"), "%41,,|%");

    // One long field of separators and two-byte characters, shifted by a
    // few plain bytes so that the cut meets every place in an escape.
    std::string separators;
    for (int i = 0; i < 300; ++i) separators += "@\xc3\xa9,";
    for (int shift = 0; shift < 6; ++shift) {
        SCOPED_TRACE(shift);
        const std::string name = std::string(shift, 'x') + separators;
        dcmGet::Task task;
        task.texts = {"127.0.0.1", "104", "QR@1", "", "1.2.3", "1.2.3.4", "/a@b/", name, "5", "CT"};
        const std::string record = task.record();
        EXPECT_LE(record.size(), 1023u);
        EXPECT_EQ(record.find('@'), std::string::npos);
        std::vector<std::string> fields;
        NSUI::splitString(record, ",", fields);
        ASSERT_EQ(fields.size(), 10u);
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string field = dcmUnescapeField(fields[i]);
            if (i == 7)
                EXPECT_EQ(task.texts[7].compare(0, field.size(), field), 0) << "not a prefix: " << fields[i];
            else
                EXPECT_EQ(field, task.texts[i]);
        }
    }
}

// A query answer's texts in the page's UTF-8, whatever set the peer declares;
// a single code-extension term of a one-byte set means its ISO_IR set.
TEST(QueryAnswerText, DeclaredCharacterSetsBecomeUtf8)
{
    struct Case {
        const char* charset;
        const char* raw;
        const char* text;
    } cases[] = {
        {"ISO_IR 144", "\xbb\xee\xda\xe1\xd5\xdc\xd1\xe3\xe0\xd3", "Люксембург"},
        {"ISO 2022 IR 144", "\xbb\xee\xda\xe1\xd5\xdc\xd1\xe3\xe0\xd3", "Люксембург"},
        {"ISO 2022 IR 126", "\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2", "Διονυσιος"},
        {"ISO 2022 IR 100", "Buc^J\xe9r\xf4me", "Buc^Jérôme"},
        {"ISO_IR 192", "Buc^Jérôme", "Buc^Jérôme"},
    };
    for (const Case& c : cases) {
        DcmDataset answer;
        answer.putAndInsertString(DCM_SpecificCharacterSet, c.charset);
        answer.putAndInsertString(DCM_PatientName, c.raw);
        dcmSDK::net::datasetToUtf8(&answer);
        EXPECT_EQ(dcmSDK::net::datasetText(&answer, 0x0010, 0x0010), c.text) << c.charset;
    }
}

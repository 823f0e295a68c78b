// An exception thrown inside DCMTK's parser becomes a refusal with the
// parser's message; the pre-scan refuses the same file before the parser.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dcmFile.h"
#include "medlink/dcmPrescan.h"
#include "medlink/dcmReader.h"
#include "child_process.h"
#include "scratch.h"

// GCC says it builds with AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define GUARD_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GUARD_TEST_ASAN 1
#endif
#endif
#if defined(GUARD_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string makeHostileFiles()
{
    static std::string dir;
    if (dir.empty()) {
        dir = testsupport::makeScratchDir("medlink-guard");
        std::string command = (testsupport::dataPython() + " ") + ORVEXA_SOURCE_DIR +
                              "/tests/medlink_net/hostile.py make " + dir + " >/dev/null 2>&1";
        if (system(command.c_str()) != 0) ADD_FAILURE() << command;
    }
    return dir;
}

}  // namespace

TEST(ParseGuard, ExceptionsOfEveryKindBecomeAReason)
{
    std::string reason;
    EXPECT_TRUE(dcmSDK::guardParse(reason, [] {}));
    EXPECT_FALSE(dcmSDK::guardParse(reason, [] { throw std::out_of_range("position"); }));
    EXPECT_EQ(reason, "the parser failed: position");
    EXPECT_FALSE(dcmSDK::guardParse(reason, [] { throw std::bad_alloc(); }));
    EXPECT_EQ(reason, "out of memory while parsing");
    EXPECT_FALSE(dcmSDK::guardParse(reason, [] { throw 7; }));
    EXPECT_EQ(reason, "the parser failed");
}

TEST(ParseGuard, DcmtkThrowingOnADirectoryRecordIsCaught)
{
    const std::string path = makeHostileFiles() + "throws.dcm";
    {
#if defined(GUARD_TEST_ASAN)
        // DCMTK leaks the items it had read when it throws.
        __lsan::ScopedDisabler disabler;
#endif
        DcmFileFormat format;
        std::string reason;
        EXPECT_FALSE(dcmSDK::guardParse(reason, [&] { format.loadFile(OFFilename(path.c_str())); }));
        EXPECT_NE(reason.find("the parser failed: basic_string"), std::string::npos) << reason;
    }
    dcmSDK::dcmPrescanResult scan = dcmSDK::dcmPrescanFile(path.c_str());
    EXPECT_FALSE(scan.ok);
    EXPECT_EQ(scan.reason, "directory record type of 33 characters (at most 16)");
    dcmSDK::dcmReader reader;
    EXPECT_FALSE(reader.setFileName(path.c_str()));
    EXPECT_EQ(std::string(reader.getLastError()), scan.reason);
}

// A JPEG 2000 frame whose code stream declares another (huge) image size is
// refused before OpenJPEG allocates for it (found by fuzz_dicom_file).
TEST(Decoders, J2kCodeStreamOfAnotherSizeIsRefused)
{
    const std::string path =
        std::string(ORVEXA_SOURCE_DIR) + "/tests/fuzz/regressions/fuzz_dicom_file/j2k_header_size_oom.dcm";
    dcmSDK::dcmReader reader;
    if (!reader.setFileName(path.c_str())) GTEST_SKIP() << reader.getLastError();
    int type = -1, count = 0;
    EXPECT_EQ(reader.readDicomPixelPointer(type, count), nullptr);
    EXPECT_EQ(count, 0);
}

// The anonymised copy of a DICOM file (dcmConvertor::hideInfo) on pydicom's
// sample files: each copy is compared with its source by pydicom
// (hidden_copy_check.py computes the expected series UID on its own) and
// read by dcmdump; files that cannot be copied leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
using testsupport::runProcess;

namespace {

using medlinktest::kSamples;
const std::string kReplacement = "XXXXXX";

struct RunBuffer {
    char text[dcmConvertor::kHideInfoBufferSize];
    explicit RunBuffer(const std::string& run)
    {
        memset(text, 0, sizeof text);
        memcpy(text, run.data(), std::min(run.size(), sizeof text - 1));
    }
};

// The value dcmdump prints for one attribute ("" when absent), the file
// meta group included.
std::string dumped(const std::string& path, const char* tag)
{
    testsupport::ProcessOptions options;
    options.quietStderr = true;
    auto dump = runProcess({"dcmdump", "+P", tag, "-q", path}, options);
    const size_t open = dump.output.find_first_of("[=");
    if (open == std::string::npos) return "";
    if (dump.output[open] == '=') return dump.output.substr(open + 1, dump.output.find(' ', open) - open - 1);
    return dump.output.substr(open + 1, dump.output.find(']', open) - open - 1);
}

// What pydicom finds wrong with the copy ("" when nothing).
std::string copyProblems(const std::string& source, const std::string& copy, const std::string& run)
{
    testsupport::ProcessOptions options;
    options.mergeStderr = true;
    auto result =
        runProcess({testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/medlink/hidden_copy_check.py", source,
                    copy, run, kReplacement},
                   options);
    if (!result.ok()) return "the check failed: " + result.output;
    return result.output;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Samples in each transfer syntax kind: every copy keeps its source's
// syntax, pixels and remaining attributes and carries the replacements.
TEST(HideInfo, CopiesSamplesAnonymised)
{
    struct Case {
        const char* file;
        const char* syntax;  // dcmdump's name of the transfer syntax
    };
    const Case cases[] = {
        {"CT_small.dcm", "LittleEndianExplicit"},  // private groups, other patient IDs sequence
        {"MR_small.dcm", "LittleEndianExplicit"},  // operators, device serial number
        {"MR_small_implicit.dcm", "LittleEndianImplicit"},
        {"MR_small_bigendian.dcm", "BigEndianExplicit"},
        {"JPEG2000.dcm", "JPEG2000"},               // other patient names, comments, private groups
        {"SC_rgb_jpeg_dcmtk.dcm", "JPEGBaseline"},  // referring physician
        {"image_dfl.dcm", "DeflatedLittleEndianExplicit"},
    };
    testsupport::ScratchDir dir("hideinfo");
    const std::string run = "2026-12-14 10:11:12 run";
    std::set<std::string> instanceUids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = kSamples + c.file;
        const std::string target = dir / c.file;
        RunBuffer buffer(run);
        dcmConvertor convertor;
        ASSERT_TRUE(convertor.hideInfo(source, target, kReplacement, buffer.text)) << convertor.getLastError();
        EXPECT_EQ(convertor.getLastError(), "");
        EXPECT_EQ(copyProblems(source, target, run), "");
        // dcmdump reads the copy as well: syntax, UIDs and the replacements.
        EXPECT_EQ(dumped(target, "0002,0010"), c.syntax);
        EXPECT_EQ(dumped(source, "0002,0010"), c.syntax);
        const std::string sop = dumped(target, "0008,0018");
        EXPECT_EQ(std::string(buffer.text), sop);
        EXPECT_EQ(dumped(target, "0002,0003"), sop);
        EXPECT_EQ(dumped(target, "0020,000d"), dumped(source, "0020,000d"));
        EXPECT_EQ(dumped(target, "0010,0010"), kReplacement);
        EXPECT_EQ(dumped(target, "0010,0020"), kReplacement);
        EXPECT_EQ(dumped(target, "0020,0011"), kReplacement);
        instanceUids.insert(sop);
    }
    EXPECT_EQ(instanceUids.size(), std::size(cases));
    // Only the copies are in the folder: no temporary name stays behind.
    EXPECT_EQ(testsupport::folderEntries(dir.path()).size(), std::size(cases));
}

// A file that names its patient, the visit and the staff at the top level
// and inside sequences (identified_file.py): none of those values is left in
// the copy as dcmdump prints it whole; the patient's name and ID inside
// sequences are the replacement, and pydicom finds everything else, the
// pixels and the geometry among it, as it was.
TEST(HideInfo, IdentifyingAttributesGoAtEveryLevel)
{
    testsupport::ScratchDir dir("hideinfo");
    const std::string source = dir / "identified";
    const std::string copy = dir / "copy";
    const testsupport::ProcessResult made =
        runProcess({testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/tests/medlink/identified_file.py",
                    kSamples + "CT_small.dcm", source});
    ASSERT_TRUE(made.ok()) << made.output;
    std::vector<std::string> values;
    for (size_t at = 0; at < made.output.size();) {
        const size_t end = std::min(made.output.find('\n', at), made.output.size());
        if (end > at) values.push_back(made.output.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_GE(values.size(), 20u);
    auto dumpAll = [](const std::string& path) {
        testsupport::ProcessOptions options;
        options.quietStderr = true;
        return runProcess({"dcmdump", "+L", path}, options).output;
    };
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const std::string before = dumpAll(source);
    for (const std::string& value : values) ASSERT_NE(before.find(value), std::string::npos) << value;

    RunBuffer buffer("identified");
    dcmConvertor convertor;
    ASSERT_TRUE(convertor.hideInfo(source, copy, kReplacement, buffer.text)) << convertor.getLastError();
    EXPECT_EQ(copyProblems(source, copy, "identified"), "");
    const std::string after = dumpAll(copy);
    for (const std::string& value : values) EXPECT_EQ(after.find(value), std::string::npos) << value;
    // The name and ID at the top level, in the content item and in the item
    // inside it.
    EXPECT_EQ(count(after, "PN [" + kReplacement + "]"), 3u) << after;
    EXPECT_EQ(count(after, "LO [" + kReplacement + "]"), 3u) << after;
    for (const char* kept : {"0020,000d", "0020,0032", "0020,0037", "0028,0030", "0040,1001"})
        EXPECT_EQ(dumped(copy, kept), dumped(source, kept)) << kept;
}

// A file-meta header that carries elements of other groups (a private
// creator, command elements): the copy's header holds group 2 alone, and the
// copy reads back in its own syntax and is copied again. A header that
// starts with another group is no header to a reader: a deflated copy was
// then inflated from the wrong byte, and an encapsulated one taken as native.
TEST(HideInfo, OtherGroupsInTheFileMetaHeaderAreLeftOut)
{
    const std::string regressions = std::string(ORVEXA_SOURCE_DIR) + "/tests/fuzz/regressions/fuzz_hide_info/";
    const struct {
        const char* file;
        const char* syntax;
    } cases[] = {
        {"deflated-meta-with-private-group", "DeflatedLittleEndianExplicit"},
        {"meta-header-with-command-group", "JPEGBaseline"},
    };
    testsupport::ScratchDir dir("hideinfo");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string copy = dir / (std::string(c.file) + ".1");
        const std::string again = dir / (std::string(c.file) + ".2");
        RunBuffer buffer("run");
        dcmConvertor convertor;
        ASSERT_TRUE(convertor.hideInfo(regressions + c.file, copy, kReplacement, buffer.text))
            << convertor.getLastError();
        EXPECT_EQ(dumped(copy, "0002,0010"), c.syntax);
        testsupport::ProcessOptions merged;
        merged.mergeStderr = true;
        const testsupport::ProcessResult meta = runProcess({"dcmdump", "-M", "+L", copy}, merged);
        EXPECT_TRUE(meta.ok()) << meta.output;
        EXPECT_EQ(meta.output.find("Invalid Element"), std::string::npos) << meta.output;
        EXPECT_EQ(meta.output.find("no Meta Information Header"), std::string::npos) << meta.output;
        ASSERT_TRUE(convertor.hideInfo(copy, again, kReplacement, buffer.text)) << convertor.getLastError();
        EXPECT_EQ(dumped(again, "0002,0010"), c.syntax);
    }
}

// One run text gives one new series for all of its files; another run
// another series. The instance UIDs differ every time.
TEST(HideInfo, SeriesUidFollowsTheRunText)
{
    testsupport::ScratchDir dir("hideinfo");
    dcmConvertor convertor;
    auto copy = [&](const std::string& name, const std::string& run) {
        RunBuffer buffer(run);
        EXPECT_TRUE(convertor.hideInfo(kSamples + "MR_small.dcm", dir / name, kReplacement, buffer.text));
        return std::make_pair(dumped(dir / name, "0020,000e"), std::string(buffer.text));
    };
    const auto a1 = copy("a1", "first");
    const auto a2 = copy("a2", "first");
    const auto b1 = copy("b1", "second");
    // The whole buffer of 1023 characters counts.
    const auto c1 = copy("c1", std::string(1022, '7') + "1");
    const auto c2 = copy("c2", std::string(1022, '7') + "2");
    EXPECT_EQ(a1.first, a2.first);
    EXPECT_NE(a1.first, b1.first);
    EXPECT_NE(c1.first, c2.first);
    EXPECT_NE(a1.second, a2.second);
    for (const auto& [name, run] :
         {std::pair<const char*, std::string>{"b1", "second"}, {"c2", std::string(1022, '7') + "2"}})
        EXPECT_EQ(copyProblems(kSamples + "MR_small.dcm", dir / name, run), "") << name;
}

// Sources that are not DICOM or cannot be read, and targets that cannot be
// written: false, the buffer untouched, no file at the target and nothing
// left in its folder.
TEST(HideInfo, FailuresLeaveNothing)
{
    testsupport::ScratchDir dir("hideinfo");
    const std::string garbage = dir / "garbage";
    ASSERT_TRUE(runProcess({"/bin/sh", "-c", "head -c 4000 /dev/urandom > '" + garbage + "'"}).ok());
    const std::string text = dir / "notes.txt";
    ASSERT_TRUE(runProcess({"/bin/sh", "-c", "echo 'just some text' > '" + text + "'"}).ok());
    const std::string png = dir / "thrumb0";
    ASSERT_TRUE(runProcess({"/bin/sh", "-c", "printf '\\211PNG\\r\\n\\032\\n0000' > '" + png + "'"}).ok());
    // A data set that parses but names no image: Patient's Name alone,
    // implicit VR, no preamble.
    const std::string bare = dir / "bare";
    writeBytes(bare, std::string("\x10\x00\x10\x00\x04\x00\x00\x00"
                                 "Doe ",
                                 12));
    const std::string empty = dir / "empty";
    ASSERT_TRUE(runProcess({"/bin/sh", "-c", ": > '" + empty + "'"}).ok());
    const std::string truncated = kSamples + "MR_truncated.dcm";
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::string aFolder = out + "/already_a_folder";
    ASSERT_EQ(mkdir(aFolder.c_str(), 0755), 0);
    const std::string good = kSamples + "CT_small.dcm";

    struct Case {
        const char* what;
        std::string source;
        std::string target;
    };
    const Case cases[] = {
        {"random bytes", garbage, out + "/1"},
        {"a text file", text, out + "/2"},
        {"a thumbnail picture", png, out + "/3"},
        {"an empty file", empty, out + "/4"},
        {"a data set of no image", bare, out + "/4b"},
        {"a missing source", dir / "missing.dcm", out + "/5"},
        {"a folder as source", out, out + "/6"},
        {"a missing target folder", good, dir / "no_such_folder/7"},
        {"a target folder that is a file", good, garbage + "/8"},
        {"a target that is a folder", good, aFolder},
        {"no target", good, ""},
        // Elements of the item group that DCMTK takes with a guessed VR: its
        // copy would be one that the store's reader refuses.
        {"a copy its reader refuses", std::string(ORVEXA_SOURCE_DIR) +
                                          "/tests/fuzz/regressions/fuzz_hide_info/copy-refused-by-its-reader",
         out + "/10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunBuffer buffer("run");
        dcmConvertor convertor;
        EXPECT_FALSE(convertor.hideInfo(c.source, c.target, kReplacement, buffer.text));
        EXPECT_NE(convertor.getLastError(), "");
        EXPECT_STREQ(buffer.text, "run");
        if (!c.target.empty() && c.target != aFolder) {
            EXPECT_FALSE(exists(c.target));
        }
    }
    // A truncated file either copies whole or not at all.
    RunBuffer buffer("run");
    dcmConvertor convertor;
    if (convertor.hideInfo(truncated, out + "/9", kReplacement, buffer.text)) {
        EXPECT_EQ(dumped(out + "/9", "0010,0010"), kReplacement);
    } else {
        EXPECT_FALSE(exists(out + "/9"));
    }
    std::vector<std::string> left = testsupport::folderEntries(out);
    left.erase(std::remove(left.begin(), left.end(), "9"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{"already_a_folder"});
    EXPECT_TRUE(testsupport::folderEntries(aFolder).empty());
}

// Several threads copying at once, each with its convertor.
TEST(HideInfo, ThreadsCopyAtOnce)
{
    testsupport::ScratchDir dir("hideinfo");
    const char* files[] = {"CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm", "MR_small_bigendian.dcm"};
    std::vector<std::string> uids(std::size(files) * 3);
    std::vector<char> ok(uids.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(files); ++t)
        threads.emplace_back([&, t] {
            dcmConvertor convertor;
            for (size_t i = 0; i < 3; ++i) {
                RunBuffer buffer("threads");
                const size_t k = t * 3 + i;
                ok[k] = convertor.hideInfo(kSamples + files[t], dir / std::to_string(k), kReplacement, buffer.text);
                uids[k] = buffer.text;
            }
        });
    for (auto& thread : threads) thread.join();
    for (size_t k = 0; k < uids.size(); ++k) {
        ASSERT_TRUE(ok[k]) << k;
        EXPECT_EQ(dumped(dir / std::to_string(k), "0008,0018"), uids[k]) << k;
    }
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), uids.size());
    for (size_t t = 0; t < std::size(files); ++t)
        EXPECT_EQ(copyProblems(kSamples + files[t], dir / std::to_string(t * 3 + 2), "threads"), "") << files[t];
}

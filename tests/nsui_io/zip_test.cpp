#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/archive/NSZipProgress.h"

namespace fs = std::filesystem;
using iotest::quote;
using iotest::readFile;
using iotest::runCommand;
using iotest::writeFile;

namespace {

std::vector<int> posted;
int abortAtPercent = -1;

void recordProgress(cocos2d::Ref*, int percent)
{
    posted.push_back(percent);
    if (percent == abortAtPercent)
        NSUI::zipAbortFlag.store(1);
}

// 2021-03-04 05:06:08 local time (even seconds: zip keeps 2-second steps).
time_t fixtureTime()
{
    struct tm local = {};
    local.tm_year = 121;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 8;
    local.tm_isdst = -1;
    return mktime(&local);
}

void setTime(const std::string& path, time_t when)
{
    struct utimbuf times = {when, when};
    utime(path.c_str(), &times);
}

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        posted.clear();
        abortAtPercent = -1;
        NSUI::setZipProgressPoster(recordProgress);
    }
    void TearDown() override { NSUI::setZipProgressPoster(nullptr); }

    // study/a.dcm, study/b.dcm, study/sub/c.dcm, study/sub/d.dcm
    std::string makeStudy(int files = 4)
    {
        std::string study = dir / "src/study";
        for (int i = 0; i < files; ++i) {
            std::string name = (i < 2 ? study + "/" : study + "/sub/") + char('a' + i) + ".dcm";
            writeFile(name, std::string(1000 + i * 333, char('A' + i)));
            setTime(name, fixtureTime());
        }
        return study;
    }

    std::vector<std::string> entryNames(const std::string& zip)
    {
        auto listing = runCommand("zipinfo -1 " + quote(zip));
        std::vector<std::string> names;
        size_t start = 0;
        for (size_t end; (end = listing.output.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(listing.output.substr(start, end - start));
        return names;
    }

    iotest::TempDir dir;
};

// Builds an archive whose entry names are given verbatim.
void makeArchiveWithNames(const std::string& zip, const std::vector<std::string>& names)
{
    std::string script = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                         "for n in sys.argv[2:]:\n z.writestr(zipfile.ZipInfo(n),'payload')\nz.close()\n";
    std::string command = "/usr/bin/python3 -c " + quote(script) + " " + quote(zip);
    for (const auto& name : names)
        command += " " + quote(name);
    ASSERT_EQ(runCommand(command).status, 0);
}

}  // namespace

TEST_F(ZipTest, FolderArchivePassesInfoZipWithNamesMethodAndTimes)
{
    std::string study = makeStudy();
    std::string zip = dir / "out/share/study.zip";
    ASSERT_TRUE(NSUI::zipFiles(zip, study + "/", "", nullptr));
    EXPECT_EQ(posted, (std::vector<int>{0, 25, 50, 75}));

    EXPECT_EQ(runCommand("unzip -tqq " + quote(zip)).status, 0);
    EXPECT_EQ(entryNames(zip),
              (std::vector<std::string>{"study/a.dcm", "study/b.dcm", "study/sub/c.dcm", "study/sub/d.dcm"}));
    auto verbose = runCommand("zipinfo -l " + quote(zip));
    EXPECT_NE(verbose.output.find("defX"), std::string::npos) << verbose.output;  // deflate, level 9
    EXPECT_NE(verbose.output.find("21-Mar-04 05:06 study/sub/d.dcm"), std::string::npos) << verbose.output;

    // Round trip through our own extraction.
    ASSERT_TRUE(NSUI::unzipFile(zip, dir / "back", ""));
    EXPECT_EQ(runCommand("diff -r " + quote(dir / "src") + " " + quote(dir / "back")).status, 0);
}

TEST_F(ZipTest, ProgressSingleFileAndEmptyFolder)
{
    std::string study = makeStudy(3);
    ASSERT_TRUE(NSUI::zipFiles(dir / "three.zip", study, "", nullptr));
    EXPECT_EQ(posted, (std::vector<int>{0, 33, 66}));

    ASSERT_TRUE(NSUI::zipFiles(dir / "one.zip", study + "/b.dcm", "", nullptr));
    EXPECT_EQ(entryNames(dir / "one.zip"), (std::vector<std::string>{"b.dcm"}));

    fs::create_directories(dir / "empty");
    EXPECT_FALSE(NSUI::zipFiles(dir / "empty.zip", dir / "empty", "", nullptr));
    EXPECT_FALSE(fs::exists(dir / "empty.zip"));

    EXPECT_FALSE(NSUI::zipFiles(dir / "secret.zip", study, "password", nullptr));
    EXPECT_FALSE(fs::exists(dir / "secret.zip")) << "no encryption here: nothing is written";
}

TEST_F(ZipTest, AbortDuringTheThirdOfTenFiles)
{
    std::string folder = dir / "ten";
    for (int i = 0; i < 10; ++i)
        writeFile(folder + "/f" + std::to_string(i), "data");
    abortAtPercent = 20;  // posted just before the third file
    EXPECT_FALSE(NSUI::zipFiles(dir / "ten.zip", folder, "", nullptr));
    EXPECT_EQ(posted, (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(entryNames(dir / "ten.zip"), (std::vector<std::string>{"ten/f0", "ten/f1", "ten/f2"}));
    EXPECT_EQ(runCommand("unzip -tqq " + quote(dir / "ten.zip")).status, 0) << "closed cleanly";
}

TEST_F(ZipTest, ZipMainResultCodes)
{
    std::string base = dir.path();
    writeFile(dir / "good", "x");
    fs::create_directories(dir / "folder");
    const std::string longName = base + "/" + std::string(272, 'n');
    const struct {
        const char* what;
        std::vector<std::string> files;
        int expected;
    } cases[] = {
        {"missing file", {base + "/good", base + "/missing"}, NSUI::kZipFailed},
        {"unreadable (a folder read as a file)", {base + "/folder", base + "/good"}, NSUI::kZipFailed},
        {"no name after the base", {base}, NSUI::kZipNoEntryName},
        {"entry name too long", {longName}, NSUI::kZipNameTooLong},
        {"folder entry and file", {base + "/folder/", base + "/good"}, NSUI::kZipOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = dir / "codes";  // no "." in the name: ".zip" is added
        std::vector<const char*> argv = {".", "-o", "-9", archive.c_str(), base.c_str()};
        for (const auto& file : c.files)
            argv.push_back(file.c_str());
        EXPECT_EQ(NSUI::zipMain(static_cast<int>(argv.size()), argv.data(), nullptr), c.expected);
        EXPECT_TRUE(fs::exists(archive + ".zip"));
    }
    const char* only[] = {"."};
    EXPECT_EQ(NSUI::zipMain(1, only, nullptr), NSUI::kZipOk);
}

TEST_F(ZipTest, RestoresAnInfoZipArchiveExactly)
{
    makeStudy();
    fs::create_directories(dir / "src/study/emptydir");
    writeFile(dir / "src/study/sub/deeper/e.txt", "");
    ASSERT_EQ(runCommand("cd " + quote(dir / "src") + " && zip -qr ../info.zip study").status, 0);

    // No trailing "/" on the destination; an existing file is replaced.
    writeFile(dir / "dest/study/a.dcm", "old contents");
    ASSERT_TRUE(NSUI::unzipFile(dir / "info.zip", dir / "dest", ""));
    EXPECT_EQ(runCommand("diff -r " + quote(dir / "src") + " " + quote(dir / "dest")).status, 0);
    struct stat info;
    ASSERT_EQ(stat((dir / "dest/study/sub/c.dcm").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, fixtureTime()) << "the entry's time, not the time of extraction";

    EXPECT_FALSE(NSUI::unzipFile("info.zip", dir / "dest2", "")) << "a zip path needs a folder";
    EXPECT_FALSE(NSUI::unzipFile(dir / "info.zip", dir / "dest2", "pw"));
    EXPECT_FALSE(fs::exists(dir / "dest2"));
}

TEST_F(ZipTest, RefusesEntriesThatLeaveTheDestination)
{
    const std::vector<std::vector<std::string>> archives = {
        {"ok.txt", "../evil"},
        {"/abs"},
        {"a\\..\\..\\evil"},
        {"sub/../../evil"},
        {"C:evil"},
    };
    for (const auto& names : archives) {
        SCOPED_TRACE(names.back());
        iotest::TempDir area;
        std::string zip = area / "bad.zip";
        makeArchiveWithNames(zip, names);
        EXPECT_FALSE(NSUI::unzipFile(zip, area / "dest/inner", ""));
        EXPECT_FALSE(fs::exists(area / "dest")) << "nothing is written, not even folders";
        EXPECT_FALSE(fs::exists(area / "evil"));

        std::string destination = area / "dest2/";
        fs::create_directories(destination);
        const char* argv[] = {".", "-x", "-o", zip.c_str(), "-d", destination.c_str()};
        EXPECT_EQ(NSUI::unzipMain(6, argv), NSUI::kUnzipUnsafeEntry);
        EXPECT_TRUE(fs::is_empty(destination));
    }
    EXPECT_TRUE(NSUI::isSafeEntryName("a/../b"));
    EXPECT_TRUE(NSUI::isSafeEntryName("./a/b/"));
}

TEST_F(ZipTest, DoesNotWriteThroughASymbolicLink)
{
    std::string zip = dir / "plain.zip";
    makeArchiveWithNames(zip, {"x.txt"});
    writeFile(dir / "outside", "precious");
    fs::create_directories(dir / "dest");
    fs::create_symlink(dir / "outside", dir / "dest/x.txt");
    EXPECT_FALSE(NSUI::unzipFile(zip, dir / "dest", ""));
    EXPECT_EQ(readFile(dir / "outside"), "precious");
}

TEST_F(ZipTest, UnzipMainCodesAndDamagedData)
{
    makeStudy();
    std::string zip = dir / "study.zip";
    ASSERT_TRUE(NSUI::zipFiles(zip, dir / "src/study", "", nullptr));
    std::string destination = dir / "one/";
    fs::create_directories(destination + "study/sub");  // unzipMain leaves folders to unzipFile

    // "study" without ".zip" is found with the suffix added.
    std::string noSuffix = dir / "study";
    const char* single[] = {".", "-o", noSuffix.c_str(), "study/sub/c.dcm", "-d", destination.c_str()};
    EXPECT_EQ(NSUI::unzipMain(6, single), NSUI::kUnzipOk);
    EXPECT_EQ(readFile(destination + "study/sub/c.dcm"), std::string(1666, 'C'));

    const char* withoutPath[] = {".", "-e", zip.c_str(), "study/sub/d.dcm", "-d", destination.c_str()};
    EXPECT_EQ(NSUI::unzipMain(6, withoutPath), NSUI::kUnzipOk);
    EXPECT_TRUE(fs::exists(destination + "d.dcm"));

    const char* missingEntry[] = {".", zip.c_str(), "nope", "-d", destination.c_str()};
    EXPECT_EQ(NSUI::unzipMain(5, missingEntry), NSUI::kUnzipEntryNotFound);
    std::string missingArchive = dir / "absent.zip";
    const char* missing[] = {".", missingArchive.c_str()};
    EXPECT_EQ(NSUI::unzipMain(2, missing), NSUI::kUnzipOpenFailed);
    EXPECT_EQ(NSUI::extractAll(nullptr, "", 0, 1, nullptr), NSUI::kUnzipNoArchive);

    // Flip bytes inside the first entry's compressed data.
    std::string bytes = readFile(zip);
    for (size_t i = 60; i < 80; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    writeFile(dir / "damaged.zip", bytes);
    EXPECT_FALSE(NSUI::unzipFile(dir / "damaged.zip", dir / "damaged", ""));
}

TEST(CrcOfFile, WholeFileAndMissingFile)
{
    iotest::TempDir dir;
    writeFile(dir / "f", "123456789");
    char buffer[4];
    unsigned long crc = 1;
    EXPECT_EQ(NSUI::crcOfFile((dir / "f").c_str(), buffer, sizeof(buffer), &crc), 0);
    EXPECT_EQ(crc, 0xCBF43926UL);
    EXPECT_EQ(NSUI::crcOfFile((dir / "none").c_str(), buffer, sizeof(buffer), &crc), -1);
    EXPECT_EQ(crc, 0UL);
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "io_test_support.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/archive/NSZipProgress.h"
#include "child_process.h"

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

std::string mixedBytes(size_t size, unsigned seed);

// Builds an archive whose entry names are given verbatim.
void makeArchiveWithNames(const std::string& zip, const std::vector<std::string>& names)
{
    std::string script = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                         "for n in sys.argv[2:]:\n z.writestr(zipfile.ZipInfo(n),'payload')\nz.close()\n";
    std::string command = testsupport::dataPython() + " -c " + quote(script) + " " + quote(zip);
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
}

// Only some parts of a folder: their files keep the entry names the whole
// folder's archive gives them, each file once; a part named outside the
// folder, or with a "." or ".." step, writes nothing.
TEST_F(ZipTest, PartsOfAFolderKeepTheirNames)
{
    std::string study = makeStudy(4);
    writeFile(study + "/other/e.dcm", "other");
    const std::vector<std::string> parts = {study + "/sub/", study + "/b.dcm", study + "/sub/d.dcm"};
    ASSERT_TRUE(NSUI::zipFiles(dir / "parts.zip", study + "/", parts, "", nullptr, nullptr));
    EXPECT_EQ(entryNames(dir / "parts.zip"),
              (std::vector<std::string>{"study/b.dcm", "study/sub/c.dcm", "study/sub/d.dcm"}));
    EXPECT_EQ(runCommand("unzip -tqq " + quote(dir / "parts.zip")).status, 0);

    const struct {
        const char* name;
        std::vector<std::string> parts;
    } refused[] = {
        {"outside", {study + "/sub", dir / "src/elsewhere"}},
        {"the folder itself", {study}},
        {"a name that only starts alike", {study + "x/sub"}},
        {"dot dot", {study + "/sub/../other"}},
        {"dot", {study + "/./sub"}},
        {"empty step", {study + "//sub"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(NSUI::zipFiles(dir / "refused.zip", study, c.parts, "", nullptr, nullptr));
        EXPECT_FALSE(fs::exists(dir / "refused.zip"));
    }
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

// What the hook below does before the zip's file of that number.
struct Meanwhile {
    int beforeFile = -1;
    std::string remove, renameFrom, renameTo;
} meanwhile;

void actMeanwhile(int filesDone)
{
    if (filesDone != meanwhile.beforeFile)
        return;
    if (!meanwhile.remove.empty())
        ::unlink(meanwhile.remove.c_str());
    if (!meanwhile.renameFrom.empty())
        std::rename(meanwhile.renameFrom.c_str(), meanwhile.renameTo.c_str());
}

// Another writer changes a series folder while it is zipped for a share or
// an upload: a thumbnail removed because a new image was recorded, a part
// file renamed into place. The listed file that went is left out; every
// image is in the archive.
TEST_F(ZipTest, FilesThatGoWhileTheFolderIsZippedAreLeftOut)
{
    struct Case {
        const char* name;
        int beforeFile;
        const char* remove;
        const char* renameFrom;
        const char* renameTo;
        std::vector<std::string> entries;
    } cases[] = {
        {"a thumbnail removed", 1, "thrumb0", "", "", {"se/a1", "se/z2"}},
        {"a part file renamed into place", 0, "", ".thrumb0.part", "thrumb0", {"se/a1", "se/z2"}},
    };
    NSUI::setZipFileHookForTesting(actMeanwhile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string series = dir / "se";
        fs::remove_all(series);
        // Listed in name order: ".thrumb0.part", "a1", "thrumb0", "z2".
        writeFile(series + "/a1", std::string(5000, 'a'));
        writeFile(series + "/z2", std::string(5000, 'b'));
        writeFile(series + (*c.remove ? std::string("/") + c.remove : std::string("/") + c.renameFrom), "png");
        meanwhile = {c.beforeFile, *c.remove ? series + "/" + c.remove : "",
                     *c.renameFrom ? series + "/" + c.renameFrom : "", *c.renameTo ? series + "/" + c.renameTo : ""};
        const std::string zip = dir / "se.zip";
        EXPECT_TRUE(NSUI::zipFiles(zip, series, "", nullptr));
        EXPECT_EQ(entryNames(zip), c.entries);
        EXPECT_EQ(runCommand("unzip -tqq " + quote(zip)).status, 0);
    }
    // The folder deleted with its files (a series deleted meanwhile): the
    // zip fails, whatever it had taken.
    const std::string series = dir / "gone";
    writeFile(series + "/a1", "a");
    writeFile(series + "/b2", "b");
    meanwhile = {1, series, "", ""};
    NSUI::setZipFileHookForTesting([](int filesDone) {
        if (filesDone == meanwhile.beforeFile)
            fs::remove_all(meanwhile.remove);
    });
    EXPECT_FALSE(NSUI::zipFiles(dir / "gone.zip", series, "", nullptr));
    NSUI::setZipFileHookForTesting(nullptr);
    meanwhile = {};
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
    EXPECT_FALSE(fs::exists(dir / "dest2"));

    // A password does not hinder plain entries, as with Info-ZIP's unzip.
    ASSERT_TRUE(NSUI::unzipFile(dir / "info.zip", dir / "dest3", "pw"));
    EXPECT_EQ(runCommand("diff -r " + quote(dir / "src") + " " + quote(dir / "dest3")).status, 0);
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
    // What was written is whole; the damaged entry left no output file.
    size_t written = 0;
    for (auto& entry : fs::recursive_directory_iterator(dir / "damaged")) {
        if (!entry.is_regular_file())
            continue;
        ++written;
        std::string relative = fs::relative(entry.path(), dir / "damaged").string();
        EXPECT_EQ(readFile(entry.path().string()), readFile(dir / ("src/" + relative))) << relative;
    }
    EXPECT_LT(written, 4u);

    // Damage in the middle of a large entry's data shows only after part of
    // it has been written: that part is taken back.
    writeFile(dir / "large/big.bin", mixedBytes(200000, 11));
    ASSERT_TRUE(NSUI::zipFiles(dir / "large.zip", dir / "large/big.bin", "", nullptr));
    bytes = readFile(dir / "large.zip");
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    writeFile(dir / "large-damaged.zip", bytes);
    EXPECT_FALSE(NSUI::unzipFile(dir / "large-damaged.zip", dir / "large-out", ""));
    EXPECT_TRUE(fs::is_directory(dir / "large-out"));
    EXPECT_FALSE(fs::exists(dir / "large-out/big.bin"));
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

namespace {

// A password with a space, punctuation and a multi-byte character.
const std::string kPassword = "s3cret pass, \xc3\xbc!";

// Bytes that deflate well in parts and not at all in others, over several
// read buffers.
std::string mixedBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (i / 4096) % 2 ? static_cast<char>(seed >> 16) : static_cast<char>('a' + i % 7);
    }
    return bytes;
}

}  // namespace

TEST_F(ZipTest, EncipheredArchivesWeWriteAreReadByInfoZip)
{
    std::string study = makeStudy();
    writeFile(study + "/big.bin", mixedBytes(100000, 7));
    writeFile(study + "/empty.txt", "");
    std::string zip = dir / "secret.zip";
    ASSERT_TRUE(NSUI::zipFiles(zip, study, kPassword, nullptr));

    auto info = runCommand("zipinfo -v " + quote(zip));
    EXPECT_NE(info.output.find("file security status:                           encrypted"), std::string::npos)
        << info.output;
    EXPECT_EQ(runCommand("unzip -tqq -P " + quote(kPassword) + " " + quote(zip)).status, 0);
    EXPECT_EQ(runCommand("unzip -qq -P " + quote(kPassword) + " " + quote(zip) + " -d " + quote(dir / "info")).status,
              0);
    EXPECT_EQ(runCommand("diff -r " + quote(dir / "src") + " " + quote(dir / "info")).status, 0);
    EXPECT_NE(runCommand("unzip -tqq -P wrong " + quote(zip) + " 2>/dev/null").status, 0);

    // Stored entries (level 0) are enciphered too.
    std::string base = dir / "src";
    std::string stored = dir / "stored.zip";
    std::string file = study + "/big.bin";
    const char* argv[] = {".", "-o0", "-p", kPassword.c_str(), stored.c_str(), base.c_str(), file.c_str()};
    ASSERT_EQ(NSUI::zipMain(7, argv, nullptr), NSUI::kZipOk);
    EXPECT_NE(runCommand("zipinfo -l " + quote(stored)).output.find("stor"), std::string::npos);
    auto piped = runCommand("unzip -p -P " + quote(kPassword) + " " + quote(stored) + " study/big.bin");
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.output == readFile(file)) << "stored entry deciphered by unzip";

    // And our own reading gives the same back.
    ASSERT_TRUE(NSUI::unzipFile(zip, dir / "ours", kPassword));
    EXPECT_EQ(runCommand("diff -r " + quote(dir / "src") + " " + quote(dir / "ours")).status, 0);
}

// A patient folder named in UTF-8 (as the store names them) reaches another
// machine's zip reader with its name: such entries are marked UTF-8; plain
// names stay as they were.
TEST_F(ZipTest, NamesBeyondAsciiAreMarkedUtf8)
{
    const std::string folder = dir / "src/Buc^J\xC3\xA9r\xC3\xB4me_42";
    writeFile(folder + "/\xE5\xB1\xB1/1.dcm", "one");
    writeFile(folder + "/plain/2.dcm", "two");
    const std::string script = "import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                               " print(i.filename, i.flag_bits & 0x801)\n";
    for (const std::string& password : {std::string(), kPassword}) {
        SCOPED_TRACE(password.empty() ? "plain" : "enciphered");
        const std::string zip = dir / "names.zip";
        ASSERT_TRUE(NSUI::zipFiles(zip, folder, password, nullptr));
        auto listed = runCommand(testsupport::dataPython() + " -c " + quote(script) + " " + quote(zip));
        ASSERT_EQ(listed.status, 0);
        // Bit 11: UTF-8 name; bit 0: enciphered.
        const std::string flags = std::to_string(password.empty() ? 0x800 : 0x801);
        for (const std::string name : {"Buc^J\xC3\xA9r\xC3\xB4me_42/\xE5\xB1\xB1/1.dcm", "Buc^J\xC3\xA9r\xC3\xB4me_42/plain/2.dcm"})
            EXPECT_NE(listed.output.find(name + " " + flags + "\n"), std::string::npos) << name << " in\n" << listed.output;
        ASSERT_TRUE(NSUI::unzipFile(zip, dir / "back", password));
        EXPECT_EQ(readFile(dir / "back/Buc^J\xC3\xA9r\xC3\xB4me_42/\xE5\xB1\xB1/1.dcm"), "one");
        fs::remove_all(dir / "back");
        fs::remove(zip);
    }
    // An all-ASCII archive keeps flag bit 11 clear.
    ASSERT_TRUE(NSUI::zipFiles(dir / "ascii.zip", folder + "/plain", "", nullptr));
    auto ascii = runCommand(testsupport::dataPython() + " -c " + quote(script) + " " + quote(dir / "ascii.zip"));
    EXPECT_NE(ascii.output.find("plain/2.dcm 0\n"), std::string::npos) << ascii.output;
}

TEST_F(ZipTest, EncipheredArchivesOfInfoZipAreRead)
{
    std::string study = makeStudy();
    writeFile(study + "/big.bin", mixedBytes(70000, 3));
    std::string src = quote(dir / "src");
    const struct {
        const char* what;
        std::string command;  // makes dir/in.zip from the study
    } archives[] = {
        {"deflated", "cd " + src + " && zip -qr -P " + quote(kPassword) + " ../in.zip study"},
        {"stored", "cd " + src + " && zip -qr0 -P " + quote(kPassword) + " ../in.zip study"},
        // Written to a pipe: sizes follow the data, so the check byte is
        // the time's, not the CRC's.
        {"streamed", "cd " + src + " && zip -qr -P " + quote(kPassword) + " - study > ../in.zip"},
    };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.what);
        std::string zip = dir / "in.zip";
        fs::remove(zip);
        fs::remove_all(dir / "out");
        ASSERT_EQ(runCommand(a.command).status, 0);
        ASSERT_TRUE(NSUI::unzipFile(zip, dir / "out", kPassword));
        EXPECT_EQ(runCommand("diff -r " + quote(dir / "src") + " " + quote(dir / "out")).status, 0);

        fs::remove_all(dir / "wrong");
        EXPECT_FALSE(NSUI::unzipFile(zip, dir / "wrong", "not the password"));
        EXPECT_FALSE(NSUI::unzipFile(zip, dir / "wrong", ""));
        std::string destination = dir / "wrong/";
        std::string wrong = "not the password";
        const char* withWrong[] = {".", "-x", "-o", "-p", wrong.c_str(), zip.c_str(), "-d", destination.c_str()};
        EXPECT_EQ(NSUI::unzipMain(8, withWrong), NSUI::kUnzipBadPassword);
        const char* without[] = {".", "-x", "-o", zip.c_str(), "-d", destination.c_str()};
        EXPECT_EQ(NSUI::unzipMain(6, without), NSUI::kUnzipBadPassword);
        size_t files = 0;
        for (auto& entry : fs::recursive_directory_iterator(dir / "wrong"))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 0u) << "no file of an enciphered entry is written without its password";
    }
}

namespace {

// Traditional zip encryption, written from the format's description, to find
// a wrong password that the one-byte check of an entry's header lets through.
struct CipherKeys {
    explicit CipherKeys(const std::string& password)
    {
        for (unsigned char c : password) update(c);
    }
    void update(unsigned char c)
    {
        k0 = (k0 >> 8) ^ uint32_t(table[(k0 ^ c) & 0xff]);
        k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
        k2 = (k2 >> 8) ^ uint32_t(table[(k2 ^ (k1 >> 24)) & 0xff]);
    }
    unsigned char decrypt(unsigned char c)
    {
        const unsigned temp = (k2 | 2) & 0xffff;
        const unsigned char plain = c ^ static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
        update(plain);
        return plain;
    }
    const z_crc_t* table = get_crc_table();
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
};

// A password other than the right one that passes the check byte of the
// first entry's header; empty when the archive is not as expected.
std::string passwordPassingTheCheck(const std::string& zip)
{
    const std::string bytes = readFile(zip);
    auto u16 = [&](size_t at) { return unsigned(uint8_t(bytes[at])) | unsigned(uint8_t(bytes[at + 1])) << 8; };
    if (bytes.size() < 30 || bytes.compare(0, 4, "PK\x03\x04") != 0 || !(u16(6) & 1)) return "";
    const unsigned char check = (u16(6) & 8) ? uint8_t(bytes[11]) : uint8_t(bytes[17]);
    const size_t data = 30 + u16(26) + u16(28);
    if (bytes.size() < data + 12) return "";
    for (int i = 0; i < 100000; ++i) {
        const std::string candidate = "wrong-" + std::to_string(i);
        CipherKeys keys(candidate);
        unsigned char last = 0;
        for (size_t k = 0; k < 12; ++k) last = keys.decrypt(uint8_t(bytes[data + k]));
        if (last == check) return candidate;
    }
    return "";
}

}  // namespace

TEST_F(ZipTest, AWrongPasswordThatPassesTheCheckByteIsStillTheWrongPassword)
{
    writeFile(dir / "src/report.txt", std::string(5000, 'r') + "end");
    std::string src = quote(dir / "src");
    for (const char* level : {"-0", "-6"}) {
        SCOPED_TRACE(level);
        fs::remove(dir / "one.zip");
        fs::remove_all(dir / "wrong");
        fs::create_directories(dir / "wrong");
        ASSERT_EQ(runCommand("cd " + src + " && zip -q " + level + " -P right ../one.zip report.txt").status, 0);
        const std::string wrong = passwordPassingTheCheck(dir / "one.zip");
        ASSERT_FALSE(wrong.empty());
        std::string zip = dir / "one.zip";
        std::string destination = dir / "wrong/";
        const char* argv[] = {".", "-x", "-o", "-p", wrong.c_str(), zip.c_str(), "-d", destination.c_str()};
        EXPECT_EQ(NSUI::unzipMain(8, argv), NSUI::kUnzipBadPassword) << wrong;
        EXPECT_FALSE(fs::exists(dir / "wrong/report.txt")) << "nothing of the entry is left";
        ASSERT_TRUE(NSUI::unzipFile(zip, dir / "right", "right"));
        EXPECT_EQ(readFile(dir / "right/report.txt"), std::string(5000, 'r') + "end");
    }
}

TEST_F(ZipTest, WrongPasswordStopsAtTheFirstEncipheredEntry)
{
    writeFile(dir / "src/plain.txt", "open");
    writeFile(dir / "src/secret.txt", "hidden");
    writeFile(dir / "src/later.txt", "later");
    std::string src = quote(dir / "src");
    ASSERT_EQ(runCommand("cd " + src + " && zip -q ../mixed.zip plain.txt && zip -q -P right ../mixed.zip secret.txt"
                         " && zip -q ../mixed.zip later.txt").status,
              0);
    EXPECT_FALSE(NSUI::unzipFile(dir / "mixed.zip", dir / "out", "wrong"));
    EXPECT_EQ(readFile(dir / "out/plain.txt"), "open") << "earlier entries stay";
    EXPECT_FALSE(fs::exists(dir / "out/secret.txt"));
    EXPECT_FALSE(fs::exists(dir / "out/later.txt"));

    ASSERT_TRUE(NSUI::unzipFile(dir / "mixed.zip", dir / "out", "right"));
    EXPECT_EQ(readFile(dir / "out/secret.txt"), "hidden");
    EXPECT_EQ(readFile(dir / "out/later.txt"), "later");
}

namespace {

// Runs a python script on the zip path; the script makes the archive.
void makeWithPython(const std::string& zip, const std::string& script)
{
    ASSERT_EQ(runCommand(testsupport::dataPython() + " -c " + quote(script) + " " + quote(zip)).status, 0);
}

size_t regularFilesUnder(const std::string& folder)
{
    size_t files = 0;
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(folder, ec))
        files += entry.is_regular_file() ? 1 : 0;
    return files;
}

}  // namespace

TEST_F(ZipTest, ZipBombsAreRefusedAndLeaveNothingBehind)
{
    const struct {
        const char* what;
        std::string make;  // a command line that makes the archive named by $Z
    } bombs[] = {
        // 100 MiB of zeros in one entry: about a thousand times the archive.
        {"one entry, zip", "truncate -s 100M \"$Z.data\" && zip -qj \"$Z\" \"$Z.data\" && rm \"$Z.data\""},
        // Twenty entries of 5 MiB each: only their sum is beyond the bounds.
        {"many entries, python",
         testsupport::dataPython() + " -c 'import sys,zipfile\n"
         "with zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED) as z:\n"
         " for i in range(20):\n"
         "  with z.open(\"part/%d.dcm\" % i,\"w\") as f:\n"
         "   for k in range(5): f.write(bytes(1<<20))\n' \"$Z\""},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.what);
        iotest::TempDir area;
        std::string zip = area / "bomb.zip";
        ASSERT_EQ(runCommand("Z=" + quote(zip) + "; " + bomb.make).status, 0);
        EXPECT_LT(fs::file_size(zip), 1u << 20);

        EXPECT_FALSE(NSUI::unzipFile(zip, area / "dest/inner", ""));
        EXPECT_FALSE(fs::exists(area / "dest")) << "nothing is made, not even folders";

        std::string destination = area / "dest2/";
        fs::create_directories(destination);
        const char* argv[] = {".", "-x", "-o", zip.c_str(), "-d", destination.c_str()};
        EXPECT_EQ(NSUI::unzipMain(6, argv), NSUI::kUnzipTooLarge);
        EXPECT_TRUE(fs::is_empty(destination));
    }
}

// unzipFile tells its caller why an archive was refused (the code the
// user's message is chosen by), and a refused archive leaves nothing.
TEST_F(ZipTest, UnzipFileGivesEachRefusalItsOwnCode)
{
    std::string study = makeStudy(2);
    std::string src = quote(dir / "src");
    const struct {
        const char* what;
        std::string make;  // makes the archive named by $Z
        int code;
    } cases[] = {
        {"plain", "cd " + src + " && zip -qr \"$Z\" study", NSUI::kUnzipOk},
        {"a name leaving the folder", testsupport::dataPython() + " -c 'import sys,zipfile\n"
                                      "with zipfile.ZipFile(sys.argv[1],\"w\") as z:\n"
                                      " z.writestr(\"ok.dcm\",\"x\"); z.writestr(\"../../evil\",\"x\")' \"$Z\"",
         NSUI::kUnzipUnsafeEntry},
        {"an over-long name", testsupport::dataPython() + " -c 'import sys,zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1],\"w\") as z:\n"
                              " z.writestr(\"a/\"*300,\"x\")' \"$Z\"",
         NSUI::kUnzipPathTooLong},
        {"a bomb", "truncate -s 100M \"$Z.data\" && zip -qj \"$Z\" \"$Z.data\" && rm \"$Z.data\"",
         NSUI::kUnzipTooLarge},
        {"password-protected", "cd " + src + " && zip -qr -P secret \"$Z\" study", NSUI::kUnzipBadPassword},
        {"not an archive", "head -c 5000 /dev/urandom > \"$Z\"", NSUI::kUnzipOpenFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        iotest::TempDir area;
        std::string zip = area / "in.zip";
        ASSERT_EQ(runCommand("Z=" + quote(zip) + "; " + c.make).status, 0);
        int code = 12345;
        const bool unpacked = NSUI::unzipFile(zip, area / "dest/inner", "", nullptr, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(unpacked, c.code == NSUI::kUnzipOk);
        if (c.code != NSUI::kUnzipOk)
            EXPECT_FALSE(fs::exists(area / "dest")) << "nothing is made, not even folders";
        else
            EXPECT_EQ(runCommand("diff -r " + quote(dir / "src") + " " + quote(area / "dest/inner")).status, 0);
    }
    // With the password the protected archive is read.
    iotest::TempDir area;
    std::string zip = area / "in.zip";
    ASSERT_EQ(runCommand("cd " + src + " && zip -qr -P secret " + quote(zip) + " study").status, 0);
    int code = 12345;
    EXPECT_TRUE(NSUI::unzipFile(zip, area / "dest", "secret", nullptr, &code));
    EXPECT_EQ(code, NSUI::kUnzipOk);
}

TEST_F(ZipTest, AnEntryThatUnpacksBeyondItsDeclaredSizeIsTakenBack)
{
    // The second entry declares 1,000 bytes but inflates to 1 MiB; the first
    // is sound. Both are written before the lie shows.
    std::string zip = dir / "liar.zip";
    makeWithPython(zip,
                   "import struct,sys,zipfile\n"
                   "p=sys.argv[1]\n"
                   "with zipfile.ZipFile(p,'w',zipfile.ZIP_DEFLATED) as z:\n"
                   " z.writestr('a/first.txt','hello')\n"
                   " z.writestr('b/c/big.dcm',bytes(1<<20))\n"
                   "b=bytearray(open(p,'rb').read())\n"
                   "i=b.find(b'PK\\x01\\x02')\n"
                   "while i>=0:\n"
                   " n=struct.unpack_from('<H',b,i+28)[0]\n"
                   " if bytes(b[i+46:i+46+n])==b'b/c/big.dcm':\n"
                   "  struct.pack_into('<I',b,i+24,1000)\n"
                   "  struct.pack_into('<I',b,struct.unpack_from('<I',b,i+42)[0]+22,1000)\n"
                   " i=b.find(b'PK\\x01\\x02',i+4)\n"
                   "open(p,'wb').write(b)\n");

    fs::create_directories(dir / "dest");
    writeFile(dir / "dest/kept.txt", "already here");
    EXPECT_FALSE(NSUI::unzipFile(zip, dir / "dest", ""));
    EXPECT_EQ(regularFilesUnder(dir / "dest"), 1u);
    EXPECT_EQ(readFile(dir / "dest/kept.txt"), "already here");
    EXPECT_FALSE(fs::exists(dir / "dest/a")) << "folders made for the archive go too";
    EXPECT_FALSE(fs::exists(dir / "dest/b"));

    std::string destination = dir / "dest2/";
    fs::create_directories(destination + "a");
    fs::create_directories(destination + "b/c");
    const char* argv[] = {".", "-x", "-o", zip.c_str(), "-d", destination.c_str()};
    EXPECT_EQ(NSUI::unzipMain(6, argv), NSUI::kUnzipTooLarge);
    EXPECT_EQ(regularFilesUnder(destination), 0u);
}

TEST_F(ZipTest, SmallArchivesThatDeflateVeryWellAreStillRead)
{
    // 10 MiB of zeros: a ratio of about a thousand, but below the floor.
    std::string zip = dir / "zeros.zip";
    makeWithPython(zip,
                   "import sys,zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                   " z.writestr('zeros.raw',bytes(10<<20))\n");
    ASSERT_TRUE(NSUI::unzipFile(zip, dir / "out", ""));
    EXPECT_EQ(fs::file_size(dir / "out/zeros.raw"), 10u << 20);
}

TEST_F(ZipTest, ARaisedCancelTokenStopsTheUnzipWithItsOwnCode)
{
    std::string study = makeStudy();
    ASSERT_TRUE(NSUI::zipFiles(dir / "study.zip", study, "", nullptr));

    std::atomic<bool> cancel{true};
    int code = 0;
    EXPECT_FALSE(NSUI::unzipFile(dir / "study.zip", dir / "cancelled", "", &cancel, &code));
    EXPECT_EQ(code, NSUI::kUnzipCancelled);
    EXPECT_FALSE(fs::exists(dir / "cancelled/study/a.dcm"));

    cancel = false;
    code = 1;
    EXPECT_TRUE(NSUI::unzipFile(dir / "study.zip", dir / "whole", "", &cancel, &code));
    EXPECT_EQ(code, NSUI::kUnzipOk);
    EXPECT_EQ(readFile(dir / "whole/study/sub/d.dcm"), readFile(study + "/sub/d.dcm"));

    // A zip neither needs nor leaves a raised flag for the next unzip.
    NSUI::zipAbortFlag.store(1);
    EXPECT_TRUE(NSUI::unzipFile(dir / "study.zip", dir / "again", "", nullptr, &code));
    NSUI::zipAbortFlag.store(0);
    EXPECT_EQ(readFile(dir / "again/study/a.dcm"), readFile(study + "/a.dcm"));
}

namespace {

// Zips that run on several threads at once: each thread names its role, and
// the progress poster (called before each file) lets a test hold one zip
// between two files while another runs, or raise a token at a given file.
struct ZipGate {
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, int> heldAt;  // role -> percent at which it waits
    std::set<int> waiting;
    std::set<int> released;
    std::map<int, std::pair<int, std::atomic<bool>*>> raiseAt;  // role -> (percent, token)

    // Blocks the calling role at its percent until released (at most 20 s).
    void pass(int role, int percent)
    {
        std::unique_lock<std::mutex> held(lock);
        auto raise = raiseAt.find(role);
        if (raise != raiseAt.end() && raise->second.first == percent)
            raise->second.second->store(true);
        auto at = heldAt.find(role);
        if (at == heldAt.end() || at->second != percent)
            return;
        waiting.insert(role);
        changed.notify_all();
        changed.wait_for(held, std::chrono::seconds(20), [&] { return released.count(role) > 0; });
    }
    bool waitUntilHeld(int role)
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::seconds(20), [&] { return waiting.count(role) > 0; });
    }
    void release(int role)
    {
        std::lock_guard<std::mutex> held(lock);
        released.insert(role);
        changed.notify_all();
    }
};

ZipGate* gate = nullptr;
thread_local int zipRole = 0;

void gatedProgress(cocos2d::Ref*, int percent)
{
    if (gate && zipRole != 0)
        gate->pass(zipRole, percent);
}

class ConcurrentZipTest : public ZipTest {
protected:
    void SetUp() override
    {
        ZipTest::SetUp();
        gate = &zipGate;
        NSUI::setZipProgressPoster(gatedProgress);
    }
    void TearDown() override
    {
        for (int role : {1, 2})
            zipGate.release(role);
        gate = nullptr;
        ZipTest::TearDown();
    }
    std::string tenFiles(const std::string& name)
    {
        std::string folder = dir / name;
        for (int i = 0; i < 10; ++i)
            writeFile(folder + "/f" + std::to_string(i), std::string(5000, char('a' + i)));
        return folder;
    }
    ZipGate zipGate;
};

}  // namespace

// Two zips at once: the first is cancelled by its own token, and while that
// token stands raised the second zips its remaining files and completes.
TEST_F(ConcurrentZipTest, CancellingOneZipByItsTokenLeavesAnotherComplete)
{
    std::string first = tenFiles("first");
    std::string second = tenFiles("second");
    std::atomic<bool> firstCancel{false};
    std::atomic<bool> secondCancel{false};
    zipGate.heldAt[2] = 50;                   // the second waits as it starts its sixth file
    zipGate.raiseAt[1] = {20, &firstCancel};  // the first is cancelled at its third file
    zipGate.heldAt[1] = 20;                   // and waits there until the second has ended

    std::future<bool> secondDone = std::async(std::launch::async, [&] {
        zipRole = 2;
        return NSUI::zipFiles(dir / "second.zip", second, "", nullptr, &secondCancel);
    });
    ASSERT_TRUE(zipGate.waitUntilHeld(2));
    std::future<bool> firstDone = std::async(std::launch::async, [&] {
        zipRole = 1;
        return NSUI::zipFiles(dir / "first.zip", first, "", nullptr, &firstCancel);
    });
    ASSERT_TRUE(zipGate.waitUntilHeld(1));
    zipGate.release(2);
    EXPECT_TRUE(secondDone.get());
    zipGate.release(1);
    EXPECT_FALSE(firstDone.get());

    EXPECT_EQ(entryNames(dir / "first.zip"), (std::vector<std::string>{"first/f0", "first/f1", "first/f2"}));
    EXPECT_EQ(runCommand("unzip -tqq " + quote(dir / "second.zip")).status, 0);
    EXPECT_EQ(entryNames(dir / "second.zip").size(), 10u);
    EXPECT_FALSE(secondCancel.load());
    EXPECT_EQ(NSUI::zipAbortFlag.load(), 0) << "a token is not the stop of every zip";

    // A token raised before the call writes nothing.
    EXPECT_FALSE(NSUI::zipFiles(dir / "never.zip", first, "", nullptr, &firstCancel));
    EXPECT_FALSE(fs::exists(dir / "never.zip"));
}

// The stop of every zip reaches a zip that runs even when another starts
// after the request; once none runs, the next zip starts afresh.
TEST_F(ConcurrentZipTest, AZipThatStartsDoesNotSwallowTheStopOfTheRunningOnes)
{
    std::string running = tenFiles("running");
    std::string later = tenFiles("later");
    zipGate.heldAt[1] = 10;  // the running zip waits as it starts its second file
    std::future<bool> runningDone = std::async(std::launch::async, [&] {
        zipRole = 1;
        return NSUI::zipFiles(dir / "running.zip", running, "", nullptr);
    });
    ASSERT_TRUE(zipGate.waitUntilHeld(1));

    NSUI::zipAbortFlag.store(1);
    EXPECT_FALSE(NSUI::zipFiles(dir / "later.zip", later, "", nullptr)) << "started while the stop holds";
    zipGate.release(1);
    EXPECT_FALSE(runningDone.get());
    EXPECT_EQ(entryNames(dir / "running.zip"), (std::vector<std::string>{"running/f0", "running/f1"}));

    EXPECT_TRUE(NSUI::zipFiles(dir / "afresh.zip", later, "", nullptr));
    EXPECT_EQ(entryNames(dir / "afresh.zip").size(), 10u);
}

// A folder is archived with its regular files only: a link to a file or a
// folder outside it, and a named pipe, are left out.
TEST_F(ZipTest, AFolderIsArchivedWithoutLinksOrPipes)
{
    std::string study = makeStudy();
    writeFile(dir / "other/secret.dcm", "another patient");
    fs::create_symlink(dir / "other/secret.dcm", study + "/link.dcm");
    fs::create_symlink(dir / "other", study + "/linkdir");
    fs::create_symlink(dir / "other", study + "/sub/linkdir");
    ASSERT_EQ(mkfifo((study + "/pipe").c_str(), 0600), 0);
    // Holding the pipe open for writing makes a reader wait for data; the
    // watchdog below closes it so that a zip which reads it still ends.
    int writer = open((study + "/pipe").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);

    std::string zip = dir / "study.zip";
    std::future<bool> done =
        std::async(std::launch::async, [&] { return NSUI::zipFiles(zip, study, "", nullptr); });
    bool stalled = done.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    close(writer);
    EXPECT_TRUE(done.get());
    EXPECT_FALSE(stalled) << "the zip read the pipe";
    EXPECT_EQ(entryNames(zip),
              (std::vector<std::string>{"study/a.dcm", "study/b.dcm", "study/sub/c.dcm", "study/sub/d.dcm"}));
    EXPECT_EQ(runCommand("unzip -tqq " + quote(zip)).status, 0);
}

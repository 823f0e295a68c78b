// Whole-file reading and writing, copying, folder listing, the engine clock
// and row-order matrices.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CCMath.h"
#include "nsui/NSUtils.h"
#include "file_bytes.h"
#include "file_size_limit.h"
#include "scratch.h"

using namespace NSUI;
using nsuitest::slurp;

namespace {

void put(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class NsuiFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::makeScratchDir("nsui-files");
        root.pop_back();
    }
    void TearDown() override { testsupport::removeTree(root); }
    // A fixture tree:
    //   b.txt, .hidden, a/1.dcm, a/z/2.dcm, .git/config, empty.bin (0 bytes),
    //   loop -> . (link loop), up -> a (link to a folder), link.txt -> b.txt,
    //   dangling -> nowhere
    void makeTree() {
        ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/a/z").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/.git").c_str(), 0755), 0);
        put(root + "/b.txt", "bee");
        put(root + "/.hidden", "h");
        put(root + "/a/1.dcm", "one");
        put(root + "/a/z/2.dcm", "two");
        put(root + "/.git/config", "cfg");
        put(root + "/empty.bin", "");
        ASSERT_EQ(symlink(".", (root + "/loop").c_str()), 0);
        ASSERT_EQ(symlink("a", (root + "/up").c_str()), 0);
        ASSERT_EQ(symlink("b.txt", (root + "/link.txt").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
    }
    std::string root;
};

}  // namespace

TEST_F(NsuiFiles, ReadFileDataInBothModes) {
    const std::string path = root + "/data.bin";
    put(path, std::string("ab\0cd", 5));
    size_t size = 99;
    unsigned char* bytes = readFileData(path, size, true);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), std::string("ab\0cd", 5));
    for (size_t i = 5; i < 15; ++i) EXPECT_EQ(bytes[i], 0);  // size + 10, zero-filled
    free(bytes);

    unsigned char* text = readFileData(path, size, false);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ab");
    free(text);

    put(root + "/empty", "");
    size = 5;
    EXPECT_EQ(readFileData(root + "/empty", size, true), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(readFileData(root + "/missing", size, false), nullptr);
    EXPECT_EQ(readFileData("", size, true), nullptr);
}

TEST_F(NsuiFiles, WriteMakesFoldersAndReportsFailure) {
    const std::string deep = root + "/x/y/z/file.txt";
    ASSERT_TRUE(writeStringToFile(deep, "hello"));
    EXPECT_EQ(slurp(deep), "hello");
    ASSERT_TRUE(writeBufferToFile(deep, "hi", 2));  // truncates
    EXPECT_EQ(slurp(deep), "hi");
    ASSERT_TRUE(writeBufferToFile(root + "/zero", nullptr, 0));
    EXPECT_TRUE(exists(root + "/zero"));

    // A bare file name goes to the current folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    const bool bare = writeStringToFile("bare_name.txt", "bare");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(bare);
    EXPECT_EQ(slurp(root + "/bare_name.txt"), "bare");

    // A folder that cannot be made, and a file that cannot be opened.
    put(root + "/plainfile", "f");
    EXPECT_FALSE(writeStringToFile(root + "/plainfile/sub/f.txt", "x"));
    EXPECT_FALSE(writeStringToFile(root + "/x", "x"));  // a folder
    EXPECT_FALSE(writeStringToFile("", "x"));
}

TEST_F(NsuiFiles, CopyFileAndFolder) {
    put(root + "/src.bin", std::string("\x01\x00\x02", 3));
    ASSERT_TRUE(copyFile(root + "/src.bin", root + "/out/dst.bin"));
    EXPECT_EQ(slurp(root + "/out/dst.bin"), std::string("\x01\x00\x02", 3));
    EXPECT_TRUE(copyFile(root + "/src.bin", root + "/src.bin"));
    put(root + "/zero.bin", "");
    EXPECT_FALSE(copyFile(root + "/zero.bin", root + "/zero-copy.bin"));
    EXPECT_FALSE(exists(root + "/zero-copy.bin"));
    EXPECT_FALSE(copyFile(root + "/missing", root + "/m2"));

    makeTree();
    const std::string dst = root + "_copy";
    ASSERT_TRUE(copyFolder(root, dst));
    EXPECT_EQ(slurp(dst + "/b.txt"), "bee");
    EXPECT_EQ(slurp(dst + "/.hidden"), "h");
    EXPECT_EQ(slurp(dst + "/a/1.dcm"), "one");
    EXPECT_EQ(slurp(dst + "/a/z/2.dcm"), "two");
    EXPECT_EQ(slurp(dst + "/link.txt"), "bee");
    EXPECT_FALSE(exists(dst + "/.git"));
    EXPECT_FALSE(exists(dst + "/empty.bin"));
    EXPECT_FALSE(exists(dst + "/up"));
    EXPECT_TRUE(copyFolder(root + "/", root));
    testsupport::removeTree(dst);
}

// An export to a stick that fills up, or a file rewritten on a full disk:
// nothing cut short is left under the name, and what was there stays.
TEST_F(NsuiFiles, AWriteThatFailsPartWayLeavesTheNameAsItWas) {
    const std::string big(300000, 'd');
    put(root + "/src.dcm", big);
    put(root + "/kept.txt", "the old text");
    bool copied = true, rewritten = true;
    {
        testsupport::FileSizeLimit limit(100000);
        copied = copyFile(root + "/src.dcm", root + "/out/copy.dcm");
        rewritten = writeBufferToFile(root + "/kept.txt", big.data(), big.size());
    }
    EXPECT_FALSE(copied);
    EXPECT_FALSE(exists(root + "/out/copy.dcm"));
    EXPECT_FALSE(rewritten);
    const std::string kept = slurp(root + "/kept.txt");
    EXPECT_TRUE(kept == "the old text") << kept.size() << " bytes under the name";
    std::vector<std::string> names;
    listFiles(root, names, true, false);  // hidden files are listed
    EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "src.dcm"})) << "a part file was left behind";
    ASSERT_TRUE(copyFile(root + "/src.dcm", root + "/out/copy.dcm"));  // with room
    EXPECT_TRUE(slurp(root + "/out/copy.dcm") == big);
}

TEST_F(NsuiFiles, ListFilesOnAFixtureTree) {
    makeTree();
    std::vector<std::string> names;
    listFiles(root, names, false, false);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "b.txt", "empty.bin", "link.txt"}));

    std::vector<std::string> all;
    listFiles(root + "/", all, true, true);
    const std::vector<std::string> expected = {
        root + "/.hidden", root + "/a/1.dcm",     root + "/a/z/2.dcm",
        root + "/b.txt",   root + "/empty.bin",   root + "/link.txt",
    };
    EXPECT_EQ(all, expected);

    std::vector<std::string> same;
    listFiles(root, same, true, true);
    EXPECT_EQ(same, expected);

    // The list is appended to, never cleared.
    std::vector<std::string> appended = {"keep"};
    listFiles(root + "/a", appended, true, false);
    EXPECT_EQ(appended, (std::vector<std::string>{"keep", "1.dcm", "2.dcm"}));

    std::vector<std::string> none;
    listFiles("", none, true, true);
    listFiles(root + "/missing", none, true, true);
    EXPECT_TRUE(none.empty());

    std::vector<std::string> folders;
    listSubfolders(root + "/", folders);
    EXPECT_EQ(folders, std::vector<std::string>{root + "/a"});
}

TEST(EngineHelpers, ClockTexts) {
    uint32_t s = 0, us = 0;
    currentTimeval(s, us);
    EXPECT_GT(s, 1500000000u);
    EXPECT_LT(us, 1000000u);
    const int64_t micros = currentTimeMicros();
    EXPECT_GE(micros, INT32_MIN);
    EXPECT_LE(micros, INT32_MAX);
    // File-name stamps: the wall clock's microseconds, never a wrapped or
    // sign-extended value, and never going back.
    const std::string stamp = timestampText();
    EXPECT_TRUE(isAllDigits(stamp));
    EXPECT_EQ(stamp.size(), 16u) << stamp;
    const uint64_t value = std::stoull(stamp);
    const uint64_t now = uint64_t(time(nullptr)) * 1000000u;
    EXPECT_LE(value, now + 1000000u);
    EXPECT_GE(value + 2000000u, now);
    EXPECT_GE(std::stoull(timestampText()), value);
}

TEST(EngineHelpers, MatrixFromRows) {
    const float rows[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const cocos2d::Mat4 m = mat4FromRowMajor(rows);
    // Column-major storage: the first column is 1, 5, 9, 13.
    EXPECT_FLOAT_EQ(m.m[0], 1);
    EXPECT_FLOAT_EQ(m.m[1], 5);
    EXPECT_FLOAT_EQ(m.m[2], 9);
    EXPECT_FLOAT_EQ(m.m[3], 13);
    EXPECT_FLOAT_EQ(m.m[4], 2);
    EXPECT_FLOAT_EQ(m.m[12], 4);
    EXPECT_FLOAT_EQ(m.m[15], 16);
}

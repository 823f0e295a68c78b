#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cocos2d.h"
#include "test_util.h"

USING_NS_CC;

namespace {

class Files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vktest::makeTempDir("files");
        ASSERT_FALSE(dir.empty());
        fu = FileUtils::getInstance();
        savedPaths = fu->getSearchPaths();
        savedRoot = fu->getDefaultResourceRootPath();
    }
    void TearDown() override
    {
        fu->setSearchPaths({});
        fu->setDefaultResourceRootPath(savedRoot);
        testsupport::removeTree(dir);
    }
    std::string dir;
    FileUtils* fu = nullptr;
    std::vector<std::string> savedPaths;
    std::string savedRoot;
};

TEST_F(Files, SearchPathsInOrderWithRootLast)
{
    ASSERT_TRUE(fu->createDirectory(dir + "root/res/pad"));
    ASSERT_TRUE(fu->createDirectory(dir + "root/app"));
    vktest::writeFile(dir + "root/app/a.txt", "from app");
    vktest::writeFile(dir + "root/res/pad/a.txt", "from pad");
    vktest::writeFile(dir + "root/top.txt", "from root");
    fu->setDefaultResourceRootPath(dir + "root");
    fu->setSearchPaths({"res/pad", "app"});

    std::vector<std::string> paths = fu->getSearchPaths();
    ASSERT_EQ(3u, paths.size());
    EXPECT_EQ(dir + "root/res/pad/", paths[0]);
    EXPECT_EQ(dir + "root/app/", paths[1]);
    EXPECT_EQ(dir + "root/", paths[2]);

    EXPECT_EQ(dir + "root/res/pad/a.txt", fu->fullPathForFilename("a.txt"));
    EXPECT_EQ("from pad", fu->getStringFromFile("a.txt"));
    EXPECT_EQ("from root", fu->getStringFromFile("top.txt"));
    fu->addSearchPath("app", true);
    EXPECT_EQ("from app", fu->getStringFromFile("a.txt"));
    EXPECT_EQ("", fu->fullPathForFilename("missing.txt"));
    EXPECT_EQ("", fu->getStringFromFile("missing.txt"));
    EXPECT_TRUE(fu->getDataFromFile("missing.txt").isNull());
    EXPECT_TRUE(fu->isFileExist("a.txt"));
    EXPECT_FALSE(fu->isFileExist("app")); // a folder is not a file
    EXPECT_TRUE(fu->isDirectoryExist("app"));
    EXPECT_EQ(dir + "nothing", fu->fullPathForFilename(dir + "nothing")); // absolute names pass through
    EXPECT_TRUE(fu->isAbsolutePath("/x"));
    EXPECT_FALSE(fu->isAbsolutePath("x/"));
}

TEST_F(Files, ReadWriteRenameRemoveAndSize)
{
    std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(fu->writeStringToFile(binary, dir + "f.bin"));
    Data d = fu->getDataFromFile(dir + "f.bin");
    ASSERT_EQ(4, d.getSize());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.getBytes()), 4), binary);
    EXPECT_EQ(4, fu->getFileSize(dir + "f.bin"));
    EXPECT_EQ(-1, fu->getFileSize(dir + "none"));

    Data more;
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    more.copy(bytes, 5);
    ASSERT_TRUE(fu->writeDataToFile(more, dir + "f.bin"));
    EXPECT_EQ(5, fu->getFileSize(dir + "f.bin"));
    EXPECT_EQ("", vktest::run("ls '" + dir + "' | grep tmp")); // no temporary left behind
    EXPECT_FALSE(fu->writeStringToFile("x", dir + "no/such/folder/file"));

    ASSERT_TRUE(fu->renameFile(dir, "f.bin", "g.bin"));
    EXPECT_FALSE(fu->isFileExist(dir + "f.bin"));
    EXPECT_TRUE(fu->isFileExist(dir + "g.bin"));
    EXPECT_TRUE(fu->removeFile(dir + "g.bin"));
    EXPECT_FALSE(fu->removeFile(dir + "g.bin"));
    EXPECT_EQ("x", fu->getSuitableFOpen("x"));
}

TEST_F(Files, CreateAndRemoveDirectoriesWithoutFollowingLinks)
{
    ASSERT_TRUE(fu->createDirectory(dir + "a/b/c/d"));
    EXPECT_TRUE(fu->isDirectoryExist(dir + "a/b/c/d"));
    EXPECT_TRUE(fu->createDirectory(dir + "a/b/")); // already there
    vktest::writeFile(dir + "a/b/c/file", "x");

    ASSERT_TRUE(fu->createDirectory(dir + "outside"));
    vktest::writeFile(dir + "outside/keep", "keep");
    ASSERT_EQ(0, symlink((dir + "outside").c_str(), (dir + "a/b/link").c_str()));
    ASSERT_EQ(0, symlink((dir + "outside/keep").c_str(), (dir + "a/filelink").c_str()));

    ASSERT_TRUE(fu->removeDirectory(dir + "a/"));
    EXPECT_FALSE(fu->isDirectoryExist(dir + "a"));
    EXPECT_EQ("keep", fu->getStringFromFile(dir + "outside/keep"));

    // A link given as the folder itself is removed as a link.
    ASSERT_EQ(0, symlink((dir + "outside").c_str(), (dir + "toplink").c_str()));
    EXPECT_TRUE(fu->removeDirectory(dir + "toplink"));
    EXPECT_TRUE(fu->isFileExist(dir + "outside/keep"));
    EXPECT_FALSE(fu->removeDirectory(dir + "not-there"));
}

// Another thread takes files out of the folder while it is removed (the
// last listed first, so that the walk meets names that went after it listed
// them): the walk goes on past them and the folder goes whole.
TEST_F(Files, AFolderWhoseFilesGoMeanwhileIsStillRemovedWhole)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string folder = dir + "series" + std::to_string(round) + "/";
        ASSERT_TRUE(fu->createDirectory(folder));
        for (int i = 0; i < 600; ++i)
            vktest::writeFile(folder + "image" + std::to_string(i), "x");
        std::vector<std::string> listed;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* entry = readdir(d))
                if (entry->d_name[0] != '.')
                    listed.push_back(folder + entry->d_name);
            closedir(d);
        }
        ASSERT_EQ(listed.size(), 600u);
        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go.load())
                std::this_thread::yield();
            for (auto it = listed.rbegin(); it != listed.rend(); ++it)
                ::unlink(it->c_str());
        });
        go.store(true);
        fu->removeDirectory(folder);
        other.join();
        EXPECT_FALSE(fu->isDirectoryExist(folder));
    }
}

TEST_F(Files, PropertyListWrittenByPythonLoads)
{
    std::string plist = dir + "p.plist";
    std::string script =
        "import plistlib, datetime\n"
        "d = {'name': 'caf\\u00e9 <&>', 'count': 42, 'neg': -7, 'big': 5000000000, 'ratio': 0.25,\n"
        "     'on': True, 'off': False, 'blob': bytes(range(40)), 'empty': '',\n"
        "     'when': datetime.datetime(2020, 1, 2, 3, 4, 5),\n"
        "     'english': {'ok': 'OK', 'nested': {'deep': 1}},\n"
        "     'list': [1, 'two', 3.5, [True], {'k': 'v'}]}\n"
        "open('" + plist + "', 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_XML))\n";
    vktest::writeFile(dir + "make.py", script);
    int status = 0;
    vktest::run("/usr/bin/python3 '" + dir + "make.py'", &status);
    ASSERT_EQ(0, status);

    ValueMap m = fu->getValueMapFromFile(plist);
    ASSERT_EQ(12u, m.size());
    EXPECT_EQ("caf\xc3\xa9 <&>", m["name"].asString());
    EXPECT_EQ(Value::Type::INTEGER, m["count"].getType());
    EXPECT_EQ(42, m["count"].asInt());
    EXPECT_EQ(-7, m["neg"].asInt());
    EXPECT_EQ("5000000000", m["big"].asString()); // wider than a 32-bit value: kept as text
    EXPECT_EQ(Value::Type::DOUBLE, m["ratio"].getType());
    EXPECT_EQ("0.25", m["ratio"].asString());
    EXPECT_EQ("true", m["on"].asString());
    EXPECT_FALSE(m["off"].asBool());
    std::string blob = m["blob"].asString();
    ASSERT_EQ(40u, blob.size());
    EXPECT_EQ(39, blob[39]);
    EXPECT_EQ("", m["empty"].asString());
    EXPECT_EQ("2020-01-02T03:04:05Z", m["when"].asString());
    const ValueMap& english = m["english"].asValueMap();
    EXPECT_EQ("OK", english.at("ok").asString());
    EXPECT_EQ(1, english.at("nested").asValueMap().at("deep").asInt());
    const ValueVector& list = m["list"].asValueVector();
    ASSERT_EQ(5u, list.size());
    EXPECT_EQ("two", list[1].asString());
    EXPECT_DOUBLE_EQ(3.5, list[2].asDouble());
    EXPECT_TRUE(list[3].asValueVector()[0].asBool());
    EXPECT_EQ("v", list[4].asValueMap().at("k").asString());

    std::string text = fu->getStringFromFile(plist);
    EXPECT_EQ(12u, fu->getValueMapFromData(text.data(), static_cast<int>(text.size())).size());
}

TEST_F(Files, MissingOrMalformedPropertyListsGiveEmptyMaps)
{
    EXPECT_TRUE(fu->getValueMapFromFile(dir + "missing.plist").empty());
    EXPECT_TRUE(fu->getValueMapFromData(nullptr, 0).empty());
    const char* bad[] = {
        "not xml at all",
        "<plist><dict><key>a</key><string>x</string>",                         // cut off
        "<plist><dict><key>a</key></dict></plist>",                            // key without value
        "<plist><dict><key>a</key><integer>12x</integer></dict></plist>",      // bad number
        "<plist><dict><key>a</key><real></real></dict></plist>",
        "<plist><dict><key>a</key><data>@@@@</data></dict></plist>",          // bad Base64
        "<plist><dict><key>a</key><mystery/></dict></plist>",
        "<plist><array><string>x</string></array></plist>",                    // root is not a dict
    };
    for (const char* b : bad) {
        vktest::writeFile(dir + "bad.plist", b);
        EXPECT_TRUE(fu->getValueMapFromFile(dir + "bad.plist").empty()) << b;
    }
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    deep = "<plist>" + deep;
    EXPECT_TRUE(fu->getValueMapFromData(deep.data(), static_cast<int>(deep.size())).empty());
}

TEST_F(Files, WritablePathFromOverridesAndEnvironment)
{
    const char* oldEnv = getenv("ORVEXA_WRITABLE_PATH");
    std::string saved = oldEnv ? oldEnv : "";
    const char* oldXdg = getenv("XDG_DATA_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";

    setenv("ORVEXA_WRITABLE_PATH", (dir + "w1").c_str(), 1);
    EXPECT_EQ(dir + "w1/", fu->getWritablePath());
    EXPECT_TRUE(fu->isDirectoryExist(dir + "w1"));

    unsetenv("ORVEXA_WRITABLE_PATH");
    setenv("XDG_DATA_HOME", (dir + "xdg").c_str(), 1);
    EXPECT_EQ(dir + "xdg/orvexa/", fu->getWritablePath());
    struct stat st;
    ASSERT_EQ(0, stat((dir + "xdg/orvexa").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (dir + "home").c_str(), 1);
    EXPECT_EQ(dir + "home/.local/share/orvexa/", fu->getWritablePath());
    setenv("HOME", home.c_str(), 1);

    fu->setWritablePath(dir + "set");
    EXPECT_EQ(dir + "set/", fu->getWritablePath());
    fu->setWritablePath("");

    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (oldEnv)
        setenv("ORVEXA_WRITABLE_PATH", saved.c_str(), 1);
}

}

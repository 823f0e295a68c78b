#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "CCUserDefault.h"
#include "io_test_support.h"
#include "nsui/io/platform/NSDialogs.h"

using iotest::readFile;
using iotest::writeFile;

namespace {

// A scripted chooser on PATH: it records its arguments, one per line, and
// answers with the contents of "answer" (exit 0) or cancels (exit 1) when
// that file is missing. The settings go to the test's own folder.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", ((dir / "bin") + ":" + oldPath).c_str(), 1);
        writeFile(dir / "bin/zenity",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir / "args") + "\"\n"
                  "[ -f \"" + (dir / "answer") + "\" ] || exit 1\n"
                  "cat \"" + (dir / "answer") + "\"\n");
        chmod((dir / "bin/zenity").c_str(), 0755);
        cocos2d::UserDefault::destroyInstance();
    }
    void TearDown() override
    {
        cocos2d::UserDefault::destroyInstance();
        setenv("PATH", oldPath.c_str(), 1);
    }

    iotest::TempDir dir;
    std::string oldPath;
};

}  // namespace

TEST_F(DialogTest, ChosenFolderIsReturnedAndRemembered)
{
    const std::string chosen = "/data/My Studies/it's \"here\"; rm -rf x";
    writeFile(dir / "answer", chosen + "\n");
    EXPECT_EQ(NSUI::choosePathOrFile(), chosen);
    EXPECT_EQ(cocos2d::UserDefault::getInstance()->getStringForKey("__openPath__", ""), chosen);
    EXPECT_EQ(readFile(dir / "args"), "--file-selection\n--directory\n--title=Choose Path or File:\n");

    // The next dialog starts at the remembered folder.
    EXPECT_EQ(NSUI::choosePathOrFile(), chosen);
    EXPECT_NE(readFile(dir / "args").find("--filename=" + chosen + "/\n"), std::string::npos);

    EXPECT_EQ(NSUI::chooseSavePath(false), chosen);
    EXPECT_EQ(cocos2d::UserDefault::getInstance()->getStringForKey("__savePath__", ""), chosen);
    EXPECT_NE(readFile(dir / "args").find("--title=Choose Path to Save:\n"), std::string::npos);
}

TEST_F(DialogTest, CancelReturnsEmptyAndKeepsTheRememberedFolder)
{
    cocos2d::UserDefault::getInstance()->setStringForKey("__openPath__", "/kept");
    EXPECT_EQ(NSUI::choosePathOrFile(), "");
    EXPECT_EQ(cocos2d::UserDefault::getInstance()->getStringForKey("__openPath__", ""), "/kept");

    EXPECT_EQ(NSUI::chooseSavePath(true), "");
    EXPECT_NE(readFile(dir / "args").find("--save\n"), std::string::npos);

    writeFile(dir / "answer", "/out/file.zip\n");
    EXPECT_EQ(NSUI::chooseSavePath(true), "/out/file.zip");
    EXPECT_EQ(cocos2d::UserDefault::getInstance()->getStringForKey("__savePath__", ""), "")
        << "the save dialog remembers nothing";

    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(NSUI::choosePathOrFile(), "") << "no chooser program: nothing chosen";
}

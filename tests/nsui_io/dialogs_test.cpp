#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CCUserDefault.h"
#include "io_test_support.h"
#include "nsui/io/platform/NSDialogs.h"

using iotest::readFile;
using iotest::writeFile;

namespace {

// Scripted choosers on PATH (yad and zenity): each records its name and its
// arguments, one per line, and answers with the contents of "answer" (exit
// 0) or cancels (exit 1) when that file is missing. The settings go to the
// test's own folder.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", ((dir / "bin") + ":" + oldPath).c_str(), 1);
        installChooser("yad");
        installChooser("zenity");
        cocos2d::UserDefault::destroyInstance();
    }
    void TearDown() override
    {
        cocos2d::UserDefault::destroyInstance();
        setenv("PATH", oldPath.c_str(), 1);
    }

    void installChooser(const std::string& name)
    {
        writeFile(dir / ("bin/" + name),
                  "#!/bin/sh\n"
                  "{ echo " + name + "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" + (dir / "args") +
                      "\"\n"
                  "[ -f \"" + (dir / "answer") + "\" ] || exit 1\n"
                  "/bin/cat \"" + (dir / "answer") + "\"\n");
        chmod((dir / ("bin/" + name)).c_str(), 0755);
    }

    std::string remembered(const char* key)
    {
        return cocos2d::UserDefault::getInstance()->getStringForKey(key, "");
    }

    iotest::TempDir dir;
    std::string oldPath;
};

}  // namespace

TEST_F(DialogTest, PathOrFileChooserOffersFilesAndFoldersAndRemembersTheChoice)
{
    // A file is a valid answer (an archive, a single DICOM file)...
    const std::string file = dir / "studies/it's \"here\"; rm -rf x.zip";
    writeFile(file, "PK");
    writeFile(dir / "answer", file + "\n");
    EXPECT_EQ(NSUI::choosePathOrFile(), file);
    EXPECT_EQ(remembered("__openPath__"), file);
    EXPECT_EQ(readFile(dir / "args"),
              "yad\n--file\n--title=Choose Path or File:\n--width=800\n--height=540\n"
              "--button=gtk-cancel:1\n--button=gtk-ok:0\n")
        << "one chooser for files and folders, not limited to folders";

    // ...and the next chooser starts on that file.
    const std::string folder = dir / "studies";
    writeFile(dir / "answer", folder + "\n");
    EXPECT_EQ(NSUI::choosePathOrFile(), folder);
    EXPECT_NE(readFile(dir / "args").find("\n--filename=" + file + "\n"), std::string::npos);
    EXPECT_EQ(remembered("__openPath__"), folder);

    // A remembered folder is selected in its parent (named through a step
    // that does not exist, so that yad does not open it), and OK takes it.
    EXPECT_EQ(NSUI::choosePathOrFile(), folder);
    EXPECT_NE(readFile(dir / "args").find("\n--filename=" + dir.path() + "/.orvexa-chooser/../studies\n"),
              std::string::npos)
        << readFile(dir / "args");

    // A name with a line break is answered whole (only the chooser's own
    // last line break goes), never its namesake cut at the break.
    const std::string broken = dir / "studies/CT\nhead";
    std::filesystem::create_directories(broken);
    std::filesystem::create_directories(dir / "studies/CT");
    writeFile(dir / "answer", broken + "\n");
    EXPECT_EQ(NSUI::choosePathOrFile(), broken);
}

TEST_F(DialogTest, FolderChoosersAreRememberedUnderTheirOwnKeys)
{
    const std::string chosen = "/data/My Studies/it's \"here\"; rm -rf x";
    writeFile(dir / "answer", chosen + "\n");
    EXPECT_EQ(NSUI::chooseSavePath(false), chosen);
    EXPECT_EQ(remembered("__savePath__"), chosen);
    EXPECT_EQ(remembered("__openPath__"), "");
    EXPECT_EQ(readFile(dir / "args"), "zenity\n--file-selection\n--directory\n--title=Choose Path to Save:\n");

    EXPECT_EQ(NSUI::chooseSavePath(false), chosen);
    EXPECT_NE(readFile(dir / "args").find("\n--filename=" + chosen + "/\n"), std::string::npos);
}

TEST_F(DialogTest, CancelReturnsEmptyAndKeepsTheRememberedPath)
{
    cocos2d::UserDefault::getInstance()->setStringForKey("__openPath__", "/kept");
    EXPECT_EQ(NSUI::choosePathOrFile(), "");
    EXPECT_EQ(remembered("__openPath__"), "/kept");
    EXPECT_EQ(readFile(dir / "args").substr(0, 4), "yad\n");

    // OK with nothing selected answers nothing: the same as a cancel.
    writeFile(dir / "answer", "");
    EXPECT_EQ(NSUI::choosePathOrFile(), "");
    EXPECT_EQ(remembered("__openPath__"), "/kept");
    std::remove((dir / "answer").c_str());

    EXPECT_EQ(NSUI::chooseSavePath(true), "");
    EXPECT_NE(readFile(dir / "args").find("--save\n"), std::string::npos);

    writeFile(dir / "answer", "/out/file.zip\n");
    EXPECT_EQ(NSUI::chooseSavePath(true), "/out/file.zip");
    EXPECT_EQ(remembered("__savePath__"), "") << "the save dialog remembers nothing";
}

TEST_F(DialogTest, WithoutYadTheFolderChooserStandsIn)
{
    std::remove((dir / "bin/yad").c_str());
    const std::string chosen = dir / "series";
    writeFile(dir / "answer", chosen + "\n");
    setenv("PATH", (dir / "bin").c_str(), 1);
    EXPECT_EQ(NSUI::choosePathOrFile(), chosen);
    EXPECT_EQ(readFile(dir / "args"), "zenity\n--file-selection\n--directory\n--title=Choose Path or File:\n");
    EXPECT_EQ(remembered("__openPath__"), chosen);

    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(NSUI::choosePathOrFile(), "") << "no chooser program: nothing chosen";
    EXPECT_EQ(remembered("__openPath__"), chosen);
}

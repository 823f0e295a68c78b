// The file-or-folder chooser as the user meets it: the real yad under an X
// server of the test's own (run_with_x.sh), driven with xdotool while the
// program's window is open. The chooser opens centred over that window with
// the remembered folder selected in its parent, so that OK at once takes the
// folder again, even an empty one, and a click on a file takes the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "CCUserDefault.h"
#include "child_process.h"
#include "cocos2d.h"
#include "fresh_process.h"
#include "nsui/io/platform/NSDialogs.h"
#include "scratch.h"

USING_NS_CC;
using testsupport::runProcess;

namespace {

constexpr char kTitle[] = "Choose Path or File:";

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

testsupport::ProcessOptions within(int ms)
{
    testsupport::ProcessOptions options;
    options.timeoutMs = ms;
    options.quietStderr = true;
    return options;
}

// The chooser's window, once it is shown (up to 60 s); false when it never is.
bool findChooser(std::string& window, Geometry& g)
{
    for (int attempt = 0; attempt < 300 && window.empty(); ++attempt) {
        auto found = runProcess({"xdotool", "search", "--onlyvisible", "--name", kTitle}, within(10000));
        std::istringstream ids(found.output);
        if (!found.ok() || !(ids >> window)) runProcess({"sleep", "0.2"});
    }
    if (window.empty()) return false;
    // GTK draws the list after mapping; let it settle before reading and clicking.
    runProcess({"sleep", "1"});
    auto shape = runProcess({"xdotool", "getwindowgeometry", "--shell", window}, within(10000));
    std::istringstream lines(shape.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return shape.ok() && g.width > 0;
}

void clickAt(int x, int y)
{
    // (--sync would wait for ever when the pointer is already there.)
    runProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, within(10000));
    runProcess({"sleep", "0.2"});
    runProcess({"xdotool", "click", "1"}, within(10000));
    runProcess({"sleep", "0.3"});
}

class ChooserWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through run_with_x.sh";
        root = std::filesystem::path(scratch.path()).lexically_normal().string();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/home/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/home/data").c_str(), 1);
        std::filesystem::create_directories(root + "/home");
        std::filesystem::create_directories(root + "/studies/series");
        std::filesystem::create_directories(root + "/studies/zempty");
        std::ofstream(root + "/studies/series/a.zip") << "PK";
        std::ofstream(root + "/studies/b.dcm") << "DICM";
        cocos2d::UserDefault::destroyInstance();
        director = Director::getInstance();
        view = GLViewImpl::createWithMode("program", Rect(170, 130, 900, 640), RenderMode::Window);
        ASSERT_NE(view, nullptr);
        director->setOpenGLView(view);
        view->pollEvents();
    }
    void TearDown() override
    {
        cocos2d::UserDefault::destroyInstance();
        if (Director::hasInstance()) Director::getInstance()->purgeDirector();
    }

    testsupport::ScratchDir scratch{"chooser"};
    std::string root;
    Director* director = nullptr;
    GLView* view = nullptr;
};

// Without yad, zenity's folder-only chooser stands in, and the log says so
// once per run, not at every choice. (In a process of its own: the note is
// once per process, and other cases of this program may run before.)
TEST(ChooserFallback, TheFolderOnlyStandInIsNotedInTheLogOnce)
{
    testsupport::inFreshProcess([] {
        testsupport::ScratchDir dir("fallback");
        std::filesystem::create_directories(dir / "bin");
        std::ofstream(dir / "bin/zenity") << "#!/bin/sh\necho /data/series\n";
        std::filesystem::permissions(dir / "bin/zenity", std::filesystem::perms::owner_all);
        const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir / "bin").c_str(), 1);
        setenv("HOME", dir.path().c_str(), 1);
        cocos2d::UserDefault::destroyInstance();
        // The log goes to standard error: catch it in a file for the two choices.
        fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        const int logFd = open((dir / "log").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(logFd, STDERR_FILENO);
        const std::string first = NSUI::choosePathOrFile();
        const std::string second = NSUI::choosePathOrFile();
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(logFd);
        setenv("PATH", oldPath.c_str(), 1);
        cocos2d::UserDefault::destroyInstance();
        EXPECT_EQ(first, "/data/series");
        EXPECT_EQ(second, "/data/series");
        std::ifstream in(dir / "log");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t notes = 0;
        for (size_t at = log.find("offers folders only"); at != std::string::npos;
             at = log.find("offers folders only", at + 1))
            ++notes;
        EXPECT_EQ(notes, 1u) << log;
    });
}

TEST_F(ChooserWindowTest, OpensCentredOnTheRememberedFolderAndTakesWhatIsChosen)
{
    struct Case {
        const char* what;
        std::string remembered;
        bool clickFirstRow;  // the file b.dcm, first in the parent's list
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"OK at once takes the remembered folder", root + "/studies/series", false, root + "/studies/series"},
        {"a remembered folder with a trailing slash", root + "/studies/series/", false, root + "/studies/series"},
        {"an empty remembered folder", root + "/studies/zempty", false, root + "/studies/zempty"},
        {"a click on a file takes the file", root + "/studies/series", true, root + "/studies/b.dcm"},
    };
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(view->getWindowRect(left, top, width, height));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cocos2d::UserDefault::getInstance()->setStringForKey("__openPath__", c.remembered);
        // The chooser blocks the engine thread; the user acts from another.
        auto user = std::async(std::launch::async, [&] {
            std::string window;
            Geometry g;
            if (!findChooser(window, g)) {
                if (!window.empty()) runProcess({"xdotool", "windowkill", window}, within(10000));
                return Geometry{};
            }
            if (c.clickFirstRow) clickAt(g.x + 210, g.y + 85);
            clickAt(g.x + g.width - 55, g.y + g.height - 23);  // OK
            // A chooser still open (the clicks missed) is closed, so that the
            // test fails instead of waiting for ever.
            for (int wait = 0; wait < 50; ++wait) {
                if (!runProcess({"xdotool", "search", "--onlyvisible", "--name", kTitle}, within(10000)).ok()) return g;
                runProcess({"sleep", "0.2"});
            }
            runProcess({"xdotool", "windowkill", window}, within(10000));
            return Geometry{};
        });
        const std::string chosen = NSUI::choosePathOrFile();
        const Geometry g = user.get();
        ASSERT_GT(g.width, 0) << "the chooser never showed, or stayed open after OK";
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(cocos2d::UserDefault::getInstance()->getStringForKey("__openPath__", ""), c.chosen);
        EXPECT_NEAR(g.x + g.width / 2.0, left + width / 2.0, 1.0) << "centred over the program's window";
        EXPECT_NEAR(g.y + g.height / 2.0, top + height / 2.0, 1.0) << "centred over the program's window";
    }
}

// A program window smaller than the chooser in the screen's top-left corner:
// centred, the chooser would start left of and above the screen; it opens
// at the corner instead (yad takes no position of 0 and would not open at
// all) and still answers.
TEST_F(ChooserWindowTest, OpensAtTheCornerOverASmallWindowThere)
{
    view->setWindowSize(480, 320);
    view->setWindowPosition(0, 0);
    view->pollEvents();
    int left = -1, top = -1, width = 0, height = 0;
    ASSERT_TRUE(view->getWindowRect(left, top, width, height));
    ASSERT_EQ(left, 0);
    ASSERT_EQ(top, 0);
    const std::string folder = root + "/studies/series";
    cocos2d::UserDefault::getInstance()->setStringForKey("__openPath__", folder);
    auto user = std::async(std::launch::async, [&] {
        std::string window;
        Geometry g;
        if (!findChooser(window, g)) return Geometry{};
        clickAt(g.x + g.width - 55, g.y + g.height - 23);  // OK
        for (int wait = 0; wait < 50; ++wait) {
            if (!runProcess({"xdotool", "search", "--onlyvisible", "--name", kTitle}, within(10000)).ok()) return g;
            runProcess({"sleep", "0.2"});
        }
        runProcess({"xdotool", "windowkill", window}, within(10000));
        return Geometry{};
    });
    const std::string chosen = NSUI::choosePathOrFile();
    const Geometry g = user.get();
    ASSERT_GT(g.width, 0) << "the chooser never showed, or stayed open after OK";
    EXPECT_LE(g.x, 1);
    EXPECT_LE(g.y, 1);
    EXPECT_EQ(chosen, folder);
}

}  // namespace

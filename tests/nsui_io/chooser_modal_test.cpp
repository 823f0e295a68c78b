// The program's window while the file chooser is open. The test program runs
// itself again as the "program" (the disabled case below, started with its
// filter): a real window under run_with_x.sh whose first frame opens the
// chooser, with a scripted yad on PATH that notes its process id and then
// answers late or never. A thread of the program reports the engine's frame
// count ten times a second. The window must keep drawing while the chooser is
// open, and SIGTERM must end the program promptly with the chooser closed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "child_process.h"
#include "cocos2d.h"
#include "nsui/io/platform/NSDialogs.h"
#include "scratch.h"

USING_NS_CC;

namespace {

std::mutex outputLock;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> hold(outputLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The program: opens the chooser from its first frame, reports the answer,
// then ends by itself.
class ChooserApp : public Application {
public:
    bool applicationDidFinishLaunching() override
    {
        auto* view = GLViewImpl::createWithMode("chooser program", Rect(100, 100, 480, 320), RenderMode::Window);
        if (!view) return false;
        Director* director = Director::getInstance();
        director->setOpenGLView(view);
        Scene* scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(40, 90, 140, 255)));
        director->runWithScene(scene);
        director->getScheduler()->schedule(
            [](float) {
                const std::string chosen = NSUI::choosePathOrFile();
                say("answer:" + chosen);
                Application::requestStop();
            },
            this, 0, 0, 0.2f, false, "open the chooser");
        frames = std::thread([this, director] {
            while (!done) {
                say("frames " + std::to_string(director->getTotalFrames()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    void applicationWillTerminate() override
    {
        done = true;
        if (frames.joinable()) frames.join();
        Director::getInstance()->getScheduler()->unscheduleAllForTarget(this);
        say("terminating");
    }

private:
    std::atomic<bool> done{false};
    std::thread frames;
};

// The program's side; runs only when started by the cases below.
TEST(ChooserProgram, DISABLED_Program)
{
    int rc = 0;
    {
        ChooserApp app;
        rc = app.run();
    }
    say("exit " + std::to_string(rc));
}

// Whether a process of that id still runs (a zombie counts as ended).
bool processRuns(pid_t pid)
{
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

struct Case {
    const char* what;
    const char* yadBody;  // after it has noted its process id
    bool terminate;       // SIGTERM once the window has drawn for a second
    const char* answer;   // what the program reports as chosen
};

TEST(ChooserModal, TheWindowDrawsWhileTheChooserIsOpenAndSigtermClosesBoth)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through run_with_x.sh";
    const Case cases[] = {
        {"the chooser answers after two seconds", "sleep 2\necho /data/chosen\n", false, "/data/chosen"},
        {"SIGTERM while the chooser stays open", "exec sleep 60\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir("chooser-modal");
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(dir / "home");
        const std::string pidFile = dir / "yad.pid";
        std::ofstream(dir / "bin/yad") << "#!/bin/sh\necho $$ > '" << pidFile << ".part'\nmv '" << pidFile << ".part' '"
                                       << pidFile << "'\n"
                                       << c.yadBody;
        chmod((dir / "bin/yad").c_str(), 0755);
        const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
        const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
        setenv("PATH", (dir / "bin" + ":" + oldPath).c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        testsupport::ChildProcess program;
        const bool started = program.start(
            {"/proc/self/exe", "--gtest_filter=ChooserProgram.DISABLED_Program", "--gtest_also_run_disabled_tests"});
        setenv("PATH", oldPath.c_str(), 1);
        setenv("HOME", oldHome.c_str(), 1);
        ASSERT_TRUE(started);

        // Frames counted from the chooser's start: over a second (two
        // samples ten apart) the window keeps drawing.
        pid_t yad = 0;
        long first = -1, last = -1;
        int samples = 0;
        std::string answer, line;
        bool answered = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && program.readLine(line, 10000)) {
            if (line.rfind("answer:", 0) == 0) {
                answered = true;
                answer = line.substr(7);
                break;
            }
            if (line.rfind("frames ", 0) != 0) continue;
            if (!yad) {
                std::ifstream in(pidFile);
                if (!(in >> yad)) continue;
            }
            if (first < 0) first = std::stol(line.substr(7));
            last = std::stol(line.substr(7));
            if (++samples > 10 && c.terminate) break;
        }
        ASSERT_GT(yad, 0) << "the chooser never started";
        EXPECT_GE(last - first, 10) << "frames while the chooser was open: " << first << " to " << last;

        if (c.terminate) {
            EXPECT_FALSE(answered) << "the chooser answered before the stop";
            ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
        }
        // The program ends within three seconds of the answer or the signal.
        const auto stopAt = std::chrono::steady_clock::now();
        bool terminated = false;
        int exitCode = -1;
        while (program.readLine(line, 3000)) {
            if (line.rfind("answer:", 0) == 0) {
                answered = true;
                answer = line.substr(7);
            }
            if (line == "terminating") terminated = true;
            if (line.rfind("exit ", 0) == 0) exitCode = std::stoi(line.substr(5));
            if (exitCode >= 0 || std::chrono::steady_clock::now() - stopAt > std::chrono::seconds(3)) break;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(3));
        EXPECT_TRUE(answered) << "the chooser's caller never got its answer";
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(terminated);
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(processRuns(yad)) << "the chooser outlived the program";
        program.stop(true, 2000);
        if (processRuns(yad)) kill(yad, SIGKILL);
    }
}

}  // namespace

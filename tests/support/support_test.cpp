// The shared test support: child processes end within their time limit and
// hand back what they printed; scratch folders go away completely.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// A process that has ended but waits to be reaped counts as gone.
bool processExists(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

TEST(ChildProcessTest, ReportsOutputAndExitCode)
{
    struct Case {
        std::vector<std::string> argv;
        ProcessOptions options;
        int status;
        std::string output;
    };
    ProcessOptions merged;
    merged.mergeStderr = true;
    ProcessOptions withInput;
    withInput.input = "line one\nline two\n";
    const std::vector<Case> cases = {
        {{"printf", "%s|%s", "a b", "it's"}, {}, 0, "a b|it's"},
        {{"/bin/sh", "-c", "echo out; exit 3"}, {}, 3, "out\n"},
        {{"/bin/sh", "-c", "echo out; echo err >&2"}, merged, 0, "out\nerr\n"},
        {{"wc", "-l"}, withInput, 0, "2\n"},
        {{"cat"}, {}, 0, ""},  // standard input is /dev/null, not the test's
        {{"no-such-program-here"}, {}, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.front());
        const ProcessResult result = runProcess(c.argv, c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(result.timedOut);
    }
}

TEST(ChildProcessTest, ShellQuotingKeepsEveryCharacter)
{
    const std::string text = "a 'b' \"c\" $HOME `x` ; rm -rf y \\ *";
    EXPECT_EQ(runShell("printf %s " + shellQuote(text)).output, text);
}

TEST(ChildProcessTest, TimeLimitKillsTheChildAndItsChildren)
{
    ProcessOptions options;
    options.timeoutMs = 300;
    // The grandchild keeps the output pipe open: the limit must end it too.
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = runShell("sleep 30 & echo $!; wait", options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, -1);
    EXPECT_LT(took, std::chrono::seconds(10));
    const pid_t grandchild = std::atoi(result.output.c_str());
    ASSERT_GT(grandchild, 0);
    // Killed with its group; once its parent is gone it is reaped by init.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !processExists(grandchild);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

// Children started while other threads allocate and free all the time: with
// fork and allocation in the child one of them could hang on an inherited
// allocator lock; every one must end here.
TEST(ChildProcessTest, StartsChildrenWhileOtherThreadsAllocate)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([&stop] {
            std::vector<std::string> keep(64);
            size_t i = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                keep[i % keep.size()] = std::string(1 + i % 4096, 'x');
                ++i;
            }
        });
    }
    ProcessOptions options;
    options.timeoutMs = 20000;
    int ended = 0;
    for (int i = 0; i < 200; ++i) {
        const ProcessResult result = runProcess({"echo", std::to_string(i)}, options);
        if (result.status == 0 && result.output == std::to_string(i) + "\n") ++ended;
    }
    stop = true;
    for (auto& thread : churn) thread.join();
    EXPECT_EQ(ended, 200);
}

TEST(ChildProcessTest, LongRunningChildTalksLineByLine)
{
    ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c", "echo ready; while read l; do echo \"got $l\"; done"}));
    std::string line;
    ASSERT_TRUE(child.readLine(line));
    EXPECT_EQ(line, "ready");
    ASSERT_TRUE(child.writeLine("one"));
    ASSERT_TRUE(child.readLine(line));
    EXPECT_EQ(line, "got one");
    // Nothing more comes: the read gives up at its limit.
    EXPECT_FALSE(child.readLine(line, 100));
    const pid_t pid = child.pid();
    child.stop();
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(processExists(pid));
}

TEST(ChildProcessTest, StopKillsAChildThatIgnoresItsInput)
{
    ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c", "trap '' TERM; echo up; exec sleep 60"}));
    std::string line;
    ASSERT_TRUE(child.readLine(line));
    const pid_t pid = child.pid();
    child.stop(true, 200);
    EXPECT_FALSE(processExists(pid));
}

TEST(ScratchTest, FoldersAreNewAndGoAwayWithEverythingInThem)
{
    std::string kept;
    {
        ScratchDir scratch("support");
        kept = scratch.path();
        EXPECT_TRUE(fs::is_directory(kept));
        EXPECT_NE(kept.back(), '/');
        fs::create_directories(scratch / "a/b");
        std::ofstream(scratch / "a/b/file") << "data";
        std::ofstream(scratch / "locked-file") << "data";
        // A read-only folder with a file inside, as tests of write failures make.
        std::ofstream(scratch / "a/b/inner") << "x";
        chmod((scratch / "a/b").c_str(), 0500);
        chmod((scratch / "locked-file").c_str(), 0400);
        fs::create_symlink("/", scratch / "link-to-root");
        ScratchDir other("support");
        EXPECT_NE(other.path(), kept);
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists("/tmp"));  // the symbolic link was removed, not followed

    const std::string folder = makeScratchDir("support");
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(removeTree(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(removeTree(folder));  // already gone
}

// A folder kept by a process (a test's shared fixture, or one forgotten)
// goes when that process ends normally; a forked child ending leaves its
// parent's folders alone.
TEST(ScratchTest, FoldersLeftAtTheEndGoWithTheProcessThatMadeThem)
{
    const std::string parents = makeScratchDir("support");
    std::ofstream(parents + "file") << "data";
    // Forks a child that makes a folder of its own or none, prints its path
    // and ends with exit(); answers the path.
    const auto childEnding = [](bool makesOne) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return std::string("no pipe");
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            const std::string own = makesOne ? makeScratchDir("support") : std::string("none");
            if (makesOne) std::ofstream(own + "file") << "data";
            const bool written = write(pipeEnds[1], own.data(), own.size()) == ssize_t(own.size());
            close(pipeEnds[1]);
            std::exit(written ? 0 : 3);
        }
        close(pipeEnds[1]);
        std::string path;
        char buffer[512];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) path.append(buffer, size_t(got));
        close(pipeEnds[0]);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::string("child failed");
        return path;
    };
    const std::string childs = childEnding(true);
    ASSERT_EQ(childs.rfind("/", 0), 0u) << childs;
    EXPECT_FALSE(fs::exists(childs)) << "the child's own folder outlived it";
    ASSERT_EQ(childEnding(false), "none");
    EXPECT_TRUE(fs::exists(parents + "file")) << "a child removed its parent's folder";
    removeTree(parents);
}

TEST(ScratchTest, RemoveTreeRefusesPathsThatAreNoScratchFolder)
{
    for (const std::string path : {"", "/", "relative/path", "."}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(removeTree(path));
    }
    EXPECT_TRUE(fs::exists("/tmp"));
}

// The data scripts' interpreter behaves as python3 does for what such
// scripts use: arguments, both streams, exit codes, errors, the working
// folder, umask and environment, and each job starts clean.
TEST(DataPythonTest, RunsScriptsAsPythonItselfDoes)
{
    ScratchDir scratch("pyjob");
    const std::string script = scratch.path() + "/script.py";
    std::ofstream(script)
        << "import os, sys\n"
           "print('args', sys.argv[1:], os.path.basename(sys.argv[0]), __name__)\n"
           "print('cwd', os.getcwd() == os.environ['EXPECTED_CWD'], 'env', os.environ.get('ONLY_HERE'))\n"
           "print('umask', oct(os.umask(0)))\n"
           "print('path0', os.path.basename(sys.path[0]))\n"
           "print('stdin', sys.stdin.read().upper())\n"
           "sys.stderr.write('to stderr\\n')\n"
           "if len(sys.argv) > 1 and sys.argv[1] == 'fail': sys.exit(4)\n"
           "if len(sys.argv) > 1 and sys.argv[1] == 'text': sys.exit('stopped here')\n"
           "if len(sys.argv) > 1 and sys.argv[1] == 'raise': raise ValueError('broken input')\n";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const std::vector<Case> cases = {
        {{script, "a b", "it's"}, "two\nlines\n", 0},
        {{script, "fail"}, "", 4},
        {{script, "text"}, "", 1},
        {{script, "raise"}, "", 1},
        {{"-c", "import sys, pydicom; print(sys.argv, pydicom.__name__); sys.exit(sys.stdin.read() == 'x')", "1"},
         "x",
         1},
        {{"-c", "import pydicom.config as c; print(hasattr(c, 'left_by_a_job')); c.left_by_a_job = 1"}, "", 0},
        {{"-c", "import pydicom.config as c; print(hasattr(c, 'left_by_a_job'))"}, "", 0},
    };
    const std::string cwd = scratch.path();
    // Buffered and unbuffered streams (PYTHONUNBUFFERED) order stdout and
    // stderr differently in one pipe.
    for (const bool unbuffered : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "") +
                         (unbuffered ? " unbuffered" : ""));
            std::vector<ProcessResult> results;
            for (const std::string& interpreter : {std::string("/usr/bin/python3"), dataPython()}) {
                std::vector<std::string> argv = {"/usr/bin/env", "-u", "PYTHONUNBUFFERED", "ONLY_HERE=set",
                                                 "EXPECTED_CWD=" + cwd};
                if (unbuffered) argv.push_back("PYTHONUNBUFFERED=1");
                argv.push_back(interpreter);
                argv.insert(argv.end(), c.args.begin(), c.args.end());
                std::string command = "cd " + shellQuote(cwd) + " && umask 027 && exec";
                for (const auto& word : argv) command += " " + shellQuote(word);
                ProcessOptions options;
                options.input = c.input;
                options.mergeStderr = true;
                results.push_back(runShell(command, options));
            }
            EXPECT_EQ(results[0].status, c.status) << results[0].output;
            EXPECT_EQ(results[1].status, c.status) << results[1].output;
            // A traceback names other frames; its last line is the error.
            auto lastLine = [](std::string text) {
                while (!text.empty() && text.back() == '\n') text.pop_back();
                return text.substr(text.rfind('\n') + 1);
            };
            if (c.args.size() > 1 && c.args[1] == "raise") {
                EXPECT_EQ(lastLine(results[1].output), "ValueError: broken input");
                EXPECT_EQ(lastLine(results[0].output), lastLine(results[1].output));
            } else {
                EXPECT_EQ(results[1].output, results[0].output);
            }
        }
    const ProcessResult first = runProcess({dataPython(), "-c", "print('False')"});
    EXPECT_EQ(first.output, "False\n");
}

// Jobs from many threads at once each get their own streams and status.
TEST(DataPythonTest, JobsSideBySideKeepTheirOwnStreams)
{
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &right] {
            for (int i = 0; i < 5; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                ProcessOptions options;
                options.input = tag;
                const ProcessResult result = runProcess(
                    {dataPython(), "-c", "import sys; print(sys.stdin.read() * 2); sys.exit(int(sys.argv[1]))",
                     std::to_string(i)},
                    options);
                if (result.status == i && result.output == tag + tag + "\n") ++right;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right.load(), 40);
}

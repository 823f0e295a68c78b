// Child processes of the tests, started with posix_spawn.
//
// The argument vector and everything else the child needs are built in the
// parent before the child starts, and the child runs nothing of ours before
// its exec: a child forked from a test that runs threads could otherwise
// inherit a lock (the allocator's, the sanitizer's) that another thread held
// and wait on it for ever. Output is read with a time limit; a child that
// outlives it is killed with its process group.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct ProcessOptions {
    // The child is killed when it has not ended after this many milliseconds.
    int timeoutMs = 60000;
    // Written to the child's standard input (otherwise it reads /dev/null).
    std::string input;
    // Standard error joins standard output (otherwise it is inherited).
    bool mergeStderr = false;
    // Standard error goes to /dev/null (ignored with mergeStderr).
    bool quietStderr = false;
};

struct ProcessResult {
    int status = -1;        // exit code; -1 when the child did not start or end normally
    bool timedOut = false;  // killed at the time limit
    std::string output;     // standard output (and standard error when merged)
    bool ok() const { return status == 0; }
};

// Runs argv[0] (looked up in PATH when it has no "/") with the arguments.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs a command line with /bin/sh -c. Only for command lines the test makes
// itself; paths in it are quoted with shellQuote.
ProcessResult runShell(const std::string& command, const ProcessOptions& options = {});

// The text single-quoted for /bin/sh.
std::string shellQuote(const std::string& text);

// The interpreter for the tests' data scripts, which only read and write
// files and their standard streams: pyjob (tests/support/pyjob.c), which
// runs each script as python3 would, in a process forked from a waiting
// interpreter that has pydicom and numpy loaded (their import is most of
// such a script's time). Scripts that open sockets, run as servers or are
// signalled by the test run with /usr/bin/python3 itself.
const std::string& dataPython();

// A long-running child (a loopback server, a peer) with pipes to its
// standard input and output; standard error is inherited.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    // One line of the child's output without the line end; false after
    // timeoutMs or at the end of its output.
    bool readLine(std::string& line, int timeoutMs = 10000);
    bool writeLine(const std::string& line);
    // Closes the child's input, asks it to end (SIGTERM) when asked to, waits
    // up to graceMs, then kills it with its process group.
    void stop(bool terminate = false, int graceMs = 5000);
    pid_t pid() const { return child; }
    bool running() const { return child > 0; }

private:
    pid_t child = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string pending;
};

}  // namespace testsupport

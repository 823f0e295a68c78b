#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void closeFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// The standard streams of a child: -1 keeps the parent's, -2 is /dev/null.
struct Streams {
    int in = -2;
    int out = -1;
    int err = -1;
};

// Starts the child in a process group of its own (so that a time limit can
// end its children too), with the default signal dispositions and mask.
pid_t spawn(const std::vector<std::string>& argv, const Streams& streams)
{
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[3] = {0, 1, 2};
    const int sources[3] = {streams.in, streams.out, streams.err};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] == -2)
            posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int error = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

void killGroup(pid_t child)
{
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
}

// Waits for the child until the deadline; kills it (and its group) then.
// Its exit code, or -1 when it ended by a signal; timedOut set on a kill.
int reap(pid_t child, Clock::time_point deadline, bool& timedOut)
{
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return -1;
        if (millisecondsLeft(deadline) == 0) {
            timedOut = true;
            killGroup(child);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    ProcessResult result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);

    // The input is handed over as a file, so that a child that does not read
    // it can never block the parent (nor raise SIGPIPE in it).
    int input = -1;
    if (!options.input.empty()) {
        input = memfd_create("test-input", MFD_CLOEXEC);
        if (input < 0) return result;
        size_t written = 0;
        while (written < options.input.size()) {
            const ssize_t n = write(input, options.input.data() + written, options.input.size() - written);
            if (n <= 0) {
                closeFd(input);
                return result;
            }
            written += static_cast<size_t>(n);
        }
        lseek(input, 0, SEEK_SET);
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        closeFd(input);
        return result;
    }
    Streams streams;
    streams.in = input >= 0 ? input : -2;
    streams.out = out[1];
    streams.err = options.mergeStderr ? out[1] : (options.quietStderr ? -2 : -1);
    const pid_t child = spawn(argv, streams);
    closeFd(out[1]);
    closeFd(input);
    if (child < 0) {
        closeFd(out[0]);
        return result;
    }

    char buffer[8192];
    for (;;) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) break;
        pollfd readable{out[0], POLLIN, 0};
        const int ready = poll(&readable, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    closeFd(out[0]);
    result.status = reap(child, deadline, result.timedOut);
    if (result.timedOut) result.status = -1;
    return result;
}

ProcessResult runShell(const std::string& command, const ProcessOptions& options)
{
    return runProcess({"/bin/sh", "-c", command}, options);
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

const std::string& dataPython()
{
    static const std::string path = ORVEXA_PYJOB;
    return path;
}

// ---------------------------------------------------------------------------

ChildProcess::~ChildProcess() { stop(true); }

bool ChildProcess::start(const std::vector<std::string>& argv)
{
    stop(true);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    Streams streams;
    streams.in = in[0];
    streams.out = out[1];
    child = spawn(argv, streams);
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    if (child < 0) {
        closeFd(toChild);
        closeFd(fromChild);
        return false;
    }
    pending.clear();
    return true;
}

bool ChildProcess::readLine(std::string& line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        if (fromChild < 0) return false;
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        pollfd readable{fromChild, POLLIN, 0};
        const int ready = poll(&readable, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[512];
        const ssize_t n = read(fromChild, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::writeLine(const std::string& line)
{
    if (toChild < 0) return false;
    const std::string text = line + "\n";
    return write(toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::stop(bool terminate, int graceMs)
{
    closeFd(toChild);
    if (child > 0) {
        if (terminate) kill(child, SIGTERM);
        bool timedOut = false;
        reap(child, Clock::now() + std::chrono::milliseconds(graceMs), timedOut);
        child = -1;
    }
    closeFd(fromChild);
    pending.clear();
}

}  // namespace testsupport

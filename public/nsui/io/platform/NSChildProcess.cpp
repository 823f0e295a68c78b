#include "nsui/io/platform/NSChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace NSUI {

namespace {

std::string statusText(int status)
{
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool isExecutable(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findProgram(const std::string& name)
{
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return isExecutable(name) ? name : "";
    const char* path = getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(begin, end - begin);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (isExecutable(candidate)) return candidate;
        begin = end + 1;
    }
    return "";
}

NSChildProcess::~NSChildProcess() { stop(); }

bool NSChildProcess::start(const std::vector<std::string>& argv, std::string& error)
{
    error.clear();
    if (child > 0) {
        error = "a child is already running";
        return false;
    }
    if (argv.empty() || argv[0].empty()) {
        error = "no program";
        return false;
    }
    const std::string program = findProgram(argv[0]);
    if (program.empty()) {
        error = "program not found: " + argv[0];
        return false;
    }
    // Everything the child needs is made before the fork: after it, in a
    // process with other threads, only async-signal-safe calls are allowed.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    struct rlimit limit {};
    const int maxDescriptor =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
            ? static_cast<int>(limit.rlim_cur)
            : 65536;
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork failed: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        // SIGTERM when the starting thread ends; if the parent is already
        // gone, the signal would never come.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0) _exit(127);
#ifdef SYS_close_range
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
            for (int fd = 3; fd < maxDescriptor; ++fd) close(fd);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    child = pid;
    return true;
}

bool NSChildProcess::running(std::string* exitText)
{
    if (child <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == 0) return true;
    if (exitText) *exitText = done == child ? statusText(status) : std::string("lost");
    child = -1;
    return false;
}

std::string NSChildProcess::stop(int graceMs)
{
    if (child <= 0) return "";
    std::string ended;
    if (!running(&ended)) return ended;
    kill(child, SIGTERM);
    // The child's process descriptor becomes readable when it ends: one
    // bounded wait instead of checking again and again.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (handle >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watch{handle, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        break;
    }
    if (handle >= 0) close(handle);
    // Kernels without process descriptors: checked every few milliseconds.
    while (handle < 0 && running(&ended) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!running(&ended)) return ended;
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    return statusText(status);
}

}  // namespace NSUI

// A child program run from an argument vector, never through a shell: its
// standard input reads /dev/null, it inherits no descriptor above 2, and it
// gets SIGTERM when the thread that started it ends, so that no child
// outlives a program that crashed. Standard output and error stay the
// program's.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace NSUI {

class NSChildProcess {
public:
    NSChildProcess() = default;
    // Stops the child when it still runs.
    ~NSChildProcess();
    NSChildProcess(const NSChildProcess&) = delete;
    NSChildProcess& operator=(const NSChildProcess&) = delete;

    // Starts argv[0] (a path, or a name looked up on PATH) with the
    // arguments. False, with the reason in error, when it cannot be started;
    // a program that cannot be executed exits at once with status 127.
    bool start(const std::vector<std::string>& argv, std::string& error);

    // True while the child runs; once it has ended, false and the ended
    // child's status is in exitText ("exit status N" or "signal N"), reaped.
    bool running(std::string* exitText = nullptr);

    // SIGTERM, then up to graceMs for it to end, then SIGKILL; always reaped.
    // Returns the way it ended ("" when there was no child).
    std::string stop(int graceMs = 1000);

    pid_t pid() const { return child; }

private:
    pid_t child = -1;
};

// The full path of a program: the name itself when it holds a "/", else the
// first executable file of that name on PATH; "" when none is found.
std::string findProgram(const std::string& name);

}  // namespace NSUI

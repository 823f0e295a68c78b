// Starts the program given on its command line as an NSChildProcess, says
// "started" and waits to be killed: a program that dies without stopping
// its child.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "nsui/io/platform/NSChildProcess.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    NSUI::NSChildProcess child;
    std::string error;
    if (!child.start(args, error)) {
        std::fprintf(stderr, "child_host: %s\n", error.c_str());
        return 1;
    }
    std::printf("started %d\n", static_cast<int>(child.pid()));
    std::fflush(stdout);
    for (;;) pause();
}

// Shared helpers of the local I/O tests: a private temporary folder and a
// way to run the real command-line tools against what the code wrote (both
// from tests/support).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "scratch.h"

namespace iotest {

// A fresh folder below the system's temporary folder, removed at the end.
using TempDir = testsupport::ScratchDir;

// What a command printed on its standard output and its exit code (-1 when
// it did not end normally).
using CommandResult = testsupport::ProcessResult;

// Runs a shell command line built by the test itself (fixed tools, paths of
// the test's own temporary folder, each quoted with quote()).
inline CommandResult runCommand(const std::string& command) { return testsupport::runShell(command); }

// Single-quoted for the shell.
inline std::string quote(const std::string& text) { return testsupport::shellQuote(text); }

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace iotest

#pragma once
#include <cstdio>
#include <string>

#include "child_process.h"
#include "scratch.h"

namespace vktest {

// A fresh scratch folder (path ending with "/"), removed by the caller with
// testsupport::removeTree when wanted.
inline std::string makeTempDir(const char* tag) { return testsupport::makeScratchDir(std::string("vktest-") + tag); }

// Runs a shell command and returns what it printed on stdout; its exit code
// (-1 when it did not end normally) in status.
inline std::string run(const std::string& cmd, int* status = nullptr)
{
    const testsupport::ProcessResult result = testsupport::runShell(cmd);
    if (status)
        *status = result.status;
    return result.output;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

}

// Helpers of the fuzz targets: a private scratch folder per process and
// writing the input to a file there for the readers that take file names.
// The folder goes when the process ends normally; after a crash it stays,
// with the input that was last written to it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

inline const std::string& scratch()
{
    static std::string dir;
    static pid_t owner = 0;
    if (dir.empty()) {
        std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/orvexa_fuzz_XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        dir = pattern;
        owner = getpid();
        // A forked child leaves the folder to the process that made it.
        atexit([] {
            if (getpid() != owner) return;
            std::error_code error;
            std::filesystem::remove_all(dir, error);
        });
    }
    return dir;
}

inline std::string writeInput(const char* name, const uint8_t* data, size_t size)
{
    std::string path = scratch() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return path;
}

}  // namespace fuzzsupport

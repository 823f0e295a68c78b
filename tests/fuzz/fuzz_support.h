// Helpers of the fuzz targets: a private scratch folder per process and
// writing the input to a file there for the readers that take file names.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzsupport {

inline const std::string& scratch()
{
    static std::string dir;
    if (dir.empty()) {
        std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/orvexa_fuzz_XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        dir = pattern;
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

inline void removeTree(const std::string& path)
{
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) abort();
}

}  // namespace fuzzsupport

#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vktest {

// A fresh folder under the build tree, removed by the caller when wanted.
inline std::string makeTempDir(const char* tag)
{
    std::string tmpl = std::string(ORVEXA_BINARY_DIR) + "/vktest-" + tag + "-XXXXXX";
    char* p = mkdtemp(&tmpl[0]);
    return p ? std::string(p) + "/" : std::string();
}

// Runs a shell command and returns what it printed on stdout.
inline std::string run(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int st = pclose(f);
    if (status)
        *status = st;
    return out;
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

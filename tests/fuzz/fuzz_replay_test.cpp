// Runs the fuzz entries over real files and deterministic damage to them
// (every truncation on a stride, single-byte changes across the header), so
// that the normal suite runs the parsers under the sanitizers. The fuzzers
// themselves are built with clang (-DORVEXA_FUZZ=ON).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> samples()
{
    std::vector<std::vector<uint8_t>> out;
    const char* folder = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
    DIR* dir = opendir(folder);
    if (!dir) return out;
    while (dirent* entry = readdir(dir)) {
        const std::string path = std::string(folder) + entry->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
        std::ifstream in(path, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(dir);
    return out;
}

}  // namespace

TEST(FuzzReplay, HeaderWalkOnSamplesAndDamagedSamples)
{
    const auto files = samples();
    ASSERT_GT(files.size(), 40u);
    size_t runs = 0;
    for (const auto& file : files) {
        LLVMFuzzerTestOneInput(file.data(), file.size());
        // Cut short at every 61st byte of the first 4 KB.
        for (size_t cut = 0; cut < std::min<size_t>(file.size(), 4096); cut += 61) {
            std::vector<uint8_t> part(file.begin(), file.begin() + long(cut));
            LLVMFuzzerTestOneInput(part.data(), part.size());
            ++runs;
        }
        // One byte changed at every 37th byte of the first 2 KB, to values
        // that make lengths huge, odd or undefined.
        for (size_t at = 128; at < std::min<size_t>(file.size(), 2048); at += 37) {
            for (uint8_t value : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80)}) {
                std::vector<uint8_t> changed = file;
                changed[at] = value;
                LLVMFuzzerTestOneInput(changed.data(), changed.size());
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 1000u);
}

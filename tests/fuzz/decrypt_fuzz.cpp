// Deciphering of a downloaded cloud object: any bytes as the enciphered file.
// A failure must leave nothing beside the output; a success leaves exactly
// the output.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "nsui/io/archive/NSCipher.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path folder = fs::path(fuzzsupport::scratch()) / "decrypt";
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder);
    const std::string input = fuzzsupport::writeInput("object.coder", data, size);
    const std::string output = (folder / "object.z").string();
    const bool ok = NSUI::decryptFile(input, output, "fuzz.phrase");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++files;
        if (entry.path() != output) abort();
    }
    if (files != (ok ? 1u : 0u)) abort();
    fs::remove_all(folder, error);
    return 0;
}

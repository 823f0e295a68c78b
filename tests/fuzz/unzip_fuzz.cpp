// Zip extraction into a private folder; nothing may land outside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "nsui/io/archive/NSZip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string zip = fuzzsupport::writeInput("input.zip", data, size);
    const fs::path root = fs::path(fuzzsupport::scratch()) / "root";
    const fs::path destination = root / "out";
    fs::create_directories(destination);
    NSUI::unzipFile(zip, destination.string(), "");
    // The only thing in root is the destination folder.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != destination) abort();
    std::error_code error;
    fs::remove_all(root, error);
    if (error) abort();
    return 0;
}

// The object-storage client's reading of a bucket listing from the server:
// any text. Each entry found stands for a Contents element of the text, and
// its values are no longer than the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objstore/objstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<objstore::ObjectEntry> entries = objstore::scanListing(text);
    if (entries.size() * std::string("<Contents><Key></Key></Contents>").size() > size) std::abort();
    for (const objstore::ObjectEntry& entry : entries)
        if (entry.key.size() > size || entry.size.size() > size || entry.lastModified.size() > size) std::abort();
    return 0;
}

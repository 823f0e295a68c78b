// A file through the anonymised copy (dcmConvertor::hideInfo). A copy that
// was written must carry a new UID in the buffer and must itself be taken
// by the next copy: the copy never writes what its own reader refuses.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "medlink/dcmConvertor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::writeInput("input.dcm", data, size);
    const std::string copy = fuzzsupport::scratch() + "/copy.dcm";
    const std::string second = fuzzsupport::scratch() + "/second.dcm";
    char buffer[dcmSDK::dcmConvertor::kHideInfoBufferSize];
    memset(buffer, 0, sizeof buffer);
    strcpy(buffer, "fuzz run");
    dcmSDK::dcmConvertor convertor;
    if (convertor.hideInfo(path, copy, "XXXXXX", buffer)) {
        if (strnlen(buffer, sizeof buffer) >= sizeof buffer || strncmp(buffer, "2.25.", 5) != 0) abort();
        if (!convertor.hideInfo(copy, second, "XXXXXX", buffer)) abort();
        unlink(second.c_str());
        unlink(copy.c_str());
    } else if (access(copy.c_str(), F_OK) == 0) {
        // A failed copy leaves nothing at the target.
        abort();
    }
    return 0;
}

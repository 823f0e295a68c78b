// The pre-scan on any bytes: as a file in memory and as a data set in each
// kind of transfer syntax it tells apart.
#include <cstdint>

#include "medlink/dcmPrescan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dcmSDK::dcmPrescanBuffer(data, size);
    if (size == 0) return 0;
    static const char* const kSyntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                                            "1.2.840.10008.1.2.1.99"};
    dcmSDK::dcmPrescanDataset(data + 1, size - 1, kSyntaxes[data[0] % 4]);
    return 0;
}

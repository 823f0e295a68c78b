// libFuzzer target: the scanner bridge's reading of a data set received from
// a peer (its storage service, and the answers its clients receive): the
// pre-scan and the guarded parse (sbReadDataSet) in implicit and explicit VR
// little endian, then the pixel module check the service applies. The first
// input byte chooses the syntax. Whatever the bytes: a refusal comes with a
// reason, a data set read is there, and nothing crashes or lets an
// exception out.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include "safe_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    const E_TransferSyntax syntax = data[0] & 1 ? EXS_LittleEndianExplicit : EXS_LittleEndianImplicit;
    std::unique_ptr<DcmDataset> dataset;
    std::string reason;
    const SbRead read = sbReadDataSet(data + 1, size - 1, syntax, &dataset, &reason);
    if (read != SbRead::Ok) {
        if (reason.empty()) std::abort();
        return 0;
    }
    if (!dataset) std::abort();
    std::string pixelReason;
    if (!sbPixelModuleFits(dataset.get(), &pixelReason) && pixelReason.empty()) std::abort();
    return 0;
}

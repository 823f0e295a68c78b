// A DICOM file through the reading layer (tags, tag list, pixel type and
// pixels, PNG conversion, pixels at the walked offset) and through the
// single-file reader.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "imaging/data/isImageData.h"
#include "imaging/dicom/isDcmReader.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmReader.h"
#include "medlink/dcmSDK.h"

namespace {
bool savePng(int, int, unsigned char*, const char*) { return true; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dcmSDK::setSavePngCallback(savePng);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::writeInput("input.dcm", data, size);
    {
        dcmSDK::dcmReader reader;
        if (reader.setFileName(path.c_str())) {
            char text[256];
            reader.readDicomTagString(0x0010, 0x0010, text, sizeof(text));
            reader.readDicomTagString(0x0028, 0x0008, text, sizeof(text));
            unsigned short value = 0;
            reader.readDicomTagUint16(0x0028, 0x0010, value);
            int type = -1, count = 0;
            reader.readDicomPixelType(type);
            reader.readDicomPixelPointer(type, count);
            // Full size or a thumbnail (odd and even input sizes).
            reader.convertToPngFile((fuzzsupport::scratch() + "/out.png").c_str(), (size & 1) != 0);
        }
        // The pixels where a header walk found them.
        dcmSDK::dcmPixelLocation where;
        if (reader.setFileNameHeaderOnly(path.c_str()) && reader.pixelLocation(where)) {
            int type = -1, count = 0;
            reader.readPixelsAt(path.c_str(), where, type, count);
        }
    }
    {
        dcmSDK::dcmReadTag tags;
        if (tags.setFileName(path.c_str())) {
            int count = 0;
            tags.getTagList(count);
            tags.getTag(0x0020, 0x000D);
            tags.getImageScale();
        }
    }
    {
        isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
        if (reader) {
            reader->setFileName(path);
            reader->update();
            reader->release();
        }
    }
    return 0;
}

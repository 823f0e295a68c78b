// Stand-in for the DICOM layer's reader while medlink's dcmReader is not part
// of the build: the same answers, read with DCMTK. The build picks the
// medlink form as soon as that reader exists.
#include "store/platform/storeDicomFile.h"

#include <cstring>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace storePlatform {

struct storeDicomFile::Impl {
    DcmFileFormat file;
    bool open = false;
};

storeDicomFile::storeDicomFile() : impl(new Impl) {}
storeDicomFile::~storeDicomFile() = default;

bool storeDicomFile::open(const std::string& path, int)
{
    impl->open = impl->file.loadFile(path.c_str()).good();
    return impl->open;
}

bool storeDicomFile::readTag(unsigned short group, unsigned short element, char* buffer, int length)
{
    if (length <= 0) return false;
    buffer[0] = 0;
    if (!impl->open) return false;
    OFString value;
    if (impl->file.getDataset()->findAndGetOFStringArray(DcmTagKey(group, element), value, true).bad())
        return false;
    const size_t count = std::min(value.size(), static_cast<size_t>(length - 1));
    memcpy(buffer, value.c_str(), count);
    buffer[count] = 0;
    return true;
}

}  // namespace storePlatform

#include "store/platform/storePlatform.h"

namespace storePlatform {

float imageScale(const std::string& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return 1.0f;
    DcmDataset* data = file.getDataset();
    Uint16 rows = 0;
    Uint16 columns = 0;
    if (data->findAndGetUint16(DCM_Rows, rows).bad() || data->findAndGetUint16(DCM_Columns, columns).bad() ||
        rows == 0 || columns == 0)
        return 1.0f;
    Float64 rowSpacing = 1.0;
    Float64 columnSpacing = 1.0;
    if (data->findAndGetFloat64(DCM_PixelSpacing, rowSpacing, 0).bad() ||
        data->findAndGetFloat64(DCM_PixelSpacing, columnSpacing, 1).bad() || rowSpacing <= 0 || columnSpacing <= 0) {
        rowSpacing = columnSpacing = 1.0;
    }
    return static_cast<float>((columns * columnSpacing) / (rows * rowSpacing));
}

}  // namespace storePlatform

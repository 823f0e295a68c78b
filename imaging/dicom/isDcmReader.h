// isDcmReader: the pipeline source that reads one DICOM file straight
// through the DICOM layer into an isImageData of one slice (which may hold
// several frames). Used to show a single stored file; series go through the
// series cache instead.
#pragma once

#include <string>

#include "imaging/data/isImageFilter.h"

namespace isImageSDK {

class isDcmReader : public isImageFilter {
public:
    // A new reader, init run; null when init fails. Not autoreleased.
    static isDcmReader* create();

    ~isDcmReader() override;

    bool init() override;
    void cleanup() override;
    // Reads the file into the output: an empty output when the file cannot be
    // read, lacks Rows, Columns or pixels, or has an unsupported pixel layout.
    void execute() override;
    bool isReader() const override { return true; }
    // execute fills the pixels already.
    void requestData(isImageData* inputImage, isImageData* outputImage) override {}

    // Sets the file and flags the reader as modified (data and information).
    void setFileName(std::string path);
    const std::string& getFileName() const { return fileName; }

private:
    isDcmReader() = default;
    std::string fileName;
};

}  // namespace isImageSDK

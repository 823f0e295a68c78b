// Reading attributes of one DICOM file as texts, for the store's answers.
#pragma once

#include <memory>
#include <string>

namespace storePlatform {

class storeDicomFile {
public:
    storeDicomFile();
    ~storeDicomFile();
    storeDicomFile(const storeDicomFile&) = delete;
    storeDicomFile& operator=(const storeDicomFile&) = delete;

    // Opens the file with the given language; false when it is not readable
    // DICOM.
    bool open(const std::string& path, int language);
    // The value as text in buffer (zero-terminated, at most length - 1
    // bytes); false when absent.
    bool readTag(unsigned short group, unsigned short element, char* buffer, int length);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace storePlatform

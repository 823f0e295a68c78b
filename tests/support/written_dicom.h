// DICOM files the program wrote, read back by independent readers: pydicom
// (python3-pydicom, through read_written.py) and dicom3tools' dciodvfy.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The file's attributes as pydicom reads them, keyword -> value (values of
// several parts joined with "\"), the file meta group's transfer syntax
// and SOP UIDs among them, and "pixels": the stored values, row by row,
// samples interleaved, joined with ",". Empty when pydicom cannot read it.
std::map<std::string, std::string> readWrittenDicom(const std::string& path);

// The integers of a "," list (the "pixels" value).
std::vector<long> numberList(const std::string& list);
// The numbers of a "\" list (a multi-valued decimal string).
std::vector<double> decimalList(const std::string& list);

// dciodvfy's error lines for the file, "" when it has none (warnings are
// allowed); a file that dciodvfy does not take as a Secondary Capture image
// reports that instead.
std::string dciodvfyErrors(const std::string& path);

// The names in a folder (without "." and "..").
std::vector<std::string> folderEntries(const std::string& folder);

}  // namespace testsupport

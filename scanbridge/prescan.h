// A light structural check of DICOM bytes from outside, run before the
// toolkit parses them: tags, VRs and lengths only, iterative (no recursion,
// so no input can exhaust the stack). It refuses sequences nested deeper than
// kSbMaxNesting, element and item lengths beyond the bytes present, and more
// items or elements than a real image carries.
#ifndef SCANBRIDGE_PRESCAN_H
#define SCANBRIDGE_PRESCAN_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kSbMaxNesting = 64;           // sequence levels
constexpr size_t kSbMaxItems = 500000;      // sequence items in one data set
constexpr size_t kSbMaxElements = 4000000;  // elements in one data set

struct SbPrescanResult {
  bool ok = true;
  bool resources = false;  // refused for its size, not its form
  std::string reason;      // empty when ok
};

// The encoding of a data set's elements.
struct SbEncoding {
  bool explicitVr = false;
  bool bigEndian = false;
};

// Checks the data set in data[0, size) written in the given encoding.
SbPrescanResult sbPrescanDataSet(const uint8_t *data, size_t size, SbEncoding encoding);

// Checks a Part-10 file: 128-byte preamble, "DICM", the file meta group in
// explicit VR little endian, then the data set in the transfer syntax the
// meta group names. A deflated data set is refused (it cannot be checked
// without inflating it).
SbPrescanResult sbPrescanFile(const uint8_t *data, size_t size);

#endif

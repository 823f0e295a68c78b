// isPixelLocations: where the folder scan found each file's pixels, kept in
// memory for the loaders of this process. A scan walks every header anyway;
// the first load right after it reads the pixels at the offsets found there
// instead of parsing every header a second time. An entry is only a hint:
// the reader checks that the file is still the one walked and falls back to
// the full reader when it is not (dcmReader::readPixelsAt).
//
// Thread-safe; the table holds at most kMaxEntries files and is emptied
// when it would grow past that.
#pragma once

#include <cstddef>
#include <string>

#include "medlink/dcmReader.h"

namespace isImageSDK {

namespace isPixelLocations {

constexpr size_t kMaxEntries = 65536;

// Keeps the location of the file at path, replacing an older one.
void put(const std::string& path, const dcmSDK::dcmPixelLocation& where);
// Forgets the file at path.
void forget(const std::string& path);
// The kept location of the file at path; false when there is none.
bool find(const std::string& path, dcmSDK::dcmPixelLocation& where);
// Files kept.
size_t size();
void clear();

}  // namespace isPixelLocations

}  // namespace isImageSDK

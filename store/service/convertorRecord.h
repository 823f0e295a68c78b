// What both DICOM writers (the favourite capture and the reformat writer)
// take from a slice record for the DICOM layer's convertor: sizes, window,
// spacing, the three geometry vectors in patient coordinates, the pixels as
// 16-bit values (or 8-bit RGB with its marker), rescale and representation,
// the date and time of now. Each writer adds its paths, UIDs and numbers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/data/isSliceInfo.h"
#include "medlink/dcmConvertor.h"

namespace convertorRecord {

using Record = dcmSDK::dcmConvertor::PIXEL_Mem_ConvertorData;

// Zeroes the record and fills the fields taken from the slice. Pixels that
// need converting (32-bit float, 8-bit grey) go to a new buffer held in
// `converted`, which must outlive the convert call; other pixels are the
// slice's own. False, with the reason, for a slice that cannot be written
// (no pixels, no size, an unknown pixel type, a buffer too short for its
// size) or when the new buffer cannot be had.
bool fillFromSlice(const isImageSDK::isSliceInfo& slice, Record& record, std::unique_ptr<int16_t[]>& converted,
                   std::string& reason);

// Float pixels to signed 16-bit values: the largest magnitude A of the
// values (NaN and infinities count as 0) maps to 32000, scale t = 32000 / A,
// or 1 when A is below 0.01; each value becomes the truncation of t x value.
// Answers the rescale slope 1 / t.
double floatToWords(const float* values, size_t count, int16_t* words);

// Copies text into a fixed field, cut to leave its terminating zero.
template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), length);
    field[length] = 0;
}

// Creates the folder of a file path when it does not exist; true when it
// exists afterwards.
bool makeFolderOf(const std::string& path);

}  // namespace convertorRecord

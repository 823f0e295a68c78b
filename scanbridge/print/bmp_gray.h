// Reads a Windows bitmap file as an 8-bit gray image for printing
// (internal).
#ifndef SCANBRIDGE_PRINT_BMP_GRAY_H
#define SCANBRIDGE_PRINT_BMP_GRAY_H

#include <cstdint>
#include <string>
#include <vector>

struct SbGrayImage {
  uint16_t rows = 0;
  uint16_t columns = 0;
  std::vector<uint8_t> pixels;  // rows * columns, top row first
};

// Accepts uncompressed bottom-up bitmaps of 8, 24 or 32 bits per pixel with
// at most 256 palette entries, 1..65535 pixels wide and high, whose headers,
// palette and pixel rows all lie inside the file. With 8 bits the stored
// value is the gray value (the palette is not applied); with more, the
// first byte of each pixel (blue) is. Anything else returns false, like a
// file that is not a bitmap.
bool sbReadBmpGray(const std::string &path, SbGrayImage *out);

#endif

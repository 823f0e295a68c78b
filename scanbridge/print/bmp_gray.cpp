#include "print/bmp_gray.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

const uint32_t kFileHeaderSize = 14;
const uint32_t kMinInfoSize = 40;  // BITMAPINFOHEADER

}  // namespace

bool sbReadBmpGray(const std::string &path, SbGrayImage *out) {
  if (!out || path.empty()) return false;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file.get());
  if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  const uint64_t fileSize = static_cast<uint64_t>(end);

  unsigned char header[kFileHeaderSize];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
  if (header[0] != 'B' || header[1] != 'M') return false;

  unsigned char sizeBytes[4];
  if (std::fread(sizeBytes, 1, 4, file.get()) != 4) return false;
  const uint32_t infoSize = le32(sizeBytes);
  if (infoSize < kMinInfoSize || kFileHeaderSize + uint64_t{infoSize} > fileSize) return false;
  std::vector<unsigned char> info(infoSize);
  std::copy(sizeBytes, sizeBytes + 4, info.begin());
  if (std::fread(info.data() + 4, 1, infoSize - 4, file.get()) != infoSize - 4) return false;

  const int32_t width = static_cast<int32_t>(le32(&info[4]));
  const int32_t height = static_cast<int32_t>(le32(&info[8]));
  const uint16_t bitsPerPixel = le16(&info[14]);
  const uint32_t compression = le32(&info[16]);
  const uint32_t storedSize = le32(&info[20]);
  uint32_t colours = le32(&info[32]);

  // Negative heights (top-down rows) and compressed or packed formats are
  // refused like non-bitmaps.
  if (width < 1 || width > 65535 || height < 1 || height > 65535) return false;
  if (compression != 0) return false;
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return false;
  if (colours > 256) return false;
  if (colours == 0 && bitsPerPixel == 8) colours = 256;

  const uint64_t stride = ((uint64_t{bitsPerPixel} * width + 31) / 32) * 4;
  const uint64_t needed = stride * static_cast<uint64_t>(height);
  const uint64_t pixelSize = storedSize != 0 ? storedSize : needed;
  const uint64_t paletteSize = uint64_t{colours} * 4;
  if (pixelSize < needed) return false;
  if (kFileHeaderSize + infoSize + paletteSize + needed > fileSize) return false;

  // The palette follows the information header; the pixel rows follow it.
  if (std::fseek(file.get(), static_cast<long>(paletteSize), SEEK_CUR) != 0) return false;
  std::vector<unsigned char> rowsData(static_cast<size_t>(needed));
  if (std::fread(rowsData.data(), 1, rowsData.size(), file.get()) != rowsData.size())
    return false;

  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const size_t bytesPerPixel = bitsPerPixel / 8;
  std::vector<uint8_t> pixels(w * h);
  for (size_t r = 0; r < h; ++r) {
    // Bitmap rows are stored bottom-up.
    const unsigned char *src = rowsData.data() + (h - 1 - r) * static_cast<size_t>(stride);
    uint8_t *dst = pixels.data() + r * w;
    for (size_t c = 0; c < w; ++c) dst[c] = src[c * bytesPerPixel];
  }
  out->rows = static_cast<uint16_t>(height);
  out->columns = static_cast<uint16_t>(width);
  out->pixels.swap(pixels);
  return true;
}

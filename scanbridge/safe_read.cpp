#include "safe_read.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>

#include "prescan.h"

namespace {

SbRead fromPrescan(const SbPrescanResult &r, std::string *reason) {
  if (r.ok) return SbRead::Ok;
  *reason = r.reason;
  return r.resources ? SbRead::Resources : SbRead::Refused;
}

bool readFile(const char *path, std::vector<uint8_t> *bytes, std::string *reason) {
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "not a readable file";
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > kSbMaxFileBytes) {
    *reason = "the file is too large";
    return false;
  }
  std::FILE *f = std::fopen(path, "rb");
  if (!f) {
    *reason = "not a readable file";
    return false;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  const size_t got = bytes->empty() ? 0 : std::fread(bytes->data(), 1, bytes->size(), f);
  std::fclose(f);
  if (got != bytes->size()) {
    *reason = "the file could not be read whole";
    return false;
  }
  return true;
}

// Reads a data set or file object from memory.
template <typename Object>
OFCondition readBuffer(Object &object, const uint8_t *data, size_t size, E_TransferSyntax xfer) {
  DcmInputBufferStream in;
  in.setBuffer(data, static_cast<offile_off_t>(size));
  in.setEos();
  object.transferInit();
  const OFCondition cond = object.read(in, xfer, EGL_noChange, DCM_MaxReadLength);
  object.transferEnd();
  return cond;
}

// Runs one parse; an exception from the toolkit becomes a refusal.
template <typename Parse>
SbRead guarded(Parse parse, std::string *reason) {
  try {
    const OFCondition cond = parse();
    if (cond.bad()) {
      *reason = std::string("the data cannot be parsed: ") + cond.text();
      return SbRead::Refused;
    }
    return SbRead::Ok;
  } catch (const std::bad_alloc &) {
    *reason = "out of memory while parsing";
    return SbRead::Resources;
  } catch (const std::exception &e) {
    *reason = std::string("the parser failed: ") + e.what();
    return SbRead::Refused;
  } catch (...) {
    *reason = "the parser failed";
    return SbRead::Refused;
  }
}

}  // namespace

SbRead sbReadDataSet(const uint8_t *data, size_t size, E_TransferSyntax xfer,
                     std::unique_ptr<DcmDataset> *out, std::string *reason) {
  const DcmXfer syntax(xfer);
  if (syntax.isEncapsulated() && syntax.getStreamCompression() != ESC_none) {
    *reason = "compressed data set streams are not accepted";
    return SbRead::Refused;
  }
  const SbRead checked = fromPrescan(
      sbPrescanDataSet(data, size, SbEncoding{syntax.isExplicitVR(), syntax.isBigEndian()}),
      reason);
  if (checked != SbRead::Ok) return checked;
  auto ds = std::make_unique<DcmDataset>();
  const SbRead read = guarded([&] { return readBuffer(*ds, data, size, xfer); }, reason);
  if (read == SbRead::Ok) *out = std::move(ds);
  return read;
}

SbRead sbLoadFile(const char *path, DcmFileFormat *file, std::string *reason) {
  if (!path || !*path) {
    *reason = "no path";
    return SbRead::Refused;
  }
  std::vector<uint8_t> bytes;
  if (!readFile(path, &bytes, reason)) return SbRead::Refused;
  const SbRead checked = fromPrescan(sbPrescanFile(bytes.data(), bytes.size()), reason);
  if (checked != SbRead::Ok) return checked;
  return guarded([&] { return readBuffer(*file, bytes.data(), bytes.size(), EXS_Unknown); },
                 reason);
}

bool sbPixelModuleFits(DcmItem *item, std::string *reason) {
  DcmElement *pixels = nullptr;
  if (item->findAndGetElement(DCM_PixelData, pixels, OFFalse).bad() || !pixels) return true;
  if (pixels->getLengthField() == DCM_UndefinedLength) return true;  // encapsulated
  Uint16 rows = 0, columns = 0, samples = 0, bitsAllocated = 0;
  if (item->findAndGetUint16(DCM_Rows, rows).bad() ||
      item->findAndGetUint16(DCM_Columns, columns).bad() ||
      item->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).bad() || rows == 0 || columns == 0 ||
      bitsAllocated == 0) {
    *reason = "the pixel data has no usable rows, columns or bits allocated";
    return false;
  }
  if (item->findAndGetUint16(DCM_SamplesPerPixel, samples).bad()) samples = 1;
  if (samples != 1 && samples != 3) {
    *reason = "samples per pixel is neither 1 nor 3";
    return false;
  }
  long frames = 1;
  OFString framesText;
  if (item->findAndGetOFString(DCM_NumberOfFrames, framesText, 0, OFFalse).good() &&
      !framesText.empty()) {
    char *end = nullptr;
    frames = std::strtol(framesText.c_str(), &end, 10);
    while (end && *end == ' ') ++end;
    if (!end || *end != '\0' || frames < 1 || frames > 1000000) {
      *reason = "number of frames is not a count";
      return false;
    }
  }
  OFString photometric;
  item->findAndGetOFString(DCM_PhotometricInterpretation, photometric, 0, OFFalse);
  const unsigned long long pixelsPerFrame = 1ULL * rows * columns;
  unsigned long long bits;
  if (photometric == "YBR_FULL_422") {
    if (samples != 3 || columns % 2 != 0) {
      *reason = "4:2:2 pixel data needs three samples and an even number of columns";
      return false;
    }
    bits = pixelsPerFrame * 2 * bitsAllocated;  // two samples per pixel on average
  } else {
    bits = pixelsPerFrame * samples * bitsAllocated;
  }
  const unsigned long long needed = (bits + 7) / 8 * static_cast<unsigned long long>(frames);
  if (pixels->getLengthField() < needed) {
    *reason = "the pixel data is shorter than rows, columns, samples and frames require";
    return false;
  }
  return true;
}

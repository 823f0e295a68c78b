// Reading DICOM bytes from outside: the structural pre-scan first, then the
// toolkit's parser with every exception turned into a refusal.
#ifndef SCANBRIDGE_SAFE_READ_H
#define SCANBRIDGE_SAFE_READ_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

// Files larger than this are not read (1 GiB).
constexpr size_t kSbMaxFileBytes = size_t{1} << 30;

enum class SbRead {
  Ok,
  Refused,    // malformed, too deeply nested, or the parser failed
  Resources,  // too large or too many parts
};

// Parses a data set in the given transfer syntax from data[0, size).
SbRead sbReadDataSet(const uint8_t *data, size_t size, E_TransferSyntax xfer,
                     std::unique_ptr<DcmDataset> *out, std::string *reason);

// Reads the Part-10 file at path into file.
SbRead sbLoadFile(const char *path, DcmFileFormat *file, std::string *reason);

// The pixel description must fit the pixel data: rows, columns, samples,
// bits allocated and the top-level number of frames give the bytes a reader
// will take, and the native Pixel Data must hold them. 4:2:2 data needs an
// even number of pixels per row. A data set without Pixel Data passes.
bool sbPixelModuleFits(DcmItem *item, std::string *reason);

#endif

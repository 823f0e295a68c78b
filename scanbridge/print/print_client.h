// Grayscale print client: prints bitmaps on one film of a DICOM printer and
// checks a printer's configuration retrieval (internal).
#ifndef SCANBRIDGE_PRINT_PRINT_CLIENT_H
#define SCANBRIDGE_PRINT_PRINT_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

// Results of sbPrintImages.
enum : int32_t {
  SB_PRINT_OK = 1,
  SB_PRINT_NO_ASSOCIATION = -16,
  SB_PRINT_META_REFUSED = -18,
  SB_PRINT_FILM_FAILED = -38,
  SB_PRINT_DELETE_FILM_BOX_FAILED = -40,
  SB_PRINT_DELETE_SESSION_FAILED = -44,
  SB_PRINT_UNEXPECTED = -999,
};

struct SbPrintJob {
  std::string host, port, callingAe, calledAe;
  std::string imagePaths;            // "a.bmp,b.bmp," : every path ends with a comma
  int32_t copies = 1;
  const char *displayFormat = nullptr;
  int32_t priority = -1, medium = -1, destination = -1, orientation = -1;
  int32_t filmSize = -1, magnification = -1, polarity = -1;
};

int32_t sbPrintImages(const SbPrintJob &job);

// 1 when the association was made and the printer accepted the Printer
// Configuration Retrieval context, else 0.
int32_t sbGetPrintParam(const char *calledAe, const char *host, const char *port);

// The image paths of a path text: each followed by a comma; what follows
// the last comma is ignored.
std::vector<std::string> sbSplitImagePaths(const std::string &text);

// Option texts; null for a value outside the table.
const char *sbPrintPriorityText(int32_t v);
const char *sbMediumTypeText(int32_t v);
const char *sbFilmDestinationText(int32_t v);
const char *sbFilmOrientationText(int32_t v);
const char *sbFilmSizeText(int32_t v);
const char *sbMagnificationText(int32_t v);
const char *sbPolarityText(int32_t v);

// The printer's status texts by operation.
enum class SbPrintOp { Create, Set, Action };
const char *sbPrintStatusText(SbPrintOp op, uint16_t status);
// True for the statuses that fail a print step; other non-zero statuses
// are warnings.
bool sbPrintStatusFails(uint16_t status);

#endif

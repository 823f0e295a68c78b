// Turns the encoder's attribute records into a toolkit data set and writes
// IOD objects as Part-10 files.
#ifndef SCANBRIDGE_ENCODER_IOD_WRITER_H
#define SCANBRIDGE_ENCODER_IOD_WRITER_H

#include <string>

#include "vr_kit.h"

class DcmItem;

namespace sbenc {

class CCO_Abstract;

// Adds attribute to target as a toolkit element: its VR from typeCode, or
// from the data dictionary when typeCode is 0; its items as sequence items.
// The record is left unchanged. false with a message when it cannot be added.
bool AppendToItem(DcmItem *target, const VR &attribute, std::string *error);

// Pops every attribute out of iod (leaving it empty), collects them in a
// data set and saves that in implicit VR little endian with the library's
// file meta group. 1 when the file was written, else 0; the popped
// attributes, and the values they own, are released either way.
int WriteIodFile(const char *path, CCO_Abstract &iod, std::string *error = nullptr);

}  // namespace sbenc

#endif

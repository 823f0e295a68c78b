// Helpers shared by the store's source files.
#pragma once

#include <string>

#include "nsui/io/db/NSDBUtil.h"

namespace dicomDBInternal {

// A row ID text bound as an integer.
NSUI::NSDBParam idParam(const std::string& id);
// A record field up to its terminator or its width.
std::string field(const char* text, size_t width);
// "YYYY-MM-DD hh:mm:ss" from a DICOM date (also in the retired form
// "YYYY.MM.DD") and time; now when they are short or not a valid date and
// time.
std::string updateTimeOf(const std::string& date, const std::string& time, const std::string& now);
// A study's sort time: as updateTimeOf, but a valid date whose time is
// empty, shorter ("HH", "HHMM") or not a time gives that date with the
// time's parts that are there (the others 0); now only without a valid date.
std::string studySortTimeOf(const std::string& date, const std::string& time, const std::string& now);

}  // namespace dicomDBInternal

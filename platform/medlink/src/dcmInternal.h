// Library-internal helpers shared by the readers.
#pragma once

#include <cstdint>
#include <string>

#include "medlink/dcmSDK.h"

namespace dcmSDK {

struct DicomTags;

// Formats a diagnostic line and hands it to the log callback, if any.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The PNG-save callback, or null.
dcmSavePngCallback savePngCallback();
// The message callback, or null.
dcmMsgCallback msgCallback();
// Stops every network object and joins its threads (src/net).
void shutdownNetwork();
// Keeps a tag record until dcmsdk_destroy.
DicomTags* newPooledTagRecord();

// Text helpers (dcmText.cpp).
bool isValidUtf8(const std::string& text);
std::string latin1ToUtf8(const std::string& text);
// Copies text into buffer (length bytes) cut at a UTF-8 character boundary,
// zero-terminated; nothing when length < 1.
void copyTextCut(const std::string& text, char* buffer, int length);

}  // namespace dcmSDK

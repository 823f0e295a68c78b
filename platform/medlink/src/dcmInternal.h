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
// Japanese text in ISO 2022 code extensions (the default repertoire with
// JIS X 0201 "ISO 2022 IR 13", JIS X 0208 "ISO 2022 IR 87" and JIS X 0212
// "ISO 2022 IR 159"), which DCMTK's converter refuses when it is built on
// the C library's iconv. True when every term of the declared Specific
// Character Set (its values joined by backslashes) is one of those or the
// default, and one of them is an extension.
bool isJapaneseIso2022(const std::string& declared);
// Decodes raw, the bytes of a value in those sets, to UTF-8. The
// designations go back to the first term's at a control character and at
// the value's delimiters (a person name's "^" and "=" too). False, with
// utf8 untouched, for an escape sequence or a byte the sets do not have.
bool japaneseIso2022ToUtf8(const std::string& declared, const std::string& raw, bool personName, std::string& utf8);
// "ISO_IR n" for a Specific Character Set of the single code-extension term
// "ISO 2022 IR n" of a one-byte set (the same repertoire, which DCMTK's
// converter refuses in that form when alone); empty for anything else.
std::string isoIrTermOfSingleExtension(const std::string& declared);
// Copies text into buffer (length bytes) cut at a UTF-8 character boundary,
// zero-terminated; nothing when length < 1.
void copyTextCut(const std::string& text, char* buffer, int length);

}  // namespace dcmSDK

#pragma once
#include <string>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

// Base64 of RFC 4648: standard alphabet, '=' padding, no line breaks.
//
// Encode: *out receives a malloc'ed zero-ended text; the result is its length.
// Decode: *out receives a malloc'ed buffer, zero-ended after the decoded
// bytes; the result is the number of decoded bytes. Input that is not
// Base64 (wrong length, a character outside the alphabet, misplaced
// padding, whitespace) is refused.
// Both give a result <= 0 and set *out to null when there is nothing to give
// (empty input) or on failure. The caller frees *out with free().
CC_DLL int safeBase64Encode(const unsigned char* in, unsigned int inLength, char** out);
CC_DLL int safeBase64Decode(const unsigned char* in, unsigned int inLength, unsigned char** out);

// The same, as texts; "" for empty input or failure.
CC_DLL std::string safeBase64EncodeString(const unsigned char* in, unsigned int inLength);
CC_DLL std::string safeBase64DecodeString(const unsigned char* in, unsigned int inLength);

NS_CC_END

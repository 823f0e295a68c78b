// Helpers shared by the engine's sound files: decoding, devices, recording.
#pragma once
#include <string>
#include "SimpleAudioEngine.h"

namespace CocosDenshion {
namespace audio {

// Keeps libav's own messages to errors (the engine logs its own lines).
void quietLibav();

// libav's text for an error code.
std::string avErrorText(int code);

// A file name as a libav URL of the file protocol, so that a name that looks
// like a URL ("http:...", "concat:...") still names a file.
inline std::string fileUrl(const std::string& path) { return "file:" + path; }

// Writes text to *error (when given) and answers false.
inline bool fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// decodeSound; allowEmpty accepts a file without samples.
bool decodeSoundFile(const std::string& path, DecodedSound& out, std::string* error, int channels, int rate,
                     bool allowEmpty);

}  // namespace audio
}  // namespace CocosDenshion

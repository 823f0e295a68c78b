// The sound codecs (decoding sound files, encoding AAC) live in a module of
// their own, libviewkit_codecs.so beside libviewkit.so, loaded on first use:
// libavcodec and libavformat bring about ninety libraries with them, which a
// program that never decodes or records a sound should not load, relocate
// and keep mapped from its start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "SimpleAudioEngine.h"

namespace CocosDenshion {
namespace audio {

// One AAC file being written (AacFileWriter's work, in the module).
class AacEncoder {
public:
    virtual ~AacEncoder() = default;
    virtual bool open(const std::string& path, int inputRate, std::string* error) = 0;
    virtual bool write(const int16_t* samples, size_t count, std::string* error) = 0;
    virtual bool finish(std::string* error) = 0;
    virtual void abandon() = 0;
    virtual int64_t samplesIn() const = 0;
};

// The module's functions.
struct Codecs {
    // decodeSoundFile's work.
    bool (*decodeSoundFile)(const std::string& path, DecodedSound& out, std::string* error, int channels, int rate,
                            bool allowEmpty);
    AacEncoder* (*newAacEncoder)();
};

// The module, loaded once from the folder of libviewkit.so (never from a
// search path); null with the reason in *error when it cannot be loaded.
const Codecs* codecs(std::string* error);
// True once the module has been loaded.
bool codecsLoaded();

// In the module.
bool decodeSoundFileWithLibav(const std::string& path, DecodedSound& out, std::string* error, int channels, int rate,
                              bool allowEmpty);
AacEncoder* newAacEncoder();

}  // namespace audio
}  // namespace CocosDenshion

// The module's one exported symbol: its table of functions.
extern "C" const CocosDenshion::audio::Codecs* viewkitCodecsEntry();

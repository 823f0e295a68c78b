// The sound server and the sound device: playing and capturing 16-bit
// samples through PulseAudio or ALSA.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace CocosDenshion {
namespace audio {

enum class Device { Pulse, Alsa };

// True when a PulseAudio server answers within timeoutMs. Never starts a
// server (no autospawn).
bool pulseServerAnswers(int timeoutMs = 1000);
// True when ALSA's default playback device opens.
bool alsaPlaybackOpens();

// One playing stream.
class PcmOutput {
public:
    virtual ~PcmOutput() = default;
    // Writes interleaved frames, waiting while the device's buffer is full;
    // false when the device failed.
    virtual bool write(const int16_t* samples, size_t frames) = 0;
    // Waits until everything written has been played.
    virtual void drain() = 0;
    // Drops what has not been played yet.
    virtual void discard() = 0;
};
std::unique_ptr<PcmOutput> openOutput(Device device, int rate, int channels, std::string* error);

// One capture stream of mono samples.
class PcmInput {
public:
    virtual ~PcmInput() = default;
    // The sample rate the samples come at (the device may not offer the one
    // asked for).
    virtual int rate() const = 0;
    // Reads up to frames samples, waiting for them; the count read, 0 when
    // the device has gone or the source has ended.
    virtual size_t read(int16_t* samples, size_t frames) = 0;
};
std::unique_ptr<PcmInput> openInput(Device device, int rate, std::string* error);

}  // namespace audio
}  // namespace CocosDenshion

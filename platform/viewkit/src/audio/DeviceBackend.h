// The back end that plays sounds through PulseAudio or ALSA: each sound is
// decoded once (and kept for replaying), then written to a stream of its own
// by a thread of its own, so sounds overlap and the engine thread never
// waits for the device. Its calls come from the engine thread (through
// SimpleAudioEngine); the sound threads share only their stop and done
// flags and the decoded samples, which nobody changes once decoded.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "AudioDevices.h"
#include "SimpleAudioEngine.h"

namespace CocosDenshion {
namespace audio {

class DeviceBackend : public AudioBackend {
public:
    explicit DeviceBackend(Device device);
    ~DeviceBackend() override;
    bool preload(const std::string& fullPath) override;
    // Pitch and pan are not applied; the gain scales the samples.
    unsigned int play(const std::string& fullPath, bool loop, float pitch, float pan, float gain) override;
    void stop(unsigned int soundId) override;
    void stopAll() override;
    bool isPlaying(unsigned int soundId) const override;
    const char* name() const override;

private:
    struct Voice;
    std::shared_ptr<const DecodedSound> load(const std::string& fullPath);
    static void playVoice(Device device, std::string path, std::shared_ptr<const DecodedSound> sound, bool loop,
                          float gain, Voice* voice);
    static void finish(Voice& voice);
    // Joins the threads of sounds that have ended.
    void reap();

    Device _device;
    unsigned int _next = 0;
    std::map<unsigned int, std::shared_ptr<Voice>> _voices;
    std::map<std::string, std::shared_ptr<const DecodedSound>> _cache;
    std::deque<std::string> _order;
    size_t _cacheBytes = 0;
};

}  // namespace audio
}  // namespace CocosDenshion

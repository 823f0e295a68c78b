#include "DeviceBackend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "AudioFormats.h"
#include "CCConsole.h"

namespace CocosDenshion {
namespace audio {

namespace {
// Decoded sounds kept for replaying, at most this many bytes (the oldest go
// first; a playing sound keeps its own reference).
const size_t kCacheBytes = 64u << 20;
}  // namespace

struct DeviceBackend::Voice {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

DeviceBackend::DeviceBackend(Device device) : _device(device) {}

DeviceBackend::~DeviceBackend() { stopAll(); }

const char* DeviceBackend::name() const { return _device == Device::Pulse ? "pulse" : "alsa"; }

std::shared_ptr<const DecodedSound> DeviceBackend::load(const std::string& fullPath)
{
    auto found = _cache.find(fullPath);
    if (found != _cache.end()) return found->second;
    auto sound = std::make_shared<DecodedSound>();
    std::string error;
    if (!decodeSound(fullPath, *sound, &error)) {
        cocos2d::log("SimpleAudioEngine: cannot decode %s: %s", fullPath.c_str(), error.c_str());
        return nullptr;
    }
    const size_t bytes = sound->samples.size() * sizeof(int16_t);
    while (!_order.empty() && _cacheBytes + bytes > kCacheBytes) {
        auto oldest = _cache.find(_order.front());
        _cacheBytes -= oldest->second->samples.size() * sizeof(int16_t);
        _cache.erase(oldest);
        _order.pop_front();
    }
    if (bytes <= kCacheBytes) {
        _cache[fullPath] = sound;
        _order.push_back(fullPath);
        _cacheBytes += bytes;
    }
    return sound;
}

bool DeviceBackend::preload(const std::string& fullPath) { return load(fullPath) != nullptr; }

void DeviceBackend::playVoice(Device device, std::string path, std::shared_ptr<const DecodedSound> sound, bool loop,
                              float gain, Voice* voice)
{
    std::string error;
    std::unique_ptr<PcmOutput> out = openOutput(device, sound->rate, sound->channels, &error);
    if (!out) {
        cocos2d::log("SimpleAudioEngine: cannot play %s: %s", path.c_str(), error.c_str());
        voice->done = true;
        return;
    }
    const size_t channels = size_t(sound->channels);
    const size_t frames = sound->samples.size() / channels;
    const size_t chunk = size_t(std::max(1, sound->rate / 50));
    const bool scaled = std::fabs(gain - 1.0f) > 1e-6f;
    const float factor = std::max(0.0f, gain);
    std::vector<int16_t> buffer;
    do {
        for (size_t at = 0; at < frames; at += chunk) {
            if (voice->stop) {
                out->discard();
                voice->done = true;
                return;
            }
            const size_t count = std::min(chunk, frames - at);
            const int16_t* data = sound->samples.data() + at * channels;
            if (scaled) {
                buffer.assign(data, data + count * channels);
                for (int16_t& s : buffer) s = int16_t(std::max(-32768.0f, std::min(32767.0f, s * factor)));
                data = buffer.data();
            }
            if (!out->write(data, count)) {
                cocos2d::log("SimpleAudioEngine: the sound device failed while playing %s", path.c_str());
                voice->done = true;
                return;
            }
        }
    } while (loop && !voice->stop);
    if (!voice->stop) out->drain();
    voice->done = true;
}

unsigned int DeviceBackend::play(const std::string& fullPath, bool loop, float, float, float gain)
{
    reap();
    std::shared_ptr<const DecodedSound> sound = load(fullPath);
    if (!sound) return 0;
    if (++_next == 0) ++_next;
    const unsigned int id = _next;
    auto voice = std::make_shared<Voice>();
    voice->thread = std::thread(&DeviceBackend::playVoice, _device, fullPath, sound, loop, gain, voice.get());
    _voices[id] = voice;
    return id;
}

void DeviceBackend::finish(Voice& voice)
{
    voice.stop = true;
    if (voice.thread.joinable()) voice.thread.join();
}

void DeviceBackend::stop(unsigned int soundId)
{
    auto found = _voices.find(soundId);
    if (found == _voices.end()) return;
    finish(*found->second);
    _voices.erase(found);
}

void DeviceBackend::stopAll()
{
    for (auto& entry : _voices) finish(*entry.second);
    _voices.clear();
}

bool DeviceBackend::isPlaying(unsigned int soundId) const
{
    auto found = _voices.find(soundId);
    return found != _voices.end() && !found->second->done;
}

void DeviceBackend::reap()
{
    for (auto it = _voices.begin(); it != _voices.end();) {
        if (it->second->done) {
            finish(*it->second);
            it = _voices.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace audio
}  // namespace CocosDenshion

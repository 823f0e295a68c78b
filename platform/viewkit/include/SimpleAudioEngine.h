#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "CCPlatformMacros.h"

namespace CocosDenshion {

// Where sounds go. The engine picks one at start: the sound server
// (PulseAudio) when one answers, else ALSA's default device when it opens,
// else the silent back end, which plays nothing and only checks that the
// files exist.
class CC_DLL AudioBackend
{
public:
    virtual ~AudioBackend() = default;
    virtual bool preload(const std::string& fullPath) = 0;
    // Returns a sound id, 0 when the file cannot be played.
    virtual unsigned int play(const std::string& fullPath, bool loop, float pitch, float pan, float gain) = 0;
    virtual void stop(unsigned int soundId) = 0;
    virtual void stopAll() = 0;
    // True while the sound is still playing. A back end that cannot tell
    // counts a sound as playing until it is stopped.
    virtual bool isPlaying(unsigned int soundId) const { return soundId != 0; }
    // "pulse", "alsa", "silent", or what a back end calls itself.
    virtual const char* name() const { return "custom"; }
};

// A sound decoded to interleaved 16-bit samples.
struct CC_DLL DecodedSound
{
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    double seconds() const { return rate > 0 && channels > 0 ? double(samples.size()) / channels / rate : 0.0; }
};

// Decodes a ".wav" or ".aac" (ADTS) file with libavcodec. channels 0 keeps
// the file's channel count (at most 2), rate 0 keeps its sample rate. False,
// with the reason in error, when the file cannot be read or decoded.
CC_DLL bool decodeSound(const std::string& path, DecodedSound& out, std::string* error = nullptr, int channels = 0,
    int rate = 0);

class CC_DLL SimpleAudioEngine
{
public:
    static SimpleAudioEngine* getInstance();
    // The engine when one is running, else null; never makes one (for
    // clean-up that may run after end()).
    static SimpleAudioEngine* existingInstance();
    // Stops everything and frees the engine.
    static void end();
    // Replaces the back end (null restores the silent one).
    void setBackend(std::unique_ptr<AudioBackend> backend);
    // The back end the engine takes at start: PulseAudio when a server
    // answers, else ALSA's default device when it opens, else the silent one.
    // The choice is logged (the silent one once per process).
    static std::unique_ptr<AudioBackend> createSystemBackend();
    // The name of the back end in use ("pulse", "alsa", "silent", ...).
    const char* backendName() const { return _backend->name(); }

    // The further flag of the two calls below is accepted and ignored.
    void preloadBackgroundMusic(const char* filePath, bool flag = false);
    void playBackgroundMusic(const char* filePath, bool loop = false, bool flag = false);
    void stopBackgroundMusic(bool releaseData = false);
    // False once the music has ended or been stopped.
    bool isBackgroundMusicPlaying() const;
    void preloadEffect(const char* filePath);
    unsigned int playEffect(const char* filePath, bool loop = false, float pitch = 1.0f, float pan = 0.0f,
        float gain = 1.0f);
    void stopEffect(unsigned int soundId);
    void stopAllEffects();
    void unloadEffect(const char* filePath) {}

private:
    SimpleAudioEngine();
    ~SimpleAudioEngine();
    std::unique_ptr<AudioBackend> _backend;
    unsigned int _musicId = 0;
};

} // namespace CocosDenshion

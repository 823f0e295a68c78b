#pragma once
#include <memory>
#include <string>
#include "CCPlatformMacros.h"

namespace CocosDenshion {

// Where sounds go. The default back end plays nothing: it only checks that
// the files exist, so machines without sound and the tests work the same.
class CC_DLL AudioBackend
{
public:
    virtual ~AudioBackend() = default;
    virtual bool preload(const std::string& fullPath) = 0;
    // Returns a sound id, 0 when the file cannot be played.
    virtual unsigned int play(const std::string& fullPath, bool loop, float pitch, float pan, float gain) = 0;
    virtual void stop(unsigned int soundId) = 0;
    virtual void stopAll() = 0;
};

class CC_DLL SimpleAudioEngine
{
public:
    static SimpleAudioEngine* getInstance();
    // Stops everything and frees the engine.
    static void end();
    // Replaces the back end (null restores the silent one).
    void setBackend(std::unique_ptr<AudioBackend> backend);

    void preloadBackgroundMusic(const char* filePath, bool flag = false);
    void playBackgroundMusic(const char* filePath, bool loop = false, bool flag = false);
    void stopBackgroundMusic(bool releaseData = false);
    bool isBackgroundMusicPlaying() const { return _musicId != 0; }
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

#include "SimpleAudioEngine.h"
#include <atomic>
#include "AudioDevices.h"
#include "CCConsole.h"
#include "CCFileUtils.h"
#include "DeviceBackend.h"

namespace CocosDenshion {

namespace {
class SilentBackend : public AudioBackend
{
public:
    bool preload(const std::string& fullPath) override { return !fullPath.empty(); }
    unsigned int play(const std::string& fullPath, bool, float, float, float) override
    {
        return fullPath.empty() ? 0 : ++_next;
    }
    void stop(unsigned int) override {}
    void stopAll() override {}
    const char* name() const override { return "silent"; }

private:
    unsigned int _next = 0;
};

SimpleAudioEngine* s_engine = nullptr;

std::string resolve(const char* path)
{
    if (!path || !*path || !cocos2d::FileUtils::getInstance()->isFileExist(path))
        return "";
    return cocos2d::FileUtils::getInstance()->fullPathForFilename(path);
}

// resolve, logging a sound that cannot be found.
std::string resolveToPlay(const char* path)
{
    std::string full = resolve(path);
    if (full.empty())
        cocos2d::log("SimpleAudioEngine: cannot find %s", path ? path : "");
    return full;
}

std::atomic<bool> s_silentLogged{false};
}

std::unique_ptr<AudioBackend> SimpleAudioEngine::createSystemBackend()
{
    if (audio::pulseServerAnswers()) {
        cocos2d::log("SimpleAudioEngine: sounds play through the PulseAudio server");
        return std::unique_ptr<AudioBackend>(new audio::DeviceBackend(audio::Device::Pulse));
    }
    if (audio::alsaPlaybackOpens()) {
        cocos2d::log("SimpleAudioEngine: sounds play through ALSA's default device");
        return std::unique_ptr<AudioBackend>(new audio::DeviceBackend(audio::Device::Alsa));
    }
    if (!s_silentLogged.exchange(true))
        cocos2d::log("SimpleAudioEngine: no sound server or sound device answers; sounds are silent");
    return std::unique_ptr<AudioBackend>(new SilentBackend());
}

SimpleAudioEngine::SimpleAudioEngine() : _backend(createSystemBackend()) {}

SimpleAudioEngine::~SimpleAudioEngine()
{
    if (_backend)
        _backend->stopAll();
}

SimpleAudioEngine* SimpleAudioEngine::getInstance()
{
    if (!s_engine)
        s_engine = new SimpleAudioEngine();
    return s_engine;
}

SimpleAudioEngine* SimpleAudioEngine::existingInstance() { return s_engine; }

void SimpleAudioEngine::end()
{
    delete s_engine;
    s_engine = nullptr;
}

void SimpleAudioEngine::setBackend(std::unique_ptr<AudioBackend> backend)
{
    if (_backend)
        _backend->stopAll();
    _backend = backend ? std::move(backend) : std::unique_ptr<AudioBackend>(new SilentBackend());
    _musicId = 0;
}

void SimpleAudioEngine::preloadBackgroundMusic(const char* filePath, bool)
{
    std::string full = resolve(filePath);
    if (full.empty() || !_backend->preload(full))
        cocos2d::log("SimpleAudioEngine: cannot load %s", filePath ? filePath : "");
}

bool SimpleAudioEngine::isBackgroundMusicPlaying() const
{
    return _musicId != 0 && _backend->isPlaying(_musicId);
}

void SimpleAudioEngine::playBackgroundMusic(const char* filePath, bool loop, bool)
{
    stopBackgroundMusic();
    std::string full = resolveToPlay(filePath);
    if (!full.empty())
        _musicId = _backend->play(full, loop, 1, 0, 1);
}

void SimpleAudioEngine::stopBackgroundMusic(bool)
{
    if (_musicId)
        _backend->stop(_musicId);
    _musicId = 0;
}

void SimpleAudioEngine::preloadEffect(const char* filePath)
{
    std::string full = resolve(filePath);
    if (full.empty() || !_backend->preload(full))
        cocos2d::log("SimpleAudioEngine: cannot load %s", filePath ? filePath : "");
}

unsigned int SimpleAudioEngine::playEffect(const char* filePath, bool loop, float pitch, float pan, float gain)
{
    std::string full = resolveToPlay(filePath);
    return full.empty() ? 0 : _backend->play(full, loop, pitch, pan, gain);
}

void SimpleAudioEngine::stopEffect(unsigned int soundId)
{
    _backend->stop(soundId);
}

void SimpleAudioEngine::stopAllEffects()
{
    _backend->stopAll();
}

} // namespace CocosDenshion

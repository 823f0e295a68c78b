#include "AudioDevices.h"

#include <alsa/asoundlib.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdarg>
#include <mutex>

namespace CocosDenshion {
namespace audio {

namespace {

const char* kClientName = "Orvexa";

void setError(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

// ALSA prints its own complaints to standard error (a missing card on every
// machine without sound); the engine logs its own lines instead.
extern "C" void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quietAlsa); });
}

class PulseOutput : public PcmOutput {
public:
    PulseOutput(pa_simple* s, int channels) : _s(s), _channels(channels) {}
    ~PulseOutput() override { pa_simple_free(_s); }
    bool write(const int16_t* samples, size_t frames) override
    {
        int err = 0;
        return pa_simple_write(_s, samples, frames * _channels * sizeof(int16_t), &err) >= 0;
    }
    void drain() override
    {
        int err = 0;
        pa_simple_drain(_s, &err);
    }
    void discard() override
    {
        int err = 0;
        pa_simple_flush(_s, &err);
    }

private:
    pa_simple* _s;
    int _channels;
};

class AlsaOutput : public PcmOutput {
public:
    AlsaOutput(snd_pcm_t* pcm, int channels) : _pcm(pcm), _channels(channels) {}
    ~AlsaOutput() override { snd_pcm_close(_pcm); }
    bool write(const int16_t* samples, size_t frames) override
    {
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(_pcm, samples, frames);
            if (n < 0) {
                // An underrun (or a resumed suspend) is recovered; anything
                // else means the device failed.
                if (snd_pcm_recover(_pcm, int(n), 1) < 0) return false;
                continue;
            }
            samples += size_t(n) * _channels;
            frames -= size_t(n);
        }
        return true;
    }
    void drain() override { snd_pcm_drain(_pcm); }
    void discard() override { snd_pcm_drop(_pcm); }

private:
    snd_pcm_t* _pcm;
    int _channels;
};

class PulseInput : public PcmInput {
public:
    PulseInput(pa_simple* s, int rate) : _s(s), _rate(rate) {}
    ~PulseInput() override { pa_simple_free(_s); }
    int rate() const override { return _rate; }
    size_t read(int16_t* samples, size_t frames) override
    {
        int err = 0;
        return pa_simple_read(_s, samples, frames * sizeof(int16_t), &err) >= 0 ? frames : 0;
    }

private:
    pa_simple* _s;
    int _rate;
};

class AlsaInput : public PcmInput {
public:
    AlsaInput(snd_pcm_t* pcm, int rate) : _pcm(pcm), _rate(rate) {}
    ~AlsaInput() override { snd_pcm_close(_pcm); }
    int rate() const override { return _rate; }
    size_t read(int16_t* samples, size_t frames) override
    {
        const size_t wanted = frames;
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_readi(_pcm, samples, frames);
            if (n < 0) {
                // An overrun is recovered; a device that has gone answers
                // with an error that cannot be.
                if (snd_pcm_recover(_pcm, int(n), 1) < 0) return 0;
                continue;
            }
            if (n == 0) return 0;
            samples += n;
            frames -= size_t(n);
        }
        return wanted;
    }

private:
    snd_pcm_t* _pcm;
    int _rate;
};

}  // namespace

bool pulseServerAnswers(int timeoutMs)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kClientName);
    bool ready = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= deadline) break;
            if (pa_mainloop_prepare(loop, 20000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

bool alsaPlaybackOpens()
{
    silenceAlsa();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(pcm);
    return true;
}

std::unique_ptr<PcmOutput> openOutput(Device device, int rate, int channels, std::string* error)
{
    if (device == Device::Pulse) {
        pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(rate), uint8_t(channels)};
        // A short buffer (0.1 s) so that a stop is heard at once.
        pa_buffer_attr attr{uint32_t(-1), uint32_t(rate / 10 * channels * sizeof(int16_t)), uint32_t(-1), uint32_t(-1),
                            uint32_t(-1)};
        int err = 0;
        pa_simple* s =
            pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, nullptr, "sound", &format, nullptr, &attr, &err);
        if (!s) {
            setError(error, std::string("PulseAudio: ") + pa_strerror(err));
            return nullptr;
        }
        return std::unique_ptr<PcmOutput>(new PulseOutput(s, channels));
    }
    silenceAlsa();
    snd_pcm_t* pcm = nullptr;
    // Opened without waiting for a device that another program holds, then
    // switched to blocking writes.
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc >= 0) rc = snd_pcm_nonblock(pcm, 0);
    if (rc >= 0)
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                                unsigned(rate), 1, 100000);
    if (rc < 0) {
        if (pcm) snd_pcm_close(pcm);
        setError(error, std::string("ALSA: ") + snd_strerror(rc));
        return nullptr;
    }
    return std::unique_ptr<PcmOutput>(new AlsaOutput(pcm, channels));
}

std::unique_ptr<PcmInput> openInput(Device device, int rate, std::string* error)
{
    if (device == Device::Pulse) {
        pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(rate), 1};
        // Fragments of 20 ms: the level follows the voice closely.
        pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                            uint32_t(rate / 50 * sizeof(int16_t))};
        int err = 0;
        pa_simple* s =
            pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, nullptr, "voice note", &format, nullptr, &attr, &err);
        if (!s) {
            setError(error, std::string("PulseAudio: ") + pa_strerror(err));
            return nullptr;
        }
        return std::unique_ptr<PcmInput>(new PulseInput(s, rate));
    }
    silenceAlsa();
    snd_pcm_t* pcm = nullptr;
    // As for playing: a busy device answers at once instead of holding the
    // caller (the engine thread) until it is free.
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc >= 0) rc = snd_pcm_nonblock(pcm, 0);
    unsigned int actual = unsigned(rate);
    if (rc >= 0) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned int bufferUs = 200000;
        if ((rc = snd_pcm_hw_params_any(pcm, hw)) >= 0 &&
            (rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
            (rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) >= 0 &&
            (rc = snd_pcm_hw_params_set_channels(pcm, hw, 1)) >= 0 &&
            (rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &actual, nullptr)) >= 0 &&
            (rc = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr)) >= 0 &&
            (rc = snd_pcm_hw_params(pcm, hw)) >= 0)
            rc = snd_pcm_prepare(pcm);
    }
    if (rc < 0 || actual < 8000 || actual > 192000) {
        if (pcm) snd_pcm_close(pcm);
        setError(error, std::string("ALSA: ") + (rc < 0 ? snd_strerror(rc) : "unusable sample rate"));
        return nullptr;
    }
    return std::unique_ptr<PcmInput>(new AlsaInput(pcm, int(actual)));
}

}  // namespace audio
}  // namespace CocosDenshion

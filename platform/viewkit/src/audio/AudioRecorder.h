// Microphone recording into AAC files (ADTS frames), behind the
// application's startAudioRecord, stopAudioRecord and getAudioVolume.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AudioCodecs.h"
#include "AudioDevices.h"
#include "CCPlatformMacros.h"

namespace CocosDenshion {
namespace audio {

// Encodes mono 16-bit samples with libavcodec's AAC encoder into an ADTS
// file (libavformat's muxer), at 44.1 kHz: input at another rate is
// resampled with libswresample. The encoder is the sound codecs' module's,
// loaded by the first open.
class CC_DLL AacFileWriter {
public:
    static const int kRate = 44100;
    AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;
    ~AacFileWriter();
    bool open(const std::string& path, int inputRate, std::string* error);
    bool write(const int16_t* samples, size_t count, std::string* error);
    // Encodes what is left, flushes the encoder and closes the file.
    bool finish(std::string* error);
    // Closes the file as it is (the caller removes it).
    void abandon();
    int64_t samplesIn() const;

private:
    std::unique_ptr<AacEncoder> _encoder;
};

// The source of the recording: the WAV file named by
// ORVEXA_AUDIO_TEST_SOURCE (read once, at the first recording) fed at the
// real-time pace, else the PulseAudio server, else ALSA's default capture
// device. Null, with the reason in error, when there is none.
CC_DLL std::unique_ptr<PcmInput> openCaptureSource(std::string* error);

// One recording at a time, captured on a thread of its own in blocks of
// 20 ms, encoded into a temporary file beside the target and renamed onto
// it once the encoder is flushed. When the device goes away the recording
// ends there: what was captured is kept, or nothing is left when nothing
// was.
class CC_DLL AudioRecorder {
public:
    static AudioRecorder& shared();
    AudioRecorder() = default;
    ~AudioRecorder();
    // True when recording started; false while one runs, without a capture
    // source, or when the file cannot be written.
    bool start(const std::string& path);
    // Ends the recording and waits until the file is complete (nothing when
    // none runs).
    void stop();
    // The peak of the last captured block, 1.0 at full scale; 0 when not
    // recording.
    float level() const { return _level.load(); }
    bool recording() const { return _running.load(); }

private:
    void run();

    std::mutex _mutex;
    std::thread _thread;
    std::atomic<bool> _stopRequested{false};
    std::atomic<bool> _running{false};
    std::atomic<float> _level{0.0f};
    std::unique_ptr<PcmInput> _input;
    std::unique_ptr<AacFileWriter> _writer;
    std::string _target;
    std::string _temp;
};

}  // namespace audio
}  // namespace CocosDenshion

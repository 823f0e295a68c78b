#include "AudioRecorder.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "AudioCodecs.h"
#include "AudioFormats.h"
#include "CCConsole.h"

namespace CocosDenshion {
namespace audio {

namespace {

// The WAV file that replaces the capture device in tests, read once.
const std::string& testSourcePath()
{
    static const std::string path = [] {
        const char* value = std::getenv("ORVEXA_AUDIO_TEST_SOURCE");
        return std::string(value ? value : "");
    }();
    return path;
}

// A WAV file's samples (mixed to mono) handed out at the pace a device would
// capture them from the moment it was opened (before the file was decoded);
// its end is the device going away.
class WavInput : public PcmInput {
public:
    WavInput(DecodedSound sound, std::chrono::steady_clock::time_point opened)
        : _sound(std::move(sound)), _start(opened)
    {
    }
    int rate() const override { return _sound.rate; }
    size_t read(int16_t* samples, size_t frames) override
    {
        if (_at >= _sound.samples.size()) return 0;
        const size_t count = std::min(frames, _sound.samples.size() - _at);
        std::copy(_sound.samples.begin() + _at, _sound.samples.begin() + _at + count, samples);
        _at += count;
        // A device hands a block over once its last sample has been taken.
        std::this_thread::sleep_until(_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(double(_at) / _sound.rate)));
        return count;
    }

private:
    DecodedSound _sound;
    size_t _at = 0;
    std::chrono::steady_clock::time_point _start;
};

}  // namespace

// --- the AAC file -------------------------------------------------------------

AacFileWriter::AacFileWriter() = default;
AacFileWriter::~AacFileWriter() = default;

bool AacFileWriter::open(const std::string& path, int inputRate, std::string* error)
{
    if (!_encoder) {
        const Codecs* loaded = codecs(error);
        if (!loaded) return false;
        _encoder.reset(loaded->newAacEncoder());
    }
    return _encoder->open(path, inputRate, error);
}

bool AacFileWriter::write(const int16_t* samples, size_t count, std::string* error)
{
    return _encoder ? _encoder->write(samples, count, error) : fail(error, "not open");
}

bool AacFileWriter::finish(std::string* error) { return _encoder ? _encoder->finish(error) : fail(error, "not open"); }

void AacFileWriter::abandon()
{
    if (_encoder) _encoder->abandon();
}

int64_t AacFileWriter::samplesIn() const { return _encoder ? _encoder->samplesIn() : 0; }

// --- the capture source -----------------------------------------------------

std::unique_ptr<PcmInput> openCaptureSource(std::string* error)
{
    const std::string& wav = testSourcePath();
    if (!wav.empty()) {
        const auto opened = std::chrono::steady_clock::now();
        DecodedSound sound;
        std::string why;
        if (!decodeSoundFile(wav, sound, &why, 1, 0, true)) {
            fail(error, "test source " + wav + ": " + why);
            return nullptr;
        }
        return std::unique_ptr<PcmInput>(new WavInput(std::move(sound), opened));
    }
    if (pulseServerAnswers()) {
        auto input = openInput(Device::Pulse, AacFileWriter::kRate, error);
        if (input) return input;
    }
    return openInput(Device::Alsa, AacFileWriter::kRate, error);
}

// --- the recorder -------------------------------------------------------------

AudioRecorder& AudioRecorder::shared()
{
    static AudioRecorder recorder;
    return recorder;
}

AudioRecorder::~AudioRecorder() { stop(); }

bool AudioRecorder::start(const std::string& path)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_running) return false;
    // A recording that ended on its own (its device went away) is complete.
    if (_thread.joinable()) _thread.join();
    if (path.empty()) return false;

    std::string error;
    std::unique_ptr<PcmInput> input = openCaptureSource(&error);
    if (!input) {
        cocos2d::log("Application: no capture device for %s: %s", path.c_str(), error.c_str());
        return false;
    }
    // The temporary file is made here, unique, beside the target.
    std::string temp = path + ".recording-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        cocos2d::log("Application: cannot write beside %s", path.c_str());
        return false;
    }
    close(fd);
    std::unique_ptr<AacFileWriter> writer(new AacFileWriter());
    if (!writer->open(temp, input->rate(), &error)) {
        writer.reset();
        unlink(temp.c_str());
        cocos2d::log("Application: cannot record into %s: %s", path.c_str(), error.c_str());
        return false;
    }
    _input = std::move(input);
    _writer = std::move(writer);
    _target = path;
    _temp = temp;
    _level = 0.0f;
    _stopRequested = false;
    _running = true;
    _thread = std::thread(&AudioRecorder::run, this);
    return true;
}

void AudioRecorder::run()
{
    const size_t block = size_t(std::max(1, _input->rate() / 50));
    std::vector<int16_t> samples(block);
    bool deviceGone = false;
    bool failed = false;
    std::string error;
    while (!_stopRequested) {
        const size_t count = _input->read(samples.data(), block);
        if (count == 0) {
            deviceGone = true;
            break;
        }
        int peak = 0;
        for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int(samples[i])));
        _level = float(peak) / 32768.0f;
        if (!_writer->write(samples.data(), count, &error)) {
            failed = true;
            break;
        }
    }
    _input.reset();
    _level = 0.0f;
    const bool captured = _writer->samplesIn() > 0;
    if (!failed && captured && _writer->finish(&error)) {
        if (std::rename(_temp.c_str(), _target.c_str()) != 0) {
            cocos2d::log("Application: cannot name the recording %s", _target.c_str());
            unlink(_temp.c_str());
        }
    } else {
        _writer->abandon();
        unlink(_temp.c_str());
        if (failed || captured)
            cocos2d::log("Application: the recording into %s failed: %s", _target.c_str(), error.c_str());
    }
    _writer.reset();
    if (deviceGone)
        cocos2d::log("Application: the capture device stopped; the recording into %s ended%s", _target.c_str(),
                     captured ? "" : " with nothing captured");
    _running = false;
}

void AudioRecorder::stop()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stopRequested = true;
    if (_thread.joinable()) _thread.join();
    _level = 0.0f;
}

}  // namespace audio
}  // namespace CocosDenshion

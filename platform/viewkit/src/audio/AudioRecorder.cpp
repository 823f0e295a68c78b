#include "AudioRecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

AacFileWriter::~AacFileWriter() { release(); }

void AacFileWriter::release()
{
    if (_out) {
        if (_out->pb) avio_closep(&_out->pb);
        avformat_free_context(_out);
        _out = nullptr;
    }
    _stream = nullptr;
    avcodec_free_context(&_encoder);
    swr_free(&_swr);
    if (_fifo) {
        av_audio_fifo_free(_fifo);
        _fifo = nullptr;
    }
    av_frame_free(&_frame);
    av_packet_free(&_packet);
}

bool AacFileWriter::open(const std::string& path, int inputRate, std::string* error)
{
    release();
    quietLibav();
    _pts = 0;
    _samplesIn = 0;
    if (inputRate < 8000 || inputRate > 192000) return fail(error, "unsupported input rate");
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return fail(error, "no AAC encoder");
    int rc = avformat_alloc_output_context2(&_out, nullptr, "adts", nullptr);
    if (rc < 0 || !_out) return fail(error, "no ADTS muxer");
    _encoder = avcodec_alloc_context3(codec);
    if (!_encoder) return fail(error, "out of memory");
    _encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    _encoder->sample_rate = kRate;
    av_channel_layout_default(&_encoder->ch_layout, 1);
    // Plenty for a voice in mono.
    _encoder->bit_rate = 64000;
    _encoder->time_base = AVRational{1, kRate};
    if ((rc = avcodec_open2(_encoder, codec, nullptr)) < 0)
        return fail(error, "cannot open the AAC encoder: " + avErrorText(rc));
    _stream = avformat_new_stream(_out, nullptr);
    if (!_stream || avcodec_parameters_from_context(_stream->codecpar, _encoder) < 0)
        return fail(error, "cannot add the stream");
    _stream->time_base = _encoder->time_base;

    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    rc = swr_alloc_set_opts2(&_swr, &mono, AV_SAMPLE_FMT_FLTP, kRate, &mono, AV_SAMPLE_FMT_S16, inputRate, 0, nullptr);
    av_channel_layout_uninit(&mono);
    if (rc < 0 || (rc = swr_init(_swr)) < 0) return fail(error, "resampling: " + avErrorText(rc));
    _frameSize = _encoder->frame_size > 0 ? _encoder->frame_size : 1024;
    const int frameSize = _frameSize;
    _fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, frameSize * 4);
    _frame = av_frame_alloc();
    _packet = av_packet_alloc();
    if (!_fifo || !_frame || !_packet) return fail(error, "out of memory");
    _frame->format = AV_SAMPLE_FMT_FLTP;
    _frame->sample_rate = kRate;
    av_channel_layout_default(&_frame->ch_layout, 1);
    _frame->nb_samples = frameSize;
    if ((rc = av_frame_get_buffer(_frame, 0)) < 0) return fail(error, "out of memory");

    if ((rc = avio_open(&_out->pb, fileUrl(path).c_str(), AVIO_FLAG_WRITE)) < 0)
        return fail(error, "cannot write " + path + ": " + avErrorText(rc));
    if ((rc = avformat_write_header(_out, nullptr)) < 0)
        return fail(error, "cannot write " + path + ": " + avErrorText(rc));
    return true;
}

bool AacFileWriter::encode(AVFrame* frame, std::string* error)
{
    int rc = avcodec_send_frame(_encoder, frame);
    if (rc < 0) return fail(error, "encoding: " + avErrorText(rc));
    for (;;) {
        rc = avcodec_receive_packet(_encoder, _packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return fail(error, "encoding: " + avErrorText(rc));
        av_packet_rescale_ts(_packet, _encoder->time_base, _stream->time_base);
        _packet->stream_index = _stream->index;
        rc = av_write_frame(_out, _packet);
        av_packet_unref(_packet);
        if (rc < 0) return fail(error, "writing: " + avErrorText(rc));
    }
}

bool AacFileWriter::encodeFifo(bool all, std::string* error)
{
    const int frameSize = _frameSize;
    for (;;) {
        const int available = av_audio_fifo_size(_fifo);
        if (available == 0 || (available < frameSize && !all)) return true;
        const int count = std::min(available, frameSize);
        int rc = av_frame_make_writable(_frame);
        if (rc < 0) return fail(error, "out of memory");
        _frame->nb_samples = count;
        if (av_audio_fifo_read(_fifo, reinterpret_cast<void**>(_frame->data), count) != count)
            return fail(error, "buffering failed");
        _frame->pts = _pts;
        _pts += count;
        const bool ok = encode(_frame, error);
        _frame->nb_samples = frameSize;
        if (!ok) return false;
    }
}

bool AacFileWriter::write(const int16_t* samples, size_t count, std::string* error)
{
    if (!_out || !_out->pb) return fail(error, "not open");
    const int room = swr_get_out_samples(_swr, int(count));
    if (room < 0) return fail(error, "resampling: " + avErrorText(room));
    std::vector<float> converted(size_t(room) + 1);
    uint8_t* dst = reinterpret_cast<uint8_t*>(converted.data());
    const uint8_t* src = reinterpret_cast<const uint8_t*>(samples);
    const int got = swr_convert(_swr, &dst, room, count ? &src : nullptr, int(count));
    if (got < 0) return fail(error, "resampling: " + avErrorText(got));
    void* planes[1] = {converted.data()};
    if (got > 0 && av_audio_fifo_write(_fifo, planes, got) != got) return fail(error, "out of memory");
    _samplesIn += int64_t(count);
    return encodeFifo(false, error);
}

bool AacFileWriter::finish(std::string* error)
{
    if (!_out || !_out->pb) return fail(error, "not open");
    // What the resampler still holds, then the short last frame, then the
    // encoder's delayed frames.
    bool ok = write(nullptr, 0, error) && encodeFifo(true, error) && encode(nullptr, error);
    if (ok) {
        int rc = av_write_trailer(_out);
        if (rc < 0) ok = fail(error, "writing: " + avErrorText(rc));
    }
    if (ok) {
        avio_flush(_out->pb);
        if (_out->pb->error < 0) ok = fail(error, "writing: " + avErrorText(_out->pb->error));
    }
    int rc = avio_closep(&_out->pb);
    if (ok && rc < 0) ok = fail(error, "closing: " + avErrorText(rc));
    release();
    return ok;
}

void AacFileWriter::abandon() { release(); }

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

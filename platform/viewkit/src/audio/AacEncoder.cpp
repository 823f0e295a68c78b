// The AAC encoder of the sound codecs' module: mono 16-bit samples encoded
// with libavcodec's AAC encoder into an ADTS file (libavformat's muxer), at
// 44.1 kHz; input at another rate is resampled with libswresample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "AudioCodecs.h"
#include "AudioFormats.h"

namespace CocosDenshion {
namespace audio {

class AacEncoderLibav : public AacEncoder {
public:
    static const int kRate = 44100;
    ~AacEncoderLibav() override;
    bool open(const std::string& path, int inputRate, std::string* error) override;
    bool write(const int16_t* samples, size_t count, std::string* error) override;
    bool finish(std::string* error) override;
    void abandon() override;
    int64_t samplesIn() const override { return _samplesIn; }

private:
    bool encodeFifo(bool all, std::string* error);
    bool encode(AVFrame* frame, std::string* error);
    void release();

    AVFormatContext* _out = nullptr;
    AVCodecContext* _encoder = nullptr;
    AVStream* _stream = nullptr;
    SwrContext* _swr = nullptr;
    AVAudioFifo* _fifo = nullptr;
    AVFrame* _frame = nullptr;
    AVPacket* _packet = nullptr;
    int _frameSize = 1024;
    int64_t _pts = 0;
    int64_t _samplesIn = 0;
};

AacEncoderLibav::~AacEncoderLibav() { release(); }

void AacEncoderLibav::release()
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

bool AacEncoderLibav::open(const std::string& path, int inputRate, std::string* error)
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

bool AacEncoderLibav::encode(AVFrame* frame, std::string* error)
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

bool AacEncoderLibav::encodeFifo(bool all, std::string* error)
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

bool AacEncoderLibav::write(const int16_t* samples, size_t count, std::string* error)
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

bool AacEncoderLibav::finish(std::string* error)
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

void AacEncoderLibav::abandon() { release(); }

AacEncoder* newAacEncoder() { return new AacEncoderLibav(); }

}  // namespace audio
}  // namespace CocosDenshion

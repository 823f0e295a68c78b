// The sound codecs' module: sound files decoded to 16-bit samples with
// libavformat, libavcodec and libswresample, and its entry point.
#include "SimpleAudioEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <mutex>

#include "AudioCodecs.h"
#include "AudioFormats.h"

namespace CocosDenshion {

std::string audio::avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

void audio::quietLibav()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

namespace {

using audio::fail;

struct Decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Decoding()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Appends the converted samples of one frame (null: what the resampler
// still holds).
bool convert(SwrContext* swr, const AVFrame* frame, DecodedSound& out, std::string* error)
{
    const int inSamples = frame ? frame->nb_samples : 0;
    const int room = swr_get_out_samples(swr, inSamples);
    if (room < 0) return fail(error, "resampling: " + audio::avErrorText(room));
    if (room == 0) return true;
    const size_t before = out.samples.size();
    out.samples.resize(before + size_t(room) * out.channels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.samples.data() + before);
    const int got =
        swr_convert(swr, &dst, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
    if (got < 0) {
        out.samples.resize(before);
        return fail(error, "resampling: " + audio::avErrorText(got));
    }
    out.samples.resize(before + size_t(got) * out.channels);
    return true;
}

bool receiveFrames(Decoding& d, DecodedSound& out, std::string* error)
{
    for (;;) {
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return fail(error, "decoding: " + audio::avErrorText(rc));
        const bool ok = convert(d.swr, d.frame, out, error);
        av_frame_unref(d.frame);
        if (!ok) return false;
    }
}

}  // namespace

bool audio::decodeSoundFileWithLibav(const std::string& path, DecodedSound& out, std::string* error, int channels,
                                     int rate, bool allowEmpty)
{
    out = DecodedSound();
    quietLibav();
    if (path.empty()) return fail(error, "no file named");
    if (channels < 0 || channels > 2 || (rate != 0 && (rate < 8000 || rate > 192000)))
        return fail(error, "unsupported output format");

    Decoding d;
    // The path is a file name, never a URL, and only the two sound formats
    // are read: a name such as "http:..." or a playlist cannot make the
    // library open something else.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "wav,aac", 0);
    int rc = avformat_open_input(&d.format, audio::fileUrl(path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return fail(error, "cannot open: " + audio::avErrorText(rc));
    rc = avformat_find_stream_info(d.format, nullptr);
    if (rc < 0) return fail(error, "cannot read: " + audio::avErrorText(rc));
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return fail(error, "no sound in the file");
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar) < 0)
        return fail(error, "no decoder");
    rc = avcodec_open2(d.codec, decoder, nullptr);
    if (rc < 0) return fail(error, "no decoder: " + audio::avErrorText(rc));
    if (d.codec->sample_rate <= 0 || d.codec->ch_layout.nb_channels <= 0)
        return fail(error, "no sample rate or channels");

    AVChannelLayout inLayout;
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, d.codec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &d.codec->ch_layout);
    out.channels = channels ? channels : std::min(2, d.codec->ch_layout.nb_channels);
    out.rate = rate ? rate : d.codec->sample_rate;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, out.channels);
    rc = swr_alloc_set_opts2(&d.swr, &outLayout, AV_SAMPLE_FMT_S16, out.rate, &inLayout, d.codec->sample_fmt,
                             d.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || (rc = swr_init(d.swr)) < 0) return fail(error, "resampling: " + audio::avErrorText(rc));

    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) return fail(error, "out of memory");
    while ((rc = av_read_frame(d.format, d.packet)) >= 0) {
        if (d.packet->stream_index == stream) {
            int sent = avcodec_send_packet(d.codec, d.packet);
            // A damaged packet is skipped as players do; a file of nothing
            // but damage decodes to no samples and fails below.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                av_packet_unref(d.packet);
                return fail(error, "decoding: " + audio::avErrorText(sent));
            }
        }
        av_packet_unref(d.packet);
        if (!receiveFrames(d, out, error)) return false;
    }
    if (rc != AVERROR_EOF) return fail(error, "reading: " + audio::avErrorText(rc));
    avcodec_send_packet(d.codec, nullptr);
    if (!receiveFrames(d, out, error) || !convert(d.swr, nullptr, out, error)) return false;
    if (out.samples.empty() && !allowEmpty) return fail(error, "no samples decoded");
    return true;
}

}  // namespace CocosDenshion

extern "C" const CocosDenshion::audio::Codecs* viewkitCodecsEntry()
{
    static const CocosDenshion::audio::Codecs table = {CocosDenshion::audio::decodeSoundFileWithLibav,
                                                       CocosDenshion::audio::newAacEncoder};
    return &table;
}

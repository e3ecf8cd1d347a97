/*
 * Cuts one run of sample frames out of a decoded track, encodes it as AAC or FLAC and hands the
 * packets to a container the caller owns. Opening comes first and adds a stream to that container,
 * so it has to happen before the container's header is written. After that the caller asks for
 * sound up to a growing position, and finishing sends the remainder and flushes the encoder. The
 * count of sample frames sent so far links these steps: it is the reading position within the run,
 * the next timestamp and the loop's progress.
 */
#include "SoundEncoder.h"

#include <algorithm>
#include <cstring>

#include "PacketDrain.h"
#include "TrackAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace zf_engine {

namespace {

// Returns false in every case, so a caller can set the reason and leave in one statement. A code
// of 0 or above adds no FFmpeg text.
bool failure(const std::string& what, int code, std::string& error)
{
    error = what;
    if (code < 0)
        error += ": " + PacketDrain::errorText(code);
    return false;
}

} // namespace

SoundEncoder::SoundEncoder()
    : settings{nullptr, 0, 0, Codec::Aac, 0}, format(nullptr), codec(nullptr), stream(nullptr), converter(nullptr),
      frame(nullptr), packet(nullptr), sent(0)
{
}

// Also cleans up after an open that failed halfway, since these calls accept null pointers. The
// stream is not freed here because it belongs to the format context.
SoundEncoder::~SoundEncoder()
{
    avcodec_free_context(&codec);
    swr_free(&converter);
    av_frame_free(&frame);
    av_packet_free(&packet);
}

long SoundEncoder::getRate() const
{
    return codec ? codec->sample_rate : 0;
}

bool SoundEncoder::open(AVFormatContext* output, const Settings& wanted, std::string& error)
{
    // The settings are copied but the track is only pointed to, so it must outlive the last frame
    // sent.
    settings = wanted;
    format = output;
    const TrackAudio& track = *settings.track;
    const AVCodec* encoder = avcodec_find_encoder(settings.codec == Codec::Flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
    if (!encoder)
        return failure(settings.codec == Codec::Flac ? "this FFmpeg has no FLAC encoder" : "this FFmpeg has no AAC encoder",
                       0, error);
    codec = avcodec_alloc_context3(encoder);
    stream = avformat_new_stream(format, nullptr);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!codec || !stream || !packet || !frame)
        return failure("out of memory", 0, error);
    // FLAC takes the track's 16-bit samples as they are; AAC wants planar floats.
    codec->sample_fmt = settings.codec == Codec::Flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = static_cast<int>(track.getRate());
    av_channel_layout_default(&codec->ch_layout, track.getChannels());
    if (settings.codec == Codec::Aac)
        codec->bit_rate = settings.bitrate;
    // One tick is one sample frame, which lets sendFrame use its running count as the timestamp.
    codec->time_base = AVRational{1, codec->sample_rate};
    // Must be set before the encoder opens, as that is when it decides where its setup data goes.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(codec, encoder, nullptr);
    if (result < 0)
        return failure("cannot start the sound's encoder", result, error);
    result = avcodec_parameters_from_context(stream->codecpar, codec);
    if (result < 0)
        return failure("cannot set up the sound's stream", result, error);
    stream->time_base = codec->time_base;

    // Rate and layout are equal on both sides and only the sample format changes, so as many
    // samples come out as go in. sendFrame relies on that.
    result = swr_alloc_set_opts2(&converter, &codec->ch_layout, codec->sample_fmt, codec->sample_rate, &codec->ch_layout,
                                 AV_SAMPLE_FMT_S16, codec->sample_rate, 0, nullptr);
    if (result >= 0)
        result = swr_init(converter);
    if (result < 0)
        return failure("cannot set up the sample conversion", result, error);
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    // FLAC's frame size is its own choice; 0 would mean any.
    frame->nb_samples = codec->frame_size > 0 ? codec->frame_size : 4096;
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    result = av_frame_get_buffer(frame, 0);
    if (result < 0)
        return failure("out of memory", result, error);
    return true;
}

bool SoundEncoder::drain(std::string& error)
{
    return PacketDrain::drain(codec, stream, format, packet, "cannot encode the sound", error);
}

bool SoundEncoder::sendFrame(long long count, std::string& error)
{
    const TrackAudio& track = *settings.track;
    const int channels = track.getChannels();
    // The encoder may still hold a reference to the previous frame's data; this gives the frame a
    // buffer of its own before it is overwritten.
    int result = av_frame_make_writable(frame);
    if (result < 0)
        return failure("out of memory", result, error);
    // Samples from the track while it lasts, silence before its start and after its end.
    const long long start = settings.first + sent;
    scratch.assign(static_cast<std::size_t>(count * channels), 0);
    const long long from = std::max(start, 0LL);
    const long long to = std::min(start + count, track.getFrameCount());
    // With first -1000, two channels and a count of 1024, the first call copies track frames 0 to
    // 23 to offset 2000 in scratch, after 1000 silent frames. A range wholly outside the track
    // copies nothing.
    if (to > from)
        std::memcpy(scratch.data() + (from - start) * channels, track.getSamples().data() + from * channels,
                    static_cast<std::size_t>((to - from) * channels) * sizeof(short));
    const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(scratch.data())};
    frame->nb_samples = static_cast<int>(count);
    result = swr_convert(converter, frame->data, static_cast<int>(count), input, static_cast<int>(count));
    if (result != count)
        return failure("cannot convert the sound", result, error);
    frame->pts = sent;
    result = avcodec_send_frame(codec, frame);
    if (result < 0)
        return failure("cannot encode the sound", result, error);
    sent += count;
    return drain(error);
}

// The end counts from the run's start, not the track's. Whole frames are sent, so with a frame
// size of 1024 an end of 1600 sends 2048, and a later call with an end of 2000 sends nothing.
bool SoundEncoder::writeUntil(long long end, std::string& error)
{
    if (end > settings.length)
        end = settings.length;
    const long long frameSize = codec->frame_size > 0 ? codec->frame_size : 4096;
    // For a length of 2500 and frames of 1024, the third frame holds 452 samples if this is true,
    // else a full 1024.
    const bool shortLast = (codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    while (sent < end) {
        long long count = frameSize;
        // Only the run's very last frame may be short; without the encoder's leave, it is padded with
        // silence instead, which lengthens the sound by less than a frame.
        if (sent + count > settings.length && shortLast)
            count = settings.length - sent;
        if (!sendFrame(count, error))
            return false;
    }
    return true;
}

bool SoundEncoder::finish(std::string& error)
{
    if (!writeUntil(settings.length, error))
        return false;
    // A null frame starts the flush, after which the encoder takes no more input, so this comes
    // after all the sound.
    const int result = avcodec_send_frame(codec, nullptr);
    if (result < 0)
        return failure("cannot encode the sound", result, error);
    return drain(error);
}

} // namespace zf_engine

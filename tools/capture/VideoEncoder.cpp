/*
 * Writes H.264 video, with AAC sound if there is any, into a .part file that takes its final name
 * only when complete. open() sets up the container and the encoders before it creates the file.
 * writeVideo() then takes the pictures in order, sending each one's sound ahead of it, and
 * finish() flushes the encoders and renames the file. drain() moves the packets of either stream
 * from its encoder to the container. abandon() drops a run and its part file; open() begins with
 * it, so the object can be used again.
 */
#include "VideoEncoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TrackAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

VideoEncoder::VideoEncoder()
    : settings(), format(nullptr), video(nullptr), videoStream(nullptr), audio(nullptr), audioStream(nullptr),
      resampler(nullptr), audioFrame(nullptr), packet(nullptr), sound{nullptr, 0, 0}, soundSent(0), fileOpen(false), partCreated(false)
{
}

VideoEncoder::~VideoEncoder()
{
    abandon();
}

// Builds the one-line reason and returns false, so that callers can return it directly. Only
// negative codes get FFmpeg's text added; with 0 or above the message ends after what.
bool VideoEncoder::failure(const std::string& what, int code, std::string& error) const
{
    error = partPath + ": " + what;
    if (code < 0)
        error += ": " + avError(code);
    return false;
}

// An early return leaves what was allocated in place; the abandon() of the next open() or of the
// destructor frees it. writeVideo() and finish() refuse until fileOpen is set.
bool VideoEncoder::open(const Settings& wanted, const Sound* wantedSound, std::string& error)
{
    abandon();
    settings = wanted;
    partPath = settings.path + ".part";

    // The container is named outright, because the .part ending says nothing about it.
    int result = avformat_alloc_output_context2(&format, nullptr, settings.matroska ? "matroska" : "mp4",
                                                partPath.c_str());
    if (result < 0 || !format)
        return failure("cannot set up the container", result, error);
    packet = av_packet_alloc();
    if (!packet)
        return failure("out of memory", 0, error);

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        return failure("this FFmpeg has no libx264 encoder", 0, error);
    video = avcodec_alloc_context3(h264);
    videoStream = avformat_new_stream(format, nullptr);
    if (!video || !videoStream)
        return failure("out of memory", 0, error);
    video->width = settings.width;
    video->height = settings.height;
    // One tick per frame, so a picture's pts is its frame number: at 30 fps, 45 is 1.5 s.
    video->time_base = AVRational{1, settings.fps};
    video->framerate = AVRational{settings.fps, 1};
    video->sample_aspect_ratio = AVRational{1, 1};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // What FrameConverter produces; x264 writes it into the stream's VUI so players convert back alike.
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_range = AVCOL_RANGE_MPEG;
    video->chroma_sample_location = AVCHROMA_LOC_LEFT;
    // MP4 and Matroska keep the codec's headers once, in the stream's description, and not in the
    // packets; the encoder has to know that before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    char crf[32];
    std::snprintf(crf, sizeof crf, "%g", settings.crf);
    av_dict_set(&options, "preset", settings.preset.c_str(), 0);
    av_dict_set(&options, "crf", crf, 0);
    result = avcodec_open2(video, h264, &options);
    av_dict_free(&options);
    if (result < 0)
        return failure("cannot start the H.264 encoder", result, error);
    result = avcodec_parameters_from_context(videoStream->codecpar, video);
    if (result < 0)
        return failure("cannot set up the video stream", result, error);
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;
    videoStream->r_frame_rate = video->framerate;

    // Without a track, samples or length, audio stays null and the file has video only; the other
    // methods test for that.
    if (wantedSound && wantedSound->track && !wantedSound->track->isEmpty() && wantedSound->length > 0) {
        sound = *wantedSound;
        const TrackAudio& track = *sound.track;
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            return failure("this FFmpeg has no AAC encoder", 0, error);
        audio = avcodec_alloc_context3(aac);
        audioStream = avformat_new_stream(format, nullptr);
        if (!audio || !audioStream)
            return failure("out of memory", 0, error);
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = static_cast<int>(track.getRate());
        av_channel_layout_default(&audio->ch_layout, track.getChannels());
        audio->bit_rate = track.getChannels() == 1 ? 128000 : 192000;
        audio->time_base = AVRational{1, audio->sample_rate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        result = avcodec_open2(audio, aac, nullptr);
        if (result < 0)
            return failure("cannot start the AAC encoder", result, error);
        result = avcodec_parameters_from_context(audioStream->codecpar, audio);
        if (result < 0)
            return failure("cannot set up the audio stream", result, error);
        audioStream->time_base = audio->time_base;

        // The track's interleaved 16-bit samples to the encoder's planar floats, at the same rate.
        result = swr_alloc_set_opts2(&resampler, &audio->ch_layout, AV_SAMPLE_FMT_FLTP, audio->sample_rate,
                                     &audio->ch_layout, AV_SAMPLE_FMT_S16, audio->sample_rate, 0, nullptr);
        if (result >= 0)
            result = swr_init(resampler);
        if (result < 0)
            return failure("cannot set up the sample conversion", result, error);
        audioFrame = av_frame_alloc();
        if (!audioFrame)
            return failure("out of memory", 0, error);
        audioFrame->format = AV_SAMPLE_FMT_FLTP;
        audioFrame->sample_rate = audio->sample_rate;
        // Known only now that the codec is open, and the most the frame's buffer has to hold:
        // sendAudioFrame() must not be given a larger count.
        audioFrame->nb_samples = audio->frame_size;
        av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
        result = av_frame_get_buffer(audioFrame, 0);
        if (result < 0)
            return failure("out of memory", result, error);
        silence.assign(static_cast<std::size_t>(audio->frame_size) * static_cast<std::size_t>(track.getChannels()), 0);
    }

    // Last, so that an encoder that cannot start leaves no file behind.
    result = avio_open(&format->pb, partPath.c_str(), AVIO_FLAG_WRITE);
    if (result < 0)
        return failure("cannot create", result, error);
    fileOpen = true;
    partCreated = true;
    AVDictionary* muxing = nullptr;
    // The index up front, so players can start before the whole file has arrived.
    if (!settings.matroska)
        av_dict_set(&muxing, "movflags", "+faststart", 0);
    result = avformat_write_header(format, &muxing);
    av_dict_free(&muxing);
    if (result < 0) {
        failure("cannot write", result, error);
        abandon();
        return false;
    }
    return true;
}

bool VideoEncoder::drain(AVCodecContext* codec, AVStream* stream, std::string& error)
{
    // Runs until the codec wants more input or, after a flush, has ended. An encoder may hold
    // pictures back, so getting no packet at all after a send is normal.
    for (;;) {
        int result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return failure("cannot encode", result, error);
        // From the encoder's ticks to the container's: pts 3 at 1/30 becomes 1536 if the stream
        // runs at 1/15360.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes the packet's data and leaves it empty for the next one.
        result = av_interleaved_write_frame(format, packet);
        if (result < 0)
            return failure("cannot write", result, error);
    }
}

bool VideoEncoder::sendAudioFrame(long long count, std::string& error)
{
    const TrackAudio& track = *sound.track;
    const int channels = track.getChannels();
    // The encoder may still hold the last frame's data; in that case this gives the frame a buffer
    // of its own.
    int result = av_frame_make_writable(audioFrame);
    if (result < 0)
        return failure("out of memory", result, error);
    // Samples from the track while it lasts, silence after; a frame across its end is put together.
    const long long start = sound.first + soundSent;
    // With 200 samples a channel left and a count of 1024, the second branch copies 200 and leaves
    // 824 of silence. At 0 or below, source stays on the silence.
    const long long available = track.getFrameCount() - start;
    std::vector<short> mixed;
    const short* source = silence.data();
    if (available >= count) {
        source = track.getSamples().data() + start * channels;
    } else if (available > 0) {
        mixed.assign(silence.begin(), silence.end());
        std::memcpy(mixed.data(), track.getSamples().data() + start * channels,
                    static_cast<std::size_t>(available * channels) * sizeof(short));
        source = mixed.data();
    }
    const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(source)};
    audioFrame->nb_samples = static_cast<int>(count);
    result = swr_convert(resampler, audioFrame->data, static_cast<int>(count), input, static_cast<int>(count));
    // Equal rates mean the resampler has nothing to hold back, so any other number is a failure.
    if (result != count)
        return failure("cannot convert the sound", result, error);
    // Counted from the interval's start, not the track's, so sound and picture both begin at 0.
    audioFrame->pts = soundSent;
    result = avcodec_send_frame(audio, audioFrame);
    if (result < 0)
        return failure("cannot encode the sound", result, error);
    soundSent += count;
    return drain(audio, audioStream, error);
}

// Sends whole encoder frames until at least end is covered, so it can run ahead by less than one
// frame; the next call then sends less or nothing.
bool VideoEncoder::writeSoundUntil(long long end, std::string& error)
{
    if (!audio)
        return true;
    if (end > sound.length)
        end = sound.length;
    const long long frameSize = audio->frame_size;
    // With a length of 48000 and frames of 1024, 46 full frames reach 47104. The last is then 896
    // samples, or a padded 1024 that takes the sound to 48128.
    const bool shortLast = (audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    while (soundSent < end) {
        long long count = frameSize;
        // Only the interval's very last frame may be short; without the encoder's leave, it is padded
        // with silence instead, which lengthens the sound by less than a frame.
        if (soundSent + count > sound.length && shortLast)
            count = sound.length - soundSent;
        if (!sendAudioFrame(count, error))
            return false;
    }
    return true;
}

bool VideoEncoder::writeVideo(AVFrame* frame, std::string& error)
{
    if (!fileOpen)
        return failure("not open", 0, error);
    // Rounded up to a whole sample: at 44100 Hz and 24 fps, frame 0 ends at 1837.5, so end is
    // 1838.
    if (audio) {
        // All sound that starts before this frame ends.
        const long long end = ((frame->pts + 1) * audio->sample_rate + settings.fps - 1) / settings.fps;
        if (!writeSoundUntil(end, error))
            return false;
    }
    int result = avcodec_send_frame(video, frame);
    if (result < 0)
        return failure("cannot encode the picture", result, error);
    return drain(video, videoStream, error);
}

bool VideoEncoder::finish(std::string& error)
{
    if (!fileOpen)
        return failure("not open", 0, error);
    bool ok = writeSoundUntil(sound.length, error);
    if (ok && audio) {
        // A null frame tells the encoder that its input has ended, so drain() then gets everything
        // it held back.
        int result = avcodec_send_frame(audio, nullptr);
        ok = result >= 0 ? drain(audio, audioStream, error) : failure("cannot encode the sound", result, error);
    }
    if (ok) {
        int result = avcodec_send_frame(video, nullptr);
        ok = result >= 0 ? drain(video, videoStream, error) : failure("cannot encode the picture", result, error);
    }
    if (ok) {
        // Only after both encoders are empty: the trailer completes the file's index, and no
        // packet may follow it.
        int result = av_write_trailer(format);
        if (result < 0)
            ok = failure("cannot write", result, error);
    }
    if (ok) {
        // A full disk can show only here, when the last buffered bytes go out.
        avio_flush(format->pb);
        // Read before closing, which frees the context and nulls the pointer.
        int result = format->pb->error;
        int closed = avio_closep(&format->pb);
        fileOpen = false;
        if (result < 0 || closed < 0)
            ok = failure("cannot write", result < 0 ? result : closed, error);
    }
    // On POSIX a rename replaces an older file in one step, so the final name never shows a
    // half-written one.
    if (ok && std::rename(partPath.c_str(), settings.path.c_str()) != 0) {
        error = settings.path + ": cannot rename " + partPath + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        abandon();
        return false;
    }
    // The part file now bears its final name, so a later abandon() must not try to remove it.
    partCreated = false;
    release();
    return true;
}

void VideoEncoder::abandon()
{
    if (format && format->pb)
        avio_closep(&format->pb);
    // Only a file this encoder created: an OUT.part of someone else's stays as it was.
    if (partCreated)
        std::remove(partPath.c_str());
    partCreated = false;
    release();
}

void VideoEncoder::release()
{
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    swr_free(&resampler);
    av_frame_free(&audioFrame);
    av_packet_free(&packet);
    // The streams belong to format and go with it, so their pointers are only cleared. Freeing
    // format does not close pb, so that comes first.
    if (format) {
        if (format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
    }
    videoStream = nullptr;
    audioStream = nullptr;
    sound = Sound{nullptr, 0, 0};
    soundSent = 0;
    fileOpen = false;
}

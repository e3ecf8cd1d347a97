#include "VideoEncoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "PacketDrain.h"
#include "SegmentJoin.h"
#include "TrackAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace zf_engine {

namespace {

// FFmpeg's I/O on the part file's descriptor, which OutputFile owns.
int readBytes(void* opaque, uint8_t* bytes, int count)
{
    const ssize_t done = ::read(*static_cast<int*>(opaque), bytes, static_cast<std::size_t>(count));
    return done < 0 ? AVERROR(errno) : done == 0 ? AVERROR_EOF : static_cast<int>(done);
}

int writeBytes(void* opaque, uint8_t* bytes, int count)
{
    int written = 0;
    while (written < count) {
        const ssize_t done = ::write(*static_cast<int*>(opaque), bytes + written, static_cast<std::size_t>(count - written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return AVERROR(done < 0 ? errno : EIO);
        written += static_cast<int>(done);
    }
    return written;
}

int64_t seekBytes(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status = {};
        return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

} // namespace

VideoEncoder::VideoEncoder()
    : settings(), format(nullptr), io(nullptr), fd(-1), video(nullptr), videoStream(nullptr), soundRate(0),
      packet(nullptr), fileOpen(false)
{
}

VideoEncoder::~VideoEncoder()
{
    abandon();
}

bool VideoEncoder::failure(const std::string& what, int code, std::string& error) const
{
    error = settings.path + ": " + what;
    if (code < 0)
        error += ": " + PacketDrain::errorText(code);
    return false;
}

int VideoEncoder::pixelFormatOf(const Settings& settings)
{
    if (settings.codec == Codec::Ffv1)
        return AV_PIX_FMT_BGR0;
    // 8 bits as NV12, x264's own layout; 10 as planar, since x264 takes no interleaved 4:2:0 in 10.
    return settings.depth == 10 ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_NV12;
}

bool VideoEncoder::open(const Settings& wanted, const Sound* wantedSound, std::string& error)
{
    abandon();
    settings = wanted;
    if (!create(error))
        return false;

    const bool ffv1 = settings.codec == Codec::Ffv1;
    const AVCodec* encoder = ffv1 ? avcodec_find_encoder(AV_CODEC_ID_FFV1) : avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        return failure(ffv1 ? "this FFmpeg has no FFV1 encoder" : "this FFmpeg has no libx264 encoder", 0, error);
    video = avcodec_alloc_context3(encoder);
    videoStream = avformat_new_stream(format, nullptr);
    if (!video || !videoStream)
        return failure("out of memory", 0, error);
    video->width = settings.width;
    video->height = settings.height;
    video->time_base = AVRational{1, settings.fps};
    video->framerate = AVRational{settings.fps, 1};
    video->sample_aspect_ratio = AVRational{1, 1};
    video->pix_fmt = static_cast<AVPixelFormat>(pixelFormatOf(settings));
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (ffv1) {
        // The production's sRGB pixels as they are: full range, no matrix.
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_IEC61966_2_1;
        video->colorspace = AVCOL_SPC_RGB;
        video->color_range = AVCOL_RANGE_JPEG;
        // Version 3 with slices: threaded, and each slice checked by its CRC.
        av_dict_set(&options, "level", "3", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
        av_dict_set(&options, "slices", "16", 0);
        av_dict_set(&options, "threads", "8", 0);
        // Every frame a key frame: segments and cuts need nothing before them.
        video->gop_size = 1;
    } else {
        // What the conversion produces; x264 writes it into the stream's VUI so players convert back alike.
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_range = AVCOL_RANGE_MPEG;
        video->chroma_sample_location = AVCHROMA_LOC_LEFT;
        av_dict_set(&options, "preset", settings.preset.c_str(), 0);
        // x264 holds a frame of its own for each thread: its default of 1.5 threads a core came out no
        // faster beside the renderer's threads than 8 at 1920x1080, measured side by side, and held
        // 350 MB more. At 4K a frame costs some 25 MB: there the threads share each frame in slices
        // (the same size and PSNR as frame threads, measured) and look 10 frames ahead, so that the
        // capture stays under 3 GB.
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned threads = cores == 0 ? 8 : std::clamp(cores * 3 / 2, 1u, 8u);
        av_dict_set(&options, "threads", std::to_string(threads).c_str(), 0);
        std::string params;
        if (static_cast<long long>(settings.width) * settings.height >= 3840LL * 2160) {
            av_dict_set(&options, "rc-lookahead", "10", 0);
            params = "sliced-threads=1";
        }
        if (settings.bitrate > 0) {
            video->bit_rate = settings.bitrate;
            video->rc_max_rate = settings.bitrate + settings.bitrate / 2;
            video->rc_buffer_size = static_cast<int>(settings.bitrate * 2);
        } else {
            char crf[32];
            std::snprintf(crf, sizeof crf, "%g", settings.crf);
            av_dict_set(&options, "crf", crf, 0);
        }
        if (settings.gop > 0) {
            video->gop_size = settings.gop;
            // Closed GOPs, key frames at least every gop frames: what upload sites ask for.
            params += params.empty() ? "open-gop=0" : ":open-gop=0";
        }
        if (!params.empty())
            av_dict_set(&options, "x264-params", params.c_str(), 0);
        if (settings.bFrames >= 0)
            video->max_b_frames = settings.bFrames;
        av_dict_set(&options, "profile", settings.depth == 10 ? "high10" : "high", 0);
    }
    int result = avcodec_open2(video, encoder, &options);
    av_dict_free(&options);
    if (result < 0)
        return failure(ffv1 ? "cannot start the FFV1 encoder" : "cannot start the H.264 encoder", result, error);
    result = avcodec_parameters_from_context(videoStream->codecpar, video);
    if (result < 0)
        return failure("cannot set up the video stream", result, error);
    return start(wantedSound, error);
}

bool VideoEncoder::openCopy(const Settings& wanted, const AVCodecParameters* parameters, const Sound* wantedSound,
                            std::string& error)
{
    abandon();
    settings = wanted;
    if (!create(error))
        return false;
    videoStream = avformat_new_stream(format, nullptr);
    if (!videoStream)
        return failure("out of memory", 0, error);
    const int result = avcodec_parameters_copy(videoStream->codecpar, parameters);
    if (result < 0)
        return failure("cannot set up the video stream", result, error);
    // The tag names the source container's codec; the new container picks its own.
    videoStream->codecpar->codec_tag = 0;
    return start(wantedSound, error);
}

bool VideoEncoder::create(std::string& error)
{
    file = std::make_unique<zf_engine::OutputFile>(settings.path, settings.overwrite);
    if (!file->isOpen()) {
        error = settings.path + ": " + file->getError();
        file.reset();
        return false;
    }
    // Named after the part file: MP4's faststart opens it again by name to move the index up front.
    const int result = avformat_alloc_output_context2(&format, nullptr, settings.matroska ? "matroska" : "mp4",
                                                      file->getPartPath().c_str());
    if (result < 0 || !format)
        return failure("cannot set up the container", result, error);
    return true;
}

bool VideoEncoder::start(const Sound* wantedSound, std::string& error)
{
    videoStream->time_base = AVRational{1, settings.fps};
    videoStream->avg_frame_rate = AVRational{settings.fps, 1};
    videoStream->r_frame_rate = AVRational{settings.fps, 1};
    packet = av_packet_alloc();
    if (!packet)
        return failure("out of memory", 0, error);
    if (wantedSound && wantedSound->track && !wantedSound->track->isEmpty() && wantedSound->length > 0) {
        sound = std::make_unique<SoundEncoder>();
        if (!sound->open(format, *wantedSound, error)) {
            error = settings.path + ": " + error;
            sound.reset();
            return false;
        }
        soundRate = sound->getRate();
        // What a join needs to encode the sound of several segments again alike.
        const std::string tag = wantedSound->codec == SoundEncoder::Codec::Flac
                                    ? "flac " + std::to_string(soundRate)
                                    : "aac " + std::to_string(soundRate) + " " + std::to_string(wantedSound->bitrate);
        av_dict_set(&format->metadata, SegmentJoin::soundTag, tag.c_str(), 0);
    }
    if (!settings.frames.empty())
        av_dict_set(&format->metadata, SegmentJoin::framesTag, settings.frames.c_str(), 0);

    const int size = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(size));
    fd = file->descriptor();
    io = buffer ? avio_alloc_context(buffer, size, 1, &fd, readBytes, writeBytes, seekBytes) : nullptr;
    if (!io) {
        av_free(buffer);
        return failure("out of memory", 0, error);
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    fileOpen = true;
    AVDictionary* muxing = nullptr;
    // The index up front, so players can start before the whole file has arrived; tags of our own
    // kept as they are named.
    if (!settings.matroska)
        av_dict_set(&muxing, "movflags", "+faststart+use_metadata_tags", 0);
    int result = avformat_write_header(format, &muxing);
    av_dict_free(&muxing);
    if (result < 0) {
        failure("cannot write", result, error);
        abandon();
        return false;
    }
    return true;
}

bool VideoEncoder::drain(std::string& error)
{
    if (PacketDrain::drain(video, videoStream, format, packet, "cannot encode", error))
        return true;
    error = settings.path + ": " + error;
    return false;
}

bool VideoEncoder::soundUntilFrame(long long frame, std::string& error)
{
    if (!sound)
        return true;
    // All sound that starts before this frame ends.
    const long long end = ((frame + 1) * soundRate + settings.fps - 1) / settings.fps;
    if (!sound->writeUntil(end, error)) {
        error = settings.path + ": " + error;
        return false;
    }
    return true;
}

bool VideoEncoder::writeVideo(AVFrame* frame, std::string& error)
{
    if (!fileOpen || !video)
        return failure("not open", 0, error);
    if (!soundUntilFrame(frame->pts, error))
        return false;
    int result = avcodec_send_frame(video, frame);
    if (result < 0)
        return failure("cannot encode the picture", result, error);
    return drain(error);
}

bool VideoEncoder::writePacket(AVPacket* copied, std::string& error)
{
    if (!fileOpen)
        return failure("not open", 0, error);
    if (!soundUntilFrame(copied->dts, error))
        return false;
    av_packet_rescale_ts(copied, AVRational{1, settings.fps}, videoStream->time_base);
    copied->stream_index = videoStream->index;
    copied->pos = -1;
    const int result = av_interleaved_write_frame(format, copied);
    if (result < 0)
        return failure("cannot write", result, error);
    return true;
}

bool VideoEncoder::finish(std::string& error)
{
    if (!fileOpen)
        return failure("not open", 0, error);
    bool ok = true;
    if (sound && !sound->finish(error)) {
        error = settings.path + ": " + error;
        ok = false;
    }
    if (ok && video) {
        int result = avcodec_send_frame(video, nullptr);
        ok = result >= 0 ? drain(error) : failure("cannot encode the picture", result, error);
    }
    if (ok) {
        int result = av_write_trailer(format);
        if (result < 0)
            ok = failure("cannot write", result, error);
    }
    if (ok) {
        // A full disk can show only here, when the last buffered bytes go out.
        avio_flush(io);
        const int result = io->error;
        closeIo();
        fileOpen = false;
        if (result < 0)
            ok = failure("cannot write", result, error);
    }
    if (ok && !file->commit()) {
        error = settings.path + ": " + file->getError();
        ok = false;
    }
    if (!ok) {
        abandon();
        return false;
    }
    file.reset();
    release();
    return true;
}

void VideoEncoder::closeIo()
{
    if (!io)
        return;
    av_freep(&io->buffer);
    avio_context_free(&io);
    if (format)
        format->pb = nullptr;
}

void VideoEncoder::abandon()
{
    closeIo();
    // Only the part file this encoder created: nobody else's is touched.
    if (file)
        file->abandon();
    file.reset();
    release();
}

void VideoEncoder::release()
{
    avcodec_free_context(&video);
    sound.reset();
    soundRate = 0;
    av_packet_free(&packet);
    closeIo();
    if (format) {
        avformat_free_context(format);
        format = nullptr;
    }
    videoStream = nullptr;
    fileOpen = false;
}

} // namespace zf_engine

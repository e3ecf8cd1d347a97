/*
 * Joins capture segments into one video without encoding the pictures again. Each file's metadata
 * tags give its frame range, rate and sound settings, and these must agree and follow on from one
 * another. The pictures are read twice, first to learn their order and the decoding delay that all
 * segments share, then to copy them with new times. The segments' own sound is dropped: the track
 * is handed to the output to be encoded once over the whole range, so no seams arise between
 * segments. No picture is copied before every segment has passed the first reading.
 */
#include "SegmentJoin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CaptureClock.h"
#include "TrackAudio.h"
#include "VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zf_engine {

namespace {

struct InputCloser {
    // avformat_close_input sets the pointer it is given to null, here only the parameter's copy;
    // unique_ptr never calls this for a null pointer.
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// On success videoIndex is the file's only video stream; none or several are refused, as the join
// could not tell which to copy. The Input owns the file as soon as it is open, so the later error
// return closes nothing itself.
bool openInput(const std::string& path, Input& input, int& videoIndex, std::string& error)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        error = path + ": cannot read it as a video file";
        return false;
    }
    input.reset(format);
    videoIndex = -1;
    int videos = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoIndex = static_cast<int>(i);
            ++videos;
        }
    if (videos != 1) {
        error = path + ": not one video stream but " + std::to_string(videos);
        return false;
    }
    return true;
}

// For H.264 the extradata holds the parameter sets a decoder needs. The output takes them from the
// first segment alone, so pictures encoded with others could not be decoded there. The sizes are
// compared first, which keeps memcmp within both buffers.
bool sameVideo(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->format == b->format &&
           a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, static_cast<std::size_t>(a->extradata_size)) == 0);
}

} // namespace

bool SegmentJoin::inspect(const std::string& path, Segment& segment, std::string& error)
{
    Input input;
    int videoIndex = -1;
    if (!openInput(path, input, videoIndex, error))
        return false;
    segment.path = path;
    // Both tags are read under the same naming: a file without framesTag is asked for the two old
    // names, never for a mix.
    const bool old = !av_dict_get(input->metadata, framesTag, nullptr, 0);
    const AVDictionaryEntry* frames = av_dict_get(input->metadata, old ? oldFramesTag : framesTag, nullptr, 0);
    long long first = 0;
    long long end = 0;
    int fps = 0;
    char rest = 0;
    // The tag is "first end fps", with end exclusive: "0 300 60" is 300 frames. The extra %c
    // catches trailing text, so "0 300 60x" converts four values and is refused.
    if (!frames || std::sscanf(frames->value, "%lld %lld %d%c", &first, &end, &fps, &rest) != 3 || first < 0 ||
        end <= first || fps < 1 || fps > 1000) {
        error = path + ": not a segment of a capture (no frames tag)";
        return false;
    }
    segment.first = first;
    segment.end = end;
    segment.fps = fps;
    const AVDictionaryEntry* sound = av_dict_get(input->metadata, old ? oldSoundTag : soundTag, nullptr, 0);
    // A missing sound tag becomes an empty string, which join takes as a segment without sound.
    segment.sound = sound ? sound->value : "";
    return true;
}

// Needs at least one path, in playing order, as segments[0] is used throughout and nothing is
// sorted. The track is resampled in place, so the caller's object is changed.
bool SegmentJoin::join(const std::string& out, zf_engine::OutputFile::Overwrite overwrite, bool matroska,
                       const std::vector<std::string>& paths, TrackAudio& track, std::string& error)
{
    std::vector<Segment> segments(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!inspect(paths[i], segments[i], error))
            return false;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const Segment& before = segments[i - 1];
        const Segment& segment = segments[i];
        // Comparing neighbours is enough, since equality carries along from the first segment to
        // the last.
        if (segment.fps != before.fps || segment.sound != before.sound) {
            error = segment.path + ": made with other settings than " + segments[0].path;
            return false;
        }
        // With exclusive ends, 0 to 300 must be followed by a segment that starts at 300; a gap or
        // an overlap is refused.
        if (segment.first != before.end) {
            error = segment.path + ": starts at frame " + std::to_string(segment.first) + ", not where " + before.path +
                    " ends (frame " + std::to_string(before.end) + ")";
            return false;
        }
    }
    const int fps = segments[0].fps;
    const long long first = segments[0].first;
    const long long end = segments.back().end;

    // The sound as the segments were made with it, over the whole run.
    char codecName[16] = {};
    long rate = 0;
    long bitrate = 0;
    const bool withSound = !segments[0].sound.empty();
    // Codec and rate are required, the bit rate is not: "flac 48000" converts two values and
    // leaves bitrate at 0. The width 15 leaves room for the terminator in codecName.
    if (withSound && std::sscanf(segments[0].sound.c_str(), "%15s %ld %ld", codecName, &rate, &bitrate) < 2) {
        error = segments[0].path + ": its sound tag is damaged";
        return false;
    }
    if (withSound && track.isEmpty()) {
        error = "the segments have sound but the track cannot be read";
        return false;
    }
    if (withSound && !track.resample(rate, error))
        return false;
    const CaptureClock clock(0.0, 1.0, fps);
    const long long firstSample = clock.sampleOf(first, rate);
    // The length is the difference of two positions on the same clock, so it covers exactly the
    // joined frames. Without sound these values go unused, as openCopy then gets a null pointer.
    SoundEncoder::Settings sound{&track, firstSample, clock.sampleOf(end, rate) - firstSample,
                                 std::strcmp(codecName, "flac") == 0 ? SoundEncoder::Codec::Flac : SoundEncoder::Codec::Aac,
                                 bitrate};

    // Stays open for the whole join, because parameters points into it and is still compared with
    // each segment below.
    Input head;
    int headVideo = -1;
    if (!openInput(segments[0].path, head, headVideo, error))
        return false;
    const AVCodecParameters* parameters = head->streams[headVideo]->codecpar;
    // The last field has the form inspect parses: segments 0 to 300 and 300 to 600 at 60 fps give
    // "0 600 60".
    VideoEncoder::Settings settings{out, overwrite, matroska, parameters->width, parameters->height, fps,
                                    VideoEncoder::Codec::H264, 8, 0, "", 0, 0, -1,
                                    std::to_string(first) + " " + std::to_string(end) + " " + std::to_string(fps)};
    VideoEncoder output;
    if (!output.openCopy(settings, parameters, withSound ? &sound : nullptr, error))
        return false;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) {
        error = "out of memory";
        return false;
    }

    // Each segment twice: once for its pictures' times, which only order them within it (containers
    // shift and round them their own ways), then to copy them. Decode times are made anew, one frame
    // apart over the whole file, as late before the presentation times as the reordering needs.
    struct Timing {
        std::vector<long long> order; // each packet's picture within its segment, in decode order
    };
    std::vector<Timing> timings(segments.size());
    long long delay = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Input input;
        int videoIndex = -1;
        if (!openInput(segments[i].path, input, videoIndex, error))
            return false;
        if (!sameVideo(input->streams[videoIndex]->codecpar, parameters)) {
            error = segments[i].path + ": its pictures are encoded with other settings than " + segments[0].path + "'s";
            return false;
        }
        const AVRational base = input->streams[videoIndex]->time_base;
        std::vector<long long> times;
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index == videoIndex)
                times.push_back(packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts);
            av_packet_unref(packet.get());
        }
        const long long frames = segments[i].end - segments[i].first;
        if (static_cast<long long>(times.size()) != frames || frames == 0 ||
            std::find(times.begin(), times.end(), static_cast<long long>(AV_NOPTS_VALUE)) != times.end()) {
            error = segments[i].path + ": holds " + std::to_string(times.size()) + " pictures, its tag says " +
                    std::to_string(frames);
            return false;
        }
        const long long earliest = *std::min_element(times.begin(), times.end());
        std::vector<bool> seen(static_cast<std::size_t>(frames), false);
        for (std::size_t k = 0; k < times.size(); ++k) {
            // Counting from the earliest time removes the container's shift, and llround its
            // rounding: in milliseconds at 60 fps, 33 after the earliest gives 1.98, so picture 2.
            const double seconds = static_cast<double>(times[k] - earliest) * av_q2d(base);
            const long long n = std::llround(seconds * fps);
            // There are as many times as frames, so with none out of range or repeated, each frame
            // of the segment occurs exactly once.
            if (n < 0 || n >= frames || seen[static_cast<std::size_t>(n)]) {
                error = segments[i].path + ": its pictures' times are not one per frame";
                return false;
            }
            seen[static_cast<std::size_t>(n)] = true;
            timings[i].order.push_back(n);
            // The furthest a picture is decoded after its place in display order. For the decode
            // order 0 4 2 1 3, picture 1 comes at k = 3, so the delay is 2.
            delay = std::max(delay, static_cast<long long>(k) - n);
        }
    }

    long long decoded = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Input input;
        int videoIndex = -1;
        if (!openInput(segments[i].path, input, videoIndex, error)) {
            output.abandon();
            return false;
        }
        // Moves the segment's pictures to their place in the joined file, whose first frame is 0
        // even if the first segment starts later.
        const long long offset = segments[i].first - first;
        std::size_t k = 0;
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            // Drops the sound packets, and pictures beyond those counted in the first reading,
            // which keeps order[k] in range.
            if (packet->stream_index != videoIndex || k >= timings[i].order.size()) {
                av_packet_unref(packet.get());
                continue;
            }
            packet->pts = offset + timings[i].order[k];
            // Subtracting the largest delay keeps each decode time at or before its presentation
            // time: in the example above picture 1 gets 3 - 2 = 1. One delay for all segments lets
            // decode times rise by one across the joins too; the first are negative when pictures
            // are reordered.
            packet->dts = decoded - delay;
            packet->duration = 1;
            ++k;
            ++decoded;
            if (!output.writePacket(packet.get(), error)) {
                av_packet_unref(packet.get());
                output.abandon();
                return false;
            }
            av_packet_unref(packet.get());
        }
        // Fewer pictures than in the first reading would leave a hole in the joined file, so the
        // output is given up.
        if (k != timings[i].order.size()) {
            error = segments[i].path + ": changed while it was being joined";
            output.abandon();
            return false;
        }
    }
    return output.finish(error);
}

} // namespace zf_engine

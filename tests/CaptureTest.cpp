// velmora-capture: real captures of the production read back with libavformat and compared with
// velmora-frame's pictures and the track (its parts without GL are in CaptureUnitTest).
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureReference.h"
#include "ScratchDir.h"
#include <zf_engine/CaptureClock.h>
#include <zf_engine/TrackAudio.h>
#include "duskmere.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

using zf_engine::CaptureClock;
using zf_engine::TrackAudio;

namespace {

// ---- Running the tools ----

const std::string captureTool = VELMORA_CAPTURE_TOOL;
const std::string frameTool = VELMORA_FRAME_TOOL;
// When this is not empty, start() hands it to the child as LD_PRELOAD; the test process itself is
// not affected.
const std::string preload = VELMORA_PRELOAD;
const std::string sourceDir = VELMORA_SOURCE_DIR;


// Returns the whole file, zero bytes included, so it also serves for an MP4. A file that cannot be
// opened gives an empty string, which lets failure messages quote a log that may not exist.
std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts tool with args in folder cwd, standard output and error into log.
pid_t start(const std::string& tool, const std::vector<std::string>& args, const std::string& log,
            const std::string& cwd = sourceDir)
{
    // From here two processes run this code. The child leaves the function through execv or _exit
    // and never returns into the test; the parent goes straight to returning the child's id, which
    // the caller has to pass to wait().
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before the chdir below, so a relative log path would still mean the test's
        // folder. O_TRUNC makes a log name used for several runs hold just the last one, which the
        // tests that count its lines depend on.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        // Uses _exit and not exit, so that the child does not run the test process's exit handlers
        // or flush its copied output buffers a second time. 127 is the shell's number for a
        // command that could not be run, and differs from the 0, 1 and 2 the tests expect of the
        // tool.
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        if (!preload.empty())
            setenv("LD_PRELOAD", preload.c_str(), 1);
        // The offscreen driver lets the tools create their window and GL context on a machine
        // without a display.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // The pointers borrow the characters of tool and args, which outlive this vector. By
        // convention the first entry is the program itself, so an args of {"--help"} becomes tool,
        // "--help", null.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        // Reached only when execv failed, as on success it does not return.
        _exit(127);
    }
    return pid;
}

// The exit status, or 128 + the signal that ended it.
int wait(pid_t pid)
{
    // Blocks until the child has ended and reaps it. A child ended by SIGINT (2) gives 130, and so
    // does one that catches the signal and exits with 130 itself, so the interruption test accepts
    // both. -1 means that waitpid did not report this child.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts and waits in one step, for runs the test does not have to disturb or overlap; the ones
// that do call start() and wait() themselves.
int run(const std::string& tool, const std::vector<std::string>& args, const std::string& log,
        const std::string& cwd = sourceDir)
{
    return wait(start(tool, args, log, cwd));
}

// ---- Reading a capture back ----

struct Capture {
    // The streams are counted, so that a file with one too many is noticed; the codec, size and
    // rate fields describe the last stream of their kind.
    int videoStreams = 0;
    int audioStreams = 0;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    // Kept as a fraction so that tests can demand exactly 30/1 and not a value near 30.
    AVRational frameRate = {0, 1};
    // An AVPixelFormat held as an int; -1 is AV_PIX_FMT_NONE.
    int pixelFormat = -1;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    long long videoFrames = 0; // decoded
    // The distance between videoStart and audioStart tells how much sound comes before the first
    // picture, which is how the tests take the AAC priming into account.
    double videoStart = 0;     // the first picture's presentation time, in seconds
    double audioStart = 0;     // the first decoded sample's
    int audioRate = 0;
    int profile = 0;
    // The rate stated in the stream's parameters. The video's rate is measured instead, from
    // videoBytes.
    long long audioBitrate = 0;
    double videoDuration = 0;  // the streams' durations as the container gives them, in seconds
    double audioDuration = 0;
    // The sum of the packets' sizes, without what the container adds around them.
    long long videoBytes = 0;
    // B-frames are decoded after the later picture they refer to, so these times do not rise
    // steadily; sort them before looking at distances.
    std::vector<double> videoTimes; // each packet's presentation time, in decode order
    std::vector<char> pictureTypes; // each decoded picture's type (I, P, B), in presentation order
    std::vector<bool> keyPictures;  // whether each decoded picture is a key frame
    // The container's metadata, with the names in lower case.
    std::map<std::string, std::string> tags;
    // The mean of the channels at the stream's own rate, without resampling, so an index divided
    // by audioRate is a time from audioStart.
    std::vector<float> sound;  // decoded, mono
    // Has the order and length of the wanted list. An entry stays empty when the file ends before
    // that picture.
    std::vector<std::vector<unsigned char>> pictures; // the wanted frames as upright RGB
};

std::vector<unsigned char> toRgb(const AVFrame* frame)
{
    // Three bytes a pixel and no padding between rows, so that the result can be compared byte for
    // byte with a PNG's pixels from readPngRgb.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
    // Source and target have the same size, so nothing is scaled and just the colour format
    // changes. The flags ask for accurate rounding and full chroma interpolation, to keep the
    // conversion's own error out of the PSNR.
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    // swscale assumes BT.601 unless told otherwise, which would tint the BT.709 pictures of a
    // capture and lower their PSNR.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 0 marks the source as limited range and the 1 marks the target as full range, so luma 16
    // becomes 0 and 235 becomes 255. Brightness stays at 0, and 1 << 16 is 1.0 in 16.16 fixed
    // point for contrast and saturation.
    sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[1] = {rgb.data()};
    int strides[1] = {frame->width * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    return rgb;
}

// Reads every stream's packets and decodes them; keeps the video frames numbered in wanted.
Capture readCapture(const std::string& path, const std::vector<long long>& wanted = {})
{
    // The numbers in wanted count from 0 at the file's first picture, not from the music's start.
    // A file that cannot be opened fails the test and gives the defaults: no streams, no frames,
    // no tags.
    Capture capture;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open " << path;
        return capture;
    }
    // Reads ahead to fill in parameters that the header may lack, such as the average frame rate.
    // libavformat keeps the packets it read for this and av_read_frame delivers them again, so the
    // counts below miss none.
    avformat_find_stream_info(format, nullptr);
    // One slot for each stream, with the stream's index as its place. Slots of other kinds of
    // stream stay null, which avcodec_free_context accepts at the end.
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    int videoIndex = -1;
    int audioIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++capture.videoStreams;
            videoIndex = static_cast<int>(i);
            capture.videoCodec = par->codec_id;
            capture.width = par->width;
            capture.height = par->height;
            capture.frameRate = format->streams[i]->avg_frame_rate;
            capture.pixelFormat = par->format;
            capture.colourSpace = par->color_space;
            capture.primaries = par->color_primaries;
            capture.transfer = par->color_trc;
            capture.range = par->color_range;
            capture.profile = par->profile;
            const AVStream* stream = format->streams[i];
            // Durations count in units of the stream's time base: 7680 units of 1/15360 s are 0.5
            // s. A stream whose container gives no duration keeps 0.
            if (stream->duration != AV_NOPTS_VALUE)
                capture.videoDuration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++capture.audioStreams;
            audioIndex = static_cast<int>(i);
            capture.audioCodec = par->codec_id;
            capture.audioRate = par->sample_rate;
            capture.audioBitrate = par->bit_rate;
            const AVStream* stream = format->streams[i];
            if (stream->duration != AV_NOPTS_VALUE)
                capture.audioDuration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        } else {
            // Subtitles, attachments and the like get no decoder, and the reading loop passes over
            // their packets.
            continue;
        }
        decoders[i] = openDecoder(format->streams[i]);
    }
    // AV_DICT_IGNORE_SUFFIX treats the key as a prefix, and handing in the previous entry
    // continues the search after it. The loop so walks through the metadata and ends when null
    // comes back.
    for (const AVDictionaryEntry* tag = nullptr; (tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX));)
    {
        // Matroska keeps tag names in capitals.
        std::string key = tag->key;
        // Makes CAPTURE_FRAMES and capture_frames the same key, so tests look up one name in
        // either container. The parameter is an unsigned char because std::tolower is undefined
        // for negative values.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        capture.tags[key] = tag->value;
    }
    // Sized before decoding, since pictures are stored by their place in wanted and not appended.
    capture.pictures.resize(wanted.size());
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes out whatever the decoder has ready, which after one packet may be nothing, while
    // B-frames wait for their order, or several frames. It stops at the first negative result, be
    // it a request for more input or the end of the stream.
    auto receive = [&](int index) {
        while (avcodec_receive_frame(decoders[index], frame) >= 0) {
            const AVRational base = format->streams[index]->time_base;
            // A frame without any timestamp counts as time 0.
            const double time = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp * av_q2d(base);
            if (index == videoIndex) {
                // videoFrames is raised only at the end of this branch, so until then it is the
                // number of the current picture, and 0 marks the first.
                if (capture.videoFrames == 0)
                    capture.videoStart = time;
                capture.pictureTypes.push_back(av_get_picture_type_char(frame->pict_type));
                capture.keyPictures.push_back(frame->key_frame != 0);
                // The whole list is searched because wanted need not be sorted. Only these
                // pictures are converted and kept; holding all of an upload capture's 1080p frames
                // as RGB would take about 6 MB apiece.
                for (std::size_t w = 0; w < wanted.size(); ++w)
                    if (wanted[w] == capture.videoFrames)
                        capture.pictures[w] = toRgb(frame);
                ++capture.videoFrames;
            } else {
                // sound is still empty while the first audio frame is handled, so this records the
                // time of its first sample.
                if (capture.sound.empty())
                    capture.audioStart = time;
                // AAC decodes to planar floats, FLAC to interleaved 16-bit integers.
                const int channels = frame->ch_layout.nb_channels;
                // In planar formats each channel has an array of its own; in interleaved ones all
                // share the first. Sample 5 of channel 1 in stereo is element 5 of plane 1, or
                // element 5 * 2 + 1 = 11 of plane 0.
                const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) != 0;
                const bool s16 = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format)) == AV_SAMPLE_FMT_S16;
                for (int s = 0; s < frame->nb_samples; ++s) {
                    float sum = 0;
                    for (int c = 0; c < channels; ++c) {
                        const uint8_t* plane = frame->extended_data[planar ? c : 0];
                        const int at = planar ? s : s * channels + c;
                        // Dividing by 32768 puts 16-bit samples on the scale of the float ones:
                        // -32768 becomes -1 and 16384 becomes 0.5. Whatever is not 16-bit is read
                        // as float.
                        sum += s16 ? reinterpret_cast<const int16_t*>(plane)[at] / 32768.0f
                                   : reinterpret_cast<const float*>(plane)[at];
                    }
                    // The mean and not the sum, so the level does not depend on the number of
                    // channels.
                    capture.sound.push_back(sum / channels);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const int index = packet->stream_index;
        if (index == videoIndex) {
            capture.videoBytes += packet->size;
            // pts is the time of showing, dts would be that of decoding; the check for a constant
            // frame rate needs the former.
            capture.videoTimes.push_back(static_cast<double>(packet->pts) * av_q2d(format->streams[index]->time_base));
        }
        // A stream without an open decoder still has its packets and bytes counted, but yields no
        // frames.
        if ((index == videoIndex || index == audioIndex) && decoders[index]) {
            // The decoder is emptied after each packet, so it has room for the next one and does
            // not turn it away.
            avcodec_send_packet(decoders[index], packet);
            receive(index);
        }
        av_packet_unref(packet);
    }
    // The decoders still hold frames when the packets run out.
    for (int index : {videoIndex, audioIndex})
        if (index >= 0 && decoders[index]) {
            // A null packet tells the decoder that no more input follows, upon which it releases
            // the pictures it kept back for reordering. Without this step the last frames would be
            // missing from the counts.
            avcodec_send_packet(decoders[index], nullptr);
            receive(index);
        }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // Taken by reference because avcodec_free_context sets the caller's pointer to null.
    for (AVCodecContext*& decoder : decoders)
        avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return capture;
}

// The demo's track, mono.
std::vector<float> trackSound(long& rate)
{
    // Decodes the whole MP3 on each call. rate receives the track's sampling rate; callers that
    // compute with 44100 should assert it first.
    return decodeMp3Mono(sourceDir + "/data/arabiannights.mp3", rate);
}

// The lag, in samples, at which sound[at + i + lag] best matches track[trackAt + i] over i in
// 0 .. length, within reach either way, and the normalised correlation there.
struct Lag {
    // Positive when the sound comes later than the track: 44 at 44100 Hz is a delay of about 1 ms.
    long lag = 0;
    // Reaches 1 for the same waveform at any volume, and is lower the more the two differ in
    // shape.
    double correlation = 0;
};

// Tries every lag from -reach to reach and multiplies the two windows out at each. The cost is (2
// * reach + 1) * length products: 4411 * 88200, about 389 million, for the two-second window of
// the container test, so keep both small.
Lag bestLag(const std::vector<float>& track, long trackAt, const std::vector<float>& sound, long at, long length,
            long reach)
{
    Lag found;
    // The indices read in sound run from at - reach to at + length + reach - 1, those in track
    // from trackAt to trackAt + length - 1. A window beyond either end fails the test and returns
    // lag 0 with correlation 0, so check the correlation as well as the lag.
    if (at < reach || at + length + reach > static_cast<long>(sound.size()) || trackAt < 0 ||
        trackAt + length > static_cast<long>(track.size())) {
        ADD_FAILURE() << "a window past the sound's ends: at " << at << " of " << sound.size();
        return found;
    }
    // Lower than any sum that can occur, so the first lag is taken even if its sum is negative.
    double best = -1e300;
    for (long lag = -reach; lag <= reach; ++lag) {
        double sum = 0;
        for (long i = 0; i < length; ++i)
            sum += static_cast<double>(track[trackAt + i]) * sound[at + i + lag];
        // With a strict comparison the smallest of several equally good lags is kept.
        if (sum > best) {
            best = sum;
            found.lag = lag;
        }
    }
    // Lags are compared by their plain sums; just the winning one is normalised, with the energy
    // of exactly the samples it covered.
    double energyTrack = 0;
    double energySound = 0;
    for (long i = 0; i < length; ++i) {
        energyTrack += static_cast<double>(track[trackAt + i]) * track[trackAt + i];
        energySound += static_cast<double>(sound[at + i + found.lag]) * sound[at + i + found.lag];
    }
    // Dividing by both energies takes the volume out and leaves a value from -1 to 1. A silent
    // window gives 0 / 0, a NaN, which no EXPECT_GT accepts.
    found.correlation = best / std::sqrt(energyTrack * energySound);
    return found;
}

// velmora-frame's pictures at the times of frames of a clock, upright RGB, in order.
std::vector<std::vector<unsigned char>> framePictures(const ScratchDir& scratch, const std::string& size,
                                                      const CaptureClock& clock, const std::vector<long long>& frames)
{
    // frames are numbers counted from the music's start, as CaptureClock counts them, not
    // positions in a capture. One run of the tool renders them all; if it fails the result is
    // empty, so callers assert its size before indexing.
    const std::string dir = scratch.file("velmora-frame");
    std::vector<std::string> args = {"--size", size, "--out", dir};
    for (long long n : frames) {
        char text[40];
        // 17 significant digits are enough to get the same double back from the text, so the tool
        // renders exactly the clock's time.
        std::snprintf(text, sizeof text, "%.17g", clock.timeOf(n));
        args.push_back(text);
    }
    std::vector<std::vector<unsigned char>> pictures;
    if (run(frameTool, args, scratch.file("frame.log")) != 0) {
        ADD_FAILURE() << readFile(scratch.file("frame.log"));
        return pictures;
    }
    for (long long n : frames) {
        char name[40];
        // The tool names its files by the time in milliseconds: frame 243 at 10 fps is at 24.3 s,
        // hence frame_024300.png. Rounding is needed because 24.3 * 1000 may fall just short of
        // 24300 in floating point.
        std::snprintf(name, sizeof name, "/frame_%06lld.png", std::llround(clock.timeOf(n) * 1000));
        int width = 0;
        int height = 0;
        pictures.push_back(readPngRgb(dir + name, width, height));
    }
    return pictures;
}

// A join of count segments of interval at size: one run's frames at a constant rate, the pictures
// either side of every join velmora-frame's, and the sound the track's across the joins.
void expectJoined(const ScratchDir& scratch, const std::string& joined, const CaptureClock& interval, int count,
                  const std::string& size)
{
    // interval is the whole interval, not one segment; each segment's bounds are derived from it
    // below.
    const long long frames = interval.getFrameCount();
    const int fps = interval.getFps();
    // Positions in the joined file: the last picture before each join and the first after it.
    // Frames 600 .. 779 in three equal segments join at 660 and 720, which gives 59, 60, 119 and
    // 120.
    std::vector<long long> wanted;
    for (int k = 2; k <= count; ++k) {
        const long long join = interval.segment(k, count).getFirst() - interval.getFirst();
        wanted.push_back(join - 1);
        wanted.push_back(join);
    }
    const Capture capture = readCapture(joined, wanted);
    EXPECT_EQ(capture.videoFrames, frames);
    // The tag holds the first frame, the one after the last, and the rate: "600 780 30" for 20 to
    // 26 s at 30 fps. at() throws when the tag is missing, which fails the test too.
    EXPECT_EQ(capture.tags.at("capture_frames"), std::to_string(interval.getFirst()) + " " +
                                                  std::to_string(interval.getEnd()) + " " + std::to_string(fps));
    EXPECT_EQ(capture.frameRate.num, fps);
    EXPECT_EQ(capture.frameRate.den, 1);
    // Put into presentation order first, as B-frames leave the packets' times out of order.
    std::vector<double> times = capture.videoTimes;
    std::sort(times.begin(), times.end());
    ASSERT_EQ(static_cast<long long>(times.size()), frames);
    // A picture doubled at a join would show as a distance near 0, a lost one as a distance of 2 /
    // fps.
    for (std::size_t i = 1; i < times.size(); ++i)
        ASSERT_NEAR(times[i] - times[i - 1], 1.0 / fps, 1e-6) << "picture " << i << ": a constant frame rate";
    const double seconds = static_cast<double>(frames) / fps;
    // The video has to last exactly frames / fps, while the sound may differ by one sample.
    EXPECT_DOUBLE_EQ(capture.videoDuration, seconds);
    EXPECT_NEAR(capture.audioDuration, seconds, 1.0 / 44100);

    // readCapture counts from the file's start, framePictures from the music's, so the interval's
    // first frame is added back.
    std::vector<long long> numbers;
    for (long long n : wanted)
        numbers.push_back(interval.getFirst() + n);
    const std::vector<std::vector<unsigned char>> expected = framePictures(scratch, size, interval, numbers);
    ASSERT_EQ(expected.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A picture that was never decoded is empty and stops the test here, before psnr gets two
        // buffers of different sizes.
        ASSERT_EQ(capture.pictures[i].size(), expected[i].size()) << "frame " << wanted[i];
        // 35 dB is a mean squared error of 255 * 255 / 10^3.5, about 20.6, which leaves room for
        // lossy coding.
        EXPECT_GE(psnr(capture.pictures[i], expected[i]), 35.0) << "frame " << wanted[i] << " beside a join";
    }

    // Across each join, the sound just before and just after lines up with the track at lag 0: a gap
    // or a repeat at the join would shift what follows it.
    long rate = 0;
    const std::vector<float> track = trackSound(rate);
    ASSERT_EQ(rate, 44100);
    // 64 samples are about 1.5 ms. A larger slip shows as a wrong lag or as a low correlation.
    const long reach = 64;
    // A tenth of a second on either side of the join. With the reach added, the first and the last
    // segment must hold at least 4474 samples, or bestLag reports a window past the end.
    const long window = 4410;
    for (int k = 2; k <= count; ++k) {
        // Where the join lies in the whole track: frame 660 at 30 fps is 22 s, sample 970200.
        const long trackJoin = static_cast<long>(interval.sampleOf(interval.segment(k, count).getFirst(), rate));
        // The same moment in the capture's sound: 970200 - 882000 = 88200 for an interval from 20
        // s. This takes sound[0] as the interval's first sample, without the shift for priming
        // that the container test works out.
        const long join = trackJoin - static_cast<long>(interval.sampleOf(interval.getFirst(), rate));
        // The first window ends at the join and the second begins there, so a shift that starts at
        // the join spoils just the second.
        for (long side : {-window, 0L}) {
            const Lag found = bestLag(track, trackJoin + side, capture.sound, join + side, window, reach);
            EXPECT_EQ(found.lag, 0) << "join " << k - 1 << (side < 0 ? ", before" : ", after");
            EXPECT_GT(found.correlation, 0.95) << "join " << k - 1 << (side < 0 ? ", before" : ", after");
        }
    }
}

// ---- Captures ----

struct Container {
    // Becomes the end of the test's name, where GoogleTest takes letters, digits and underscores
    // but no dot; hence a name besides the extension.
    const char* name;
    // With its dot. The captures here pass no other option for the container, so the output's
    // extension selects it.
    const char* extension;
};
const Container containers[] = {{"Mp4", ".mp4"}, {"Matroska", ".mkv"}};
// Short names in the test list rather than the parameters' bytes.
void PrintTo(const Container& container, std::ostream* out)
{
    *out << container.extension;
}

// Ties the TEST_P bodies to the list of containers; each body runs once per entry, the last part
// of its name being Mp4 or Matroska.
class CaptureContainerTest : public testing::TestWithParam<Container> {};

// Three seconds across the boundary at 25 s (logo to shaking logo) at 30 fps.
TEST_P(CaptureContainerTest, HoldsOneH264StreamOfTheIntervalsFramesAndOneAacStreamOfItsLength)
{
    ScratchDir scratch;
    const std::string out = scratch.file(std::string("capture") + GetParam().extension);
    const int status = run(captureTool, {"--size", "192x108", "--fps", "30", "--from", "23.5", "--to", "26.5", out},
                           scratch.file("log"));
    ASSERT_EQ(status, 0) << readFile(scratch.file("log"));
    const Capture capture = readCapture(out);
    EXPECT_EQ(capture.videoStreams, 1);
    EXPECT_EQ(capture.videoCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(capture.videoFrames, 90) << "3 s at 30 fps";
    EXPECT_EQ(capture.width, 192);
    EXPECT_EQ(capture.height, 108);
    EXPECT_EQ(capture.frameRate.num, 30);
    EXPECT_EQ(capture.frameRate.den, 1);
    EXPECT_EQ(capture.pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(capture.colourSpace, AVCOL_SPC_BT709);
    EXPECT_EQ(capture.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(capture.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(capture.range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(capture.audioStreams, 1);
    EXPECT_EQ(capture.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(capture.audioRate, 44100);
    // The second number is one past the last frame: 795 - 705 = 90.
    EXPECT_EQ(capture.tags.at("capture_frames"), "705 795 30") << "frames 705 .. 794 of the music";
    // From the first picture on, as a player presents it (see SoundIsTheTracksOverTheIntervalWithoutDelay).
    const double presented = static_cast<double>(capture.sound.size()) - (capture.videoStart - capture.audioStart) * 44100;
    EXPECT_NEAR(presented, 3 * 44100.0, 1024) << "within one AAC frame of 3 s";
    // One AAC frame of priming is 1024 samples, 23.2 ms at 44100 Hz, which fits within the 25 ms.
    EXPECT_NEAR(capture.videoStart, 0, 0.025) << "the pictures start at once, or after the AAC priming";
    EXPECT_FALSE(fs::exists(out + ".part"));
}

// The drums of the first surge: the capture's sound is the track's from 40 s, to the millisecond.
TEST_P(CaptureContainerTest, SoundIsTheTracksOverTheIntervalWithoutDelay)
{
    ScratchDir scratch;
    const std::string out = scratch.file(std::string("capture") + GetParam().extension);
    const int status = run(captureTool, {"--size", "64x36", "--fps", "10", "--from", "40", "--to", "42.5", out},
                           scratch.file("log"));
    ASSERT_EQ(status, 0) << readFile(scratch.file("log"));
    const Capture capture = readCapture(out);
    long rate = 0;
    const std::vector<float> track = trackSound(rate);
    ASSERT_EQ(rate, 44100);

    // The sound is placed by its timestamps, as a player places it: a container without a field for
    // the AAC encoder's priming (Matroska) keeps those samples and starts the pictures that much later.
    const long shift = std::lround((capture.videoStart - capture.audioStart) * rate);
    // Samples of sound before the first picture. A negative shift would mean that the sound starts
    // after the pictures, and would make the window below begin too early.
    ASSERT_GE(shift, 0) << "pictures from " << capture.videoStart << " s, sound from " << capture.audioStart << " s";
    ASSERT_LT(shift, 2048) << "pictures from " << capture.videoStart << " s, sound from " << capture.audioStart << " s";
    // 2205 samples, so delays of up to 50 ms either way can be measured and named in the message.
    const long reach = rate / 20;
    // Both windows begin reach samples after 40 s, so that a negative lag still finds sound to
    // read. The search covers 2205 + 88200 + 2205 samples, 2.1 s of the 2.5 s captured.
    const Lag found = bestLag(track, 40 * rate + reach, capture.sound, shift + reach, 2 * rate, reach);
    // A thousandth of the rate is 44 samples in whole numbers.
    EXPECT_LE(std::abs(found.lag), rate / 1000) << "the capture's sound lags the track by " << found.lag
                                                << " samples; pictures from " << capture.videoStart << " s, sound from "
                                                << capture.audioStart << " s";
    // The lag alone proves little, since some lag wins even between unrelated sounds.
    EXPECT_GT(found.correlation, 0.95) << "normalised correlation at the peak";
}

// The last argument names the tests by the container; the default would number them.
INSTANTIATE_TEST_SUITE_P(Containers, CaptureContainerTest, testing::ValuesIn(containers),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

// An interval that is not whole frames: 5 to 5.54 s at 10 fps holds frames 50 .. 54, half a second,
// and the sound is that half second too; both streams end together.
TEST(CaptureTest, AnIntervalOfPartFramesGivesWholeFramesAndTheirSound)
{
    ScratchDir scratch;
    const std::string out = scratch.file("capture.mp4");
    ASSERT_EQ(run(captureTool, {"--size", "64x36", "--fps", "10", "--from", "5", "--to", "5.54", out}, scratch.file("log")),
              0)
        << readFile(scratch.file("log"));
    const Capture capture = readCapture(out);
    EXPECT_EQ(capture.videoFrames, 5);
    // 5.54 s lies at 55.4 frames, and the part frame is dropped: the end is 55.
    EXPECT_EQ(capture.tags.at("capture_frames"), "50 55 10");
    EXPECT_DOUBLE_EQ(capture.videoDuration, 0.5);
    // A tolerance of half a sample leaves 22050 as the only whole number of samples that passes.
    EXPECT_NEAR(capture.audioDuration, 0.5, 0.5 / 44100) << "22050 samples";
}

// Frames of the time-lapse and of the logo against velmora-frame's pictures at the same times.
TEST(CaptureTest, FramesMatchVelmoraFrameAtTheirTimes)
{
    ScratchDir scratch;
    const std::string out = scratch.file("capture.mp4");
    // Must have the same start, end and rate as the command line below, since it turns positions
    // in the file into the times velmora-frame gets.
    const CaptureClock clock(19.9, 24.9, 30);
    // Positions in the file, about 0.07 s and 4.67 s after its start.
    const std::vector<long long> wanted = {2, 140};
    ASSERT_EQ(run(captureTool, {"--size", "192x108", "--fps", "30", "--from", "19.9", "--to", "24.9", out},
                  scratch.file("log")),
              0)
        << readFile(scratch.file("log"));
    const std::vector<std::vector<unsigned char>> expected =
        framePictures(scratch, "192x108", clock, {clock.getFirst() + wanted[0], clock.getFirst() + wanted[1]});
    ASSERT_EQ(expected.size(), wanted.size());
    const Capture capture = readCapture(out, wanted);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // 62208 bytes for a whole picture; an empty one means that the file ended before this
        // frame.
        ASSERT_EQ(capture.pictures[i].size(), 192u * 108 * 3) << "frame " << wanted[i];
        ASSERT_EQ(expected[i].size(), capture.pictures[i].size()) << "frame " << wanted[i];
        EXPECT_GE(psnr(capture.pictures[i], expected[i]), 35.0) << "frame " << wanted[i];
        // A black frame would match a black picture: these two show a photo's stars and the logo.
        EXPECT_GT(*std::max_element(expected[i].begin(), expected[i].end()), 100) << "frame " << wanted[i] << " is not black";
    }
}

// Three segments of 20 to 26 s (across the logo at 24.25 s) joined: one run's frames at a constant
// rate, the pictures at every join velmora-frame's, and the sound the track's across the joins.
// Gives a capture's file the names its tags had before they were renamed, in place: the names are
// of the same length, so nothing else in the file moves.
void giveOldTagNames(const std::string& path)
{
    std::string bytes = readFile(path);
    for (const auto& names : {std::make_pair("capture_frames", "velmora_frames"), std::make_pair("capture_sound", "velmora_sound")}) {
        // Finds the first occurrence, and just that one is renamed.
        const std::size_t at = bytes.find(names.first);
        ASSERT_NE(at, std::string::npos) << names.first << " in " << path;
        // An MP4 stores the sizes of its boxes and the places of its samples as numbers, so a name
        // of another length would make them wrong.
        bytes.replace(at, std::strlen(names.second), names.second);
    }
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before readCapture opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(readCapture(path).tags.count("velmora_frames"), 1u);
}

TEST(CaptureTest, SegmentsJoinIntoOneRunsFramesPicturesAndSound)
{
    ScratchDir scratch;
    // The same interval as on the command lines below; it supplies the expected bounds of each
    // segment.
    const CaptureClock interval(20, 26, 30); // frames 600 .. 779
    std::vector<std::string> segments;
    // Segments count from 1. Each run gets the whole interval and picks its own share by
    // --segment, so the three command lines differ only in that number and the output.
    for (int k = 1; k <= 3; ++k) {
        segments.push_back(scratch.file("segment" + std::to_string(k) + ".mp4"));
        ASSERT_EQ(run(captureTool,
                      {"--size", "96x54", "--fps", "30", "--from", "20", "--to", "26", "--segment",
                       std::to_string(k) + "/3", segments.back()},
                      scratch.file("log")),
                  0)
            << readFile(scratch.file("log"));
        // Frame numbers count from the music's start even in a segment, so three equal shares give
        // "600 660 30", "660 720 30" and "720 780 30".
        EXPECT_EQ(readCapture(segments.back()).tags.at("capture_frames"),
                  std::to_string(interval.segment(k, 3).getFirst()) + " " + std::to_string(interval.segment(k, 3).getEnd()) +
                      " 30");
    }
    // The first as an older capture wrote it: the join reads both names.
    giveOldTagNames(segments[0]);
    const std::string joined = scratch.file("joined.mp4");
    std::vector<std::string> args = {"--join", joined};
    // The segments follow the output in the order of the music; the next test shows that another
    // order is refused.
    args.insert(args.end(), segments.begin(), segments.end());
    ASSERT_EQ(run(captureTool, args, scratch.file("join.log")), 0) << readFile(scratch.file("join.log"));
    expectJoined(scratch, joined, interval, 3, "96x54");
}

TEST(CaptureTest, SegmentsThatDoNotFollowEachOtherAreNotJoined)
{
    ScratchDir scratch;
    std::vector<std::string> segments;
    // The second segment is left out. These two hold frames 200 .. 209 and 220 .. 229, with 210 ..
    // 219 missing between them.
    for (int k : {1, 3}) {
        segments.push_back(scratch.file("segment" + std::to_string(k) + ".mp4"));
        ASSERT_EQ(run(captureTool,
                      {"--size", "64x36", "--fps", "10", "--from", "20", "--to", "23", "--segment",
                       std::to_string(k) + "/3", segments.back()},
                      scratch.file("log")),
                  0)
            << readFile(scratch.file("log"));
    }
    std::ofstream(scratch.file("other.mp4")) << "not a video\n";
    struct Row {
        std::vector<std::string> segments;
        const char* message;
    };
    // A gap, a wrong order and a file that is no video. In each row the message concerns the
    // second file of the list.
    const Row rows[] = {{{segments[0], segments[1]}, "starts at frame 220, not where"},
                        {{segments[1], segments[0]}, "starts at frame 200, not where"},
                        {{segments[0], scratch.file("other.mp4")}, "other.mp4: cannot read it as a video file"}};
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--join", scratch.file("joined.mp4")};
        args.insert(args.end(), row.segments.begin(), row.segments.end());
        // 1 stands for a job that failed, as opposed to 2 for a wrong command line.
        EXPECT_EQ(run(captureTool, args, scratch.file("join.log")), 1);
        const std::string log = readFile(scratch.file("join.log"));
        EXPECT_NE(log.find(row.message), std::string::npos) << log;
        // Counting line ends shows that the message is the whole of the output, without a libav
        // message or a progress line.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        // A refused join leaves no file under the output's name, not even an unfinished one.
        EXPECT_FALSE(fs::exists(scratch.file("joined.mp4")));
    }
}

// The masters: 10-bit H.264 and FFV1 with FLAC, against velmora-frame and the track.
TEST(CaptureTest, TenBitsAreHigh10AndCloserToThePicturesThanEight)
{
    ScratchDir scratch;
    // The dark fade at 10 s, where 8 bits break the horizon into blocks.
    const CaptureClock clock(9.9, 10.1, 30);
    // A position in the file, to which the clock's first frame is added for velmora-frame.
    const long long wanted = 3;
    // Mean squared errors: [0] at 8 bits, [1] at 10 bits.
    double errors[2] = {};
    // Rendered once, so both depths are measured against the same picture.
    const std::vector<std::vector<unsigned char>> expected = framePictures(scratch, "320x180", clock, {clock.getFirst() + wanted});
    ASSERT_EQ(expected.size(), 1u);
    for (int depth : {8, 10}) {
        const std::string out = scratch.file("capture" + std::to_string(depth) + ".mp4");
        ASSERT_EQ(run(captureTool,
                      {"--size", "320x180", "--fps", "30", "--from", "9.9", "--to", "10.1", "--depth", std::to_string(depth), out},
                      scratch.file("log")),
                  0)
            << readFile(scratch.file("log"));
        const Capture capture = readCapture(out, {wanted});
        // The stream itself must have the depth asked for; a 10-bit setting that fell back to 8
        // bits would fail here before the errors are compared.
        EXPECT_EQ(capture.pixelFormat, depth == 10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P);
        EXPECT_EQ(capture.profile, depth == 10 ? FF_PROFILE_H264_HIGH_10 : FF_PROFILE_H264_HIGH);
        ASSERT_EQ(capture.pictures[0].size(), expected[0].size());
        // Turns the PSNR back into a mean squared error: 40 dB gives 65025 / 10^4, about 6.5. The
        // comparison serves as the index, false being 0 and true being 1.
        errors[depth == 10] = 255.0 * 255.0 / std::pow(10.0, psnr(capture.pictures[0], expected[0]) / 10);
        EXPECT_GE(psnr(capture.pictures[0], expected[0]), 35.0) << depth << " bits";
    }
    // toRgb brings both captures to 8 bits a channel, so the gain is measured in the pixels after
    // that conversion.
    EXPECT_LT(errors[1], errors[0]) << "mean squared error at 10 bits " << errors[1] << ", at 8 bits " << errors[0];
}

TEST(CaptureTest, LosslessMasterHoldsThePicturesAndTheTracksSamplesExactly)
{
    ScratchDir scratch;
    const std::string out = scratch.file("master.mkv");
    const CaptureClock clock(24, 24.5, 10);
    ASSERT_EQ(run(captureTool, {"--lossless", "--size", "64x36", "--fps", "10", "--from", "24", "--to", "24.5", out},
                  scratch.file("log")),
              0)
        << readFile(scratch.file("log"));
    // Frames 243 and 244 show the logo.
    const Capture capture = readCapture(out, {3, 4});
    EXPECT_EQ(capture.videoCodec, AV_CODEC_ID_FFV1);
    // BGR0 holds full RGB for each pixel, without the halved chroma of YUV 4:2:0, so a comparison
    // for equality is possible at all.
    EXPECT_EQ(capture.pixelFormat, AV_PIX_FMT_BGR0);
    EXPECT_EQ(capture.videoFrames, 5);
    EXPECT_EQ(capture.audioCodec, AV_CODEC_ID_FLAC);
    EXPECT_EQ(capture.audioRate, 44100);
    const std::vector<std::vector<unsigned char>> expected =
        framePictures(scratch, "64x36", clock, {clock.getFirst() + 3, clock.getFirst() + 4});
    ASSERT_EQ(expected.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Compared inside EXPECT_TRUE so that a difference prints a PSNR and not thousands of
        // bytes.
        EXPECT_TRUE(capture.pictures[i] == expected[i]) << "picture " << i << ": PSNR " << psnr(capture.pictures[i], expected[i]);
        EXPECT_GT(*std::max_element(expected[i].begin(), expected[i].end()), 100) << "picture " << i << " is not black";
    }
    // FLAC has no priming: the sound starts with the pictures, sample for sample the track's.
    EXPECT_DOUBLE_EQ(capture.audioStart, 0);
    EXPECT_DOUBLE_EQ(capture.videoStart, 0);
    long rate = 0;
    const std::vector<float> track = trackSound(rate);
    // Half a second at 44100 Hz. It has to be asserted before the loop, which takes its bound from
    // the capture's sound.
    ASSERT_EQ(capture.sound.size(), 22050u);
    // Sample 0 of the capture is sample 24 * 44100 = 1058400 of the track. The assertion stops at
    // the first difference and does not report thousands; ASSERT_FLOAT_EQ forgives the last few
    // bits that averaging the channels may change.
    for (std::size_t i = 0; i < capture.sound.size(); ++i)
        ASSERT_FLOAT_EQ(capture.sound[i], track[24 * 44100 + i]) << "sample " << i;
}

// The upload setting at 1080p60: the sites' bitrate, key frames twice a second, two B-frames at most,
// AAC at 48 kHz and 384 kbit/s.
TEST(CaptureTest, UploadSettingMeetsTheSitesRecommendations)
{
    ScratchDir scratch;
    const std::string out = scratch.file("upload.mp4");
    // Neither size nor rate is given: 1920 wide and 60 fps, hence 120 frames in 2 s, have to come
    // from --upload itself.
    ASSERT_EQ(run(captureTool, {"--upload", "--from", "40", "--to", "42", out}, scratch.file("log")), 0)
        << readFile(scratch.file("log"));
    const Capture capture = readCapture(out);
    EXPECT_EQ(capture.width, 1920);
    EXPECT_EQ(capture.videoFrames, 120);
    EXPECT_EQ(capture.profile, FF_PROFILE_H264_HIGH);
    // Bits of video per second: 3 MB over the 2 s are 12 Mbit/s.
    const double bitrate = static_cast<double>(capture.videoBytes) * 8 / capture.videoDuration;
    EXPECT_NEAR(bitrate, 12e6, 3e6) << "12 Mbit/s for 1080p60";
    // Looks at pictures 0, 30, 60 and 90. Key frames in between would pass as well.
    for (std::size_t i = 0; i < capture.keyPictures.size(); i += 30)
        EXPECT_TRUE(capture.keyPictures[i]) << "picture " << i << " starts a GOP of half a second";
    // From here to the end of this test the name means this counter and hides the function run().
    int run = 0;
    int longest = 0;
    // Works on presentation order, where B-frames stand between the pictures they refer to: I B B
    // P counts 0, 1, 2, 0.
    for (char type : capture.pictureTypes) {
        run = type == 'B' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(longest, 2) << "two B-frames in a row at most, and some";
    EXPECT_EQ(capture.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(capture.audioRate, 48000);
    // The rate as the file states it, with about a tenth of tolerance.
    EXPECT_NEAR(static_cast<double>(capture.audioBitrate), 384000, 40000);
    EXPECT_NEAR(capture.audioDuration, 2.0, 1.0 / 48000);
}

// --png alone: every frame as a lossless picture, numbered from the music's start, the same pixels as
// velmora-frame's, and the frames' sound as the track's samples.
TEST(CaptureTest, PngFramesAreNumberedByFrameAndMatchVelmoraFrameExactly)
{
    ScratchDir scratch;
    const std::string dir = scratch.file("frames");
    const CaptureClock clock(24, 24.5, 10);
    // No video output is named, so the folder is the capture's only product. Five frames in two
    // segments split into 240, 241 and 242 .. 244.
    ASSERT_EQ(run(captureTool,
                  {"--png", dir, "--size", "64x36", "--fps", "10", "--from", "24", "--to", "24.5", "--segment", "2/2"},
                  scratch.file("log")),
              0)
        << readFile(scratch.file("log"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame_000242.png", "frame_000243.png", "frame_000244.png", "sound.wav"}))
        << "the second of two segments of frames 240 .. 244";
    // Here the number counts from the music's start and is passed as it is.
    const std::vector<std::vector<unsigned char>> expected = framePictures(scratch, "64x36", clock, {243});
    ASSERT_EQ(expected.size(), 1u);
    int width = 0;
    int height = 0;
    const std::vector<unsigned char> captured = readPngRgb(dir + "/frame_000243.png", width, height);
    // Width and height are checked on their own, because a picture of 36 by 64 has as many bytes.
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 36);
    EXPECT_TRUE(captured == expected[0]) << "frame 243 against velmora-frame's";
    EXPECT_GT(*std::max_element(expected[0].begin(), expected[0].end()), 100) << "frame 243 is not black";

    // 24.2 to 24.5 s: 13230 sample frames, 16-bit stereo after a 44-byte header.
    TrackAudio track;
    std::string error;
    ASSERT_TRUE(track.decode(sourceDir + "/data/arabiannights.mp3", error)) << error;
    std::ifstream file(dir + "/sound.wav", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // 0.3 s at 44100 Hz is 13230, and two channels of two bytes make 4 bytes each: 52964 with the
    // header. It also keeps the memcmp below within the buffer.
    ASSERT_EQ(bytes.size(), 44u + 13230 * 4);
    // getSamples() is interleaved, so the index is doubled for stereo. 24.2 s is 24 * 44100 + 8820
    // = 1067220 sample frames, which is element 2134440.
    EXPECT_EQ(std::memcmp(bytes.data() + 44, track.getSamples().data() + 2 * (24 * 44100 + 8820), 13230 * 4), 0);
}

// What the scratch folder holds besides the log files, sorted.
std::vector<std::string> written(const ScratchDir& scratch)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename().string();
        // The length is tested first because size() - 4 would wrap around for a shorter name and
        // compare would throw.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0)
            names.push_back(name);
    }
    // Sorted so that tests can compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

struct Interruption {
    const char* name;
    int signal;
    bool png; // the capture writes an image sequence, else a video
};

void PrintTo(const Interruption& interruption, std::ostream* out)
{
    *out << interruption.name;
}

class CaptureInterruptionTest : public testing::TestWithParam<Interruption> {};

// Mid-capture, once the part file or folder has grown: the signal ends the run and nothing is left,
// neither under the final name nor as a part.
TEST_P(CaptureInterruptionTest, LeavesNothing)
{
    ScratchDir scratch;
    const std::string out = scratch.file(GetParam().png ? "frames" : "capture.mp4");
    // Started without waiting, as the signal has to arrive during the run. No interval is given,
    // so the capture does not end after a few seconds of the production.
    const pid_t pid = start(captureTool,
                            GetParam().png ? std::vector<std::string>{"--size", "192x108", "--fps", "30", "--png", out}
                                           : std::vector<std::string>{"--size", "192x108", "--fps", "30", out},
                            scratch.file("capture.log"));
    // The steady clock is not moved by changes to the system's time. Two minutes bound the wait
    // for a run that never writes anything.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string part;
    while (std::chrono::steady_clock::now() < deadline) {
        // The part's full name is not known beforehand, so it is looked up by its ending.
        for (const std::string& name : written(scratch))
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
                part = scratch.file(name);
        // Takes the failures of the calls below in place of an exception, since the other process
        // may change the folder between the listing and the look into it.
        std::error_code error;
        // More than 20 files in the folder, or more than 20000 bytes in the file, show that frames
        // are being written and the signal does not land during loading.
        const bool grown = !part.empty() && (GetParam().png ? std::distance(fs::directory_iterator(part, error),
                                                                             fs::directory_iterator()) > 20
                                                            : fs::file_size(part, error) > 20000);
        if (grown)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still empty when the deadline passed, or when the run ended without a part; the log tells
    // which.
    ASSERT_FALSE(part.empty()) << readFile(scratch.file("capture.log"));
    // The name has to begin with the output's own name and a dot, which puts the part in the same
    // folder as the finished output.
    EXPECT_EQ(part.find(out + "."), 0u) << part << ": a part of the run's own beside " << out;
    kill(pid, GetParam().signal);
    // Waiting first makes sure that the process has finished tidying up before the folder is
    // listed.
    const int status = wait(pid);
    EXPECT_EQ(status, 128 + GetParam().signal) << readFile(scratch.file("capture.log"));
    EXPECT_EQ(written(scratch), std::vector<std::string>()) << "nothing under the final name, no part left";
    EXPECT_NE(readFile(scratch.file("capture.log")).find("velmora-capture: interrupted"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureInterruptionTest,
                         testing::Values(Interruption{"Interrupt", SIGINT, false}, Interruption{"Terminate", SIGTERM, false},
                                         Interruption{"InterruptPng", SIGINT, true}),
                         [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// An existing OUT is refused before anything is loaded, unless -y; a part file of someone else's is
// left as it was.
TEST(CaptureTest, AnExistingOutputIsRefusedUnlessReplacedWithY)
{
    ScratchDir scratch;
    const std::string out = scratch.file("capture.mp4");
    const std::string dir = scratch.file("frames");
    std::ofstream(out) << "someone's file\n";
    fs::create_directory(dir);
    std::ofstream(dir + "/notes.txt") << "someone's notes\n";
    // Has the plain name OUT.part, which a run must neither reuse for its own part nor delete.
    std::ofstream(out + ".part") << "someone's part file\n";
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    // The second row shows that -n asks for what happens by default. The last shows that -y does
    // not extend to a folder with foreign files in it.
    const Row rows[] = {{{out}, "capture.mp4: already exists (-y replaces it)"},
                        {{"-n", out}, "capture.mp4: already exists (-y replaces it)"},
                        {{"--png", dir}, "frames: already exists (-y replaces a capture's folder)"},
                        {{"-y", "--png", dir}, "frames: holds other files than a capture's (notes.txt)"}};
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--size", "64x36", "--fps", "10", "--from", "5", "--to", "5.5"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        // The interval options are valid in all rows, so a refusal can come only from the output.
        EXPECT_EQ(run(captureTool, args, scratch.file("capture.log")), 1) << row.message;
        const std::string log = readFile(scratch.file("capture.log"));
        EXPECT_NE(log.find(row.message), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(log.find("loaded"), std::string::npos) << "refused before loading: " << log;
    }
    // The refused runs must not even have emptied the file.
    EXPECT_EQ(readFile(out), "someone's file\n");
    ASSERT_EQ(run(captureTool, {"-y", "--size", "64x36", "--fps", "10", "--from", "5", "--to", "5.5", out},
                  scratch.file("capture.log")),
              0)
        << readFile(scratch.file("capture.log"));
    EXPECT_EQ(readCapture(out).videoFrames, 5) << "replaced by the capture";
    EXPECT_EQ(readFile(out + ".part"), "someone's part file\n");
    EXPECT_EQ(readFile(dir + "/notes.txt"), "someone's notes\n");
    // The run's own part is gone as well, so these three names are all that is left.
    EXPECT_EQ(written(scratch), (std::vector<std::string>{"capture.mp4", "capture.mp4.part", "frames"}));
}

// Two captures to one name at once: each writes a part file of its own, one completes the file and
// the other says it was beaten to it; the file is a whole capture.
TEST(CaptureTest, TwoCapturesToOneNameLeaveOneWholeFile)
{
    ScratchDir scratch;
    const std::string out = scratch.file("capture.mp4");
    const std::vector<std::string> args = {"--size", "64x36", "--fps", "10", "--from", "5", "--to", "8", out};
    // Both processes are started before either is waited for, so that they overlap. Should one
    // finish before the other has looked at the name, the second is refused as in the test above,
    // and the checks below hold just the same.
    const pid_t first = start(captureTool, args, scratch.file("first.log"));
    const pid_t second = start(captureTool, args, scratch.file("second.log"));
    // Both are waited for, whatever the first returns, so neither is still writing when the file
    // is read.
    const int statuses[2] = {wait(first), wait(second)};
    const std::string logs = readFile(scratch.file("first.log")) + readFile(scratch.file("second.log"));
    // Either may win. The smallest status being 0 and the largest 1 means exactly one success and
    // one refusal; a crash of 128 or more would show in the maximum.
    EXPECT_EQ(std::min(statuses[0], statuses[1]), 0) << logs;
    EXPECT_EQ(std::max(statuses[0], statuses[1]), 1) << logs;
    EXPECT_NE(logs.find("capture.mp4: already exists"), std::string::npos) << logs;
    const Capture capture = readCapture(out);
    EXPECT_EQ(capture.videoFrames, 30);
    EXPECT_EQ(capture.audioStreams, 1);
    EXPECT_EQ(written(scratch), std::vector<std::string>{"capture.mp4"});
}

// Without the track: one warning, a silent video, and the scene's 92 s.
TEST(CaptureTest, MissingTrackGivesASilentVideoOfTheScenesLength)
{
    ScratchDir scratch;
    // A working folder that has the data the tool needs except the MP3. Links take the place of
    // copies, so the shaders and textures are those of the source tree.
    fs::create_directories(fs::path(scratch.path()) / "data");
    fs::create_directory_symlink(fs::path(sourceDir) / "data/shaders", fs::path(scratch.path()) / "data/shaders");
    fs::create_directory_symlink(fs::path(sourceDir) / "data/textures", fs::path(scratch.path()) / "data/textures");
    const std::string out = scratch.file("capture.mkv");
    // The scratch folder is passed as the working folder here, which is what hides the track: the
    // tool looks for data/ relative to it.
    ASSERT_EQ(run(captureTool, {"--size", "64x36", "--fps", "2", out}, scratch.file("log"), scratch.path()), 0)
        << readFile(scratch.file("log"));
    const std::string log = readFile(scratch.file("log"));
    // Counts the word in the whole log, so a warning from a library or a second one about the
    // sound would fail the test too.
    std::size_t warnings = 0;
    for (std::size_t at = log.find("warning"); at != std::string::npos; at = log.find("warning", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find("velmora-capture: warning: data/arabiannights.mp3"), std::string::npos) << log;
    const Capture capture = readCapture(out);
    EXPECT_EQ(capture.videoStreams, 1);
    EXPECT_EQ(capture.videoFrames, 184) << "92 s at 2 fps";
    EXPECT_EQ(capture.audioStreams, 0);
}

// ---- On a cluster ----

// A one-node Slurm cluster of the test's own (tests/slurm/cluster.sh), stopped and removed however the
// test ends.
class OneNodeCluster {
public:
    // The log lies beside the folder and not in it, so it can be written before the script has
    // created anything. A failed start is only remembered, and the test asserts it by isStarted().
    explicit OneNodeCluster(const std::string& dir) : dir(dir)
    {
        started = run("/bin/sh", {sourceDir + "/tests/slurm/cluster.sh", "start", dir}, dir + ".log") == 0;
    }
    // Runs after a failed start as well, to stop whatever did come up. It has a log of its own, so
    // that the start's log is not overwritten.
    ~OneNodeCluster() { run("/bin/sh", {sourceDir + "/tests/slurm/cluster.sh", "stop", dir}, dir + ".stop.log"); }
    // A copy would stop the same cluster a second time, or stop it while it is still in use.
    OneNodeCluster(const OneNodeCluster&) = delete;
    OneNodeCluster& operator=(const OneNodeCluster&) = delete;

    bool isStarted() const { return started; }

private:
    std::string dir;
    bool started;
};

// 8 s in four segments (the preface and the first time-lapse), rendered as a job array and joined by a
// job that waits for them: the same file as a join on one machine.
TEST(CaptureClusterTest, FourSegmentsOnASlurmClusterJoinIntoOneRun)
{
    ScratchDir scratch;
    // Declared after scratch and so destroyed before it: the cluster is stopped while its folder
    // still exists.
    const OneNodeCluster cluster(scratch.file("cluster"));
    ASSERT_TRUE(cluster.isStarted()) << readFile(scratch.file("cluster.log"));
    // Set in the test process, from which the script and the commands it starts inherit it.
    setenv("SLURM_CONF", scratch.file("cluster/slurm.conf").c_str(), 1);
    setenv("VELMORA_CAPTURE", captureTool.c_str(), 1);
    const std::string out = scratch.file("capture.mp4");
    // A cluster that cannot run the jobs would hold them for ever: four minutes at most.
    const int status = run("/usr/bin/timeout",
                           {"240", "/bin/sh", sourceDir + "/scripts/capture-slurm.sh", "--wait", "--segments", "4", "--cpus-per-segment", "3",
                            out, "--size", "96x54", "--fps", "30", "--from", "12", "--to", "20"},
                           scratch.file("slurm.log"));
    // Removed before the assertion, which may leave the test here, so that later tests do not
    // inherit the settings.
    unsetenv("SLURM_CONF");
    unsetenv("VELMORA_CAPTURE");
    // timeout exits with 124 when the four minutes are over, so that case fails here along with a
    // failing job, and the logs of the join and the first segment are shown.
    ASSERT_EQ(status, 0) << readFile(scratch.file("slurm.log")) << readFile(out + ".segments/join.log")
                         << readFile(out + ".segments/segment-1.log");
    // Frames 360 .. 599, so four equal segments of 60 frames join at positions 60, 120 and 180.
    expectJoined(scratch, out, CaptureClock(12, 20, 30), 4, "96x54");
    EXPECT_FALSE(fs::exists(out + ".segments/segment-1.mp4")) << "the join removes the segments";
}

// ---- Usage ----

struct Usage {
    const char* name;
    // An argument that begins with OUT stands for a file in the scratch folder; the test puts the
    // path in.
    std::vector<std::string> args;
};

// Prints the command line's arguments, which say more in a failure than the bytes of the struct.
void PrintTo(const Usage& usage, std::ostream* out)
{
    for (const std::string& arg : usage.args)
        *out << arg << ' ';
}

class CaptureUsageTest : public testing::TestWithParam<Usage> {};

TEST_P(CaptureUsageTest, BadUsageIsOneLineAndExitStatus2)
{
    ScratchDir scratch;
    // A copy, because the parameter is shared and constant while the paths differ from run to run.
    std::vector<std::string> args = GetParam().args;
    // rfind with position 0 tests for a prefix. OUT2.mp4 becomes out2.mp4 in the scratch folder,
    // and options such as --fps are left alone.
    for (std::string& arg : args)
        if (arg.rfind("OUT", 0) == 0)
            arg = scratch.file("out" + arg.substr(3));
    // 2 is the status for a wrong command line.
    EXPECT_EQ(run(captureTool, args, scratch.file("log")), 2);
    const std::string log = readFile(scratch.file("log"));
    // The message has to begin the log, so nothing may be printed before the arguments are
    // checked.
    EXPECT_EQ(log.rfind("velmora-capture: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // The log is made by start() itself, so any other entry would come from the tool.
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename(), "log") << "nothing written";
}

// Most rows add one mistake to an otherwise valid command line, so a wrong status points to one
// check. EmptySegment asks for 2 frames in 3 parts, which leaves the first part none, and
// QualityTooHigh is one above x264's 8-bit limit of 51.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureUsageTest,
    testing::Values(Usage{"NoOutput", {}}, Usage{"TwoOutputs", {"OUT.mp4", "OUT2.mp4"}},
                    Usage{"UnknownOption", {"--speed", "2", "OUT.mp4"}}, Usage{"MissingValue", {"OUT.mp4", "--fps"}},
                    Usage{"OtherContainer", {"OUT.avi"}}, Usage{"ZeroSize", {"--size", "0x108", "OUT.mp4"}},
                    Usage{"OddSize", {"--size", "191x108", "OUT.mp4"}}, Usage{"NoSize", {"--size", "big", "OUT.mp4"}},
                    Usage{"ZeroRate", {"--fps", "0", "OUT.mp4"}}, Usage{"FractionalRate", {"--fps", "29.97", "OUT.mp4"}},
                    Usage{"NegativeStart", {"--from", "-1", "OUT.mp4"}},
                    Usage{"EmptyInterval", {"--from", "5", "--to", "5", "OUT.mp4"}},
                    Usage{"ReversedInterval", {"--from", "6", "--to", "5", "OUT.mp4"}},
                    Usage{"StartPastTheTrack", {"--from", "500", "OUT.mp4"}},
                    Usage{"NotATime", {"--to", "soon", "OUT.mp4"}}, Usage{"QualityTooHigh", {"--crf", "52", "OUT.mp4"}},
                    Usage{"UnknownPreset", {"--preset", "warp", "OUT.mp4"}},
                    Usage{"NoFrameInTheInterval", {"--from", "5", "--to", "5.001", "OUT.mp4"}},
                    Usage{"SegmentZero", {"--segment", "0/4", "OUT.mp4"}},
                    Usage{"SegmentPastTheLast", {"--segment", "5/4", "OUT.mp4"}},
                    Usage{"SegmentNotAFraction", {"--segment", "half", "OUT.mp4"}},
                    Usage{"EmptySegment", {"--fps", "1", "--from", "0", "--to", "2", "--segment", "1/3", "OUT.mp4"}},
                    Usage{"TwelveBits", {"--depth", "12", "OUT.mp4"}},
                    Usage{"LosslessInMp4", {"--lossless", "OUT.mp4"}},
                    Usage{"LosslessUpload", {"--lossless", "--upload", "OUT.mkv"}},
                    Usage{"UploadInTenBits", {"--upload", "--depth", "10", "OUT.mp4"}},
                    Usage{"JoinNothing", {"--join", "OUT.mp4"}},
                    Usage{"JoinWithOptions", {"--join", "OUT.mp4", "--fps", "30"}}),
    [](const testing::TestParamInfo<Usage>& info) { return std::string(info.param.name); });

TEST(CaptureTest, UnwritableOutputIsExitStatus1BeforeAnyWork)
{
    ScratchDir scratch;
    const std::string out = scratch.file("no-such-folder/capture.mp4");
    // The command line is well formed and the folder is what is missing, so the status is 1 and
    // not 2.
    EXPECT_EQ(run(captureTool, {"--size", "64x36", out}, scratch.file("log")), 1);
    const std::string log = readFile(scratch.file("log"));
    EXPECT_NE(log.find("capture.mp4: cannot create"), std::string::npos) << log;
    EXPECT_EQ(log.find("loaded"), std::string::npos) << "no production was loaded: " << log;
    // The tool must not create the missing folder on its own.
    EXPECT_FALSE(fs::exists(fs::path(scratch.path()) / "no-such-folder"));
}

TEST(CaptureTest, HelpPrintsUsageAndExits0)
{
    ScratchDir scratch;
    EXPECT_EQ(run(captureTool, {"--help"}, scratch.file("log")), 0);
    // The log takes standard output and standard error together, so this does not tell which of
    // the two the usage went to.
    EXPECT_EQ(readFile(scratch.file("log")).rfind("usage: velmora-capture", 0), 0u);
}

} // namespace

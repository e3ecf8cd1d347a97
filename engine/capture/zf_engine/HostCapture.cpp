/*
 * Turns a command line into a rendered video, a folder of PNG frames, or both. Arguments, memory
 * and output names are checked first; then the sound is read, the encoder opened and the
 * production loaded into a hidden window. The GL thread draws each frame, reads it back through a
 * ring of three buffers and submits it to the pipeline, whose threads encode and write it. Outputs
 * are completed only after those threads have joined, and abandoned on failure or a stop signal.
 * Joining segments branches off during parsing and needs no GL. The result is the process's exit
 * status.
 */
#include "HostCapture.h"

#include "CaptureClock.h"
#include "CaptureProgress.h"
#include "CaptureTarget.h"
#include "FramePipeline.h"
#include "FrameReadback.h"
#include "PartFolder.h"
#include "SegmentJoin.h"
#include "TrackAudio.h"
#include "VideoEncoder.h"
#include "WavFile.h"
#include "YuvConversion.h"

#include <zf_engine/GLWindow.h>
#include <zf_engine/HostStage.h>
#include <zf_engine/InputFile.h>
#include <zf_engine/OutputFile.h>
#include <zf_engine/ParseNumber.h>
#include <zf_engine/Printable.h>
#include <zf_engine/StopSignals.h>

#include <GL/glew.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace zf_engine {

// The capture's stage, window and context last until the process ends, as the production does;
// held here, with external linkage, they stay reachable to the end for leak checkers.
HostStage* hostCaptureStage = nullptr;

namespace {

// The sound of a production without music: silence at the rate the sites ask for.
const long silentRate = 48000;

// --preset is compared with these names exactly, case included, so a wrong one ends as bad usage
// before the encoder is opened.
const char* const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                               "medium",    "slow",      "slower",   "veryslow", "placebo"};

// The continuation lines are padded by the command's length so that their options line up: "prog
// capture" gives 12 spaces.
std::string usageText(const std::string& command)
{
    const std::string pad(command.size(), ' ');
    return "usage: " + command + " [--size WxH] [--fps N] [--from T] [--to T] [--segment K/N] [--depth 8|10]\n"
           "       " + pad + " [--crf Q] [--preset NAME] [--upload] [--lossless] [--png DIR] [--stats]\n"
           "       " + pad + " [-y | -n] OUT\n"
           "       " + command + " --join [-y | -n] OUT SEGMENT...\n"
           "Renders the production offscreen and writes OUT (.mp4 or .mkv): H.264 video with the music as\n"
           "AAC. Frames are numbered from the music's start, frame n showing (n + 0.5) / fps; the capture\n"
           "holds the frames whose middles fall in the interval, and the sound is exactly those frames' time\n"
           "(silence for a production without music).\n"
           "  --size WxH     picture size, even numbers (default 1920x1080)\n"
           "  --fps N        frames per second, 1 to 1000 (default 60)\n"
           "  --from T       start, in seconds of music (default 0)\n"
           "  --to T         end, in seconds (default the end of the track, else the production's length)\n"
           "  --segment K/N  only the K-th of N equal runs of the interval's frames, for --join\n"
           "  --depth 8|10   H.264's bits per sample (default 8); 10 is High 10, for masters\n"
           "  --crf Q        x264's quality, 0 (lossless) to 51 (default 18)\n"
           "  --preset NAME  x264's speed preset, ultrafast ... placebo (default fast)\n"
           "  --upload       the video sites' recommendations: the bitrate for the size and rate (12 Mbit/s\n"
           "                 at 1080p60, 60 at 2160p60), key frames twice a second, 2 B-frames, closed GOPs,\n"
           "                 AAC at 48 kHz and 384 kbit/s\n"
           "  --lossless     a lossless RGB master: FFV1 in Matroska (OUT .mkv) with the sound as FLAC\n"
           "  --png DIR      also write every frame as DIR/frame_NNNNNN.png, numbered from the music's start,\n"
           "                 and the frames' sound as DIR/sound.wav; with --png, OUT may be left out\n"
           "  --join OUT SEGMENT...  joins segments (video copied) into OUT, the sound encoded once anew\n"
           "  --stats        say at the end where the time went (render, conversion, readback, encoding)\n"
           "  -y             replace OUT (and DIR) if it exists\n"
           "  -n             never replace OUT (the default): an existing one is refused before rendering";
}

// Adds no quotation marks itself: a message that wants them puts them around the result.
std::string quoted(const std::string& word)
{
    return printable(word, 200);
}

// Takes a decimal integer that fills the whole text, so "60x" and an empty text are refused. On
// failure value keeps what it had.
bool parseWhole(const char* text, int& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    // The range is tested on the long long, before the cast, so that the value fits an int on the
    // way out.
    if (end == text || *end != '\0' || errno == ERANGE || parsed < -1000000 || parsed > 1000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// False leaves overwrite as it was, which lets the callers try this first and go on to other
// meanings of the word. When both options are given, the last one wins.
bool overwriteOption(const std::string& word, OutputFile::Overwrite& overwrite)
{
    if (word == "-y")
        overwrite = OutputFile::REPLACE_EXISTING;
    else if (word == "-n")
        overwrite = OutputFile::KEEP_EXISTING;
    else
        return false;
    return true;
}

// What the machine lets this process have: the smallest of the memory the kernel says is available,
// the cgroup's limit, and the address-space limit; 0 when none of them can be read.
unsigned long long memoryAvailable()
{
    unsigned long long least = 0;
    // A reading of 0 is dropped, because 0 in least stands for "nothing read yet" and would
    // otherwise come out as the smallest.
    const auto keep = [&least](unsigned long long bytes) {
        if (bytes > 0 && (least == 0 || bytes < least))
            least = bytes;
    };
    if (std::FILE* info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kilobytes = 0;
        // A line with another label fails at the literal text and converts nothing, so no other
        // field is taken. The kernel's kB here are units of 1024 bytes.
        while (std::fgets(line, sizeof line, info))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1)
                keep(kilobytes * 1024);
        std::fclose(info);
    }
    if (std::FILE* limit = std::fopen("/sys/fs/cgroup/memory.max", "r")) {
        unsigned long long bytes = 0;
        // Without a limit the file holds the word "max", which %llu does not convert, so the group
        // then adds no bound.
        if (std::fscanf(limit, "%llu", &bytes) == 1)
            keep(bytes);
        std::fclose(limit);
    }
    rlimit space = {};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        keep(space.rlim_cur);
    return least;
}

// Decimal gigabytes with one digit: 829440000 bytes come out as "0.8 GB".
std::string gigabytes(unsigned long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// Whether the machine and the encoder can take frames of this size, before anything is loaded; false
// with the reason. libavcodec refuses a picture with (width + 128) * (height + 128) of INT_MAX / 8 or
// more; a capture holds about 320 bytes a pixel (the frames in the pipeline and x264's look-ahead and
// references, measured at 1920x1080 and 3840x2160) beside what the production holds, plus a margin.
bool sizeFits(int width, int height, bool encoding, unsigned long long productionBytes, std::string& why)
{
    // Widened before multiplying, as the product can pass an int. INT_MAX / 8 is 268435455:
    // 16000x16000 gives 16128 x 16128 = 260112384 and passes, 16384x16384 gives 272646144 and is
    // refused.
    const long long padded = (static_cast<long long>(width) + 128) * (static_cast<long long>(height) + 128);
    if (encoding && padded >= INT_MAX / 8) {
        why = "beyond the H.264 encoder's picture size, (width + 128) x (height + 128) below " +
              std::to_string(INT_MAX / 8) + " pixels";
        return false;
    }
    const unsigned long long pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    // The 400 bytes a pixel are the measured 320 with the margin; without an encoder 100 are
    // counted. At 1920x1080 that is 829440000 bytes with OUT and 207360000 for PNG files alone,
    // before the production's own.
    const unsigned long long needed = productionBytes + pixels * (encoding ? 400 : 100);
    const unsigned long long available = memoryAvailable();
    // When no limit could be read, available is 0 and the size is let through rather than refused
    // on a guess.
    if (available > 0 && needed > available) {
        why = "needs about " + gigabytes(needed) + " of memory, " + gigabytes(available) + " available";
        return false;
    }
    return true;
}

// The suffix has to be given in lower case, since only the text is lowered: "OUT.MP4" matches
// ".mp4".
bool endsWith(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    if (text.size() < length)
        return false;
    // The cast to unsigned char is needed for names with bytes above 127: tolower() is undefined
    // for a negative char.
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i])
            return false;
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User and system time of the whole process, so the threads' work is included. The difference of
// two calls over the elapsed time gives the cores busy: 30 s of processor in 10 s is 3.0.
double processorSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The video sites' recommended bitrate for H.264 SDR uploads, by the picture's height and whether the
// rate is above 30 fps: 2160p 40 / 60 Mbit/s (the middle of 35-45 and 53-68), 1440p 16 / 24, 1080p
// 8 / 12, 720p 5 / 7.5, 480p 2.5 / 4, below 1 / 1.5.
long uploadBitrate(int height, int fps)
{
    struct Row {
        int height;
        long standard;
        long high;
    };
    const Row rows[] = {{2160, 40000000, 60000000}, {1440, 16000000, 24000000}, {1080, 8000000, 12000000},
                        {720, 5000000, 7500000},    {480, 2500000, 4000000},    {0, 1000000, 1500000}};
    // The rows run from tallest to lowest, so the first one not above the picture is the right
    // one; reordering them would break this. Only the height counts: 1080x1920 upright at 60 fps
    // falls in the 1440 row and gets 24 Mbit/s. Exactly 30 fps still takes the standard rate.
    for (const Row& row : rows)
        if (height >= row.height)
            return fps > 30 ? row.high : row.standard;
    return 1000000;
}

// The trailing %c catches anything after the second number: "2/4" converts two items and passes,
// "2/4x" converts three and fails. k and n may have been written even when the result is false.
bool parseSegment(const char* text, int& k, int& n)
{
    char rest = 0;
    return std::sscanf(text, "%d/%d%c", &k, &n, &rest) == 2 && n >= 1 && n <= 100000 && k >= 1 && k <= n;
}

// One run of the capture: its messages, its production and its hooks.
class Capture {
public:
    // production and hooks are kept by reference, so both must outlive the run. An empty
    // hooks.command makes the usage text say the program's name followed by "capture".
    Capture(const Production& production, const std::string& program, const HostCapture::Hooks& hooks)
        : production(production), program(program), hooks(hooks),
          command(hooks.command.empty() ? program + " capture" : hooks.command)
    {
    }

    int run(const std::vector<std::string>& args);

private:
    int join(const std::vector<std::string>& args, std::size_t at, OutputFile::Overwrite overwrite);
    // The track's samples as the capture's sound: false, with a warning said when `warn`, for a track
    // that cannot be read; silence for a production without one.
    void readTrack(TrackAudio& track, bool warn) const;

    // Returns the status so that callers can say the reason and leave in one statement: 2 for a
    // command line that cannot be carried out, against failure()'s 1 for something that went
    // wrong.
    int badUsage(const std::string& message) const
    {
        say(message);
        return 2;
    }
    int failure(const std::string& message) const
    {
        say(message);
        return 1;
    }
    // Messages go to stderr, leaving stdout to --help. The text is passed as an argument, not as
    // the format, so a percent sign in a file name is printed as it is.
    void say(const std::string& message) const { std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str()); }

    const Production& production;
    std::string program;
    const HostCapture::Hooks& hooks;
    std::string command;
};

// An unreadable track does not end the run: callers go on and ask track.isEmpty(). The warning is
// left out for --join and for a capture without OUT.
void Capture::readTrack(TrackAudio& track, bool warn) const
{
    if (production.track.empty()) {
        track.silence(silentRate, 2);
        return;
    }
    // Looked at through InputFile first: a FIFO there would block the decoder's open for good, and a
    // missing file is best told by the C library's reason.
    const InputFile file(production.track.c_str());
    std::string error;
    if (!file.isOpen()) {
        if (warn)
            say("warning: " + quoted(production.track) + ": " + file.getError() + "; the video has no sound");
    } else if (!track.decode(production.track, error)) {
        if (warn)
            say("warning: " + quoted(error) + "; the video has no sound");
    }
}

// `at` is the index of --join itself. Of what stood before it only -y or -n has an effect, through
// overwrite, and one given after it replaces that choice.
int Capture::join(const std::vector<std::string>& args, std::size_t at, OutputFile::Overwrite overwrite)
{
    std::vector<std::string> words;
    for (std::size_t i = at + 1; i < args.size(); ++i) {
        if (overwriteOption(args[i], overwrite))
            continue;
        // A file whose name starts with a dash has to be given with a path, as in ./-part.mp4.
        if (!args[i].empty() && args[i][0] == '-')
            return badUsage(quoted(args[i]) + ": --join takes only -y or -n, OUT and the segments");
        words.push_back(args[i]);
    }
    // The first word is OUT, so two words are the least: a single segment is accepted.
    if (words.size() < 2)
        return badUsage("--join: needs OUT and at least one SEGMENT (see --help)");
    const std::string out = words[0];
    const bool matroska = endsWith(out, ".mkv");
    if (!matroska && !endsWith(out, ".mp4"))
        return badUsage("\"" + quoted(out) + "\": the name must end in .mp4 or .mkv");
    const std::vector<std::string> segments(words.begin() + 1, words.end());
    std::string problem;
    // The hint about -y hangs on the exact text that check() gives; a change of that wording has
    // to be made here and in run() too.
    if (!OutputFile::check(out, overwrite, problem))
        return failure(quoted(out) + ": " + problem + (problem == "already exists" ? " (-y replaces it)" : ""));
    // The join's own messages name the file and what is wrong with it; FFmpeg's would say it twice.
    av_log_set_level(AV_LOG_QUIET);
    // The sound is encoded anew from the track.
    TrackAudio track;
    readTrack(track, false);
    std::string error;
    if (!SegmentJoin::join(out, overwrite, matroska, segments, track, error))
        return failure(quoted(error));
    say(quoted(out) + ": " + std::to_string(segments.size()) + " segments joined");
    return 0;
}

// The steps go from cheap to costly, so that a mistake in the arguments is told before the sound
// is decoded, and a failing encoder before the production loads. Up to the frame loop a failure
// returns at once; after it, the outputs are finished or abandoned together.
int Capture::run(const std::vector<std::string>& args)
{
    OutputFile::Overwrite overwrite = OutputFile::KEEP_EXISTING;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    double from = 0;
    // --to accepts only numbers above 0, so a negative value means that it was not given and the
    // end comes from the track or the production's length.
    double to = -1;
    double crf = 18;
    int depth = 8;
    // 1/1 is the whole interval, which lets the code below cut a segment whether or not one was
    // asked for.
    int segmentK = 1;
    int segmentN = 1;
    bool upload = false;
    bool lossless = false;
    std::string preset = "fast";
    std::string pngDir;
    std::string out;
    bool stats = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Hands over the rest of the arguments at once: none of the checks after the loop apply to
        // a join.
        if (arg == "--join")
            return join(args, i, overwrite);
        // An option that reads `value` below must be listed here too; otherwise its branch would
        // get nullptr.
        const bool takesValue = arg == "--size" || arg == "--fps" || arg == "--from" || arg == "--to" ||
                                arg == "--crf" || arg == "--preset" || arg == "--png" || arg == "--segment" ||
                                arg == "--depth";
        if (takesValue && i + 1 >= args.size())
            return badUsage(quoted(arg) + ": needs a value");
        // The next word is taken as it stands, even one that looks like an option: "--png -y"
        // names a folder "-y" and does not allow replacing.
        const char* value = takesValue ? args[++i].c_str() : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::puts(usageText(command).c_str());
            // Flushed here so that help that could not be written, for instance to a full disk,
            // gives status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (overwriteOption(arg, overwrite)) {
        } else if (arg == "--size") {
            if (!GLWindow::parseSize(value, width, height))
                return badUsage("--size " + quoted(value) + ": expected WxH, e.g. 1920x1080");
        } else if (arg == "--fps") {
            if (!parseWhole(value, fps) || fps < 1 || fps > 1000)
                return badUsage("--fps " + quoted(value) + ": expected a whole number of frames per second, 1 to 1000");
        } else if (arg == "--from") {
            if (!parseNumber(value, from) || from < 0 || from > 86400)
                return badUsage("--from " + quoted(value) + ": expected seconds, 0 or more");
        } else if (arg == "--to") {
            if (!parseNumber(value, to) || to <= 0 || to > 86400)
                return badUsage("--to " + quoted(value) + ": expected seconds, more than 0");
        } else if (arg == "--segment") {
            if (!parseSegment(value, segmentK, segmentN))
                return badUsage("--segment " + quoted(value) + ": expected K/N, 1 <= K <= N");
        } else if (arg == "--depth") {
            if (std::strcmp(value, "8") != 0 && std::strcmp(value, "10") != 0)
                return badUsage("--depth " + quoted(value) + ": expected 8 or 10");
            // Only the exact texts "8" and "10" get this far, so atoi() has no bad input to meet.
            depth = std::atoi(value);
        } else if (arg == "--crf") {
            if (!parseNumber(value, crf) || crf < 0 || crf > 51)
                return badUsage("--crf " + quoted(value) + ": expected a quality from 0 to 51");
        } else if (arg == "--preset") {
            bool known = false;
            for (const char* name : presets)
                known = known || std::strcmp(name, value) == 0;
            if (!known)
                return badUsage("--preset " + quoted(value) + ": not an x264 preset (ultrafast ... placebo)");
            preset = value;
        } else if (arg == "--png") {
            pngDir = value;
            if (pngDir.empty())
                return badUsage("--png: needs a folder");
        } else if (arg == "--upload") {
            upload = true;
        } else if (arg == "--lossless") {
            lossless = true;
        } else if (arg == "--stats") {
            stats = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is not taken for an option: it becomes OUT and is then refused for its
            // ending.
            return badUsage(quoted(arg) + ": unknown option (see --help)");
        } else if (!out.empty()) {
            return badUsage("\"" + quoted(arg) + "\": only one output file, already given \"" + quoted(out) + "\"");
        } else {
            out = arg;
        }
    }
    if (out.empty() && pngDir.empty())
        return badUsage("no output file given (see --help)");
    const bool matroska = endsWith(out, ".mkv");
    if (!out.empty() && !matroska && !endsWith(out, ".mp4"))
        return badUsage("\"" + quoted(out) + "\": the name must end in .mp4 or .mkv");
    // 4:2:0 keeps one chroma sample for two columns and two rows. The test is tied to OUT, so PNG
    // files alone may have an odd size such as 1921x1081.
    if (!out.empty() && (width % 2 != 0 || height % 2 != 0))
        return badUsage("--size " + std::to_string(width) + "x" + std::to_string(height) +
                        ": H.264 in 4:2:0 needs an even width and height");
    // An explicit --depth 8 cannot be told from the default and passes.
    if (lossless && (upload || depth != 8))
        return badUsage("--lossless: an RGB master of its own, not with --upload or --depth");
    // Without OUT there is no container to object to, so --lossless with just --png gets through.
    if (lossless && !out.empty() && !matroska)
        return badUsage("--lossless: FFV1 goes in Matroska, OUT must end in .mkv");
    if (upload && depth != 8)
        return badUsage("--upload: 8-bit H.264, which every site plays, not with --depth 10");
    // A track named here may still turn out unreadable; the end then falls back to the length, and
    // a length of 0 is refused below as an empty interval.
    if (to < 0 && production.track.empty() && production.length <= 0)
        return badUsage("--to T is needed: the production has neither music nor a length");

    std::string error;
    {
        std::string why;
        if (!sizeFits(width, height, !out.empty(), hooks.productionBytes, why))
            return failure("--size " + std::to_string(width) + "x" + std::to_string(height) + ": " + why);
    }
    // The hook is optional. One that returns false ends the run with status 1 and the reason it
    // left in error.
    if (hooks.check && !hooks.check(error))
        return failure(error);
    // What OUT and DIR name is settled before the long render: a device, a FIFO, a folder, or a file
    // that exists without -y, is refused now, not after the last frame.
    if (!out.empty() && !OutputFile::check(out, overwrite, error))
        return failure(quoted(out) + ": " + error + (error == "already exists" ? " (-y replaces it)" : ""));
    if (!pngDir.empty() && !PartFolder::check(pngDir, overwrite == OutputFile::REPLACE_EXISTING, error))
        return failure(quoted(pngDir) + ": " + error);

    // FFmpeg's own notes (x264's settings and statistics) would bury the progress line; its errors stay.
    av_log_set_level(AV_LOG_ERROR);

    // The sound first: the track's length is the default end of the interval.
    TrackAudio track;
    readTrack(track, !out.empty());
    // The || binds tighter than the ?:, so the length is used both for a production without music
    // and for a track that gave no samples.
    if (to < 0)
        to = production.track.empty() || track.isEmpty() ? production.length : track.getSeconds();
    // Written as the negation of from < to so that a NaN end, for which comparisons are false, is
    // refused as well.
    if (!(from < to)) {
        char text[160];
        std::snprintf(text, sizeof text, "--from %g --to %g: the interval is empty", from, to);
        return badUsage(text);
    }
    const CaptureClock interval(from, to, fps, hooks.boundaries);
    // A proper interval can still hold no frame: at 60 fps the first middle is at 0.00833 s, so
    // --from 0.001 --to 0.005 contains none.
    if (interval.isEmpty()) {
        char text[160];
        std::snprintf(text, sizeof text, "--from %g --to %g: no frame's middle falls in it at %d fps", from, to, fps);
        return badUsage(text);
    }
    const CaptureClock clock = interval.segment(segmentK, segmentN);
    // More segments than frames leave some of them empty: 3 frames over 5 segments can fill 3 at
    // most.
    if (clock.isEmpty()) {
        char text[160];
        std::snprintf(text, sizeof text, "--segment %d/%d: the interval's %lld frames leave this one none", segmentK,
                      segmentN, interval.getFrameCount());
        return badUsage(text);
    }
    // At least 1 from here on, which the divisions by it in the closing figures depend on.
    const long long frameCount = clock.getFrameCount();
    // The image sequence's sound is the track's own; an upload's is the track at 48 kHz.
    const TrackAudio original = pngDir.empty() ? TrackAudio() : track;
    // The resampling works on track itself, so the copy for sound.wav has to be taken before it.
    if (upload && !track.isEmpty() && !track.resample(48000, error))
        return failure(error);

    VideoEncoder encoder;
    // The values are matched by position, so their order must follow the declaration of Settings.
    // With --upload the key frame distance is half the rate rounded up: 30 frames at 60 fps, 13 at
    // 25, and still 1 at 1 fps instead of 0. The closing text holds the first frame's number, the
    // number after the last one, and the rate.
    VideoEncoder::Settings settings{out,
                                    overwrite,
                                    matroska,
                                    width,
                                    height,
                                    fps,
                                    lossless ? VideoEncoder::Codec::Ffv1 : VideoEncoder::Codec::H264,
                                    depth,
                                    crf,
                                    preset,
                                    upload ? uploadBitrate(height, fps) : 0,
                                    upload ? (fps + 1) / 2 : 0,
                                    upload ? 2 : -1,
                                    std::to_string(clock.getFirst()) + " " + std::to_string(clock.getEnd()) + " " +
                                        std::to_string(fps)};
    if (!out.empty()) {
        // The rate is read after any resampling. The sample count is the difference of two
        // positions, not frames times samples per frame: at 44.1 kHz and 64 fps a frame is
        // 689.0625 samples, and rounding a count on its own could leave a gap or an overlap
        // between neighbouring segments.
        const long rate = track.getRate();
        const long long firstSample = clock.sampleOf(clock.getFirst(), rate);
        // Keeps a pointer to track, which is declared before the encoder and so outlives it. The
        // last value is the bit rate: 384000 with --upload, else 128000 for one channel and 192000
        // for more.
        VideoEncoder::Sound sound{&track, firstSample, clock.sampleOf(clock.getEnd(), rate) - firstSample,
                                  lossless ? SoundEncoder::Codec::Flac : SoundEncoder::Codec::Aac,
                                  upload ? 384000 : track.getChannels() == 1 ? 128000 : 192000};
        if (!encoder.open(settings, track.isEmpty() ? nullptr : &sound, error))
            return failure(error);
    }

    if (!GLWindow::initHiddenVideo(error))
        return failure(error);
    // The production draws into a hidden window of the picture's size, as in the frame way, so that a
    // scene that asks the drawable's size or draws to the window (RenderBuffer's second pass) gets
    // what it would playing; each frame is then copied into a texture of the capture's own, or drawn
    // there (drawsIntoBoundFramebuffer).
    hostCaptureStage = new HostStage(production, program);
    // The stage is not deleted here, so its context is still there when the target, conversion and
    // read-back buffers declared below are destroyed on a return.
    HostStage& stage = *hostCaptureStage;
    if (!stage.open(GLWindow::HIDDEN, width, height))
        return 1;
    CaptureTarget target(width, height);
    if (!target.isComplete())
        return failure("GL cannot draw into a " + std::to_string(width) + "x" + std::to_string(height) +
                       " framebuffer");
    // The production loads with the window's framebuffer bound, whatever making the target left
    // bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const auto loadStart = std::chrono::steady_clock::now();
    // A stop signal while loading ends the run at once (the encoder's part file goes with it); from
    // here on, it ends the run between two frames, and the part folder is made only now, so that
    // whatever ends the run removes it.
    if (!stage.load())
        return 1;
    if (hooks.loaded)
        hooks.loaded(*stage.getDemo(), memoryAvailable());
    // Waits for the GL work that loading queued, so that it counts in the load time and not in the
    // first frame's.
    glFinish();
    StopSignals::setPolling(true);
    std::unique_ptr<PartFolder> folder;
    if (!pngDir.empty()) {
        folder = std::make_unique<PartFolder>(pngDir, overwrite == OutputFile::REPLACE_EXISTING);
        if (!folder->isOpen())
            return failure(quoted(pngDir) + ": " + folder->getError());
        // Covers the same frames as the encoder's sound but counts samples at the track's own
        // rate: with --upload, a 44.1 kHz track stays so here and is 48 kHz in OUT. Written before
        // the first frame, so a folder that takes no files is found out early.
        if (!original.isEmpty()) {
            const long rate = original.getRate();
            const long long firstSample = clock.sampleOf(clock.getFirst(), rate);
            if (!WavFile::write(folder->getPartPath() + "/sound.wav", original, firstSample,
                                clock.sampleOf(clock.getEnd(), rate) - firstSample, error))
                return failure(quoted(error));
        }
    }
    // getEnd() is one past the last frame, hence the - 1 in the printed range.
    std::fprintf(stderr, "%s: loaded in %.1f s; %lld frames of %dx%d at %d fps (%lld to %lld), %.3f to %.3f s%s\n",
                 program.c_str(), secondsSince(loadStart), frameCount, width, height, fps, clock.getFirst(),
                 clock.getEnd() - 1, clock.getStart(), clock.getStop(),
                 out.empty() || encoder.hasSound() ? "" : ", no sound");

    // H.264 takes planes converted on the GPU; FFV1 and the PNG files take the window's pixels.
    const bool yuv = !out.empty() && !lossless;
    // H.264 with --png needs both flags, and each frame is then read back twice, as planes and as
    // pixels. With --lossless a single read serves both the encoder and the PNG files.
    const bool pixels = !pngDir.empty() || lossless;
    std::unique_ptr<YuvConversion> conversion;
    std::unique_ptr<FrameReadback> planesBack;
    std::unique_ptr<FrameReadback> pixelsBack;
    // For 1920x1080 the buffer has 1620 rows of 1920 samples: 1080 rows of luma, and room equal to
    // 540 for two chroma planes of 960x540. The even size demanded of OUT keeps the halves exact.
    if (yuv) {
        conversion = std::make_unique<YuvConversion>(width, height, depth);
        if (!conversion->isReady())
            return failure(conversion->getError());
        // Read by the conversion in three parts; sized as one plane of width x 1.5 height samples.
        planesBack = std::make_unique<FrameReadback>(width, height + height / 2, GL_RED, conversion->getType(),
                                                     conversion->getBytesPerSample(), 3);
    }
    // The byte order chosen here must agree with the pipeline's bgra setting, which is given the
    // same flag: FFV1 is fed BGR0, and the PNG writers have to know which order they get.
    if (pixels)
        pixelsBack = std::make_unique<FrameReadback>(width, height, lossless ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE, 4, 3);

    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when it cannot tell, and the minimum of 2 covers that. 4
    // threads give 2 writers, 6 give 3 and 16 give 8, leaving the others to the encoder and GL.
    const int pngWriters = pngDir.empty() ? 0 : static_cast<int>(hardwareThreads > 4 ? hardwareThreads / 2 : 2);
    // A null encoder or an empty folder name leaves that stage out; the argument checks have made
    // sure that one of them is present. The PNG files go to the part folder, which takes DIR's
    // name only at commit().
    const FramePipeline::Settings stages{width,
                                         height,
                                         out.empty() ? nullptr : &encoder,
                                         VideoEncoder::pixelFormatOf(settings),
                                         folder ? folder->getPartPath() : "",
                                         lossless,
                                         pngWriters,
                                         clock.getFirst()};
    // Its encoder thread uses `encoder`, so it is declared after it: destruction runs in reverse
    // and joins the threads first.
    FramePipeline pipeline(stages);
    CaptureProgress progress(program, frameCount, isatty(STDERR_FILENO) != 0);
    const double processorStart = processorSeconds();
    double renderSeconds = 0;
    double conversionSeconds = 0;
    double readSeconds = 0;

    // Frame n is drawn, its read started, and the frame `slots - 1` before it mapped and handed on:
    // GL's copy of one frame overlaps the drawing of the next.
    const int slots = 3;
    // Counts the frames mapped so far, and is thereby also the next one's index. slots must equal
    // the count given to both read-backs above: with a larger one the slot index would run past
    // their buffers.
    long long handedOn = 0;
    bool ok = true;
    // Maps frame i's buffers, passes the bytes to the pipeline and unmaps them. Frames 0, 1, 2, 3
    // use slots 0, 1, 2, 0. A false result ends the capture; when submit() gave it, error stays
    // empty and the reason comes from pipeline.finish() later.
    auto handOn = [&](long long i) {
        const int slot = static_cast<int>(i % slots);
        const auto start = std::chrono::steady_clock::now();
        const unsigned char* planes = planesBack ? planesBack->map(slot) : nullptr;
        const unsigned char* picture = pixelsBack ? pixelsBack->map(slot) : nullptr;
        readSeconds += secondsSince(start);
        bool queued = false;
        // A null pointer is a failure only where the read-back exists; otherwise it just tells the
        // pipeline that this form of the frame is not made.
        if ((planesBack && !planes) || (pixelsBack && !picture))
            error = "GL cannot map a read-back frame";
        else
            queued = pipeline.submit(clock.getFirst() + i, planes, picture);
        // Unmapping has to wait for submit(), which copies out of the mapped memory. The clock is
        // started anew so that submit()'s time, which the pipeline counts itself, stays out of the
        // readback figure.
        const auto unmapStart = std::chrono::steady_clock::now();
        if (planesBack)
            planesBack->finish(slot);
        if (pixelsBack)
            pixelsBack->finish(slot);
        readSeconds += secondsSince(unmapStart);
        ++handedOn;
        return queued;
    };
    for (long long i = 0; i < frameCount && ok && StopSignals::received() == 0; ++i) {
        const auto renderStart = std::chrono::steady_clock::now();
        // Cleared, with the viewport over the whole picture, then drawn, as every way draws a frame;
        // in the window, and copied into the capture's texture, which the conversion samples where it
        // lies, unless the production draws into the framebuffer it is handed.
        const double t = clock.timeOf(clock.getFirst() + i);
        if (hooks.drawsIntoBoundFramebuffer) {
            target.bind();
            stage.draw(t);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            stage.draw(t);
            target.bind();
            // Set after target.bind(), so that the copy reads from the window while the target
            // stays bound for drawing.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadBuffer(GL_BACK);
            // Both rectangles are the same, so pixels are copied one to one, neither scaled nor
            // flipped.
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        // Only to tell the stages apart in the figures: each waits for the one before anyway.
        if (stats)
            glFinish();
        // Without --stats these times cover little more than issuing the commands, which is why
        // they are printed only with it.
        const auto convertStart = std::chrono::steady_clock::now();
        renderSeconds += std::chrono::duration<double>(convertStart - renderStart).count();
        if (conversion) {
            conversion->convert(target.getTexture());
            if (stats)
                glFinish();
        }
        const auto readStart = std::chrono::steady_clock::now();
        conversionSeconds += std::chrono::duration<double>(readStart - convertStart).count();
        // The conversion issues several reads of its own, so it is run as a callback while the
        // slot's buffer is bound for packing.
        if (planesBack)
            planesBack->start(static_cast<int>(i % slots), [&] { conversion->read(); });
        // The pixels are read from whatever framebuffer is bound for reading. The copy above left
        // that on the window and the conversion may have changed it again, so the target is bound
        // anew.
        target.bind();
        if (pixelsBack)
            pixelsBack->start(static_cast<int>(i % slots));
        readSeconds += secondsSince(readStart);
        // The first hand-on comes at i = 2, for frame 0. That empties slot 0 just in time for
        // frame 3, which starts its read there on the next turn.
        if (i >= slots - 1)
            ok = handOn(i - (slots - 1));
        // Shows frames that have left the last stage, not frames drawn, so the count trails the
        // loop.
        progress.update(pipeline.getFramesDone());
    }
    // Hands on the frames still in the ring: of 600 the loop has done 0 to 597, leaving 598 and
    // 599. A capture of 1 or 2 frames is handed on entirely here.
    while (ok && handedOn < frameCount && StopSignals::received() == 0)
        ok = handOn(handedOn);

    if (StopSignals::received() != 0) {
        // The threads are joined first: until then one may still be feeding the encoder and others
        // writing into the folder that are abandoned next.
        pipeline.abort();
        encoder.abandon();
        if (folder)
            folder->abandon();
        progress.end();
        say("interrupted; " + (out.empty() ? quoted(pngDir) : quoted(out)) + " not written");
        return StopSignals::exitStatus();
    }
    std::string pipelineError;
    // Called even after a failed hand-on, since it joins the threads and holds the reason when
    // submit() returned false. If the pipeline itself is fine, the error from handOn() stays.
    if (!pipeline.finish(pipelineError)) {
        ok = false;
        error = pipelineError;
    }
    const auto finishStart = std::chrono::steady_clock::now();
    // Comes after the pipeline's finish(), when no thread uses the encoder any more and it has
    // been given the last frame.
    if (ok && !out.empty())
        ok = encoder.finish(error);
    // Committed last and only if the encoder finished, so that a video that failed does not put a
    // new DIR in place.
    if (ok && folder && !folder->commit()) {
        error = pngDir + ": " + folder->getError();
        ok = false;
    }
    const double finishSeconds = secondsSince(finishStart);
    // Updated once more because the last frames leave the pipeline after the loop's final update.
    progress.update(pipeline.getFramesDone());
    progress.end();
    if (!ok) {
        encoder.abandon();
        if (folder)
            folder->abandon();
        return failure(error.empty() ? "the capture failed" : quoted(error));
    }

    const double seconds = progress.getSeconds();
    const double length = clock.getStop() - clock.getStart();
    // 600 frames, 10 s of music, captured in 5 s are reported as 120.0 fps and 0.50 x the running
    // time: below 1 is faster than playing it.
    std::fprintf(stderr, "%s: %s%s%s: %lld frames (%.3f s) in %s, %.1f fps, %.2f x the running time\n",
                 program.c_str(), quoted(out).c_str(), out.empty() || pngDir.empty() ? "" : " and ",
                 pngDir.empty() ? "" : (quoted(pngDir) + "/").c_str(), frameCount, length,
                 CaptureProgress::clockText(seconds).c_str(), frameCount / seconds, seconds / length);
    if (stats) {
        const FramePipeline::Times& times = pipeline.getTimes();
        // Turns a sum of seconds into milliseconds per frame: 6 s over 600 frames is 10 ms. The
        // pipeline's sums are complete by now, as finish() has returned. Its PNG figure adds up
        // several threads and may exceed the time that passed.
        const double perFrame = 1000.0 / static_cast<double>(frameCount);
        std::fprintf(stderr,
                     "%s: ms per frame: render %.2f, conversion %.2f, readback %.2f, waiting for the "
                     "pipeline %.2f, copy %.2f (GL thread); encoding %.2f (feeding the encoder, 1 thread); png %.2f "
                     "(summed over %d threads); flush %.0f ms; processor %.1f cores busy\n",
                     program.c_str(), renderSeconds * perFrame, conversionSeconds * perFrame, readSeconds * perFrame,
                     times.waiting * perFrame, times.copying * perFrame, times.encoding * perFrame, times.png * perFrame,
                     pngWriters, finishSeconds * 1000, (processorSeconds() - processorStart) / (seconds + finishSeconds));
    }
    return 0;
}

} // namespace

HostWay HostCapture::way()
{
    // The line and the text are what the list of ways shows, and the function is what it calls. It
    // goes to the run() without hooks, so a capture started this way gets the default ones.
    return {"capture", "[--size WxH] [--fps N] [--from T] [--to T] [OPTIONS] [-y | -n] OUT",
            "  capture            the production rendered offscreen to OUT (.mp4 or .mkv), H.264 with its\n"
            "                     music as AAC, frame n showing (n + 0.5) / fps; OPTIONS and --join: see\n"
            "                     capture --help\n",
            [](const Production& production, const std::string& program, const std::vector<std::string>& args) {
                return HostCapture::run(production, program, args);
            }};
}

int HostCapture::run(const Production& production, const std::string& program, const std::vector<std::string>& args)
{
    // The temporary Hooks live until this call has returned, as long as Capture holds its
    // reference to them.
    return run(production, program, args, Hooks{});
}

int HostCapture::run(const Production& production, const std::string& program, const std::vector<std::string>& args,
                     const Hooks& hooks)
{
    // A new Capture for each call, so no parsed option carries over; the stage in hostCaptureStage
    // does outlast it.
    return Capture(production, program, hooks).run(args);
}

} // namespace zf_engine

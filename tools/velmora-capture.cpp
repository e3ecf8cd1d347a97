// velmora-capture: the production as a video file with its music, rendered offscreen at a fixed rate.
//   velmora-capture [--size WxH] [--fps N] [--from T] [--to T] [--crf Q] [--preset NAME] [--png DIR]
//                   [--stats] [-y | -n] OUT
// Run from a folder that holds data/. Frame n shows the music's time from + (n + 0.5) / fps; the video
// is H.264 with the track's sound as AAC, in MP4 or Matroska by OUT's extension.
#include <GL/glew.h>
#include <SDL.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <zf_engine/GLWindow.h>
#include <zf_engine/InputFile.h>
#include <zf_engine/OutputFile.h>
#include <zf_engine/StopSignals.h>
#include "DataFolder.h"
#include "ToolArguments.h"
#include "capture/CaptureClock.h"
#include "capture/CaptureProgress.h"
#include "capture/FramePipeline.h"
#include "capture/FrameReadback.h"
#include "capture/TrackAudio.h"
#include "capture/VideoEncoder.h"
#include "duskmere.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

const char* const usage =
    "usage: velmora-capture [--size WxH] [--fps N] [--from T] [--to T] [--crf Q] [--preset NAME]\n"
    "                       [--png DIR] [--stats] [-y | -n] OUT\n"
    "Renders the production offscreen from a folder that holds data/ and writes OUT (.mp4 or .mkv):\n"
    "H.264 video with the music as AAC. Frame n shows the time from + (n + 0.5) / fps.\n"
    "  --size WxH     picture size, even numbers (default 1920x1080)\n"
    "  --fps N        frames per second, 1 to 1000 (default 60)\n"
    "  --from T       start, in seconds of music (default 0)\n"
    "  --to T         end, in seconds (default the end of the track; 92 without one)\n"
    "  --crf Q        x264's quality, 0 (lossless) to 51 (default 18)\n"
    "  --preset NAME  x264's speed preset, ultrafast ... placebo (default fast)\n"
    "  --png DIR      also write every frame as DIR/frame_NNNNNN.png, numbered by frame; with --png,\n"
    "                 OUT may be left out\n"
    "  --stats        say at the end where the time went (render, readback, conversion, encoding)\n"
    "  -y             replace OUT if it exists\n"
    "  -n             never replace OUT (the default): an existing one is refused before rendering";

const char* const musicPath = ToolArguments::musicPath;
const char* const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                               "medium",    "slow",      "slower",   "veryslow", "placebo"};

int badUsage(const std::string& message)
{
    std::fprintf(stderr, "velmora-capture: %s\n", message.c_str());
    return 2;
}

std::string quoted(const std::string& word)
{
    return ToolArguments::quoted(word);
}

bool parseNumber(const char* text, double& value)
{
    return ToolArguments::parseNumber(text, value);
}

bool parseWhole(const char* text, int& value)
{
    long long parsed = 0;
    if (!ToolArguments::parseWhole(text, -1000000, 1000000, parsed))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// What the machine lets this process have: the smallest of the memory the kernel says is available,
// the cgroup's limit, and the address-space limit; 0 when none of them can be read.
unsigned long long memoryAvailable()
{
    unsigned long long least = 0;
    const auto keep = [&least](unsigned long long bytes) {
        if (bytes > 0 && (least == 0 || bytes < least))
            least = bytes;
    };
    if (std::FILE* info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kilobytes = 0;
        while (std::fgets(line, sizeof line, info))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1)
                keep(kilobytes * 1024);
        std::fclose(info);
    }
    if (std::FILE* limit = std::fopen("/sys/fs/cgroup/memory.max", "r")) {
        unsigned long long bytes = 0;
        if (std::fscanf(limit, "%llu", &bytes) == 1)
            keep(bytes);
        std::fclose(limit);
    }
    rlimit space = {};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        keep(space.rlim_cur);
    return least;
}

std::string gigabytes(unsigned long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// Whether the machine and the encoder can take frames of this size, before anything is loaded; false
// with the reason. libavcodec refuses a picture with (width + 128) * (height + 128) of INT_MAX / 8 or
// more; a capture holds about 320 bytes a pixel (the frames in the pipeline and x264's look-ahead and
// references, measured at 1920x1080 and 3840x2160) beside some 1.6 GB of production, plus a margin.
bool sizeFits(int width, int height, bool encoding, std::string& why)
{
    const long long padded = (static_cast<long long>(width) + 128) * (static_cast<long long>(height) + 128);
    if (encoding && padded >= INT_MAX / 8) {
        why = "beyond the H.264 encoder's picture size, (width + 128) x (height + 128) below " +
              std::to_string(INT_MAX / 8) + " pixels";
        return false;
    }
    const unsigned long long pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    const unsigned long long needed = (2ULL << 30) + pixels * (encoding ? 400 : 100);
    const unsigned long long available = memoryAvailable();
    if (available > 0 && needed > available) {
        why = "needs about " + gigabytes(needed) + " of memory, " + gigabytes(available) + " available";
        return false;
    }
    return true;
}

bool endsWith(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i])
            return false;
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double processorSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// The production and its window live until the process ends, as in the demo; held here they stay
// reachable to the end, so leak checkers do not mistake them for lost memory.
MyDemo* liveProduction = nullptr;
zf_engine::GLWindow* liveWindow = nullptr;

int main(int argc, char** argv)
{
    const ToolArguments tool("velmora-capture");
    zf_engine::OutputFile::Overwrite overwrite = zf_engine::OutputFile::KEEP_EXISTING;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    double from = 0;
    double to = -1;
    double crf = 18;
    std::string preset = "fast";
    std::string pngDir;
    std::string out;
    bool stats = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--size" || arg == "--fps" || arg == "--from" || arg == "--to" ||
                                arg == "--crf" || arg == "--preset" || arg == "--png";
        if (takesValue && i + 1 >= argc)
            return badUsage(quoted(arg) + ": needs a value");
        const char* value = takesValue ? argv[++i] : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::puts(usage);
            return 0;
        } else if (ToolArguments::overwriteOption(arg, overwrite)) {
        } else if (arg == "--size") {
            if (!zf_engine::GLWindow::parseSize(value, width, height))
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
        } else if (arg == "--stats") {
            stats = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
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
    if (!out.empty() && (width % 2 != 0 || height % 2 != 0))
        return badUsage("--size " + std::to_string(width) + "x" + std::to_string(height) +
                        ": H.264 in 4:2:0 needs an even width and height");

    std::string error;
    {
        std::string why;
        if (!sizeFits(width, height, !out.empty(), why))
            return tool.failure("--size " + std::to_string(width) + "x" + std::to_string(height) + ": " + why);
    }
    if (!DataFolder::check(false, error))
        return tool.failure(error);
    // What OUT names is settled before the long render: a device, a FIFO, a folder, or a file that
    // exists without -y, is refused now, not after the last frame.
    if (!out.empty() && !zf_engine::OutputFile::check(out, overwrite, error))
        return tool.failure(quoted(out) + ": " + error + (error == "already exists" ? " (-y replaces it)" : ""));
    if (!pngDir.empty()) {
        struct stat folder = {};
        if (stat(pngDir.c_str(), &folder) == 0 && !S_ISDIR(folder.st_mode))
            return tool.failure(quoted(pngDir) + ": not a folder");
    }

    // FFmpeg's own notes (x264's settings and statistics) would bury the progress line; its errors stay.
    av_log_set_level(AV_LOG_ERROR);

    // The sound first: the track's length is the default end of the interval. Looked at through
    // InputFile first: a FIFO there would block the decoder's open for good, and a missing file is
    // best told by the C library's reason.
    TrackAudio track;
    zf_engine::InputFile trackFile(musicPath);
    if (!trackFile.isOpen()) {
        if (!out.empty())
            tool.say(std::string("warning: ") + musicPath + ": " + trackFile.getError() + "; the video has no sound");
    } else if (!track.decode(musicPath, error)) {
        if (!out.empty())
            tool.say("warning: " + error + "; the video has no sound");
    }
    if (to < 0)
        to = track.isEmpty() ? Choreography::sceneEnd : track.getSeconds();
    if (!(from < to)) {
        char text[160];
        std::snprintf(text, sizeof text, "--from %g --to %g: the interval is empty", from, to);
        return badUsage(text);
    }
    const CaptureClock clock(from, to, fps);
    const long long frameCount = clock.getFrameCount();

    VideoEncoder encoder;
    if (!pngDir.empty() && mkdir(pngDir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "velmora-capture: %s: cannot create the folder: %s\n", quoted(pngDir).c_str(),
                     std::strerror(errno));
        return 1;
    }

    if (!zf_engine::GLWindow::initHiddenVideo(error)) {
        std::fprintf(stderr, "velmora-capture: %s\n", error.c_str());
        return 1;
    }
    // The window and context, like the production, last until the process ends: closing them or
    // shutting SDL down would unload the GL driver with the production's GL objects still alive in it.
    liveWindow = new zf_engine::GLWindow("velmora-capture", width, height, zf_engine::GLWindow::HIDDEN);
    if (!liveWindow->isOpen()) {
        std::fprintf(stderr, "velmora-capture: %dx%d: %s\n", width, height, liveWindow->getError().c_str());
        return 1;
    }
    int drawableWidth = 0;
    int drawableHeight = 0;
    liveWindow->getDrawableSize(drawableWidth, drawableHeight);
    if (drawableWidth != width || drawableHeight != height) {
        std::fprintf(stderr, "velmora-capture: asked for %dx%d, the driver gave %dx%d\n", width, height, drawableWidth,
                     drawableHeight);
        return 1;
    }

    // A stop signal while loading ends the run at once (the encoder's part file goes with it); from
    // the first frame on, it ends the run between two frames.
    const auto loadStart = std::chrono::steady_clock::now();
    liveProduction = new MyDemo(width, height);
    zf_engine::Demo* demo = liveProduction;
    demo->init();
    glFinish();
    zf_engine::StopSignals::setPolling(true);
    // Opened once the production is loaded: a signal during the load then ends the run at once with
    // no part file to leave behind.
    if (!out.empty()) {
        VideoEncoder::Settings settings{out, matroska, width, height, fps, crf, preset};
        VideoEncoder::Sound sound{&track, 0, 0};
        if (!track.isEmpty()) {
            sound.first = std::llround(from * static_cast<double>(track.getRate()));
            sound.length = std::llround(to * static_cast<double>(track.getRate())) - sound.first;
        }
        if (!encoder.open(settings, track.isEmpty() ? nullptr : &sound, error)) {
            std::fprintf(stderr, "velmora-capture: %s\n", error.c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "velmora-capture: loaded in %.1f s; %lld frames of %dx%d at %d fps, %.3f to %.3f s%s\n",
                 secondsSince(loadStart), frameCount, width, height, fps, from, to,
                 out.empty() || encoder.hasSound() ? "" : ", no sound");

    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    const int pngWriters = pngDir.empty() ? 0 : static_cast<int>(hardwareThreads > 4 ? hardwareThreads / 2 : 2);
    FrameReadback readback(width, height, 3);
    FramePipeline pipeline(width, height, out.empty() ? nullptr : &encoder, pngDir, pngWriters);
    CaptureProgress progress(frameCount, isatty(STDERR_FILENO) != 0);
    const double processorStart = processorSeconds();
    double renderSeconds = 0;
    double readSeconds = 0;

    // Frame n is drawn, its read started, and the frame `slots - 1` before it mapped and handed on:
    // GL's copy of one frame overlaps the drawing of the next.
    const int slots = readback.getSlots();
    long long handedOn = 0;
    bool ok = true;
    auto handOn = [&](long long n) {
        const auto start = std::chrono::steady_clock::now();
        const unsigned char* pixels = readback.map(static_cast<int>(n % slots));
        readSeconds += secondsSince(start);
        if (!pixels) {
            error = "GL cannot map a read-back frame";
            readback.finish(static_cast<int>(n % slots));
            return false;
        }
        const bool queued = pipeline.submit(n, pixels);
        const auto unmapStart = std::chrono::steady_clock::now();
        readback.finish(static_cast<int>(n % slots));
        readSeconds += secondsSince(unmapStart);
        ++handedOn;
        return queued;
    };
    for (long long n = 0; n < frameCount && ok && zf_engine::StopSignals::received() == 0; ++n) {
        const auto renderStart = std::chrono::steady_clock::now();
        const double t = clock.timeOf(n);
        // Past the scene's end nothing is drawn; cleared, those frames come out black, as the
        // production's last frames are, rather than showing what the buffer held. The scene clears
        // its own frames.
        if (t <= Choreography::sceneStart || t >= Choreography::sceneEnd)
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        demo->show(t);
        // Only to tell drawing and reading apart in the figures: the read waits for the drawing anyway.
        if (stats)
            glFinish();
        const auto readStart = std::chrono::steady_clock::now();
        renderSeconds += std::chrono::duration<double>(readStart - renderStart).count();
        glReadBuffer(GL_BACK);
        readback.start(static_cast<int>(n % slots));
        readSeconds += secondsSince(readStart);
        liveWindow->swap();
        if (n >= slots - 1)
            ok = handOn(n - (slots - 1));
        progress.update(pipeline.getFramesDone());
    }
    while (ok && handedOn < frameCount && zf_engine::StopSignals::received() == 0)
        ok = handOn(handedOn);

    if (zf_engine::StopSignals::received() != 0) {
        pipeline.abort();
        encoder.abandon();
        progress.end();
        std::fprintf(stderr, "velmora-capture: interrupted; %s not written\n",
                     out.empty() ? "the capture" : quoted(out).c_str());
        return zf_engine::StopSignals::exitStatus();
    }
    std::string pipelineError;
    if (!pipeline.finish(pipelineError)) {
        ok = false;
        error = pipelineError;
    }
    const auto finishStart = std::chrono::steady_clock::now();
    if (ok && !out.empty())
        ok = encoder.finish(error);
    const double finishSeconds = secondsSince(finishStart);
    progress.update(pipeline.getFramesDone());
    progress.end();
    if (!ok) {
        encoder.abandon();
        std::fprintf(stderr, "velmora-capture: %s\n", error.empty() ? "the capture failed" : quoted(error).c_str());
        return 1;
    }

    const double seconds = progress.getSeconds();
    std::fprintf(stderr, "velmora-capture: %s%s%s: %lld frames (%.3f s) in %s, %.1f fps, %.2f x the running time\n",
                 quoted(out).c_str(), out.empty() || pngDir.empty() ? "" : " and ",
                 pngDir.empty() ? "" : (quoted(pngDir) + "/").c_str(),
                 frameCount, to - from, CaptureProgress::clockText(seconds).c_str(), frameCount / seconds,
                 seconds / (to - from));
    if (stats) {
        const FramePipeline::Times& times = pipeline.getTimes();
        const double perFrame = 1000.0 / static_cast<double>(frameCount);
        std::fprintf(stderr,
                     "velmora-capture: ms per frame: render %.2f, readback %.2f, waiting for the pipeline %.2f, "
                     "copy %.2f (GL thread); conversion %.2f (1 thread); encoding %.2f (feeding x264, 1 thread); "
                     "png %.2f (summed over %d threads); flush %.0f ms; processor %.1f cores busy\n",
                     renderSeconds * perFrame, readSeconds * perFrame, times.waiting * perFrame,
                     times.copying * perFrame, times.conversion * perFrame, times.encoding * perFrame,
                     times.png * perFrame, pngWriters, finishSeconds * 1000,
                     (processorSeconds() - processorStart) / (seconds + finishSeconds));
    }
    return 0;
}

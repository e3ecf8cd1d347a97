// The capture's GL-thread stages on their own, and the whole capture (encoding included) as the tool
// runs it beside a plain render of the same frames of the production, at 1920x1080 and 3840x2160.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Choreography.h"
#include "StartrailStack.h"
#include "GLContext.h"
#include <zf_engine/CaptureClock.h>
#include <zf_engine/CaptureTarget.h>
#include <zf_engine/FramePipeline.h>
#include <zf_engine/FrameReadback.h>
#include <zf_engine/FullScreenTriangle.h>
#include <zf_engine/TrackAudio.h>
#include <zf_engine/VideoEncoder.h>
#include <zf_engine/YuvConversion.h>
#include "duskmere.h"

extern "C" {
#include <libavutil/log.h>
}

using zf_engine::CaptureClock;
using zf_engine::CaptureTarget;
using zf_engine::FramePipeline;
using zf_engine::FrameReadback;
using zf_engine::FullScreenTriangle;
using zf_engine::TrackAudio;
using zf_engine::VideoEncoder;
using zf_engine::YuvConversion;
using zf_engine::SoundEncoder;

namespace {

// A full-screen pass of a cheap shader, the reference for what one draw over the picture costs.
const char* const fragmentSource = R"(#version 410 core
out vec4 colour;
void main()
{
    colour = vec4(fract(gl_FragCoord.xy / 97.0), 0.5, 1.0);
}
)";

GLuint fillProgram()
{
    static GLuint program = 0;
    if (program)
        return program;
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    const char* const vertexSource = FullScreenTriangle::getVertexSource();
    glShaderSource(vertex, 1, &vertexSource, nullptr);
    glCompileShader(vertex);
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fragment, 1, &fragmentSource, nullptr);
    glCompileShader(fragment);
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    return program;
}

void fill(const CaptureTarget& target, int width, int height)
{
    // Kept to the process's end, as the program is.
    static const FullScreenTriangle* const triangle = new FullScreenTriangle;
    target.bind();
    glViewport(0, 0, width, height);
    glUseProgram(fillProgram());
    triangle->draw();
}

void FullScreenPass(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    CaptureTarget target(width, height);
    for (auto _ : state) {
        fill(target, width, height);
        glFinish();
    }
}

void ConvertAndRead(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    CaptureTarget target(width, height);
    YuvConversion conversion(width, height, static_cast<int>(state.range(1)));
    FrameReadback readback(width, height + height / 2, GL_RED, conversion.getType(), conversion.getBytesPerSample(), 3);
    std::vector<unsigned char> copy(conversion.getBytes());
    fill(target, width, height);
    glFinish();
    for (auto _ : state) {
        conversion.convert(target.getTexture());
        readback.start(0, [&] { conversion.read(); });
        const unsigned char* planes = readback.map(0);
        std::copy(planes, planes + copy.size(), copy.begin());
        readback.finish(0);
    }
}

void ReadRgba(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    CaptureTarget target(width, height);
    FrameReadback readback(width, height, GL_RGBA, GL_UNSIGNED_BYTE, 4, 3);
    std::vector<unsigned char> copy(readback.getFrameBytes());
    fill(target, width, height);
    glFinish();
    for (auto _ : state) {
        target.bind();
        readback.start(0);
        const unsigned char* pixels = readback.map(0);
        std::copy(pixels, pixels + copy.size(), copy.begin());
        readback.finish(0);
    }
}

// The production at one size, loaded once for the process (it lives until the end, as in the tool).
MyDemo* production(int width, int height)
{
    static MyDemo* demo = nullptr;
    static int loadedWidth = 0;
    if (!demo) {
        demo = new MyDemo(width, height);
        demo->init();
        glFinish();
        loadedWidth = width;
    }
    return loadedWidth == width ? demo : nullptr;
}

// A run of the first surge (from 40 s, 3 s by default) at 60 fps, the production drawn into the
// capture's framebuffer.
CaptureClock surge(int seconds)
{
    return CaptureClock(40, 40 + seconds, 60);
}

void drawFrame(MyDemo* demo, const CaptureTarget& target, int width, int height, const CaptureClock& clock, long long n)
{
    target.bind();
    glViewport(0, 0, width, height);
    static_cast<zf_engine::Demo*>(demo)->show(clock.timeOf(n));
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The frames drawn and waited for one by one, as a player without a display would draw them.
double plainRender(MyDemo* demo, const CaptureTarget& target, int width, int height, const CaptureClock& clock)
{
    const auto start = std::chrono::steady_clock::now();
    for (long long n = clock.getFirst(); n < clock.getEnd(); ++n) {
        drawFrame(demo, target, width, height, clock, n);
        glFinish();
    }
    return secondsSince(start);
}

// The same frames captured as the tool captures them at its defaults (GPU conversion, the read-back
// ring, the copy, x264 and AAC on their threads), the encoder's flush and the file's end included.
double wholeCapture(MyDemo* demo, const CaptureTarget& target, int width, int height, const CaptureClock& clock,
                    const TrackAudio& track, const std::string& out, std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    VideoEncoder encoder;
    const VideoEncoder::Settings settings{out, zf_engine::OutputFile::REPLACE_EXISTING, false, width, height, 60,
                                          VideoEncoder::Codec::H264, 8, 18, "fast", 0, 0, -1, ""};
    const long long first = clock.sampleOf(clock.getFirst(), track.getRate());
    const VideoEncoder::Sound sound{&track, first, clock.sampleOf(clock.getEnd(), track.getRate()) - first,
                                    SoundEncoder::Codec::Aac, 192000};
    if (!encoder.open(settings, &sound, error))
        return -1;
    YuvConversion conversion(width, height, 8);
    const int slots = 3;
    FrameReadback readback(width, height + height / 2, GL_RED, conversion.getType(), 1, slots);
    FramePipeline pipeline(FramePipeline::Settings{width, height, &encoder, VideoEncoder::pixelFormatOf(settings), "",
                                                   false, 0, clock.getFirst()});
    const long long count = clock.getFrameCount();
    bool ok = true;
    auto handOn = [&](long long i) {
        const unsigned char* planes = readback.map(static_cast<int>(i % slots));
        ok = ok && planes && pipeline.submit(clock.getFirst() + i, planes, nullptr);
        readback.finish(static_cast<int>(i % slots));
    };
    for (long long i = 0; i < count; ++i) {
        drawFrame(demo, target, width, height, clock, clock.getFirst() + i);
        conversion.convert(target.getTexture());
        readback.start(static_cast<int>(i % slots), [&] { conversion.read(); });
        if (i >= slots - 1)
            handOn(i - (slots - 1));
    }
    for (long long i = count - (slots - 1); i < count; ++i)
        handOn(i);
    if (!pipeline.finish(error) || !ok || !encoder.finish(error)) {
        if (error.empty())
            error = "the capture failed";
        return -1;
    }
    return secondsSince(start);
}

double processorSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What velmora-capture tells the production's store the memory there is.
const long long captureStoreMemory = 1800LL << 20;

// The process's peak resident memory since the last reset (Linux's VmHWM), in bytes; 0 if unread.
double peakResident()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    double kilobytes = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1)
            break;
    std::fclose(status);
    return kilobytes * 1024;
}

// Starts the peak over from the memory resident now.
void resetPeakResident()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// The goal's figures side by side: in each iteration the same frames, first rendered plainly, then
// captured, with the same store. renderX and captureX are their times over the frames' running time; ratio is capture over
// plain render; peakGB the process's peak resident memory during the capture, the production's included,
// and renderPeakGB during the plain render;
// renderCpu and captureCpu the processor time a frame took in each, in ms summed over the threads.
// Run with --benchmark_repetitions for the spread; one size a process.
void CaptureBesidePlainRender(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    const CaptureClock clock = surge(static_cast<int>(state.range(1)));
    MyDemo* demo = production(width, height);
    if (!demo) {
        state.SkipWithError("one size a process: run each size with its own --benchmark_filter");
        return;
    }
    av_log_set_level(AV_LOG_ERROR);
    static TrackAudio track;
    std::string error;
    if (track.isEmpty() && !track.decode("data/arabiannights.mp3", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CaptureTarget target(width, height);
    const std::string out = "/tmp/velmora-CaptureBench." + std::to_string(getpid()) + ".mp4";
    const double running = clock.getStop() - clock.getStart();
    double plain = 0;
    double captured = 0;
    double peak = 0;
    double plainProcessor = 0;
    double captureProcessor = 0;
    double plainPeak = 0;
    // Both with the store as velmora-capture sizes it (the same at 1920x1080 as the demo's, 28 of its
    // 70 pictures at 3840x2160), so that the ratio is what the capture adds to the frames. A store
    // made anew within the process would not give the old one's memory back to the peak at once.
    demo->getStartrail()->getStack().setLimits({0, captureStoreMemory});
    // Once untimed: the renderer's first builds of the programs, and the store filled as in a capture.
    plainRender(demo, target, width, height, clock);
    for (auto _ : state) {
        resetPeakResident();
        const double before = processorSeconds();
        plain += plainRender(demo, target, width, height, clock);
        const double between = processorSeconds();
        plainPeak = std::max(plainPeak, peakResident());
        resetPeakResident();
        const double seconds = wholeCapture(demo, target, width, height, clock, track, out, error);
        peak = std::max(peak, peakResident());
        plainProcessor += between - before;
        captureProcessor += processorSeconds() - between;
        if (seconds < 0) {
            std::remove(out.c_str());
            state.SkipWithError(error.c_str());
            return;
        }
        captured += seconds;
        state.SetIterationTime(seconds);
    }
    std::remove(out.c_str());
    const double iterations = static_cast<double>(state.iterations());
    state.counters["renderX"] = plain / iterations / running;
    state.counters["captureX"] = captured / iterations / running;
    state.counters["ratio"] = captured / plain;
    state.counters["peakGB"] = peak / 1e9;
    state.counters["renderPeakGB"] = plainPeak / 1e9;
    const double frames = iterations * static_cast<double>(clock.getFrameCount());
    state.counters["renderCpu"] = plainProcessor / frames * 1000;
    state.counters["captureCpu"] = captureProcessor / frames * 1000;
}

double smallest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

// Side by side in one process, one size a run: --benchmark_filter='/1920' or '/3840'.
// The time is the capture's, one iteration a repetition: --benchmark_repetitions=5 gives the spread
// (mean, median, stddev, min, max of every counter). The second argument is the run's seconds.
BENCHMARK(CaptureBesidePlainRender)
    ->Args({1920, 3})
    ->Args({1920, 10})
    ->Args({3840, 3})
    ->Args({3840, 10})
    ->ArgNames({"width", "seconds"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);
BENCHMARK(FullScreenPass)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertAndRead)->Args({1920, 8})->Args({1920, 10})->Args({3840, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadRgba)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!makeHiddenGLContext())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

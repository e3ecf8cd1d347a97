// The capture's GL-thread stages on their own and with the production: a plain render of frames
// beside the same frames rendered, converted to YUV on the GPU and read back, at 1920x1080 and
// 3840x2160, and the whole capture (encoding included) as the tool runs it.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Choreography.h"
#include "GLContext.h"
#include <zf_engine/CaptureClock.h>
#include <zf_engine/CaptureTarget.h>
#include <zf_engine/FramePipeline.h>
#include <zf_engine/FrameReadback.h>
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
using zf_engine::TrackAudio;
using zf_engine::VideoEncoder;
using zf_engine::YuvConversion;
using zf_engine::SoundEncoder;

namespace {

// A full-screen pass of a cheap shader, the reference for what one draw over the picture costs.
const char* const vertexSource = R"(#version 410 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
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
    static GLuint vertexArray = 0;
    if (!vertexArray)
        glGenVertexArrays(1, &vertexArray);
    target.bind();
    glViewport(0, 0, width, height);
    glUseProgram(fillProgram());
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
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

// Three seconds of the first surge (40 to 43 s) at 60 fps, the production drawn into the capture's
// framebuffer: a plain render of the frames beside the whole capture of the same frames, as the tool
// runs it (GPU conversion, read-back ring, copy, x264 and AAC on their threads, the file's flush).
// Each iteration is the whole run, the encoder's flush at the end included as in a capture;
// realtime is its time over the time it lasts.
const CaptureClock surge(40, 43, 60);

void drawFrame(MyDemo* demo, const CaptureTarget& target, int width, int height, long long n)
{
    target.bind();
    glViewport(0, 0, width, height);
    static_cast<zf_engine::Demo*>(demo)->show(surge.timeOf(n));
}

void PlainRender(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    MyDemo* demo = production(width, height);
    if (!demo) {
        state.SkipWithError("one size a process: run each size with its own --benchmark_filter");
        return;
    }
    CaptureTarget target(width, height);
    for (auto _ : state) {
        for (long long n = surge.getFirst(); n < surge.getEnd(); ++n) {
            drawFrame(demo, target, width, height, n);
            glFinish();
        }
    }
    state.counters["realtime"] = benchmark::Counter(surge.getStop() - surge.getStart(),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void WholeCapture(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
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
    YuvConversion conversion(width, height, 8);
    const int slots = 3;
    FrameReadback readback(width, height + height / 2, GL_RED, conversion.getType(), 1, slots);
    const std::string out = "/tmp/velmora-CaptureBench." + std::to_string(getpid()) + ".mp4";
    for (auto _ : state) {
        VideoEncoder encoder;
        VideoEncoder::Settings settings{out, zf_engine::OutputFile::REPLACE_EXISTING, false, width, height, 60,
                                        VideoEncoder::Codec::H264, 8, 18, "fast", 0, 0, -1, ""};
        const long long first = surge.sampleOf(surge.getFirst(), track.getRate());
        VideoEncoder::Sound sound{&track, first, surge.sampleOf(surge.getEnd(), track.getRate()) - first,
                                  SoundEncoder::Codec::Aac, 192000};
        if (!encoder.open(settings, &sound, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        FramePipeline pipeline(FramePipeline::Settings{width, height, &encoder, VideoEncoder::pixelFormatOf(settings), "",
                                                       false, 0, surge.getFirst()});
        const long long count = surge.getFrameCount();
        auto handOn = [&](long long i) {
            const unsigned char* planes = readback.map(static_cast<int>(i % slots));
            pipeline.submit(surge.getFirst() + i, planes, nullptr);
            readback.finish(static_cast<int>(i % slots));
        };
        for (long long i = 0; i < count; ++i) {
            drawFrame(demo, target, width, height, surge.getFirst() + i);
            conversion.convert(target.getTexture());
            readback.start(static_cast<int>(i % slots), [&] { conversion.read(); });
            if (i >= slots - 1)
                handOn(i - (slots - 1));
        }
        for (long long i = count - (slots - 1); i < count; ++i)
            handOn(i);
        if (!pipeline.finish(error) || !encoder.finish(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    std::remove(out.c_str());
    state.counters["realtime"] = benchmark::Counter(surge.getStop() - surge.getStart(),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakGB"] = static_cast<double>(usage.ru_maxrss) / 1e6;
}

} // namespace

// Side by side in one process, one size a run: --benchmark_filter='/1920' or '/3840'.
BENCHMARK(PlainRender)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(WholeCapture)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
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

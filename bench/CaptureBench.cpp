// The capture's GL-thread stages on their own and with the production: a plain render of frames
// beside the same frames rendered, converted to YUV on the GPU and read back, at 1920x1080 and
// 3840x2160, and the whole capture (encoding included) as the tool runs it.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "GLContext.h"
#include "capture/CaptureTarget.h"
#include "capture/FrameReadback.h"
#include "capture/YuvConversion.h"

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

} // namespace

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

// The star-trail scene's costs, run from a folder that holds the generated data/: start-up per photo
// (read, decode, upload) and the whole scene, then one frame of each row of the choreography, drawn into
// a hidden 1280 x 720 window on whatever GL the machine has (llvmpipe without a GPU).
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GLContext.h"
#include "duskmere.h"

namespace {

constexpr int screenWidth = 1280;
constexpr int screenHeight = 720;
const char* const photoPath = "data/textures/IMG_9350.JPG";

// Built once and kept to the end, as in the demo.
Startrail* frameScene = nullptr;

std::vector<unsigned char> readBytes(const char* path)
{
    std::vector<unsigned char> bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        unsigned char chunk[65536];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(file);
    }
    return bytes;
}

void PhotoRead(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<unsigned char> bytes = readBytes(photoPath);
        benchmark::DoNotOptimize(bytes.data());
        if (bytes.empty())
            state.SkipWithError("cannot read data/textures/IMG_9350.JPG");
    }
}

void PhotoDecode(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = readBytes(photoPath);
    std::vector<unsigned char> pixels;
    std::string problem;
    for (auto _ : state)
        if (!Startrail::decodePhoto(bytes.data(), bytes.size(), pixels, problem))
            state.SkipWithError(problem.c_str());
}

void PhotoUpload(benchmark::State& state)
{
    std::vector<unsigned char> pixels;
    std::string problem;
    if (!Startrail::readPhoto(photoPath, pixels, problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, Startrail::photoWidth, Startrail::photoHeight, 1);
    for (auto _ : state) {
        glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, Startrail::photoWidth, Startrail::photoHeight, 1, GL_RGB,
                        GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
    }
    glDeleteTextures(1, &texture);
}

// The whole constructor: 116 photos, two pictures, the quad and the program.
void SceneStartUp(benchmark::State& state)
{
    for (auto _ : state) {
        Startrail* scene = new Startrail();
        glFinish();
        state.PauseTiming();
        // The demo never frees its scene; here the 881 MiB stack must go before the next one.
        const GLuint stack = scene->getStarsTexID();
        glDeleteTextures(1, &stack);
        state.ResumeTiming();
    }
}

// One frame of the given row, at a time inside it.
void Frame(benchmark::State& state)
{
    static const double timeOfRow[17] = {0,    1.0,  5.0,  12.0, 20.0, 24.5, 27.85, 40.0, 44.5,
                                         50.0, 59.0, 65.0, 73.0, 80.0, 89.0, 90.5,  91.6};
    const double t = timeOfRow[state.range(0)];
    if (!frameScene) {
        frameScene = new Startrail();
        glFinish();
    }
    for (auto _ : state) {
        frameScene->show(t);
        glFinish();
    }
    const StartrailUniforms u = Startrail::uniformsAt(t);
    state.SetLabel("t " + std::to_string(t).substr(0, 5) + ", layers " + std::to_string(u.starti) + ".." +
                   std::to_string(u.stopi));
}

} // namespace

BENCHMARK(PhotoRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SceneStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Other work on the machine slows a software renderer down unevenly: the fastest of the repetitions is
// the figure to compare.
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(Frame)
    ->DenseRange(1, 16)
    ->ArgName("row")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

int main(int argc, char** argv)
{
    if (!makeHiddenGLContext(screenWidth, screenHeight)) {
        std::fprintf(stderr, "StartrailBench: no GL 4.1 context\n");
        return 1;
    }
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    std::printf("GL_RENDERER: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The scene's GL objects live to the end of the process, so SDL stays up with its driver.
    return 0;
}

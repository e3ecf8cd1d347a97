// The star-trail scene's costs, run from a folder that holds the generated data/: start-up (per photo,
// the whole scene, and beside it the upload of 116 RGBA layers into a fresh stack alone), then per row
// of the choreography every frame at 60 frames a second, each with its present, at 1280 x 720 and
// 1920 x 1080 on whatever GL the machine has (llvmpipe without a GPU). Beside the scene's frames: the
// same frames drawn by the shader's own loop over every layer, a frame whose kept picture is already
// up to date, and a frame that only clears and presents. With `--window 3840x2160` (before the
// benchmark's own options) the hidden window is that large, and the rows that draw stacks (and row 3)
// are timed at 3840 x 2160 too.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GLContext.h"
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/Sprite.h>
#include "StartrailPlanner.h"
#include "StartrailShaders.h"
#include <zf_engine/Texture.h>
#include "duskmere.h"
#include "StartrailPhoto.h"

namespace {

// The hidden window's size, 1920 x 1080 unless --window says otherwise; the passes of StackPass are
// timed at 1920 x 1080 whatever it is.
int windowWidth = 1920;
int windowHeight = 1080;
constexpr int passWidth = 1920;
constexpr int passHeight = 1080;
const char* const photoPath = "data/textures/IMG_9350.JPG";

// Built once and kept to the end, as in the demo.
Startrail* frameScene = nullptr;

// The frame loop of the production before the kept picture: its program, pictures and quad; and the
// shader built as the scene builds it for row 3, the preface alone, for the reference frames.
struct DirectScene {
    zf_engine::ShaderProgram program;
    zf_engine::ShaderProgram prefaceOnly;
    zf_engine::Texture* logo = nullptr;
    zf_engine::Texture* preface = nullptr;
    zf_engine::Sprite sprite;
};
DirectScene* directScene = nullptr;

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

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void present()
{
    SDL_GL_SwapWindow(SDL_GL_GetCurrentWindow());
    glFinish();
}

Startrail* scene()
{
    if (!frameScene) {
        frameScene = new Startrail();
        glFinish();
    }
    return frameScene;
}

// Row 3's frame at t drawn by the shader's own loop, or with reference set by the preface build.
void drawDirect(double t, bool reference = false)
{
    if (!directScene) {
        directScene = new DirectScene();
        const StartrailShaders shaders;
        // The whole shader, for a store of one texture, as the scene was before it kept pictures.
        const std::string whole = shaders.frameDefines(~0u, 1);
        directScene->program.addShader("data/shaders/ubershader.vs", GL_VERTEX_SHADER, whole);
        directScene->program.addShader("data/shaders/ubershader.fs", GL_FRAGMENT_SHADER, whole);
        directScene->program.compile();
        const std::string preface = shaders.frameDefines(StartrailShaders::PREFACE, 1);
        directScene->prefaceOnly.addShader("data/shaders/ubershader.vs", GL_VERTEX_SHADER, preface);
        directScene->prefaceOnly.addShader("data/shaders/ubershader.fs", GL_FRAGMENT_SHADER, preface);
        directScene->prefaceOnly.compile();
        glActiveTexture(GL_TEXTURE1);
        directScene->logo = new zf_engine::Texture("data/textures/duskmere.jpg", zf_engine::IMG_JPEG);
        glActiveTexture(GL_TEXTURE2);
        directScene->preface = new zf_engine::Texture("data/textures/preface.jpg", zf_engine::IMG_JPEG);
    }
    const StartrailUniforms u = Choreography::uniformsAt(t);
    zf_engine::ShaderProgram& program = reference ? directScene->prefaceOnly : directScene->program;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    program.use();
    u.apply(program);
    program.setParam("kept", 0);
    const unsigned int id = program.getProgramID();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, scene()->getStarsTexID());
    glUniform1i(glGetUniformLocation(id, "stars"), 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, directScene->logo->getTexID());
    glUniform1i(glGetUniformLocation(id, "logo"), 1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, directScene->preface->getTexID());
    glUniform1i(glGetUniformLocation(id, "preface"), 2);
    directScene->sprite.draw();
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

// Arg: 3 for RGB, 4 for RGBA.
void PhotoDecode(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = readBytes(photoPath);
    std::vector<unsigned char> pixels;
    std::string problem;
    for (auto _ : state)
        if (!StartrailPhoto::decode(bytes.data(), bytes.size(), pixels, problem, static_cast<int>(state.range(0))))
            state.SkipWithError(problem.c_str());
}

// 116 RGBA layers into a fresh stack, the first touch of its memory included: the floor of start-up.
void StackUploadAlone(benchmark::State& state)
{
    std::vector<unsigned char> pixels;
    std::string problem;
    if (!StartrailPhoto::read(photoPath, pixels, problem, 4)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
        glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, Startrail::photoWidth, Startrail::photoHeight,
                       Startrail::photoCount);
        for (int layer = 0; layer < Startrail::photoCount; ++layer)
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, Startrail::photoWidth, Startrail::photoHeight, 1,
                            GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
        state.PauseTiming();
        glDeleteTextures(1, &texture);
        state.ResumeTiming();
    }
}

// The whole constructor: 116 photos, two pictures, the quad and the programs.
void SceneStartUp(benchmark::State& state)
{
    for (auto _ : state) {
        Startrail* started = new Startrail();
        glFinish();
        state.PauseTiming();
        // The demo never frees its scene; here the 881 MiB stack must go before the next one.
        const GLuint stack = started->getStarsTexID();
        glDeleteTextures(1, &stack);
        state.ResumeTiming();
    }
}

// Every 60 fps frame of one row, as the clock gives them in whole milliseconds, after the seconds
// before it were played untimed (so what the scene looked ahead at is in place, as in a real run).
// Reports the median and 95th percentile frame; what a frame does is `kind`. Each timed frame is
// followed by a reference frame, timed alike: row 3's frame drawn by a program of its own, built as
// the scene builds it, which touches nothing the scene keeps. On a shared machine the load changes from one second to the next,
// so rows timed one after the other compare better through their reference frames (median_ref,
// p95_ref: the row's median and 95th percentile over the median reference frame) than directly.
enum Kind { SCENE, DIRECT, HIT, CLEAR };

void RowFrames(benchmark::State& state)
{
    const int row = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = width * 9 / 16;
    const Kind kind = static_cast<Kind>(state.range(2));
    const auto named = static_cast<Choreography::Row>(row);
    const double rowStart = row == Choreography::OPENING_BLACK ? 0.0 : Choreography::rowStart(named);
    const double rowEnd = row == Choreography::CLOSING_BLACK ? Choreography::sceneEnd : Choreography::rowEnd(named);
    glViewport(0, 0, width, height);
    Startrail* s = scene();
    std::vector<double> frames;
    std::vector<double> references;
    for (auto _ : state) {
        frames.clear();
        references.clear();
        // The rows before, played untimed for as long as the scene builds ahead.
        for (double t = std::max(rowStart - StartrailPlanner::prebuiltAhead - 1.0, 0.001); t <= rowStart; t += 1.0 / 60)
            s->show(std::round(t * 1000) / 1000);
        present();
        // At most 6 s of a row: the long rows repeat their pattern beat by beat.
        for (long frame = 1; frame <= 360; ++frame) {
            const double t = std::round((rowStart + frame / 60.0) * 1000) / 1000;
            if (t >= rowEnd)
                break;
            if (kind == HIT)
                s->show(t);
            glFinish();
            const Clock::time_point start = Clock::now();
            if (kind == SCENE || kind == HIT)
                s->show(t);
            else if (kind == DIRECT)
                drawDirect(t);
            else
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            present();
            frames.push_back(millisecondsSince(start));
            glFinish();
            const Clock::time_point reference = Clock::now();
            drawDirect(12.0, true);
            present();
            references.push_back(millisecondsSince(reference));
        }
    }
    std::sort(frames.begin(), frames.end());
    if (frames.empty())
        return;
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    state.counters["max_ms"] = frames.back();
    std::sort(references.begin(), references.end());
    const double reference = references[references.size() / 2];
    state.counters["ref_ms"] = reference;
    state.counters["median_ref"] = frames[frames.size() / 2] / reference;
    state.counters["p95_ref"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)] / reference;
    glViewport(0, 0, windowWidth, windowHeight);
}

// One pass of the kept stack's program at 1920 x 1080, reading Arg 0 kept pictures and sampling Arg 1
// photo layers: drawn into a texture through a framebuffer object (target 0), which is what the scene
// does, into the window alone (1), or into the window and copied into a texture (2), as it once did.
void StackPass(benchmark::State& state)
{
    const int pieceCount = static_cast<int>(state.range(0));
    const int layerCount = static_cast<int>(state.range(1));
    const int target = static_cast<int>(state.range(2));
    static zf_engine::ShaderProgram* program = nullptr;
    static GLuint framebuffer = 0;
    static GLuint textures[2] = {};
    static zf_engine::Sprite* quad = nullptr;
    if (!program) {
        program = new zf_engine::ShaderProgram();
        const StartrailShaders shaders;
        const std::string whole = shaders.passDefines(StartrailShaders::LAYERS | StartrailShaders::PIECES, 1);
        program->addShader("data/shaders/startrailstack.vs", GL_VERTEX_SHADER, whole);
        program->addShader("data/shaders/startrailstack.fs", GL_FRAGMENT_SHADER, whole);
        program->compile();
        glGenFramebuffers(1, &framebuffer);
        glGenTextures(2, textures);
        glBindTexture(GL_TEXTURE_2D_ARRAY, textures[1]);
        glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, passWidth, passHeight, 8);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, passWidth, passHeight);
        quad = new zf_engine::Sprite();
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target == 0 ? framebuffer : 0);
    if (target == 0)
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
    glViewport(0, 0, passWidth, passHeight);
    glDisable(GL_DEPTH_TEST);
    program->use();
    program->setParam("zoom", 1.0f);
    program->setParam("offset", 0.0f, 0.0f);
    program->setParam("pieceCount", pieceCount);
    program->setParam("layerCount", layerCount);
    const GLuint id = program->getProgramID();
    int layers[16] = {};
    for (int i = 0; i < 16; ++i)
        layers[i] = i;
    glUniform1iv(glGetUniformLocation(id, "layers"), 4, layers);
    glUniform1iv(glGetUniformLocation(id, "pieces"), 8, layers);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, scene()->getStarsTexID());
    glActiveTexture(GL_TEXTURE0 + StartrailShaders::storeUnit);
    glBindTexture(GL_TEXTURE_2D_ARRAY, textures[1]);
    glActiveTexture(GL_TEXTURE10);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    for (auto _ : state) {
        quad->draw();
        if (target == 2)
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, passWidth, passHeight);
        glFinish();
    }
    glEnable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void rowArguments(benchmark::internal::Benchmark* b)
{
    for (int width : {1280, 1920})
        for (int row = 1; row <= 16; ++row) {
            b->Args({row, width, SCENE});
            if (row >= 7 && row <= 15 && width == 1920)
                b->Args({row, width, DIRECT});
        }
    for (int width : {1280, 1920}) {
        b->Args({14, width, HIT});
        b->Args({3, width, CLEAR});
    }
}

} // namespace

BENCHMARK(PhotoRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoDecode)->Arg(3)->Arg(4)->ArgName("channels")->Unit(benchmark::kMillisecond);
BENCHMARK(StackUploadAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(SceneStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(StackPass)
    ->ArgsProduct({{0, 2}, {0, 1, 4}, {0, 1, 2}})
    ->ArgNames({"pieces", "layers", "target"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(RowFrames)
    ->Apply(rowArguments)
    ->ArgNames({"row", "width", "kind"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--window") {
        if (std::sscanf(argv[2], "%dx%d", &windowWidth, &windowHeight) != 2 || windowWidth < 1920 ||
            windowHeight < 1080) {
            std::fprintf(stderr, "StartrailBench: --window %s: expected WxH, at least 1920x1080\n", argv[2]);
            return 2;
        }
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    if (windowWidth >= 3840 && windowHeight >= 2160)
        for (int row : {3, 7, 8, 9, 10, 11, 12, 13, 14})
            benchmark::RegisterBenchmark("RowFrames", RowFrames)
                ->Args({row, 3840, SCENE})
                ->ArgNames({"row", "width", "kind"})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
    if (!makeHiddenGLContext(windowWidth, windowHeight)) {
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

// The studio's shader trial for real: the studio's own binary serving trials on a hidden context of
// Mesa, given a program that draws, one that does not compile, one that does not link and one whose
// frame takes far longer than the budget (llvmpipe caps a loop at 65535 turns, so 10^9 turns end).
// And the guard that follows the registry, given a program built after it started.
#include "DrawnPixel.h"
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/ShaderGuard.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/ShaderTrial.h>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zf_engine::ShaderTrial;

const char* const vertex = "#version 410 core\n"
                           "layout(location = 0) in vec2 position;\n"
                           "out vec2 uv;\n"
                           "void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";

std::string fragment(const std::string& body)
{
    return "#version 410 core\n"
           "in vec2 uv;\n"
           "out vec4 colour;\n"
           "uniform int turns;\n"
           "uniform sampler2DArray stars;\n"
           "void main()\n"
           "{\n"
           "    float x = texture(stars, vec3(uv, 3.0)).r;\n" +
           body + "    colour = vec4(x);\n}\n";
}

// A fragment stage without main compiles, and fails to link.
std::string notMain(std::string source)
{
    return source.replace(source.find("void main()"), 11, "void notMain()");
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(ShaderTrialGLTest, PassesRefusesAndStopsAsTheProgramDeserves)
{
    const double budget = 0.25;
    ShaderTrial trial(budget, VELMORA_STUDIO_TOOL);
    const std::string loop = "    for (int i = 0; i < turns; ++i) x = fract(x * 1.0001 + 0.1);\n";
    const struct {
        const char* name;
        std::string fragment;
        int turns;
        ShaderTrial::Result::Outcome outcome;
        bool compiled;
        bool linked;
    } cases[] = {
        {"draws", fragment(loop), 10, ShaderTrial::Result::PASSED, true, true},
        {"does not compile", fragment("    x = ;\n"), 10, ShaderTrial::Result::BROKEN, false, false},
        {"does not link", notMain(fragment(loop)), 10, ShaderTrial::Result::BROKEN, true, false},
        {"too slow", fragment(loop), 1000000000, ShaderTrial::Result::TOO_SLOW, true, true},
        // After a trial was killed, the next is served by a new process.
        {"draws after a kill", fragment(loop), 100, ShaderTrial::Result::PASSED, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderTrial::Request request;
        request.stages = {{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, c.fragment}};
        request.uniforms = {{"turns", true, 1, {double(c.turns)}}};
        request.width = 320;
        request.height = 180;
        request.scale = 2;
        const double start = now();
        trial.begin(request);
        ASSERT_TRUE(trial.wait(ShaderTrial::compileLimit + ShaderTrial::warmLimit + budget + 2));
        const double took = now() - start;
        const ShaderTrial::Result& result = trial.result();
        EXPECT_EQ(result.outcome, c.outcome) << result.why;
        ASSERT_EQ(result.compiled.size(), 2u);
        EXPECT_TRUE(result.compiled[0]);
        EXPECT_EQ(result.compiled[1], c.compiled) << result.stageLogs[1];
        EXPECT_EQ(result.linked, c.linked) << result.linkLog;
        if (!c.compiled) {
            EXPECT_NE(result.stageLogs[1].find("0:9("), std::string::npos) << result.stageLogs[1];
        }
        if (c.compiled && !c.linked) {
            EXPECT_NE(result.linkLog.find("main"), std::string::npos) << result.linkLog;
        }
        if (c.outcome == ShaderTrial::Result::PASSED) {
            EXPECT_LE(result.seconds, budget);
        }
        // A slow frame is given the one pixel's time and the budget, and is then stopped. Only that case
        // is timed: the others start a trial process, which on a busy machine under the sanitizers takes
        // seconds, and they end on their own.
        if (c.outcome == ShaderTrial::Result::TOO_SLOW) {
            EXPECT_LT(took, ShaderTrial::warmLimit + budget + 1.5);
        }
    }
}

std::string tinted(const char* colour)
{
    return std::string("#version 410 core\nuniform vec4 tint;\nout vec4 colour;\nvoid main() { colour = ") + colour +
           "; }\n";
}

using ShaderGuardGLTest = GLTest;

// A program the scene builds while the studio runs, its tint set once: the guard takes it, swaps in its
// first accepted build and the build of its edited file, and each draws with that tint.
TEST_F(ShaderGuardGLTest, FollowsAProgramBuiltLaterAndKeepsWhatTheSceneSet)
{
    ScratchDir scratch;
    const std::string vertexPath = scratch.write("late.vs", vertex);
    const std::string fragmentPath = scratch.write("late.fs", tinted("tint"));
    testing::internal::CaptureStderr();
    zf_engine::ShaderGuard guard({}, 1.0, VELMORA_STUDIO_TOOL, 1, {}, "guard-test");
    guard.followRegistry();
    guard.update(64, 64, 0);
    EXPECT_EQ(guard.drawing(), "");

    auto program = std::make_unique<zf_engine::ShaderProgram>();
    program->addShader(vertexPath.c_str(), GL_VERTEX_SHADER);
    program->addShader(fragmentPath.c_str(), GL_FRAGMENT_SHADER);
    program->compile();
    program->use();
    glUniform4f(glGetUniformLocation(program->getProgramID(), "tint"), 0.2f, 0.4f, 0.6f, 1.0f);
    glUseProgram(0);
    const unsigned int scenes = program->getProgramID();
    const std::vector<std::uint8_t> tint = {51, 102, 153, 255};
    ASSERT_EQ(drawnPixel(*program), tint);

    // Found on the next update; the scene's own build draws while its first trial runs.
    guard.update(64, 64, 0);
    EXPECT_EQ(guard.drawing(), "late: none, trying late");
    EXPECT_TRUE(guard.canDraw());
    guard.settle(64, 64, 0, ShaderTrial::compileLimit + ShaderTrial::warmLimit + 2);
    EXPECT_EQ(guard.drawing().rfind("late build 1 (", 0), 0u) << guard.drawing();
    EXPECT_NE(program->getProgramID(), scenes);
    EXPECT_EQ(drawnPixel(*program), tint);

    scratch.write("late.fs", tinted("tint.bgra"));
    const double until = now() + ShaderTrial::compileLimit + ShaderTrial::warmLimit + 5;
    while (guard.drawing().find("build 2") == std::string::npos && now() < until) {
        guard.update(64, 64, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(guard.drawing().rfind("late build 2 (", 0), 0u) << guard.drawing();
    EXPECT_EQ(drawnPixel(*program), (std::vector<std::uint8_t>{153, 102, 51, 255}));

    // Gone with the scene's last copy: no longer watched, nor waited for.
    program.reset();
    guard.update(64, 64, 0);
    EXPECT_EQ(guard.drawing(), "");
    EXPECT_TRUE(guard.canDraw());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("guard-test: late build 2 draws"), std::string::npos) << said;
}

} // namespace

// The studio's shader trial for real: the studio's own binary serving trials on a hidden context of
// Mesa, given a program that draws, one that does not compile, one that does not link and one whose
// frame takes far longer than the budget (llvmpipe caps a loop at 65535 turns, so 10^9 turns end).
#include <zf_engine/ShaderTrial.h>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
        // A slow frame is given the one pixel's time and the budget, and is then stopped.
        EXPECT_LT(took, ShaderTrial::warmLimit + budget + 1.5);
    }
}

} // namespace

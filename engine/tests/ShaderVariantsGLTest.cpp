// Programs built from one pair of files with different #define lines: built once per set of defines,
// kept, refused when they do not link, and read anew after clear.
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/ShaderVariants.h>
#include <zf_engine/Sprite.h>

#include <string>
#include <vector>

using zf_engine::ShaderProgram;
using zf_engine::ShaderVariants;
using ShaderVariantsGLTest = GLTest;

namespace {

const char* const vertexSource = "#version 410 core\n"
                                 "layout(location = 0) in vec2 position;\n"
                                 "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

// Red as it stands; GREEN_TOO adds green; BROKEN does not compile.
const char* const fragmentSource = "#version 410 core\n"
                                   "#ifndef GREEN_TOO\n"
                                   "#define GREEN_TOO false\n"
                                   "#endif\n"
                                   "out vec4 colour;\n"
                                   "#ifdef BROKEN\n"
                                   "void main() { colour = undeclared; }\n"
                                   "#else\n"
                                   "void main() { colour = vec4(1.0, GREEN_TOO ? 1.0 : 0.0, 0.0, 1.0); }\n"
                                   "#endif\n";

} // namespace

TEST_F(ShaderVariantsGLTest, EachSetOfDefinesIsBuiltOnceAndDrawsAsDefined)
{
    ScratchDir scratch;
    const std::string vs = scratch.write("v.vs", vertexSource);
    const std::string fs = scratch.write("v.fs", fragmentSource);
    ShaderVariants variants(vs, fs);
    ShaderProgram* red = variants.get("");
    ShaderProgram* yellow = variants.get("#define GREEN_TOO true\n");
    ASSERT_NE(red, nullptr);
    ASSERT_NE(yellow, nullptr);
    EXPECT_NE(red->getProgramID(), yellow->getProgramID());
    EXPECT_EQ(variants.get(""), red);
    EXPECT_EQ(variants.get("#define GREEN_TOO true\n"), yellow);

    zf_engine::Sprite quad;
    glDisable(GL_DEPTH_TEST);
    for (const auto& [program, green] : {std::pair{red, 0}, std::pair{yellow, 255}}) {
        program->use();
        quad.draw();
        const std::vector<std::uint8_t> pixel = readPixels(1, 1, 1, 1);
        EXPECT_EQ(pixel[0], 255);
        EXPECT_EQ(pixel[1], green);
    }

    // After clear the files are read anew: an edit shows in the next program built.
    scratch.write("v.fs", std::string(fragmentSource).replace(std::string(fragmentSource).find("1.0, GREEN"), 3, "0.0"));
    variants.clear();
    ShaderProgram* edited = variants.get("");
    ASSERT_NE(edited, nullptr);
    edited->use();
    quad.draw();
    EXPECT_EQ(readPixels(1, 1, 1, 1)[0], 0);
}

TEST_F(ShaderVariantsGLTest, ADefineThatBreaksTheBuildGivesNoProgramAndIsNotRetried)
{
    ScratchDir scratch;
    ShaderVariants variants(scratch.write("v.vs", vertexSource), scratch.write("v.fs", fragmentSource));
    testing::internal::CaptureStdout();
    EXPECT_EQ(variants.get("#define BROKEN\n"), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Shader error"), std::string::npos);
    // Asked again, it answers from what it kept, without building or printing anything.
    testing::internal::CaptureStdout();
    EXPECT_EQ(variants.get("#define BROKEN\n"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(variants.get(""), nullptr);
}

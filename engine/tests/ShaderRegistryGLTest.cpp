// The registry the studio reads: every file Shader::readSource read (a prelude too), every live program
// with the stages it was built from, and a rebuild adopted by every copy of a program.
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/Shader.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/ShaderRegistry.h>

#include <algorithm>
#include <string>
#include <vector>

using zf_engine::Shader;
using zf_engine::ShaderProgram;
using zf_engine::ShaderRegistry;
using ShaderRegistryGLTest = GLTest;

namespace {

const char* const vertexSource = "#version 410 core\n"
                                 "layout(location = 0) in vec2 position;\n"
                                 "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

std::string fragmentSource(const char* colour)
{
    return std::string("#version 410 core\nout vec4 colour;\nvoid main() { colour = ") + colour + "; }\n";
}

// The registry's entry for the program whose fragment stage is `path`, or null.
const ShaderRegistry::Program* find(const std::vector<ShaderRegistry::Program>& programs, const std::string& path)
{
    for (const ShaderRegistry::Program& program : programs)
        for (const ShaderRegistry::Stage& stage : program.stages)
            if (stage.path == path)
                return &program;
    return nullptr;
}

const ShaderRegistry::File* file(const std::vector<ShaderRegistry::File>& files, const std::string& path)
{
    auto found = std::find_if(files.begin(), files.end(), [&path](const ShaderRegistry::File& f) { return f.path == path; });
    return found == files.end() ? nullptr : &*found;
}

// The colour a full-screen triangle drawn by `program` leaves in the lower-left pixel.
std::vector<unsigned char> drawn(ShaderProgram& program)
{
    static const float triangle[] = {-1, -1, 3, -1, -1, 3};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, 4, 4);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program.use();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<unsigned char> pixel(4);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glUseProgram(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    return pixel;
}

} // namespace

TEST_F(ShaderRegistryGLTest, RecordsTheFilesAndStagesOfEveryLiveProgram)
{
    ScratchDir scratch;
    const std::string prelude = scratch.write("shared.glsl", "vec4 shared() { return vec4(1.0); }\n");
    const std::string missing = scratch.file("missing.glsl");
    const std::string defines = Shader::readSource(prelude.c_str()) + "\n";
    testing::internal::CaptureStderr();
    Shader::readSource(missing.c_str());
    testing::internal::GetCapturedStderr();
    const std::string vertex = scratch.write("r.vs", vertexSource);
    const std::string fragment = scratch.write("r.fs", fragmentSource("vec4(1.0, 0.0, 0.0, 1.0)"));
    {
        ShaderProgram program;
        program.addShader(vertex.c_str(), GL_VERTEX_SHADER, defines);
        program.addShader(fragment.c_str(), GL_FRAGMENT_SHADER, defines);
        program.compile();
        const ShaderProgram copy = program;
        const std::vector<ShaderRegistry::File> files = ShaderRegistry::files();
        ASSERT_NE(file(files, prelude), nullptr);
        EXPECT_EQ(file(files, prelude)->text, "vec4 shared() { return vec4(1.0); }");
        // A file that could not be read is watched all the same, with no text.
        ASSERT_NE(file(files, missing), nullptr);
        EXPECT_EQ(file(files, missing)->text, "");
        ASSERT_NE(file(files, fragment), nullptr);

        const std::vector<ShaderRegistry::Program> programs = ShaderRegistry::programs();
        // One entry for the program and its copy.
        EXPECT_EQ(std::count_if(programs.begin(), programs.end(),
                                [&](const ShaderRegistry::Program& p) { return find({p}, fragment) != nullptr; }),
                  1);
        const ShaderRegistry::Program* entry = find(programs, fragment);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->linked);
        ASSERT_EQ(entry->stages.size(), 2u);
        EXPECT_EQ(entry->stages[0].path, vertex);
        EXPECT_EQ(entry->stages[0].type, static_cast<unsigned>(GL_VERTEX_SHADER));
        EXPECT_EQ(entry->stages[1].type, static_cast<unsigned>(GL_FRAGMENT_SHADER));
        EXPECT_EQ(entry->stages[1].defines, defines);
    }
    // Gone with its last copy.
    EXPECT_EQ(find(ShaderRegistry::programs(), fragment), nullptr);
}

TEST_F(ShaderRegistryGLTest, EveryCopyDrawsWithTheAdoptedBuild)
{
    ScratchDir scratch;
    const std::string vertex = scratch.write("a.vs", vertexSource);
    ShaderProgram program;
    program.addShader(vertex.c_str(), GL_VERTEX_SHADER);
    program.addShader(scratch.write("red.fs", fragmentSource("vec4(1.0, 0.0, 0.0, 1.0)")).c_str(), GL_FRAGMENT_SHADER);
    program.compile();
    ShaderProgram copy = program;
    const ShaderRegistry::Program* entry = nullptr;
    const std::vector<ShaderRegistry::Program> programs = ShaderRegistry::programs();
    entry = find(programs, scratch.file("red.fs"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(drawn(copy), (std::vector<unsigned char>{255, 0, 0, 255}));
    const unsigned int before = program.getProgramID();

    auto* next = new ShaderProgram();
    next->addShader(vertex.c_str(), GL_VERTEX_SHADER);
    next->addShader(scratch.write("blue.fs", fragmentSource("vec4(0.0, 0.0, 1.0, 1.0)")).c_str(), GL_FRAGMENT_SHADER);
    next->compile();
    const unsigned int built = next->getProgramID();
    ASSERT_TRUE(ShaderRegistry::adopt(entry->key, *next));
    EXPECT_EQ(program.getProgramID(), built);
    EXPECT_EQ(next->getProgramID(), before);
    delete next;
    // The old program went with `next`; the first and its copy draw blue.
    EXPECT_FALSE(glIsProgram(before));
    EXPECT_EQ(drawn(program), (std::vector<unsigned char>{0, 0, 255, 255}));
    EXPECT_EQ(drawn(copy), (std::vector<unsigned char>{0, 0, 255, 255}));
    // A program gone cannot adopt.
    ShaderProgram stray;
    EXPECT_FALSE(ShaderRegistry::adopt(0, stray));
}

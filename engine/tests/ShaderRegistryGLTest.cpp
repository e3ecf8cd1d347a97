// The registry the studio reads: every file Shader::readSource read (a prelude too), every live program
// with the stages it was built from, a count that moves as programs are built, and a rebuild adopted by
// every copy of a program with the values the old build was given.
#include "DrawnPixel.h"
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

// Reads back the lists ShaderRegistry keeps while shaders are read and programs built, then
// replaces a live program through it. The lists come back as vectors held by the test, and the two
// lookups below return pointers into them. A replacement runs in steps: build a second
// ShaderProgram, find the first one's entry, and hand the entry's key with the new program to
// adopt. The two then exchange GL programs, which leaves the second holding the old build and
// deleting it when it goes.
const char* const vertexSource = "#version 410 core\n"
                                 "layout(location = 0) in vec2 position;\n"
                                 "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

// colour is a whole GLSL expression of type vec4, pasted in as it stands.
std::string fragmentSource(const char* colour)
{
    return std::string("#version 410 core\nout vec4 colour;\nvoid main() { colour = ") + colour + "; }\n";
}

// The registry's entry for the program whose fragment stage is `path`, or null.
const ShaderRegistry::Program* find(const std::vector<ShaderRegistry::Program>& programs, const std::string& path)
{
    // Compares the path with stages of every type, and the first match wins, so the tests search
    // by a path that one program alone uses. The pointer is into the caller's vector and dies with
    // it.
    for (const ShaderRegistry::Program& program : programs)
        for (const ShaderRegistry::Stage& stage : program.stages)
            if (stage.path == path)
                return &program;
    return nullptr;
}

// Points into files, as find does into programs, so the list has to outlive the use of the result.
const ShaderRegistry::File* file(const std::vector<ShaderRegistry::File>& files, const std::string& path)
{
    auto found = std::find_if(files.begin(), files.end(), [&path](const ShaderRegistry::File& f) { return f.path == path; });
    return found == files.end() ? nullptr : &*found;
}

} // namespace

TEST_F(ShaderRegistryGLTest, RecordsTheFilesAndStagesOfEveryLiveProgram)
{
    ScratchDir scratch;
    const std::string prelude = scratch.write("shared.glsl", "vec4 shared() { return vec4(1.0); }\n");
    const std::string missing = scratch.file("missing.glsl");
    // readSource drops the file's last line end; adding it back makes the prelude end in a full
    // line.
    const std::string defines = Shader::readSource(prelude.c_str()) + "\n";
    testing::internal::CaptureStderr();
    // Read only for its trace in the registry; the capture around it keeps its message out of the
    // test's output.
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

        // A snapshot kept in a variable because entry points into it.
        const std::vector<ShaderRegistry::Program> programs = ShaderRegistry::programs();
        // One entry for the program and its copy.
        EXPECT_EQ(std::count_if(programs.begin(), programs.end(),
                                [&](const ShaderRegistry::Program& p) { return find({p}, fragment) != nullptr; }),
                  1);
        const ShaderRegistry::Program* entry = find(programs, fragment);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->linked);
        // Stages are listed in the order addShader was called, vertex first.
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
    // Taken before the second program exists, and held on to because entry->key is read from it
    // later.
    const std::vector<ShaderRegistry::Program> programs = ShaderRegistry::programs();
    entry = find(programs, scratch.file("red.fs"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(drawnPixel(copy), (std::vector<unsigned char>{255, 0, 0, 255}));
    const unsigned int before = program.getProgramID();

    // On the heap so that it can be destroyed at a chosen point in the middle of the test.
    auto* next = new ShaderProgram();
    next->addShader(vertex.c_str(), GL_VERTEX_SHADER);
    next->addShader(scratch.write("blue.fs", fragmentSource("vec4(0.0, 0.0, 1.0, 1.0)")).c_str(), GL_FRAGMENT_SHADER);
    next->compile();
    const unsigned int built = next->getProgramID();
    // After the call the two have traded names: program answers with built and next with before.
    ASSERT_TRUE(ShaderRegistry::adopt(entry->key, *next));
    EXPECT_EQ(program.getProgramID(), built);
    EXPECT_EQ(next->getProgramID(), before);
    delete next;
    // The old program went with `next`; the first and its copy draw blue.
    EXPECT_FALSE(glIsProgram(before));
    EXPECT_EQ(drawnPixel(program), (std::vector<unsigned char>{0, 0, 255, 255}));
    EXPECT_EQ(drawnPixel(copy), (std::vector<unsigned char>{0, 0, 255, 255}));
    // A program gone cannot adopt.
    ShaderProgram stray;
    EXPECT_FALSE(ShaderRegistry::adopt(0, stray));
}

TEST_F(ShaderRegistryGLTest, TheGenerationMovesAsProgramsAreMadeGivenStagesAndLinked)
{
    ScratchDir scratch;
    const std::string vertex = scratch.write("g.vs", vertexSource);
    const std::string fragment = scratch.write("g.fs", fragmentSource("vec4(1.0)"));
    // The checks below ask only that the number grows, not by how much, so a step may count more
    // than once.
    const unsigned long before = ShaderRegistry::generation();
    ShaderProgram program;
    const unsigned long made = ShaderRegistry::generation();
    EXPECT_GT(made, before);
    program.addShader(vertex.c_str(), GL_VERTEX_SHADER);
    program.addShader(fragment.c_str(), GL_FRAGMENT_SHADER);
    const unsigned long staged = ShaderRegistry::generation();
    EXPECT_GT(staged, made);
    program.compile();
    const unsigned long linked = ShaderRegistry::generation();
    EXPECT_GT(linked, staged);
    // Drawing and asking leave it be, so a studio that asks every frame rescans only after a change.
    program.use();
    program.setParam("nothing", 1.0f);
    ShaderRegistry::programs();
    ShaderRegistry::files();
    glUseProgram(0);
    EXPECT_EQ(ShaderRegistry::generation(), linked);
}

namespace {

// Every kind of uniform a scene may set once; `tint` is what the program draws. The edited build
// swaps the tint's channels, has a fourth weight, `retyped` as an int and a uniform of its own.
std::string uniformsSource(bool edited)
{
    // Every uniform but tint enters sum, so that the linker keeps them; step(1.0e9, sum) is 0 for
    // a sum below 10^9, so they do not show in the colour. The unedited source declares added as a
    // constant, which lets both share the same expression.
    return std::string("#version 410 core\n"
                       "out vec4 colour;\n"
                       "uniform vec4 tint;\n"
                       "uniform float gain;\n"
                       "uniform int count;\n"
                       "uniform ivec2 cells;\n"
                       "uniform uint mask;\n"
                       "uniform bool flip;\n"
                       "uniform mat3x2 warp;\n"
                       "uniform mat4 pose;\n"
                       "uniform dvec2 far;\n"
                       "uniform sampler2D picture;\n"
                       "layout(std140) uniform Light { vec4 glow; };\n") +
           (edited ? "uniform float weights[4];\nuniform int retyped;\nuniform float added;\n"
                   : "uniform float weights[3];\nuniform float retyped;\nconst float added = 0.0;\n") +
           "void main()\n"
           "{\n"
           "    float sum = gain + float(count) + float(cells.x + cells.y) + float(mask) + (flip ? 1.0 : 0.0) +\n"
           "        warp[2][1] + pose[3][0] + float(far.y) + texture(picture, vec2(0.5)).r + glow.x +\n"
           "        float(retyped) + added + weights[0] + weights[1] + weights[2]" +
           (edited ? " + weights[3]" : "") +
           ";\n"
           "    colour = tint" + (edited ? ".bgra" : "") + " + vec4(step(1.0e9, sum));\n"
           "}\n";
}

} // namespace

TEST_F(ShaderRegistryGLTest, ARebuildKeepsTheValuesTheSceneSet)
{
    ScratchDir scratch;
    const std::string vertex = scratch.write("u.vs", vertexSource);
    ShaderProgram program;
    program.addShader(vertex.c_str(), GL_VERTEX_SHADER);
    program.addShader(scratch.write("u.fs", uniformsSource(false)).c_str(), GL_FRAGMENT_SHADER);
    program.compile();
    ASSERT_TRUE(program.isLinked());
    // Kept because program answers with another name after the adoption.
    const GLuint old = program.getProgramID();
    // Locations are looked up afresh in each build, as the linker may number the same name
    // differently.
    auto at = [](GLuint id, const char* name) { return glGetUniformLocation(id, name); };
    // Set once, as a scene sets what does not change.
    program.use();
    // The glUniform calls act on the current program, hence the use before them.
    glUniform4f(at(old, "tint"), 0.2f, 0.4f, 0.6f, 1.0f);
    glUniform1f(at(old, "gain"), 1.5f);
    glUniform1i(at(old, "count"), -7);
    glUniform2i(at(old, "cells"), 3, 4);
    glUniform1ui(at(old, "mask"), 0xfeedu);
    glUniform1i(at(old, "flip"), 1);
    // mat3x2 has three columns of two rows, so its six floats go column by column: (1, 2), (3, 4),
    // (5, 6).
    const float warp[6] = {1, 2, 3, 4, 5, 6};
    glUniformMatrix3x2fv(at(old, "warp"), 1, GL_FALSE, warp);
    zf_engine::Matrix pose;
    pose.translate(7, 8, 9);
    program.setParam("pose", pose);
    glUniform2d(at(old, "far"), 1.25, -2.5);
    glUniform1i(at(old, "picture"), 5);
    const float weights[3] = {0.5f, 0.25f, 0.125f};
    glUniform1fv(at(old, "weights"), 3, weights);
    // A float here and an int in the edited build, so this 9 must not come across.
    glUniform1f(at(old, "retyped"), 9.0f);
    // A block binding belongs to the program and has no uniform location, so it does not come over
    // with the uniform values.
    glUniformBlockBinding(old, glGetUniformBlockIndex(old, "Light"), 3);
    glUseProgram(0);
    // Shows that GL took all the settings, and empties the error queue so that the check after
    // adopt sees only what came later.
    EXPECT_EQ(drainErrors(), "");

    ShaderProgram next;
    next.addShader(vertex.c_str(), GL_VERTEX_SHADER);
    next.addShader(scratch.write("edited.fs", uniformsSource(true)).c_str(), GL_FRAGMENT_SHADER);
    next.compile();
    ASSERT_TRUE(next.isLinked());
    const std::vector<ShaderRegistry::Program> programs = ShaderRegistry::programs();
    const ShaderRegistry::Program* entry = find(programs, scratch.file("u.fs"));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(ShaderRegistry::adopt(entry->key, next));
    const GLuint id = program.getProgramID();
    ASSERT_NE(id, old);
    EXPECT_EQ(drainErrors(), "");

    // GL writes as many values as the uniform has, whatever count says, so the buffer has room for
    // the largest, a mat4 of 16. The -1 filling marks what GL left alone, and the resize cuts it
    // to the values asked for.
    auto floats = [&](const char* name, int count) {
        std::vector<GLfloat> value(16, -1);
        glGetUniformfv(id, at(id, name), value.data());
        value.resize(static_cast<std::size_t>(count));
        return value;
    };
    // The same for integers, where four places are enough for the ivec2, the widest read here.
    auto ints = [&](const char* name, int count) {
        std::vector<GLint> value(4, -1);
        glGetUniformiv(id, at(id, name), value.data());
        value.resize(static_cast<std::size_t>(count));
        return value;
    };
    EXPECT_EQ(floats("tint", 4), (std::vector<GLfloat>{0.2f, 0.4f, 0.6f, 1.0f}));
    EXPECT_EQ(floats("gain", 1), std::vector<GLfloat>{1.5f});
    EXPECT_EQ(ints("count", 1), std::vector<GLint>{-7});
    EXPECT_EQ(ints("cells", 2), (std::vector<GLint>{3, 4}));
    GLuint mask = 0;
    glGetUniformuiv(id, at(id, "mask"), &mask);
    EXPECT_EQ(mask, 0xfeedu);
    EXPECT_EQ(ints("flip", 1), std::vector<GLint>{1});
    EXPECT_EQ(floats("warp", 6), std::vector<GLfloat>(warp, warp + 6));
    EXPECT_EQ(floats("pose", 16), std::vector<GLfloat>(pose.matrix(), pose.matrix() + 16));
    GLdouble far[2] = {};
    glGetUniformdv(id, at(id, "far"), far);
    EXPECT_EQ(far[0], 1.25);
    EXPECT_EQ(far[1], -2.5);
    EXPECT_EQ(ints("picture", 1), std::vector<GLint>{5});
    // Element by element, as far as the old array went; the new element starts at its default.
    const char* elements[] = {"weights[0]", "weights[1]", "weights[2]", "weights[3]"};
    const float expected[] = {0.5f, 0.25f, 0.125f, 0.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(floats(elements[i], 1), std::vector<GLfloat>{expected[i]}) << elements[i];
    // Of another type, or new: the defaults.
    EXPECT_EQ(ints("retyped", 1), std::vector<GLint>{0});
    EXPECT_EQ(floats("added", 1), std::vector<GLfloat>{0.0f});
    // A block starts at binding 0, so 3 can only have come from the old build.
    GLint binding = -1;
    glGetActiveUniformBlockiv(id, glGetUniformBlockIndex(id, "Light"), GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 3);

    // It draws with the tint it was never given, its channels swapped.
    GLuint light = 0;
    // The Light block needs a buffer behind it before a draw. Sixteen zero bytes fill its one
    // vec4, so glow adds nothing.
    glGenBuffers(1, &light);
    glBindBuffer(GL_UNIFORM_BUFFER, light);
    const float zero[4] = {};
    glBufferData(GL_UNIFORM_BUFFER, sizeof zero, zero, GL_STATIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 3, light);
    // tint is (0.2, 0.4, 0.6, 1.0); read as bgra it is (0.6, 0.4, 0.2, 1.0), and times 255 that
    // gives 153, 102, 51 and 255.
    EXPECT_EQ(drawnPixel(program), (std::vector<unsigned char>{153, 102, 51, 255}));
    glBindBufferBase(GL_UNIFORM_BUFFER, 3, 0);
    glDeleteBuffers(1, &light);
}

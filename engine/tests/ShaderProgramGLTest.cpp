// Linking, diagnostics, uniform setters, texture units and shared ownership of a ShaderProgram.
#include "GLTest.h"
#include <zf_engine/Matrix.h>
#include <zf_engine/ShaderProgram.h>
#include "ScratchDir.h"
#include <zf_engine/Texture.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using zf_engine::Matrix;
using zf_engine::ShaderProgram;
using ShaderProgramGLTest = GLTest;

namespace {

// Builds programs from two small stages through addShader and compile, then asks GL what came of
// it: link state, attached stages, uniform values, texture bindings and whether a program name
// still exists. The order is stages first, then compile, and use before uniforms or textures are
// set. The tests that make a program current put 0 back when they finish, because GL keeps a
// deleted program alive for as long as it is current. Ownership is checked last, through copies, a
// move and a map.
const char* const vertexSource = "#version 410 core\n"
                                 "layout(location = 0) in vec2 position;\n"
                                 "uniform mat4 transform;\n"
                                 "void main() { gl_Position = transform * vec4(position, 0.0, 1.0); }\n";

// Every uniform feeds the output colour. A linker may drop one that does not, and its name would
// then have no location for the setters and queries to work with.
const char* const fragmentSource = "#version 410 core\n"
                                   "uniform float level;\n"
                                   "uniform int mode;\n"
                                   "uniform vec2 offset;\n"
                                   "uniform sampler2D first;\n"
                                   "uniform sampler2D second;\n"
                                   "out vec4 colour;\n"
                                   "void main() {\n"
                                   "    colour = texture(first, offset) + texture(second, offset) + vec4(level, float(mode), 0, 1);\n"
                                   "}\n";

// A program built through addShader and compile from the two sources above.
void buildFromFiles(const ScratchDir& scratch, ShaderProgram& program, const char* fragment = fragmentSource)
{
    program.addShader(scratch.write("program.vs", vertexSource).c_str(), GL_VERTEX_SHADER);
    program.addShader(scratch.write("program.fs", fragment).c_str(), GL_FRAGMENT_SHADER);
    program.compile();
}

std::string programLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(length + 1, '\0');
    glGetProgramInfoLog(program, length + 1, nullptr, text.data());
    return text.data();
}

GLint integer(GLenum name)
{
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// Leaves the unit it was asked about active, so a test that checks GL_ACTIVE_TEXTURE has to do so
// before calling this.
GLint textureOnUnit(int unit)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    return integer(GL_TEXTURE_BINDING_2D);
}

// Only reserves a name; GL makes the texture when the name is first bound. The caller deletes it.
GLuint makeTexture()
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    return texture;
}

} // namespace

TEST_F(ShaderProgramGLTest, GoodStagesLinkAndValidateSilently)
{
    ScratchDir scratch;
    ShaderProgram program;
    EXPECT_TRUE(glIsProgram(program.getProgramID()));
    testing::internal::CaptureStdout();
    buildFromFiles(scratch, program);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    GLint linked = 0, attached = 0;
    glGetProgramiv(program.getProgramID(), GL_LINK_STATUS, &linked);
    glGetProgramiv(program.getProgramID(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_EQ(attached, 2) << "the stages stay attached after linking";
}

TEST_F(ShaderProgramGLTest, LinkFailurePrintsLinkErrorThenValidateError)
{
    ScratchDir scratch;
    ShaderProgram program;
    // Compiles, but a program without a fragment main cannot link.
    const char* noMain = "#version 410 core\nout vec4 colour;\nvoid shade() { colour = vec4(1.0); }\n";
    testing::internal::CaptureStdout();
    program.addShader(scratch.write("program.vs", vertexSource).c_str(), GL_VERTEX_SHADER);
    program.addShader(scratch.write("program.fs", noMain).c_str(), GL_FRAGMENT_SHADER);
    ASSERT_EQ(testing::internal::GetCapturedStdout(), "") << "both stages should compile";

    // A fresh capture, so that what follows is the output of compile alone.
    testing::internal::CaptureStdout();
    program.compile();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Validation overwrites the log that linking left in the program, so GL can now confirm only
    // the second of the printed logs.
    const std::string validateLog = programLog(program.getProgramID());
    ASSERT_EQ(printed.rfind("Link error\n", 0), 0u) << printed;
    const size_t validate = printed.find("Validate error\n");
    ASSERT_NE(validate, std::string::npos) << printed;
    // "Link error\n" is 11 characters long and "Validate error\n" 15, so the link log is whatever
    // stands between offset 11 and the second heading. Its text is gone from GL, which leaves its
    // size and final line end to check.
    const std::string linkLog = printed.substr(11, validate - 11);
    EXPECT_GT(linkLog.size(), 2u) << "the link log is printed between the two lines";
    EXPECT_EQ(linkLog.back(), '\n');
    EXPECT_EQ(printed.substr(validate + 15), validateLog + "\n");
}

TEST_F(ShaderProgramGLTest, AddShaderReleasesItsStagesWithTheProgram)
{
    ScratchDir scratch;
    GLuint shaders[2] = {0, 0};
    {
        ShaderProgram program;
        buildFromFiles(scratch, program);
        GLsizei count = 0;
        glGetAttachedShaders(program.getProgramID(), 2, &count, shaders);
        ASSERT_EQ(count, 2);
        for (GLuint shader : shaders) {
            // GL puts off deleting a shader that is still attached: it is flagged now and goes
            // when the program does, as the checks after the scope confirm.
            GLint pendingDelete = GL_FALSE;
            glGetShaderiv(shader, GL_DELETE_STATUS, &pendingDelete);
            EXPECT_EQ(pendingDelete, GL_TRUE) << "the stage is released once attached";
        }
    }
    EXPECT_FALSE(glIsShader(shaders[0]));
    EXPECT_FALSE(glIsShader(shaders[1]));
}

TEST_F(ShaderProgramGLTest, UseMakesTheProgramCurrent)
{
    ScratchDir scratch;
    ShaderProgram program;
    buildFromFiles(scratch, program);
    // Clears the current program first, so the check cannot pass on one left over.
    glUseProgram(0);
    program.use();
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), static_cast<GLint>(program.getProgramID()));
    glUseProgram(0);
}

TEST_F(ShaderProgramGLTest, TextureUnitsCountFromZeroAfterEveryUse)
{
    ScratchDir scratch;
    ShaderProgram program;
    buildFromFiles(scratch, program);
    const GLuint a = makeTexture(), b = makeTexture(), c = makeTexture();
    zf_engine::Texture missing(scratch.file("no-such-folder/missing.png").c_str(), zf_engine::IMG_PNG);
    const GLuint sampler[2] = {static_cast<GLuint>(glGetUniformLocation(program.getProgramID(), "first")),
                               static_cast<GLuint>(glGetUniformLocation(program.getProgramID(), "second"))};
    auto samplerUnit = [&](int which) {
        GLint unit = -1;
        glGetUniformiv(program.getProgramID(), sampler[which], &unit);
        return unit;
    };

    // Units follow the order of the addTexture calls, not that of the declarations: "second" is
    // added first and gets unit 0, "first" gets unit 1 and leaves it active.
    program.use();
    program.addTexture("second", a);
    program.addTexture("first", &missing);
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
    EXPECT_EQ(samplerUnit(1), 0);
    EXPECT_EQ(samplerUnit(0), 1);
    EXPECT_EQ(textureOnUnit(0), static_cast<GLint>(a));
    EXPECT_EQ(textureOnUnit(1), static_cast<GLint>(missing.getTexID()));

    // use starts the count again, so "first" moves from unit 1 to unit 0. Without the restart it
    // would land on unit 2.
    program.use();
    program.addTexture("first", b);
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(samplerUnit(0), 0);
    EXPECT_EQ(textureOnUnit(0), static_cast<GLint>(b));
    program.addTexture("second", c);
    EXPECT_EQ(samplerUnit(1), 1);
    EXPECT_EQ(textureOnUnit(1), static_cast<GLint>(c));

    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    const GLuint names[3] = {a, b, c};
    glDeleteTextures(3, names);
}

TEST_F(ShaderProgramGLTest, SettersReachTheirUniforms)
{
    ScratchDir scratch;
    ShaderProgram program;
    buildFromFiles(scratch, program);
    const GLuint id = program.getProgramID();
    program.use();
    program.setParam("level", 0.25f);
    program.setParam("mode", 7);
    program.setParam("offset", 0.5f, -2.0f);
    Matrix transform;
    transform.translate(1, 2, 3);
    // An entry off the diagonal gives a transposed upload away: it would turn up at index 4
    // instead of 1.
    transform.elements[1] = 9.0f;
    program.setParam("transform", transform);

    GLfloat level = 0, offset[2] = {0, 0}, matrix[16] = {};
    GLint mode = 0;
    glGetUniformfv(id, glGetUniformLocation(id, "level"), &level);
    glGetUniformiv(id, glGetUniformLocation(id, "mode"), &mode);
    glGetUniformfv(id, glGetUniformLocation(id, "offset"), offset);
    glGetUniformfv(id, glGetUniformLocation(id, "transform"), matrix);
    EXPECT_EQ(level, 0.25f);
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(offset[0], 0.5f);
    EXPECT_EQ(offset[1], -2.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(matrix[i], transform.elements[i]) << "element " << i << " goes up untransposed";

    // A new Matrix is the zero matrix, element 15 included.
    program.setParam("transform", Matrix());
    // The upload before left non-zero entries, so zeros here come from the second setParam and not
    // from the uniform's default.
    glGetUniformfv(id, glGetUniformLocation(id, "transform"), matrix);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(matrix[i], 0.0f) << "element " << i;
    glUseProgram(0);
}

TEST_F(ShaderProgramGLTest, UnknownUniformNamesChangeNothingAndPrintNothing)
{
    ScratchDir scratch;
    ShaderProgram program;
    buildFromFiles(scratch, program);
    const GLuint id = program.getProgramID();
    program.use();
    program.setParam("level", 0.25f);
    program.setParam("mode", 3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    program.setParam("nosuch", 1.0f);
    program.setParam("nosuch", 5);
    program.setParam("nosuch", 1.0f, 2.0f);
    program.setParam("nosuch", Matrix());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(drainErrors(), "");
    // A name that is not found gives location -1, which GL ignores without an error. Had it been
    // taken for a real location, one of these two values could have been overwritten.
    GLfloat level = 0;
    GLint mode = 0;
    glGetUniformfv(id, glGetUniformLocation(id, "level"), &level);
    glGetUniformiv(id, glGetUniformLocation(id, "mode"), &mode);
    EXPECT_EQ(level, 0.25f);
    EXPECT_EQ(mode, 3);
    glUseProgram(0);
}

TEST_F(ShaderProgramGLTest, CopiesShareTheProgramUntilTheLastGoes)
{
    // Held by pointer so that the test can end this owner's life at a chosen moment.
    auto original = std::make_unique<ShaderProgram>();
    const GLuint id = original->getProgramID();
    {
        ShaderProgram copy = *original;
        EXPECT_EQ(copy.getProgramID(), id);
    }
    EXPECT_TRUE(glIsProgram(id)) << "destroying a copy must not delete the shared program";

    ShaderProgram assigned;
    const GLuint replaced = assigned.getProgramID();
    assigned = *original;
    EXPECT_FALSE(glIsProgram(replaced)) << "the program an assignment lets go of is deleted";
    original.reset();
    EXPECT_TRUE(glIsProgram(id));
    {
        // Moving leaves assigned without a share, so the program goes with last although assigned
        // is still in scope; a mere copy would have kept it alive.
        ShaderProgram last = std::move(assigned);
    }
    EXPECT_FALSE(glIsProgram(id));
}

TEST_F(ShaderProgramGLTest, MapHoldsProgramsByValueAndHandsOutCopies)
{
    ScratchDir scratch;
    GLuint id = 0;
    {
        std::unordered_map<std::string, ShaderProgram> programs;
        programs.emplace("sky", ShaderProgram());
        id = programs.at("sky").getProgramID();
        // at returns a reference, so the stages go into the program the map holds.
        buildFromFiles(scratch, programs.at("sky"));
        {
            ShaderProgram handedOut = programs.at("sky");
            handedOut.use();
            EXPECT_EQ(integer(GL_CURRENT_PROGRAM), static_cast<GLint>(id));
        }
        // Has to come before the map is destroyed: GL keeps a program that is current even after
        // its deletion, and the last check would find it still there.
        glUseProgram(0);
        EXPECT_TRUE(glIsProgram(id));
        GLint linked = 0;
        glGetProgramiv(id, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
    }
    EXPECT_FALSE(glIsProgram(id));
}

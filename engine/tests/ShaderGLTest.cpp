// Reading and compiling one stage, and the info-log printer: what reaches GL and what is printed.
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/Shader.h>
#include <zf_engine/ShaderError.h>

#include <string>
#include <vector>

using zf_engine::Shader;
using zf_engine::ShaderError;
using ShaderGLTest = GLTest;

namespace {

// Writes small GLSL files into a scratch folder, builds a Shader from the path and compares what
// GL holds with what reached standard output and standard error. The helpers below ask GL itself
// for a shader's source, log and compile status, so the checks do not lean on the class under
// test. A failed compile is expected on standard output, a file that yields no source on standard
// error. Later tests hand GL objects straight to the info-log printer, then check how defines are
// spliced in and how runaway macros are refused.
const char* const vertexSource = "#version 410 core\n"
                                 "layout(location = 0) in vec2 position;\n"
                                 "void main() { gl_Position = vec4(position, 0.0, 1.0); }";

// GL counts the terminating NUL in the length and gives 0 for a shader without source. The extra
// byte keeps the buffer from being empty then, so the result is "" and not a read through an
// invalid pointer.
std::string shaderSource(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    std::vector<char> text(length + 1, '\0');
    glGetShaderSource(shader, length + 1, nullptr, text.data());
    return text.data();
}

std::string shaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(length + 1, '\0');
    glGetShaderInfoLog(shader, length + 1, nullptr, text.data());
    return text.data();
}

// Starts from -1, which is neither GL_TRUE nor GL_FALSE, so a query that writes nothing fails
// either expectation. A shader that was never compiled also reads GL_FALSE; tests that must tell
// the two apart look at the source and the printed text as well.
GLint compileStatus(GLuint shader)
{
    GLint status = -1;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status;
}

} // namespace

TEST_F(ShaderGLTest, FinalLineEndIsDroppedAndAGoodStageCompilesSilently)
{
    ScratchDir scratch;
    // vertexSource has no final line end of its own, so the one added here is the one that must be
    // missing from the source GL returns below.
    const std::string path = scratch.write("good.vs", std::string(vertexSource) + "\n");
    testing::internal::CaptureStdout();
    Shader shader(path.c_str(), GL_VERTEX_SHADER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(shader.getShaderId(), 0u);
    EXPECT_TRUE(glIsShader(shader.getShaderId()));
    EXPECT_EQ(compileStatus(shader.getShaderId()), GL_TRUE);
    EXPECT_EQ(shaderSource(shader.getShaderId()), vertexSource);
    GLint type = 0;
    glGetShaderiv(shader.getShaderId(), GL_SHADER_TYPE, &type);
    EXPECT_EQ(type, GL_VERTEX_SHADER);
}

// Only a final line end is dropped: a file that ends in its closing brace keeps it and compiles, and
// "\r\n" goes as one line end.
TEST_F(ShaderGLTest, OnlyAFinalLineEndIsDropped)
{
    ScratchDir scratch;
    for (const std::string& file : {std::string(vertexSource), std::string(vertexSource) + "\r\n"}) {
        SCOPED_TRACE(file.substr(file.size() - 2));
        const std::string path = scratch.write("ending.vs", file);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Shader shader(path.c_str(), GL_VERTEX_SHADER);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(compileStatus(shader.getShaderId()), GL_TRUE);
        EXPECT_EQ(shaderSource(shader.getShaderId()), vertexSource);
    }
}

// A failed compile prints "Shader error", the whole source and the log, with the control characters
// of the file escaped, so that a shader cannot retitle or recolour the user's terminal.
TEST_F(ShaderGLTest, FailedCompilePrintsTheSourceEscapedAndTheLog)
{
    ScratchDir scratch;
    // The escape sequences sit in a GLSL comment, so the undeclared name is the compile error the
    // test counts on.
    const std::string source = "#version 410 core\n"
                               "// \x1b]0;owned\x07 \x1b[31mred\x1b[0m\ttab\n"
                               "void main() { undeclared = 1.0; }";
    const std::string path = scratch.write("escape.vs", source + "\n");
    testing::internal::CaptureStdout();
    Shader shader(path.c_str(), GL_VERTEX_SHADER);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(compileStatus(shader.getShaderId()), GL_FALSE);
    EXPECT_EQ(shaderSource(shader.getShaderId()), source) << "GL gets the bytes as they are";
    const std::string log = shaderLog(shader.getShaderId());
    EXPECT_FALSE(log.empty());
    // Escaping turns the byte 0x1b into the four characters \x1b, while tabs and line ends go
    // through as they are. The log is read back from GL because its wording belongs to the driver;
    // one line end is added after it.
    EXPECT_EQ(printed, "Shader error\n"
                       "#version 410 core\n"
                       "// \\x1b]0;owned\\x07 \\x1b[31mred\\x1b[0m\ttab\n"
                       "void main() { undeclared = 1.0; }\n"
                           + log + "\n");
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
}

// The name is copied out because the Shader is gone when it is checked. It must vanish at once:
// the shader is attached to no program, and attachment is what would make GL put the deletion off.
TEST_F(ShaderGLTest, DestructorDeletesTheGLShader)
{
    ScratchDir scratch;
    const std::string path = scratch.write("good.fs", std::string(vertexSource) + "\n");
    GLuint name = 0;
    {
        Shader shader(path.c_str(), GL_VERTEX_SHADER);
        name = shader.getShaderId();
        ASSERT_TRUE(glIsShader(name));
    }
    EXPECT_FALSE(glIsShader(name));
}

// A file that gives no source still makes a shader object, left uncompiled: one line on standard error
// names the file, and no compile of an empty source adds a syntax error about it.
struct UnreadableCase {
    const char* name;
    bool create;
    const char* contents;
    const char* reason;
    // A path that names no regular file, read in place of a scratch file.
    const char* special = nullptr;
};

// GoogleTest finds this overload by the argument's type; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const UnreadableCase& c, std::ostream* out)
{
    *out << c.name;
}

// Adds only the parameter interface, because GLTest already brings in testing::Test and
// TestWithParam would bring it in a second time.
class ShaderUnreadableGLTest : public GLTest, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(ShaderUnreadableGLTest, PrintsOneLineAndCompilesNothing)
{
    ScratchDir scratch;
    const UnreadableCase& c = GetParam();
    // special is tested first, since the cases that set it also have create false: "Directory"
    // reads "/", while "Missing" falls through to the path in the absent folder.
    const std::string path = c.special  ? c.special
                             : c.create ? scratch.write("stage.vs", c.contents)
                                        : scratch.file("no-such-folder/stage.vs");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Shader shader(path.c_str(), GL_VERTEX_SHADER);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(errors, "Shader::Shader(): " + path + ": " + c.reason + "\n");
    EXPECT_TRUE(glIsShader(shader.getShaderId()));
    // GL_FALSE alone would also fit a failed compile. Together with the empty source and the
    // silent standard output, where "Shader error" would appear, it shows that no compile took
    // place.
    EXPECT_EQ(compileStatus(shader.getShaderId()), GL_FALSE);
    EXPECT_EQ(shaderSource(shader.getShaderId()), "");
    EXPECT_EQ(printed, "");
}

// /dev/zero never reaches an end, so it has to be refused for its kind and not by reading it
// through. The lambda names the cases after their name field in place of their index.
INSTANTIATE_TEST_SUITE_P(Files, ShaderUnreadableGLTest,
                         testing::Values(UnreadableCase{"Missing", false, "", "cannot open: No such file or directory"},
                                         UnreadableCase{"Empty", true, "", "empty file"},
                                         UnreadableCase{"Directory", false, "", "not a regular file (a directory)", "/"},
                                         UnreadableCase{"DevZero", false, "", "not a regular file (a character device)",
                                                        "/dev/zero"}),
                         [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// Dropping the single line end leaves nothing, yet the file was not empty, so standard error stays
// quiet and the empty source does go to the compiler. The output is checked by its prefix, heading
// and blank source line, as the log after it varies by driver.
TEST_F(ShaderGLTest, OneByteFileIsAnEmptySourceWithoutAMessage)
{
    ScratchDir scratch;
    const std::string path = scratch.write("one.vs", "\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Shader shader(path.c_str(), GL_VERTEX_SHADER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Shader error\n\n", 0), 0u);
    EXPECT_EQ(shaderSource(shader.getShaderId()), "");
}

TEST_F(ShaderGLTest, ErrorStrPrintsTheShaderLogForEveryTypeButProgram)
{
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    // Compiled with plain GL calls, so the printer is tested apart from the Shader class.
    const char* broken = "#version 410 core\nvoid main() { undeclared = 1.0; }\n";
    glShaderSource(shader, 1, &broken, nullptr);
    glCompileShader(shader);
    const std::string log = shaderLog(shader);
    ASSERT_FALSE(log.empty());

    for (int type : {0, 2, -1}) {
        testing::internal::CaptureStdout();
        ShaderError::errorStr(shader, static_cast<zf_engine::ERROR_TYPE>(type));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), log + "\n") << "type " << type;
    }
    glDeleteShader(shader);
}

TEST_F(ShaderGLTest, ErrorStrPrintsTheProgramLogForProgramError)
{
    GLuint program = glCreateProgram();
    glLinkProgram(program);
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // The length counts the NUL, so more than 1 means at least one character, and a buffer of
    // exactly length bytes is big enough.
    ASSERT_GT(length, 1) << "an empty program should fail to link with a log";
    std::vector<char> log(length, '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());

    testing::internal::CaptureStdout();
    ShaderError::errorStr(program, zf_engine::PROGRAM_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(log.data()) + "\n");
    glDeleteProgram(program);
}

TEST_F(ShaderGLTest, ErrorStrWithAnEmptyLogPrintsAnEmptyLine)
{
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    GLint length = -1;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    ASSERT_EQ(length, 0);
    testing::internal::CaptureStdout();
    ShaderError::errorStr(shader, zf_engine::SHADER_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    glDeleteShader(shader);
}

// Defines go after the #version line, which must stay first, and #line keeps the file's numbering.
TEST(ShaderDefines, ArePlacedAfterTheVersionLine)
{
    struct Case {
        const char* source;
        const char* defines;
        const char* expected;
    };
    // In order: defines that end their line, defines that need a line end added, a lone #version
    // line that gains one and has nothing left to number, a source without #version where the
    // defines come first and numbering starts at 1, and empty defines that leave the source
    // untouched, without a #line.
    const Case cases[] = {
        {"#version 410 core\nvoid main() {}", "#define A 1\n", "#version 410 core\n#define A 1\n#line 2\nvoid main() {}"},
        {"#version 410 core\nvoid main() {}", "#define A 1", "#version 410 core\n#define A 1\n#line 2\nvoid main() {}"},
        {"#version 410 core", "#define A 1\n", "#version 410 core\n#define A 1\n"},
        {"void main() {}", "#define A 1\n", "#define A 1\n#line 1\nvoid main() {}"},
        {"#version 410 core\nvoid main() {}", "", "#version 410 core\nvoid main() {}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shader::withDefines(c.source, c.defines), c.expected) << c.source << " with " << c.defines;
}

TEST_F(ShaderGLTest, DefinesReachTheCompileAndErrorsKeepTheFilesLineNumbers)
{
    ScratchDir scratch;
    const std::string path = scratch.write("switch.fs", "#version 410 core\n"
                                                        "out vec4 colour;\n"
                                                        "#ifndef BROKEN\n"
                                                        "void main() { colour = vec4(1.0); }\n"
                                                        "#else\n"
                                                        "void main() { colour = vec4(1.0) }\n"
                                                        "#endif\n");
    testing::internal::CaptureStdout();
    Shader plain(path.c_str(), GL_FRAGMENT_SHADER);
    EXPECT_EQ(compileStatus(plain.getShaderId()), GL_TRUE);
    Shader broken(path.c_str(), GL_FRAGMENT_SHADER, "#define BROKEN\n");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(compileStatus(broken.getShaderId()), GL_FALSE);
    // Mesa writes "0:LINE(COLUMN): error: ..."; the missing semicolon is on the file's line 6.
    EXPECT_NE(shaderLog(broken.getShaderId()).find("0:6("), std::string::npos) << shaderLog(broken.getShaderId());
    EXPECT_NE(printed.find("Shader error"), std::string::npos);
}

namespace {

// A 10 KB fragment shader whose macros double forty times: A40 stands for 2^40 tokens.
std::string macroBomb(int depth)
{
    std::string source = "#version 410 core\nout vec4 colour;\n#define A0 1.0\n";
    // Each level writes the one below it twice: A1 is (A0+A0), five tokens, and level n comes to 4
    // * 2^n - 3. Depth 8 gives 1021, depth 40 about 4.4 * 10^12.
    for (int i = 1; i <= depth; ++i)
        source += "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + ")\n";
    return source + "void main() { colour = vec4(A" + std::to_string(depth) + "); }\n";
}

} // namespace

// GL's preprocessor would build the expansion in memory (10 GB and the OOM killer at 40 levels); the
// source is refused before GL sees it, while a modest one still compiles.
TEST_F(ShaderGLTest, AMacroBombIsRefusedWithOneLineAndNotCompiled)
{
    ScratchDir scratch;
    const std::string bomb = scratch.write("bomb.fs", macroBomb(40));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Shader refused(bomb.c_str(), GL_FRAGMENT_SHADER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Shader::Shader(): " + bomb + ": its macros expand to more than 1048576 tokens; not compiled\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(glIsShader(refused.getShaderId()));
    EXPECT_EQ(compileStatus(refused.getShaderId()), GL_FALSE);
    EXPECT_EQ(shaderSource(refused.getShaderId()), "");

    // Depth 8 stays far below the limit of 1048576, which shows that nesting by itself is no
    // ground for refusal.
    const std::string modest = scratch.write("modest.fs", macroBomb(8));
    testing::internal::CaptureStderr();
    Shader compiled(modest.c_str(), GL_FRAGMENT_SHADER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(compileStatus(compiled.getShaderId()), GL_TRUE) << shaderLog(compiled.getShaderId());
}

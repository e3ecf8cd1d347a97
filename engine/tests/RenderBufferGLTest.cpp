// RenderBuffer's two passes: what the framebuffer holds, what the post-processing program receives
// and where the picture lands in the window.
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/Matrix.h>
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/ShaderProgram.h>

#include <string>
#include <vector>

using zf_engine::Matrix;
using zf_engine::RenderBuffer;
using zf_engine::ShaderProgram;

namespace {

// Shows the render texture on unit "color"; every other uniform is used only where it cannot change
// the picture, so that all of them stay active and can be read back.
const char* const postVertex = "#version 410 core\n"
                               "layout(location = 0) in vec2 position;\n"
                               "layout(location = 1) in vec2 texCoord;\n"
                               "uniform mat4 pmatrix;\n"
                               "out vec2 uv;\n"
                               "void main() {\n"
                               "  uv = texCoord;\n"
                               "  gl_Position = vec4(position, 0.0, 1.0);\n"
                               "  if (pmatrix[3][3] > 1e30) gl_Position = vec4(2.0);\n"
                               "}\n";
const char* const postFragment = "#version 410 core\n"
                                 "uniform sampler2D color;\n"
                                 "uniform int height;\n"
                                 "uniform float fadeperc;\n"
                                 "uniform int kernelsize;\n"
                                 "uniform float vignette;\n"
                                 "uniform int avg;\n"
                                 "uniform float zoom;\n"
                                 "in vec2 uv;\n"
                                 "out vec4 fragColour;\n"
                                 "void main() {\n"
                                 "  fragColour = texture(color, uv);\n"
                                 "  if (float(height + kernelsize + avg) + fadeperc + vignette + zoom > 1e30)\n"
                                 "    fragColour = vec4(0.5);\n"
                                 "}\n";

// Writes a different colour into each of three outputs.
const char* const sceneVertex = "#version 410 core\n"
                                "layout(location = 0) in vec2 position;\n"
                                "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
// Red, green and blue tell which output a texture received. Outputs without an attached texture
// are discarded, so the same program serves render buffers with one, two or three textures.
const char* const sceneFragment = "#version 410 core\n"
                                  "layout(location = 0) out vec4 out0;\n"
                                  "layout(location = 1) out vec4 out1;\n"
                                  "layout(location = 2) out vec4 out2;\n"
                                  "void main() { out0 = vec4(1, 0, 0, 1); out1 = vec4(0, 1, 0, 1);"
                                  " out2 = vec4(0, 0, 1, 1); }\n";

// Builds one post-processing program per test from the two sources above and offers ways to read
// back what a pass left in it, in the texture units and in the window.
class RenderBufferGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The stages are read when added, so their files need not outlive SetUp.
        ScratchDir scratch;
        const std::string vertexPath = scratch.write("post.vs", std::string(postVertex) + "\n");
        const std::string fragmentPath = scratch.write("post.fs", std::string(postFragment) + "\n");
        post.addShader(vertexPath.c_str(), GL_VERTEX_SHADER);
        post.addShader(fragmentPath.c_str(), GL_FRAGMENT_SHADER);
        // Linking comes after both stages have been added.
        post.compile();
    }
    void TearDown() override
    {
        // A second pass leaves its program, its vertex array and a texture unit selected, and the
        // tests change the clear colour. All of it is put back before the base class tears down.
        glUseProgram(0);
        glBindVertexArray(0);
        glActiveTexture(GL_TEXTURE0);
        glClearColor(0, 0, 0, 0);
        GLTest::TearDown();
    }
    GLint uniformInt(const char* name)
    {
        // A name the program lacks has location -1, and the query then leaves the value untouched.
        // No test expects -99, so a missing uniform shows up as a failure.
        GLint value = -99;
        glGetUniformiv(post.getProgramID(), glGetUniformLocation(post.getProgramID(), name), &value);
        return value;
    }
    GLfloat uniformFloat(const char* name)
    {
        GLfloat value = -99;
        glGetUniformfv(post.getProgramID(), glGetUniformLocation(post.getProgramID(), name), &value);
        return value;
    }
    // Reading a unit means selecting it, so the active unit stays changed for the caller.
    static GLint boundTexture(int unit)
    {
        GLint texture = 0;
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        return texture;
    }
    static std::vector<std::uint8_t> rgbAt(int x, int y)
    {
        std::vector<std::uint8_t> pixel = readPixels(x, y, 1, 1);
        // Alpha is dropped, so the expected colours do not depend on whether the window stores
        // any.
        pixel.resize(3);
        return pixel;
    }
    // Render buffers are handed its address. As a fixture member it outlives the buffers that are
    // local to a test body.
    ShaderProgram post;
};

TEST_F(RenderBufferGLTest, BuildsCompleteFramebufferWithNearestRgbaTextures)
{
    for (int count = 1; count <= 3; ++count) {
        RenderBuffer buffer(48, 20, 0, count);
        EXPECT_FALSE(buffer.getError()) << count << " textures";
        // Indices run from 0 to count - 1; anything outside gives 0, the name OpenGL never assigns
        // to a texture.
        EXPECT_EQ(buffer.getRenderTexture(count), 0u);
        EXPECT_EQ(buffer.getRenderTexture(-1), 0u);
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "the window is bound again after construction";
        // The attachment and draw buffer queries below answer for the bound framebuffer, so it has
        // to be bound again first.
        glBindFramebuffer(GL_FRAMEBUFFER, buffer.getFramebuffer());
        for (int i = 0; i < count; ++i) {
            const GLuint texture = buffer.getRenderTexture(i);
            ASSERT_NE(texture, 0u);
            GLint attached = 0, drawBuffer = 0, depth = -1;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
            EXPECT_EQ(static_cast<GLuint>(attached), texture);
            glGetIntegerv(GL_DRAW_BUFFER0 + i, &drawBuffer);
            // Fragment output i reaches attachment i only through this mapping; without it the
            // outputs after the first would be lost.
            EXPECT_EQ(drawBuffer, GL_COLOR_ATTACHMENT0 + i);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &depth);
            // Without a depth attachment the first pass does no depth testing, so what is drawn
            // later covers what was drawn earlier.
            EXPECT_EQ(depth, GL_NONE);
            GLint w = 0, h = 0, format = 0, minFilter = 0, magFilter = 0;
            glBindTexture(GL_TEXTURE_2D, texture);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
            EXPECT_EQ(w, 48);
            EXPECT_EQ(h, 20);
            // A texture requested with the unsized GL_RGBA may be reported as such or as the sized
            // format the driver chose.
            EXPECT_TRUE(format == GL_RGBA || format == GL_RGBA8) << format;
            EXPECT_EQ(minFilter, GL_NEAREST);
            EXPECT_EQ(magFilter, GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

TEST_F(RenderBufferGLTest, CountOutsideOneToThreeBuildsNoTexture)
{
    for (int count : {0, 4, -1}) {
        ::testing::internal::CaptureStderr();
        RenderBuffer buffer(16, 16, 0, count);
        const std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(buffer.getError()) << count << " textures";
        EXPECT_NE(message.find("RenderBuffer::RenderBuffer(): " + std::to_string(count) + " render textures"),
                  std::string::npos)
            << message;
        // The range covers both ends outside and every index that a count of 4 would have had.
        for (int i = -1; i <= 4; ++i)
            EXPECT_EQ(buffer.getRenderTexture(i), 0u) << count << " textures, index " << i;
        // The framebuffer object exists even when the count is refused; getError() is what tells
        // that it is unusable.
        EXPECT_NE(buffer.getFramebuffer(), 0u);
    }
}

TEST_F(RenderBufferGLTest, FirstPassDrawsIntoEveryTexture)
{
    RenderBuffer buffer(32, 16, 0, 3);
    const GLuint scene = buildProgram(sceneVertex, sceneFragment);
    // 0.2 * 255 = 51, the value expected below wherever the scene does not draw.
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    buffer.firstPass();
    GLint bound = 0, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(bound), buffer.getFramebuffer());
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 32, 16}));
    // Left half drawn by the scene, right half as cleared.
    glScissor(0, 0, 16, 16);
    // Switched on only after firstPass(), because the scissor test limits glClear too and the
    // right half would miss its clear colour.
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(scene);
    glBindVertexArray(0);
    GLuint quad = 0;
    glGenVertexArrays(1, &quad);
    // The core profile draws only with a vertex array bound.
    glBindVertexArray(quad);
    GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    // The corners run round the whole of clip space, the order a triangle fan needs to fill it
    // with two triangles.
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisable(GL_SCISSOR_TEST);
    const std::vector<std::vector<std::uint8_t>> drawn = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (int i = 0; i < 3; ++i) {
        // glReadPixels takes one attachment at a time. Column 3 lies inside the scissored half,
        // column 30 outside it.
        glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
        EXPECT_EQ(readPixels(3, 5, 1, 1), drawn[i]) << "texture " << i;
        EXPECT_EQ(readPixels(30, 5, 1, 1), (std::vector<std::uint8_t>{51, 51, 51, 255})) << "texture " << i;
    }
    // The read buffer is stored in the framebuffer object, so it is put back while that
    // framebuffer is still bound.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &quad);
    glDeleteProgram(scene);
}

TEST_F(RenderBufferGLTest, SecondPassDrawsTheLastTextureIntoItsRows)
{
    // 1920 x 960 at offsetY 60: window rows 60 to 1019 get the picture, the rest is cleared.
    RenderBuffer buffer(1920, 960, 60, 1);
    buffer.addShader(&post);
    // The window starts out blue, so black rows later prove that secondPass() cleared them and did
    // not just leave them alone.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // No scene is drawn: firstPass() clears the texture to yellow, and that colour is the picture.
    // The black set afterwards is what secondPass() clears the window with.
    glClearColor(1, 1, 0, 1);
    buffer.firstPass();
    glClearColor(0, 0, 0, 1);
    buffer.secondPass();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The picture ends before row 60 + 960 = 1020, which leaves 60 rows above it in a window of
    // 1080.
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 60, 1920, 960}));
    const std::vector<std::uint8_t> yellow = {255, 255, 0}, black = {0, 0, 0};
    // Left edge, middle and right edge, each on both sides of the two borders, so a picture one
    // row off or too narrow fails.
    for (int x : {0, 960, 1919}) {
        EXPECT_EQ(rgbAt(x, 0), black) << "x " << x;
        EXPECT_EQ(rgbAt(x, 59), black) << "x " << x;
        EXPECT_EQ(rgbAt(x, 60), yellow) << "x " << x;
        EXPECT_EQ(rgbAt(x, 1019), yellow) << "x " << x;
        EXPECT_EQ(rgbAt(x, 1020), black) << "x " << x;
        EXPECT_EQ(rgbAt(x, 1079), black) << "x " << x;
    }
}

TEST_F(RenderBufferGLTest, SecondPassBindsEveryTextureAndSamplesTheLast)
{
    // The expected colour is that of the last output the count allows: with two textures, output
    // 1, green.
    struct {
        int count;
        std::vector<std::uint8_t> shown;
    } const cases[] = {{1, {255, 0, 0}}, {2, {0, 255, 0}}, {3, {0, 0, 255}}};
    const GLuint scene = buildProgram(sceneVertex, sceneFragment);
    for (const auto& row : cases) {
        RenderBuffer buffer(64, 32, 0, row.count);
        buffer.addShader(&post);
        buffer.firstPass();
        glUseProgram(scene);
        GLuint quad = 0;
        glGenVertexArrays(1, &quad);
        glBindVertexArray(quad);
        GLuint vbo = 0;
        glGenBuffers(1, &vbo);
        const float corners[] = {-1, -1, 1, -1, 1, 1, -1, 1};
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        // The scene's program, vertex array and framebuffer are still bound here, so the pass has
        // to switch to its own by itself.
        buffer.secondPass();
        EXPECT_EQ(rgbAt(10, 10), row.shown) << row.count << " textures";
        // Texture i sits on unit i, so the sampler must name unit count - 1.
        EXPECT_EQ(uniformInt("color"), row.count - 1) << row.count << " textures";
        for (int unit = 0; unit < row.count; ++unit)
            EXPECT_EQ(static_cast<GLuint>(boundTexture(unit)), buffer.getRenderTexture(unit))
                << row.count << " textures, unit " << unit;
        // boundTexture() left the last unit selected; the next round starts from unit 0 again.
        glActiveTexture(GL_TEXTURE0);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &quad);
    }
    glDeleteProgram(scene);
}

TEST_F(RenderBufferGLTest, UniformsReachTheShaderUnchanged)
{
    RenderBuffer buffer(640, 360, 0, 2);
    buffer.addShader(&post);
    // Negative, zero and large values show that nothing is clamped or replaced by a default. The
    // fractions are exact in binary, so the comparisons can be exact.
    buffer.setFade(-0.5f);
    buffer.setKernelSize(0);
    buffer.setVignette(3.75f);
    buffer.setAvg(-7);
    buffer.setZoom(0.0f);
    buffer.firstPass();
    buffer.secondPass();
    EXPECT_EQ(uniformFloat("fadeperc"), -0.5f);
    EXPECT_EQ(uniformInt("kernelsize"), 0);
    EXPECT_EQ(uniformFloat("vignette"), 3.75f);
    EXPECT_EQ(uniformInt("avg"), -7);
    EXPECT_EQ(uniformFloat("zoom"), 0.0f);
    EXPECT_EQ(uniformInt("height"), 360);

    Matrix expected;
    // A 35 degree field of view with the buffer's own aspect, 640 / 360 = 1.777..., compared
    // element by element.
    expected.perspective(35, 1.7777777777777777, 0.1, 1500);
    GLfloat sent[16] = {};
    glGetUniformfv(post.getProgramID(), glGetUniformLocation(post.getProgramID(), "pmatrix"), sent);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(sent[i], expected.matrix()[i]) << "element " << i;
    // The expected matrix comes from the same Matrix class, so an error there would cancel out.
    // These two fixed numbers prevent that: 1 / (tan(17.5°) * 1.777...) = 1.784, and element 11,
    // which in column-major order puts -z into w.
    EXPECT_FLOAT_EQ(sent[0], 1.7840221f);
    EXPECT_EQ(sent[11], -1.0f);

    // The pass leaves its program in use, so code that draws afterwards has to select its own.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(static_cast<GLuint>(program), post.getProgramID());
}

TEST_F(RenderBufferGLTest, SecondPassLeavesTheTextureUnitCounterAlone)
{
    RenderBuffer buffer(64, 64, 0, 3);
    buffer.addShader(&post);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    post.use();
    // Takes unit 0 and moves the program's counter to 1. The name matches no uniform in the
    // shader, but the texture is bound to its unit all the same.
    post.addTexture("unused", texture);
    buffer.firstPass();
    buffer.secondPass();
    // The counter stood at 1 before the pass, so the next texture goes to unit 1, not 3 or 0.
    post.addTexture("unused", texture);
    GLint active = 0;
    // addTexture() leaves the unit it chose active, which reveals where the counter stood. The
    // three textures of the pass used units 0 to 2 without advancing it.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE1);
    EXPECT_EQ(static_cast<GLuint>(boundTexture(1)), texture);
    glDeleteTextures(1, &texture);
}

TEST_F(RenderBufferGLTest, SecondPassWithoutProgramOnlyClears)
{
    RenderBuffer buffer(1920, 1080, 0, 1);
    // The texture becomes green and the window is cleared to red. The buffer covers the whole
    // window, so a quad drawn anyway would show something other than red.
    glClearColor(0, 1, 0, 1);
    buffer.firstPass();
    glClearColor(1, 0, 0, 1);
    buffer.secondPass();
    EXPECT_EQ(rgbAt(500, 500), (std::vector<std::uint8_t>{255, 0, 0}));
    EXPECT_EQ(drainErrors(), "");
}

TEST_F(RenderBufferGLTest, DestructorReleasesEverything)
{
    // Kept outside the inner block so that the names can still be queried once the buffer has been
    // destroyed.
    GLuint framebuffer = 0, textures[2] = {}, quad = 0;
    {
        RenderBuffer buffer(64, 64, 0, 2);
        buffer.addShader(&post);
        // Run only for its side effect: it leaves the quad's vertex array bound, and the binding
        // query below reads the name from there.
        buffer.secondPass();
        framebuffer = buffer.getFramebuffer();
        textures[0] = buffer.getRenderTexture(0);
        textures[1] = buffer.getRenderTexture(1);
        GLint bound = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
        quad = static_cast<GLuint>(bound);
        // Checked while the buffer lives, because glIsVertexArray is also false for a name that
        // never became an object, and the checks after the block would then pass without proving
        // anything.
        ASSERT_TRUE(glIsVertexArray(quad));
        ASSERT_TRUE(glIsTexture(textures[1]));
    }
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
    EXPECT_FALSE(glIsTexture(textures[0]));
    EXPECT_FALSE(glIsTexture(textures[1]));
    EXPECT_FALSE(glIsVertexArray(quad)) << "the quad outlived its render buffer";
}

} // namespace

/*
 * Draws the picture once through a fragment shader into three half-size, two-channel textures,
 * then reads them back one after another as the parts of a single buffer. The constructor makes
 * the textures, framebuffer and program, and sets ready only when all of them are usable.
 * convert() must come before read(), because it leaves the framebuffer bound that read() takes its
 * pixels from.
 */
#include "YuvConversion.h"

#include <GL/glew.h>

#include <cstdint>

namespace zf_engine {

namespace {

// A level is scaled to the depth, rounded, then divided by the texture's full range, so that the
// stored integer is exactly that level. White has luma 16 + 219 = 235: stored as 235 at 8 bits, as
// 940 at 10. The chroma divisors are twice one minus the blue or red weight, which holds the
// differences to -0.5..0.5: pure blue gives Cb 128 + 112 = 240, and any grey gives 128.
const char* const fragmentSource = R"(#version 410 core
// One fragment for each two by two block of the picture: its four lumas go to two rows of luma
// pairs, its chroma to a row of Cb, Cr pairs. The block at (i, j) counts j from the picture's top.
uniform sampler2D picture; // the window's rows, bottom first
uniform int width;
uniform int height;
uniform float levels;      // 1 for 8 bits, 4 for 10
uniform float unorm;       // 255 or 65535: the stored value is the level over it
layout(location = 0) out vec2 evenRow;
layout(location = 1) out vec2 oddRow;
layout(location = 2) out vec2 chroma;

const vec3 luma = vec3(0.2126, 0.7152, 0.0722);

// The pixel at column x of row y counted from the top; columns past the left edge repeat it.
vec3 pixel(int x, int y)
{
    return texelFetch(picture, ivec2(max(x, 0), height - 1 - y), 0).rgb;
}

float stored(float level)
{
    return floor(level * levels + 0.5) / unorm;
}

float lumaLevel(vec3 rgb)
{
    return 16.0 + 219.0 * dot(luma, rgb);
}

void main()
{
    int x = 2 * int(gl_FragCoord.x);
    int y = 2 * int(gl_FragCoord.y);
    vec3 a = pixel(x, y);
    vec3 b = pixel(x + 1, y);
    vec3 c = pixel(x, y + 1);
    vec3 d = pixel(x + 1, y + 1);
    evenRow = vec2(stored(lumaLevel(a)), stored(lumaLevel(b)));
    oddRow = vec2(stored(lumaLevel(c)), stored(lumaLevel(d)));
    // Chroma sited left: horizontally on the even column, filtered 1 2 1; vertically between the two
    // rows, their mean.
    vec3 rgb = (pixel(x - 1, y) + 2.0 * a + b + pixel(x - 1, y + 1) + 2.0 * c + d) / 8.0;
    float y709 = dot(luma, rgb);
    chroma = vec2(stored(128.0 + 224.0 * (rgb.b - y709) / 1.8556), stored(128.0 + 224.0 * (rgb.r - y709) / 1.5748));
}
)";

// Returns the shader even when it fails to compile, so the caller attaches and deletes it either
// way; failure shows only in error, which success leaves untouched.
GLuint compile(GLenum type, const char* source, std::string& error)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        error = std::string("the colour conversion's shader does not compile: ") + log;
    }
    return shader;
}

} // namespace

YuvConversion::YuvConversion(int width, int height, int depth)
    : width(width), height(height), depth(depth), ready(false), planes{0, 0, 0}, framebuffer(0), program(0)
{
    glGenTextures(3, planes);
    for (unsigned target : planes) {
        glBindTexture(GL_TEXTURE_2D, target);
        // A texel holds two samples, so width / 2 texels make a row of width samples.
        glTexImage2D(GL_TEXTURE_2D, 0, depth > 8 ? GL_RG16 : GL_RG8, width / 2, height / 2, 0, GL_RG, getType(), nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    GLint drawn = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    const GLenum targets[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    for (int i = 0; i < 3; ++i)
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, targets[i], GL_TEXTURE_2D, planes[i], 0);
    // A new framebuffer draws to its first attachment alone; without this the odd rows and the
    // chroma would be lost. The setting stays with the framebuffer, so convert() need not repeat
    // it.
    glDrawBuffers(3, targets);
    const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawn));

    const GLuint vertex = compile(GL_VERTEX_SHADER, FullScreenTriangle::getVertexSource(), error);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, error);
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Shaders attached to a program are only marked for deletion here and go when the program
    // does.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // A compile error also makes the link fail, so the earlier and more telling message is kept.
    if (error.empty() && !linked)
        error = "the colour conversion's program does not link";
    if (error.empty() && !complete)
        error = "the colour conversion's framebuffer is incomplete";
    // ready stays false, but the objects made so far remain for the destructor to delete.
    if (!error.empty())
        return;

    GLint used = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &used);
    // glUniform sets values in the current program, hence the switch and the return to the
    // caller's. The values stay in the program, so convert() sets none.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glUniform1i(glGetUniformLocation(program, "width"), width);
    glUniform1i(glGetUniformLocation(program, "height"), height);
    glUniform1f(glGetUniformLocation(program, "levels"), depth > 8 ? 4.0f : 1.0f);
    glUniform1f(glGetUniformLocation(program, "unorm"), depth > 8 ? 65535.0f : 255.0f);
    glUseProgram(static_cast<GLuint>(used));
    ready = true;
}

YuvConversion::~YuvConversion()
{
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(3, planes);
}

unsigned YuvConversion::getType() const
{
    return depth > 8 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
}

std::size_t YuvConversion::getBytes() const
{
    return 3 * getPartBytes();
}

std::size_t YuvConversion::getPartBytes() const
{
    // Half the rows at full width: 1920 x 1080 at 8 bits gives 1920 * 540 = 1036800 bytes a part,
    // 3110400 for all three.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height / 2) *
           static_cast<std::size_t>(getBytesPerSample());
}

void YuvConversion::read()
{
    // The default alignment of 4 would pad rows: a width of 1282 at 8 bits would take 1284 bytes a
    // row and no longer match getPartBytes().
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
        // With a pack buffer bound, the last argument is a byte offset into it, not an address;
        // part i starts at i * getPartBytes().
        glReadPixels(0, 0, width / 2, height / 2, GL_RG, getType(),
                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(getPartBytes() * static_cast<std::size_t>(i))));
    }
}

void YuvConversion::convert(unsigned picture)
{
    // The caller's state, put back after the pass.
    GLint drawn = 0, used = 0, unit = 0, bound = 0, vertices = 0;
    GLint viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
    glGetIntegerv(GL_CURRENT_PROGRAM, &used);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertices);
    const GLenum switches[] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_STENCIL_TEST};
    GLboolean enabled[5] = {};
    for (int i = 0; i < 5; ++i) {
        // Any of these left on could blend, cut or drop fragments, and the planes would then hold
        // wrong levels.
        enabled[i] = glIsEnabled(switches[i]);
        glDisable(switches[i]);
    }
    glActiveTexture(GL_TEXTURE0);
    // The binding belongs to the active unit, so unit 0 is selected before asking. On the way back
    // the texture is rebound before the caller's unit is made active again.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);

    glBindTexture(GL_TEXTURE_2D, picture);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    // At half size each fragment stands for one block; the shader truncates its centre, such as
    // 3.5, to the block's index 3.
    glViewport(0, 0, width / 2, height / 2);
    glUseProgram(program);
    triangle.draw();

    glBindVertexArray(static_cast<GLuint>(vertices));
    glUseProgram(static_cast<GLuint>(used));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glActiveTexture(static_cast<GLenum>(unit));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    for (int i = 0; i < 5; ++i)
        if (enabled[i])
            glEnable(switches[i]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawn));
    // The read binding is deliberately not put back: read() selects its attachments on this
    // framebuffer.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
}

} // namespace zf_engine

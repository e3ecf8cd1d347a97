/*
 * Renders off screen and then composes the result onto the window. The constructor allocates the
 * framebuffer, its textures and the quad; firstPass redirects drawing into them, the caller draws,
 * and secondPass returns to framebuffer 0 and draws the quad with those textures as input. The
 * post-processing values are plain members read only in secondPass, so they may change at any
 * point before it. The GL calls here, those of the destructor included, need a current context.
 */
#include "RenderBuffer.h"

#include "Matrix.h"
#include "ShaderProgram.h"
#include "Sprite.h"

#include <GL/glew.h>

#include <cstdio>
#include <utility>

namespace zf_engine {

RenderBuffer::RenderBuffer(int width, int height, int offsetY, int requestedCount)
    : width(width), height(height), offsetY(offsetY), textureCount(requestedCount)
{
    // Setting the member to 0 makes the loop below, the destructor and getRenderTexture skip the
    // textures. The framebuffer and the quad are still created.
    if (requestedCount < 1 || requestedCount > maxTextureCount) {
        std::fprintf(stderr, "RenderBuffer::RenderBuffer(): %d render textures requested, 1 to %d possible; building none\n",
                     requestedCount, maxTextureCount);
        textureCount = 0;
        error = true;
    }
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Entries beyond textureCount stay GL_NONE. With two textures the list is attachment 0,
    // attachment 1, GL_NONE, and only the first two are passed on.
    GLenum drawBuffers[maxTextureCount] = {GL_NONE, GL_NONE, GL_NONE};
    if (textureCount > 0)
        glGenTextures(textureCount, renderTextures);
    for (int i = 0; i < textureCount; ++i) {
        glBindTexture(GL_TEXTURE_2D, renderTextures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // GL's default minifying filter expects mipmaps; with level 0 alone, the texture would be
        // incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, renderTextures[i], 0);
        drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
    }
    // The draw buffer list is state of the bound framebuffer, so setting it once here serves every
    // later firstPass.
    glDrawBuffers(textureCount, drawBuffers);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        error = true;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    sprite = std::make_unique<Sprite>();
    // Only the name is copied; the sprite is kept as a member for as long as the name is in use,
    // and the destructor does not delete the vertex array itself.
    vao = sprite->getVAO();
}

RenderBuffer::~RenderBuffer()
{
    if (textureCount > 0)
        glDeleteTextures(textureCount, renderTextures);
    glDeleteFramebuffers(1, &framebuffer);
}

// Sizes and settings are copied, while GL names and textureCount are zeroed in other, so its
// destructor has nothing left to delete: GL ignores the name 0.
RenderBuffer::RenderBuffer(RenderBuffer&& other) noexcept
    : framebuffer(std::exchange(other.framebuffer, 0u)), vao(std::exchange(other.vao, 0u)), width(other.width),
      height(other.height), offsetY(other.offsetY), error(other.error),
      textureCount(std::exchange(other.textureCount, 0)), fade(other.fade), kernelSize(other.kernelSize),
      avg(other.avg), vignette(other.vignette), zoom(other.zoom), shader(other.shader),
      sprite(std::move(other.sprite))
{
    // Runs over the whole array because other.textureCount is already 0 by now.
    for (int i = 0; i < maxTextureCount; ++i)
        renderTextures[i] = std::exchange(other.renderTextures[i], 0u);
}

RenderBuffer& RenderBuffer::operator=(RenderBuffer&& other) noexcept
{
    // Without this test a self-assignment would move the names into `old`, which would delete them
    // at the end of the block.
    if (this != &other) {
        // The buffer held so far goes with `old`.
        RenderBuffer old(std::move(*this));
        // The move above left this object with zeros, so no live name is overwritten.
        framebuffer = std::exchange(other.framebuffer, 0u);
        for (int i = 0; i < maxTextureCount; ++i)
            renderTextures[i] = std::exchange(other.renderTextures[i], 0u);
        vao = std::exchange(other.vao, 0u);
        width = other.width;
        height = other.height;
        offsetY = other.offsetY;
        error = other.error;
        textureCount = std::exchange(other.textureCount, 0);
        fade = other.fade;
        kernelSize = other.kernelSize;
        avg = other.avg;
        vignette = other.vignette;
        zoom = other.zoom;
        shader = other.shader;
        sprite = std::move(other.sprite);
    }
    return *this;
}

unsigned int RenderBuffer::getRenderTexture(int index) const
{
    return index >= 0 && index < textureCount ? renderTextures[index] : 0;
}

// The bind comes first because glClear acts on the bound framebuffer, where it clears all the
// enabled draw buffers.
void RenderBuffer::firstPass()
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, width, height);
}

void RenderBuffer::secondPass()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, offsetY, width, height);
    if (!shader)
        return;
    // Made current directly, not through use(), so the program's texture-unit counter is left alone:
    // this pass assigns its units itself.
    glUseProgram(shader->getProgramID());
    Matrix projection;
    projection.perspective(35, 1.7777777777777777, 0.1, 1500);
    // setParam writes to the program in use, so these calls must follow glUseProgram.
    shader->setParam("pmatrix", projection);
    // Every texture gets a unit, and "color" ends on the last one.
    for (int i = 0; i < textureCount; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, renderTextures[i]);
        shader->setParam("color", i);
    }
    // The argument's type picks the overload: height, kernelSize and avg go through glUniform1i,
    // the others through glUniform1f. GL rejects an integer sent to a float uniform, so changing a
    // member's type means changing the shader too.
    shader->setParam("height", height);
    shader->setParam("fadeperc", fade);
    shader->setParam("kernelsize", kernelSize);
    shader->setParam("vignette", vignette);
    shader->setParam("avg", avg);
    shader->setParam("zoom", zoom);
    glBindVertexArray(vao);
    // The four vertices form two triangles, 0-1-2 and 0-2-3.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

} // namespace zf_engine

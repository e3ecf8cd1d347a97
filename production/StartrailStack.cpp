#include "StartrailStack.h"

#include <GL/glew.h>

#include <algorithm>
#include <utility>

#include <zf_engine/ShaderProgram.h>
#include <zf_engine/ShaderVariants.h>
#include <zf_engine/Sprite.h>

using zf_engine::ShaderProgram;
using zf_engine::ShaderVariants;
using zf_engine::Sprite;

namespace {

// Whether the passes' program writes the second target a chain's pass of two steps draws: a program
// rebuilt from edited files may not.
bool drawsTwoSteps(const ShaderProgram& program)
{
    return program.isLinked() && glGetFragDataLocation(program.getProgramID(), "partial") == 1;
}

} // namespace

StartrailStack::CallerState StartrailStack::CallerState::save()
{
    CallerState state;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &state.drawFramebuffer);
    glGetIntegerv(GL_VIEWPORT, state.viewport);
    state.blending = glIsEnabled(GL_BLEND);
    state.depthTest = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &state.blendEquation);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &state.activeUnit);
    if (glClipControl) {
        glGetIntegerv(GL_CLIP_ORIGIN, &state.clipOrigin);
        glGetIntegerv(GL_CLIP_DEPTH_MODE, &state.clipDepth);
    }
    return state;
}

void StartrailStack::CallerState::restore(bool drewPasses) const
{
    if (drewPasses) {
        if (glClipControl)
            glClipControl(static_cast<GLenum>(clipOrigin), static_cast<GLenum>(clipDepth));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    glBlendEquation(static_cast<GLenum>(blendEquation));
    if (blending)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glActiveTexture(static_cast<GLenum>(activeUnit));
}

StartrailStack::StartrailStack()
    : program(new ShaderProgram()),
      variants(new ShaderVariants("data/shaders/startrailstack.vs", "data/shaders/startrailstack.fs")),
      sprite(new Sprite())
{
    glGenFramebuffers(1, &framebuffer);
    program->addShader("data/shaders/startrailstack.vs", GL_VERTEX_SHADER, shaders.prelude());
    program->addShader("data/shaders/startrailstack.fs", GL_FRAGMENT_SHADER, shaders.prelude());
    program->compile();
    // Without its passes the scene samples every layer in the final draw, as it always could.
    usable = program->isLinked();
    twoSteps = drawsTwoSteps(*program);
}

StartrailStack::~StartrailStack()
{
    glDeleteTextures(1, &store);
    glDeleteFramebuffers(1, &framebuffer);
    delete sprite;
    delete variants;
    delete program;
}

ShaderProgram* StartrailStack::replaceProgram(ShaderProgram* next)
{
    ShaderProgram* previous = program;
    program = next;
    usable = program->isLinked();
    twoSteps = drawsTwoSteps(*program);
    // The lean builds are read anew, with the shared functions as the files now hold them.
    shaders = StartrailShaders();
    variants->clear();
    planner.reset();
    return previous;
}

void StartrailStack::resize(int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    StartrailPlanner::Slots slots;
    const double layerBytes = 4.0 * width * height;
    slots.prebuilt = std::min(StartrailPlanner::prebuiltLayers, static_cast<int>(prebuiltBudget / layerBytes));
    // One array texture holds every kept picture: a pass then reads any number of them through one
    // sampler, in a loop.
    glDeleteTextures(1, &store);
    glGenTextures(1, &store);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, store);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, width, height, slots.count());
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    planner.reset(slots);
}

bool StartrailStack::prepare(double t, const StartrailUniforms& u, unsigned int stars, int newWidth, int newHeight)
{
    current = &idle;
    if (!usable || newWidth <= 0 || newHeight <= 0)
        return false;

    caller = CallerState::save();
    // Mesa keeps a window's framebuffer top row first and flips what it draws there. Drawn with the
    // clip origin at the upper left, a pass reaches the rasteriser exactly as the frame does in the
    // window, so that both sample the photos at the very same points (drawn the other way up, window
    // frames came out 1 off in a byte here and there on llvmpipe); its picture is then upside down.
    const bool wantFlipped = glClipControl != nullptr && caller.drawFramebuffer == 0;
    if (wantFlipped != flipped) {
        planner.reset();
        flipped = wantFlipped;
    }
    if (newWidth != width || newHeight != height)
        resize(newWidth, newHeight);
    if (stars != starsTexture) {
        planner.reset();
        starsTexture = stars;
    }
    const StartrailPlanner::Plan& plan = planner.planFrame(t, u, twoSteps);
    current = &plan;

    // The framebuffer is changed only for a pass: on llvmpipe a change of framebuffer is far from free.
    passesBegun = false;
    glDisable(GL_DEPTH_TEST);
    glBlendEquation(GL_MAX);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, store);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, stars);
    for (const StartrailPlanner::Draw& step : plan.draws)
        draw(step, plan.mapping);
    caller.restore(passesBegun);
    return plan.readsStore;
}

unsigned int StartrailStack::useProgram(int layerCount, int pieceCount, const StartrailPlanner::Mapping& mapping)
{
    // The build that leaves out a list the pass does not read; should it not link, the program as
    // it stands does the same work at the cost of that list's loop.
    const unsigned parts = StartrailShaders::passParts(layerCount, pieceCount);
    const bool whole = parts == (StartrailShaders::LAYERS | StartrailShaders::PIECES);
    ShaderProgram* lean = whole ? program : variants->get(shaders.passDefines(parts));
    ShaderProgram* drawing = lean ? lean : program;
    drawing->use();
    const GLuint id = drawing->getProgramID();
    drawing->setParam("zoom", mapping.zoom);
    drawing->setParam("offset", mapping.offsetx, mapping.offsety);
    glUniform1i(glGetUniformLocation(id, "stars"), 0);
    glUniform1i(glGetUniformLocation(id, "kept"), 1);
    return id;
}

void StartrailStack::warmUp()
{
    const StartrailPlanner::Slots& slots = planner.getSlots();
    if (!usable || !store || slots.keptSlot() < 0)
        return;
    const CallerState saved = CallerState::save();
    const StartrailPlanner::Mapping mapping = planner.getPlan().mapping;
    glDisable(GL_DEPTH_TEST);
    glBlendEquation(GL_MAX);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, store);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, starsTexture);
    // One texel of the kept picture's slot, which then holds nothing; the renderer makes machine
    // code for each blend state as well, and passes draw with and without GL_MAX.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, store, 0, slots.keptSlot());
    glViewport(0, 0, 1, 1);
    auto drawOnce = [&](int layerCount, int pieceCount) {
        const GLuint id = useProgram(layerCount, pieceCount, mapping);
        glUniform1i(glGetUniformLocation(id, "layerCount"), layerCount);
        glUniform1i(glGetUniformLocation(id, "pieceCount"), pieceCount);
        // A piece other than the slot drawn into.
        const GLint piece = slots.keptSlot() == 0 ? 1 : 0;
        glUniform1iv(glGetUniformLocation(id, "pieces"), 1, &piece);
        sprite->draw();
    };
    for (const bool blend : {false, true}) {
        if (blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        for (const auto& [layerCount, pieceCount] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
            drawOnce(layerCount, pieceCount);
    }
    planner.forget(slots.keptSlot());
    // The chains' passes draw two steps at once without blending, into two targets, the builder's
    // slot the second.
    if (slots.builderSlot() >= 0) {
        glDisable(GL_BLEND);
        const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, store, 0, slots.builderSlot());
        glDrawBuffers(2, targets);
        drawOnce(1, 0);
        drawOnce(1, 1);
        glDrawBuffers(1, targets);
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, 0, 0, 0);
        planner.forget(slots.builderSlot());
    }
    saved.restore(true);
}

void StartrailStack::beginPasses()
{
    if (passesBegun)
        return;
    passesBegun = true;
    attached = -1;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    if (flipped)
        glClipControl(GL_UPPER_LEFT, static_cast<GLenum>(caller.clipDepth));
}

void StartrailStack::draw(const StartrailPlanner::Draw& step, const StartrailPlanner::Mapping& mapping)
{
    beginPasses();
    // With blend, what the target holds is kept by GL_MAX blending rather than read: a draw does not
    // sample the slot it draws into.
    if (step.target != attached) {
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, store, 0, step.target);
        attached = step.target;
    }
    const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    if (step.partial >= 0) {
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, store, 0, step.partial);
        glDrawBuffers(2, targets);
    }
    const int layerCount = static_cast<int>(step.layers.size());
    const int pieceCount = static_cast<int>(step.pieces.size());
    const GLuint id = useProgram(layerCount, pieceCount, mapping);
    if (step.blend)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glUniform1i(glGetUniformLocation(id, "layerCount"), layerCount);
    if (layerCount > 0)
        glUniform1iv(glGetUniformLocation(id, "layers"), layerCount, step.layers.data());
    glUniform1i(glGetUniformLocation(id, "pieceCount"), pieceCount);
    if (pieceCount > 0)
        glUniform1iv(glGetUniformLocation(id, "pieces"), pieceCount, step.pieces.data());
    sprite->draw();
    if (step.partial >= 0) {
        glDrawBuffers(1, targets);
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, 0, 0, 0);
    }
}

#include "StartrailStack.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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

// The memory there is for textures, in bytes: what the driver says it has free, or else (llvmpipe,
// whose textures are the machine's memory) what Linux says is available; 0 when neither says.
long long availableMemory()
{
    GLint kib[4] = {};
    if (GLEW_NVX_gpu_memory_info) {
        glGetIntegerv(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, kib);
        return kib[0] * 1024LL;
    }
    if (GLEW_ATI_meminfo) {
        glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, kib);
        return kib[0] * 1024LL;
    }
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind("MemAvailable:", 0) == 0)
            return std::atoll(line.c_str() + 13) * 1024;
    return 0;
}

void drainErrors()
{
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

double mebibytes(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

double mebibytes(long long bytes)
{
    return mebibytes(static_cast<double>(bytes));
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
    glDeleteTextures(static_cast<GLsizei>(store.size()), store.data());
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

void StartrailStack::setLimits(Limits next)
{
    limits = next;
    // The next prepare makes the store anew, at once.
    width = height = 0;
    remakeAtOnce = true;
}

bool StartrailStack::sizeHeld(int newWidth, int newHeight)
{
    const auto now = std::chrono::steady_clock::now();
    if (newWidth != pendingWidth || newHeight != pendingHeight) {
        pendingWidth = newWidth;
        pendingHeight = newHeight;
        pendingSince = now;
        return false;
    }
    return std::chrono::duration<double>(now - pendingSince).count() >= limits.settleSeconds;
}

void StartrailStack::releaseStore()
{
    glDeleteTextures(static_cast<GLsizei>(store.size()), store.data());
    store.clear();
    attached = -1;
    width = height = 0;
    planner.reset(StartrailPlanner::Slots::within(0, StartrailPlanner::prebuiltLayers));
}

bool StartrailStack::makeStoreTexture(int layers)
{
    const double bytes = 4.0 * width * height * layers;
    if (limits.textureBytes > 0 && bytes > static_cast<double>(limits.textureBytes))
        return false;
    drainErrors();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0 + StartrailShaders::storeUnit);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, width, height, layers);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    bool made = glGetError() == GL_NO_ERROR;
    if (made) {
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 0);
        made = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, 0, 0, 0);
    }
    if (!made) {
        glDeleteTextures(1, &texture);
        drainErrors();
        return false;
    }
    store.push_back(texture);
    return true;
}

void StartrailStack::resize(int newWidth, int newHeight)
{
    remakeAtOnce = false;
    pendingWidth = pendingHeight = 0;
    width = newWidth;
    height = newHeight;
    glDeleteTextures(static_cast<GLsizei>(store.size()), store.data());
    store.clear();
    attached = -1;
    // Made and checked in the passes' framebuffer, which the caller gets back after the frame.
    beginPasses();

    // As many slots as the planner can use, within storeBytes (or the base store) and the share of the
    // memory there is.
    const int wanted = StartrailPlanner::Slots().count();
    const double layerBytes = 4.0 * width * height;
    const long long memory = limits.memoryBytes > 0 ? limits.memoryBytes : availableMemory();
    const int base = StartrailPlanner::baseSlots;
    int room = std::min(wanted, std::max(base, static_cast<int>(storeBytes / layerBytes)));
    if (memory > 0)
        room = static_cast<int>(std::min<double>(room, memoryShare * static_cast<double>(memory) / layerBytes));
    const bool told = limits.slots > 0 && limits.slots < room;
    if (told)
        room = limits.slots;
    // In array textures as large as the driver accepts: the first of as many layers as it allows, then
    // halved until one is made; the others alike, while the driver makes them.
    GLint maxLayers = 256;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &maxLayers);
    int perTexture = std::min(room, static_cast<int>(maxLayers));
    while (perTexture > 0 && !makeStoreTexture(perTexture))
        perTexture /= 2;
    int slots = perTexture;
    bool laterRefused = false;
    while (perTexture > 0 && slots < room && static_cast<int>(store.size()) < StartrailShaders::maxStoreTextures) {
        const int layers = std::min(perTexture, room - slots);
        if (!makeStoreTexture(layers)) {
            laterRefused = true;
            break;
        }
        slots += layers;
    }
    slotsPerTexture = std::max(perTexture, 1);

    // A chain's pass draws two slots at once, where the framebuffer takes two targets.
    twoTargets = false;
    if (slots >= 2) {
        attach(GL_COLOR_ATTACHMENT0, 0);
        attach(GL_COLOR_ATTACHMENT1, 1);
        const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, targets);
        twoTargets = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glDrawBuffers(1, targets);
        attach(GL_COLOR_ATTACHMENT0, -1);
        attach(GL_COLOR_ATTACHMENT1, -1);
    }

    // The pieces beyond the base ones only spare passes: a store without them is not short.
    if (slots < base) {
        std::string why;
        if (slots == room && told)
            why = "it was told to take at most " + std::to_string(limits.slots);
        else if (slots == room)
            why = "the store may take half the " + std::to_string(static_cast<long long>(mebibytes(memory))) +
                  " MiB of memory there is";
        else if (perTexture == 0)
            why = "the driver refused a texture of even one";
        else if (laterRefused)
            why = "the driver refused a texture of " + std::to_string(std::min(perTexture, room - slots)) + " more";
        else
            why = "the driver takes textures of at most " + std::to_string(perTexture) + ", the store at most " +
                  std::to_string(StartrailShaders::maxStoreTextures) + " textures";
        std::fprintf(stderr,
                     "StartrailStack: a drawable of %d x %d has room for %d of its %d kept pictures of %.1f MiB "
                     "(%s); the frames that would read the others sample their photos\n",
                     width, height, slots, base, mebibytes(layerBytes), why.c_str());
    }
    planner.reset(StartrailPlanner::Slots::within(slots, StartrailPlanner::prebuiltLayers));
}

void StartrailStack::attach(unsigned int target, int slot)
{
    if (slot < 0) {
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, target, 0, 0, 0);
        return;
    }
    const Place place = placeOf(slot);
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, target, store[static_cast<size_t>(place.texture)], 0, place.layer);
}

bool StartrailStack::prepare(double t, const StartrailUniforms& u, unsigned int stars, int newWidth, int newHeight)
{
    current = &idle;
    if (!usable || newWidth <= 0 || newHeight <= 0)
        return false;
    if ((newWidth != width || newHeight != height) && !remakeAtOnce && !sizeHeld(newWidth, newHeight)) {
        // A store of the old size is of no use to the new one: its memory goes back at once.
        if (!store.empty())
            releaseStore();
        return false;
    }

    caller = CallerState::save();
    // The framebuffer is changed only for a pass: on llvmpipe a change of framebuffer is far from free.
    passesBegun = false;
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
    const StartrailPlanner::Plan& plan = planner.planFrame(t, u, twoSteps && twoTargets);
    current = &plan;

    glDisable(GL_DEPTH_TEST);
    glBlendEquation(GL_MAX);
    for (size_t i = 0; i < store.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + StartrailShaders::storeUnit + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D_ARRAY, store[i]);
    }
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
    ShaderProgram* lean = variants->get(shaders.passDefines(parts, static_cast<int>(store.size())));
    ShaderProgram* drawing = lean ? lean : program;
    drawing->use();
    const GLuint id = drawing->getProgramID();
    drawing->setParam("zoom", mapping.zoom);
    drawing->setParam("offset", mapping.offsetx, mapping.offsety);
    glUniform1i(glGetUniformLocation(id, "stars"), 0);
    GLint units[StartrailShaders::maxStoreTextures] = {};
    for (int i = 0; i < StartrailShaders::maxStoreTextures; ++i)
        units[i] = StartrailShaders::storeUnit + i;
    glUniform1iv(glGetUniformLocation(id, "kept"), static_cast<GLsizei>(std::max<size_t>(store.size(), 1)), units);
    return id;
}

void StartrailStack::warmUp()
{
    const StartrailPlanner::Slots& slots = planner.getSlots();
    if (!usable || store.empty() || slots.keptSlot() < 0)
        return;
    const CallerState saved = CallerState::save();
    const StartrailPlanner::Mapping mapping = planner.getPlan().mapping;
    glDisable(GL_DEPTH_TEST);
    glBlendEquation(GL_MAX);
    for (size_t i = 0; i < store.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + StartrailShaders::storeUnit + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D_ARRAY, store[i]);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, starsTexture);
    // One texel of the kept picture's slot, which then holds nothing; the renderer makes machine
    // code for each blend state as well, and passes draw with and without GL_MAX.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    attach(GL_COLOR_ATTACHMENT0, slots.keptSlot());
    attached = -1;
    glViewport(0, 0, 1, 1);
    // A piece other than the slot drawn into.
    const int piece = slots.keptSlot() == 0 ? 1 : 0;
    auto drawOnce = [&](int layerCount, int pieceCount) {
        const GLuint id = useProgram(layerCount, pieceCount, mapping);
        glUniform1i(glGetUniformLocation(id, "layerCount"), layerCount);
        glUniform1i(glGetUniformLocation(id, "pieceCount"), pieceCount);
        const Place place = placeOf(piece);
        glUniform1iv(glGetUniformLocation(id, "pieces"), 1, &place.layer);
        glUniform1iv(glGetUniformLocation(id, "piecestores"), 1, &place.texture);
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
    if (twoTargets && slots.builderSlot() >= 0) {
        glDisable(GL_BLEND);
        const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        attach(GL_COLOR_ATTACHMENT1, slots.builderSlot());
        glDrawBuffers(2, targets);
        drawOnce(1, 0);
        drawOnce(1, 1);
        glDrawBuffers(1, targets);
        attach(GL_COLOR_ATTACHMENT1, -1);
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
        attach(GL_COLOR_ATTACHMENT0, step.target);
        attached = step.target;
    }
    const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    if (step.partial >= 0) {
        attach(GL_COLOR_ATTACHMENT1, step.partial);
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
    if (pieceCount > 0) {
        GLint layers[StartrailPlanner::passPieces];
        GLint textures[StartrailPlanner::passPieces];
        for (int i = 0; i < pieceCount; ++i) {
            const Place place = placeOf(step.pieces[static_cast<size_t>(i)]);
            layers[i] = place.layer;
            textures[i] = place.texture;
        }
        glUniform1iv(glGetUniformLocation(id, "pieces"), pieceCount, layers);
        glUniform1iv(glGetUniformLocation(id, "piecestores"), pieceCount, textures);
    }
    sprite->draw();
    if (step.partial >= 0) {
        glDrawBuffers(1, targets);
        attach(GL_COLOR_ATTACHMENT1, -1);
    }
}

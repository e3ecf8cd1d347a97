#include "duskmere.h"

#include <GL/glew.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <zf_engine/ShaderProgram.h>
#include <zf_engine/ShaderVariants.h>
#include <zf_engine/Sprite.h>
#include "StartrailLoader.h"
#include "StartrailStack.h"
#include <zf_engine/Texture.h>

using zf_engine::IMG_JPEG;
using zf_engine::ShaderProgram;
using zf_engine::Sprite;
using zf_engine::Texture;

Startrail::Startrail()
{
    start = Choreography::sceneStart;
    end = Choreography::sceneEnd;
    sprite = new Sprite();

    // Decoding starts before the stack is made: llvmpipe fills the new stack with zeros, the first
    // touch of its 881 MiB and most of the upload's time, on this thread alone. The photos decoded
    // meanwhile wait for it, as many as keep two cores busy that long.
    StartrailLoader loader("data/textures/IMG_%d.JPG", firstPhotoNumber, photoCount, 0, photosHeldWhileTheStackIsMade);
    glGenTextures(1, &starsTexID);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, starsTexID);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, photoWidth, photoHeight, photoCount);
    uploadPhotos(loader);

    glActiveTexture(GL_TEXTURE1);
    logoTexture = new Texture("data/textures/duskmere.jpg", IMG_JPEG);
    glActiveTexture(GL_TEXTURE2);
    prefaceTexture = new Texture("data/textures/preface.jpg", IMG_JPEG);

    program = new ShaderProgram();
    program->addShader("data/shaders/ubershader.vs", GL_VERTEX_SHADER, shaders.prelude());
    program->addShader("data/shaders/ubershader.fs", GL_FRAGMENT_SHADER, shaders.prelude());
    program->compile();
    variants = new zf_engine::ShaderVariants("data/shaders/ubershader.vs", "data/shaders/ubershader.fs");
    programLinked = program->isLinked();
    warmed = false;
    shownOnce = false;

    stack = new StartrailStack();
}

void Startrail::uploadPhotos(StartrailLoader& loader)
{
    // Decoded on every core straight to RGBA, the layout of the stack, and uploaded here in layer
    // order as each photo is ready, so that the messages come in layer order too. RGBA rows of 6912
    // bytes are a multiple of GL's default unpack alignment of 4.
    StartrailLoader::Photo photo;
    while (loader.next(photo)) {
        const char* path = photo.path.c_str();
        if (!photo.ok) {
            // A layer left as it is would hold undefined texels: black and opaque instead.
            std::fprintf(stderr, "Startrail::Startrail(): %s: %s; layer %d left black\n", path, photo.problem.c_str(),
                         photo.layer);
            photo.pixels.assign(static_cast<std::size_t>(photoWidth) * photoHeight * 4, 0);
            for (std::size_t i = 3; i < photo.pixels.size(); i += 4)
                photo.pixels[i] = 255;
        } else if (!photo.problem.empty()) {
            std::fprintf(stderr, "Startrail::Startrail(): %s: %s\n", path, photo.problem.c_str());
        }
        glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, photo.layer, photoWidth, photoHeight, 1, GL_RGBA,
                        GL_UNSIGNED_BYTE, photo.pixels.data());
        // The layers come in order, so the next layer's number is the count filled so far.
        if (loadProgress)
            loadProgress(photo.layer + 1, photoCount);
    }
}

void Startrail::show(double t)
{
    const StartrailUniforms u = Choreography::uniformsAt(t);

    // The stacked range comes from the kept pictures, brought up to date before the frame is cleared.
    // Not in a very first frame that draws no photo: that one shows at once, and the next makes the
    // store (which llvmpipe clears as it makes it, 1.4 s at 1920 x 1080) inside the music's first
    // seconds of black.
    const Choreography::Layers layers = Choreography::layersOf(u);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const bool kept = (shownOnce || layers.any()) && stack->prepare(t, u, starsTexID, viewport[2], viewport[3]);
    const StartrailPlanner::Plan& plan = stack->getPlan();
    int newest = 0;
    for (int i = photoCount - 1; i >= 0; --i)
        if (layers.test(static_cast<std::size_t>(i))) {
            newest = i;
            break;
        }

    // A software renderer turns a program into machine code when it first draws, about a tenth of a
    // second for each lean build: done for all of them in a black frame, where a pause does not show,
    // rather than in the first frame of each row. Not in the very first frame: the window is black at
    // once, and the pause falls inside the music's first seconds of black. The frame covers what
    // they drew.
    if (!warmed && programLinked && u.fade >= 1.0f && shownOnce) {
        warmed = true;
        warmUp();
    }
    shownOnce = true;

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The first kept picture read, those read over it (their layers and textures), and the photo layer
    // sampled over them.
    const StartrailStack::Place first = kept ? stack->placeOf(plan.slots.front()) : StartrailStack::Place{};
    std::vector<int> more;
    std::vector<int> moreStores;
    for (size_t i = 1; kept && i < plan.slots.size(); ++i) {
        const StartrailStack::Place place = stack->placeOf(plan.slots[i]);
        more.push_back(place.layer);
        moreStores.push_back(place.texture);
    }
    const int extra = kept ? plan.photoLayer : -1;
    const unsigned parts = StartrailShaders::frameParts({u, kept, layers.any(), extra >= 0, !more.empty()});
    ShaderProgram* drawing = nullptr;
    if (programLinked)
        drawing = variants->get(shaders.frameDefines(parts, storeTextureCount()));
    if (!drawing)
        drawing = program;
    drawing->use();
    u.apply(*drawing);
    drawing->setParam("kept", kept ? 1 : 0);
    drawing->setParam("keptlayer", first.layer);
    drawing->setParam("keptstore", first.texture);
    drawing->setParam("keptextra", extra);
    drawing->setParam("keptmorecount", static_cast<int>(more.size()));
    if (!more.empty()) {
        const GLuint id = drawing->getProgramID();
        glUniform1iv(glGetUniformLocation(id, "keptmore"), static_cast<GLsizei>(more.size()), more.data());
        glUniform1iv(glGetUniformLocation(id, "keptmorestores"), static_cast<GLsizei>(more.size()),
                     moreStores.data());
    }
    drawing->setParam("newest", newest);
    drawing->setParam("keptflipped", stack->isFlipped() ? 1 : 0);

    draw(*drawing, kept);
}

int Startrail::storeTextureCount() const
{
    return std::max(static_cast<int>(stack->getStoreTextures().size()), 1);
}

void Startrail::draw(ShaderProgram& drawing, bool readsStore)
{
    // Fixed units, set directly rather than through addTexture's counter: the store's textures on
    // their own units, from StartrailShaders::storeUnit on.
    const unsigned int programID = drawing.getProgramID();
    const std::vector<unsigned int>& store = stack->getStoreTextures();
    GLint units[StartrailShaders::maxStoreTextures] = {};
    for (int i = 0; i < storeTextureCount(); ++i) {
        units[i] = StartrailShaders::storeUnit + i;
        const bool bound = readsStore && i < static_cast<int>(store.size());
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(units[i]));
        glBindTexture(GL_TEXTURE_2D_ARRAY, bound ? store[static_cast<size_t>(i)] : 0);
    }
    glUniform1iv(glGetUniformLocation(programID, "keptstack"), storeTextureCount(), units);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, starsTexID);
    glUniform1i(glGetUniformLocation(programID, "stars"), 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, logoTexture->getTexID());
    glUniform1i(glGetUniformLocation(programID, "logo"), 1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, prefaceTexture->getTexID());
    glUniform1i(glGetUniformLocation(programID, "preface"), 2);

    sprite->draw();
}

void Startrail::warmUp()
{
    // The lean builds the choreography's frames use; row 6 draws random numbers, and its frames are
    // built as row 5's are.
    std::set<unsigned> builds;
    for (long frame = 1; frame / 60.0 < end; ++frame) {
        const double t = frame / 60.0;
        if (Choreography::drawsRandomNumbers(t))
            continue;
        const StartrailUniforms u = Choreography::uniformsAt(t);
        const Choreography::Layers layers = Choreography::layersOf(u);
        const bool kept = static_cast<int>(layers.count()) > StartrailPlanner::directLayers;
        // Kept or not by its size; smaller sets may also be read from partial maxima, with or
        // without one layer more (as the rewinds' and the collapse's prebuilt pictures are).
        builds.insert(StartrailShaders::frameParts({u, kept, layers.any(), false, false}));
        if (layers.count() > 1)
            for (const bool extra : {false, true})
                for (const bool more : {false, true})
                    builds.insert(StartrailShaders::frameParts({u, true, layers.any(), extra, more}));
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(viewport[0], viewport[1], 1, 1);
    for (const unsigned parts : builds)
        if (ShaderProgram* lean = variants->get(shaders.frameDefines(parts, storeTextureCount()))) {
            lean->use();
            draw(*lean, StartrailShaders::readsKept(parts));
        }
    stack->warmUp();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

ShaderProgram* Startrail::replaceProgram(ShaderProgram* next)
{
    ShaderProgram* previous = program;
    program = next;
    programLinked = program->isLinked();
    // The lean builds are read anew, with the shared functions as the files now hold them.
    shaders = StartrailShaders();
    variants->clear();
    return previous;
}

zf_engine::ShaderProgram* Startrail::replaceStackProgram(zf_engine::ShaderProgram* next)
{
    return stack->replaceProgram(next);
}

MyDemo::MyDemo(int width, int height) : Demo(width, height)
{
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    // Vertex shaders set the size of the points they emit.
    glEnable(GL_PROGRAM_POINT_SIZE);
}

void MyDemo::init()
{
    scenes.push_back(new Startrail());
}

Startrail* MyDemo::getStartrail() const
{
    return scenes.empty() ? nullptr : static_cast<Startrail*>(scenes.front());
}

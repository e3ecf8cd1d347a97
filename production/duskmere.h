// Duskmere's production "Velmora": the scenes and the demo that strings them together.
#pragma once

#include <string>

#include "Choreography.h"
#include "StartrailShaders.h"
#include "StartrailUniforms.h"
#include <zf_engine/Demo.h>
#include <zf_engine/Scene.h>

namespace zf_engine {
class ShaderProgram;
class ShaderVariants;
class Sprite;
class Texture;
} // namespace zf_engine
class StartrailLoader;
class StartrailStack;


// The production's one scene: 116 night-sky photos in one array texture, stepped through and stacked
// into star trails in time with the music, with a logo and a preface picture. Runs for 0 < t < 92.
class Startrail : public zf_engine::Scene {
public:
    static constexpr int photoCount = Choreography::photoCount;
    static constexpr int photoWidth = Choreography::photoWidth;
    static constexpr int photoHeight = Choreography::photoHeight;
    static constexpr int firstPhotoNumber = Choreography::firstPhotoNumber;

    // Loads the photo stack, the logo, the preface, the quad and the shader program; needs a current
    // GL 4.2 (or 4.1 with ARB_texture_storage) context and a working directory that holds data/.
    Startrail();

    void show(double t) override;

    // The GL name of the photo stack (GL_TEXTURE_2D_ARRAY, one layer per photo).
    unsigned int getStarsTexID() const { return starsTexID; }
    // The stacked pictures kept between frames, for tests and benchmarks.
    StartrailStack& getStack() { return *stack; }
    const StartrailStack& getStack() const { return *stack; }

    // For tools that rebuild the shaders while the scene plays: later frames draw with `next`. Returns
    // the program it replaces, which the caller then owns.
    // The lean programs built from the files for each kind of frame are built anew from them.
    zf_engine::ShaderProgram* replaceProgram(zf_engine::ShaderProgram* next);

    // The same for the program that builds the kept star-trail picture ("data/shaders/startrailstack.*").
    zf_engine::ShaderProgram* replaceStackProgram(zf_engine::ShaderProgram* next);

    // When set, the constructor calls it after each photo layer is filled, with the number of layers
    // filled so far and photoCount: a hook for start-up progress.
    static inline void (*loadProgress)(int loaded, int total) = nullptr;

private:
    // Fills the bound stack layer by layer from the loader's photos, each unusable photo black.
    static void uploadPhotos(StartrailLoader& loader);
    // 256 MB of decoded photos, about what two cores decode while llvmpipe makes the stack. 16 to 64
    // measured alike: each photo held more is fresh memory, about as slow to touch as the overlap it buys.
    static constexpr int photosHeldWhileTheStackIsMade = 32;

    // Created once, never released: the scene lives until the process ends.
    zf_engine::ShaderProgram* program;
    // The same files built without the parts a frame leaves unused (see ubershader.fs); a frame
    // whose program does not link draws with `program`.
    zf_engine::ShaderVariants* variants;
    // Lean builds are tried only when the whole shader linked: files that do not build are read and
    // reported once.
    bool programLinked;
    // Whether warmUp has run, and whether show has drawn a frame before.
    bool warmed;
    bool shownOnce;
    // Binds the textures and points the samplers at their units, then draws the quad with `drawing`,
    // the current program, with the kept pictures' store when it reads it.
    void draw(zf_engine::ShaderProgram& drawing, bool readsStore);
    // The textures of the store the lean builds read: at least one.
    int storeTextureCount() const;
    // Draws every lean build the choreography uses, and the kept stack's, into the viewport's
    // lower-left pixel.
    void warmUp();
    // The prelude and switches the programs are built with.
    StartrailShaders shaders;
    zf_engine::Texture* prefaceTexture;
    zf_engine::Texture* logoTexture;
    zf_engine::Sprite* sprite;
    unsigned int starsTexID;
    // The stacked picture kept between frames, so that a frame reads its range once per pixel.
    StartrailStack* stack;
};

class MyDemo : public zf_engine::Demo {
public:
    // Needs the run's GL context current: sets the GL state that holds for the whole run.
    MyDemo(int width, int height);

    // Creates the production's scenes, in timeline order.
    void init() override;
    // The star trails' scene once init() made it, else nullptr: a capture sets what its store may take.
    Startrail* getStartrail() const;
};

// The kept star-trail stack on GL: the store of kept pictures (array texture layers of the drawable's
// size, one a slot) and the passes that carry out, frame by frame, what StartrailPlanner plans.
#pragma once

#include "StartrailPlanner.h"
#include "StartrailShaders.h"
#include "StartrailUniforms.h"

namespace zf_engine {
class ShaderProgram;
class ShaderVariants;
class Sprite;
} // namespace zf_engine

// Owns its textures, quad and programs, so it cannot be copied.
class StartrailStack {
public:
    // The prebuilt pictures take at most this many bytes of the store (on a large drawable the later
    // sets of a row go without).
    static constexpr double prebuiltBudget = 300.0 * 1024 * 1024;

    // Needs a current GL context; loads "data/shaders/startrailstack.vs" and ".fs".
    StartrailStack();
    ~StartrailStack();
    StartrailStack(const StartrailStack&) = delete;
    StartrailStack& operator=(const StartrailStack&) = delete;

    // Brings the store up to date for the frame at t, which draws the layers of u from the photo stack
    // `stars` into a drawable of width x height, and builds ahead. Returns whether the frame's final
    // draw reads its set from the store (see getPlan: the pictures of its slots and one photo layer
    // over them) rather than sampling its layers itself; false also when the passes cannot run. The
    // frame is to be drawn into the framebuffer bound now, over the whole viewport; isFlipped() says
    // which way up the kept pictures are. Leaves the framebuffers, the viewport, the clip control,
    // blending, the depth test and the active unit as it found them, not the current program nor the
    // bindings of units 0 and 1.
    bool prepare(double t, const StartrailUniforms& u, unsigned int stars, int width, int height);

    // For tools that rebuild the shaders while the scene plays: the passes draw with `next` from the
    // next frame on, and every kept picture is drawn anew with it. Returns the program it replaces,
    // which the caller then owns.
    zf_engine::ShaderProgram* replaceProgram(zf_engine::ShaderProgram* next);

    // Draws each build of the passes' program once, with and without blending, into one texel of the
    // kept picture's slot, so that the renderer has made its machine code before a frame needs it.
    // Needs a prepare before; leaves the GL state prepare leaves, and no kept picture.
    void warmUp();

    // What the last prepare planned and drew: nothing when it returned false.
    const StartrailPlanner::Plan& getPlan() const { return *current; }
    const StartrailPlanner& getPlanner() const { return planner; }
    // The array texture whose layers are the store's slots, once a prepare made it; 0 before.
    unsigned int getStoreTexture() const { return store; }
    // Whether the kept pictures are stored top row first, as they are for frames drawn into the
    // window's framebuffer (see prepare): a frame then reads row height - 1 - y for its row y.
    bool isFlipped() const { return flipped; }

private:
    // Draws one draw of a pass, with the plan's mapping.
    void draw(const StartrailPlanner::Draw& step, const StartrailPlanner::Mapping& mapping);
    // Binds the framebuffer, viewport and clip control the passes of this prepare draw with, once.
    void beginPasses();
    // Makes current the program for a draw of so many layers and pieces, with the mapping set;
    // returns its GL name.
    unsigned int useProgram(int layerCount, int pieceCount, const StartrailPlanner::Mapping& mapping);
    // A store for a drawable of this size, and a planner for its slots.
    void resize(int width, int height);

    StartrailShaders shaders;
    zf_engine::ShaderProgram* program;
    // The same files built without the list a pass does not read (see startrailstack.fs).
    zf_engine::ShaderVariants* variants;
    zf_engine::Sprite* sprite;
    // The passes draw into a slot of the store through this one.
    unsigned int framebuffer = 0;
    bool usable = false;
    // Whether the program writes the maximum without the last layer to a second target.
    bool twoSteps = false;
    unsigned int starsTexture = 0;
    int width = 0;
    int height = 0;
    unsigned int store = 0;
    bool flipped = false;

    StartrailPlanner planner;
    // What getPlan gives when prepare planned nothing.
    StartrailPlanner::Plan idle;
    const StartrailPlanner::Plan* current = &idle;

    // What prepare and warmUp change and put back: the caller's framebuffer, viewport, clip control,
    // blending, depth test and active unit; the first three only where a pass was drawn.
    struct CallerState {
        int drawFramebuffer = 0;
        int viewport[4] = {};
        unsigned char blending = 0;
        unsigned char depthTest = 0;
        int blendEquation = 0;
        int activeUnit = 0;
        int clipOrigin = 0;
        int clipDepth = 0;
        static CallerState save();
        void restore(bool drewPasses) const;
    };
    CallerState caller;
    // Whether this prepare has bound the passes' framebuffer, and the slot attached as its first
    // target since (-1 for none).
    bool passesBegun = false;
    int attached = -1;
};

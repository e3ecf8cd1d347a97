// The kept star-trail stack on GL: the store of kept pictures (layers of array textures of the
// drawable's size, one a slot) and the passes that carry out, frame by frame, what StartrailPlanner
// plans.
#pragma once

#include <chrono>
#include <vector>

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
    // The store takes at most this share of the memory there is for textures (see resize): on a
    // drawable too large for all its slots, it gives up the pieces beyond the base ones first, then
    // prebuilt pictures, then the base pieces.
    static constexpr double memoryShare = 0.5;
    // And at most this many bytes, or the base store (see StartrailPlanner::Slots) where that alone
    // takes more: llvmpipe clears a texture as it makes it, at about 0.7 s a GiB here, and the first frame of a
    // size waits for it; it takes no texture of 2 GiB or more, and a store of two textures is read
    // through an index, which costs every frame that reads it. So the pieces beyond the base ones
    // fill one texture up to just under 2 GiB (all 257 slots at 1920 x 1080, 145 at 2560 x 1440),
    // made within the demo's 2.3 s of opening black, and take nothing at 3840 x 2160, where the base
    // store alone is more.
    static constexpr double storeBytes = 2040.0 * 1024 * 1024;

    // What the driver and the machine allow the store, lowered by tests to split or refuse a store at
    // a small size: a texture of more than textureBytes counts as refused, as the driver refuses one
    // too large, and memoryBytes is taken as the memory there is. 0 leaves each to the driver and the
    // machine. Takes effect with the next prepare, which makes the store anew.
    // `slots`, where more than 0, is the most slots the store takes. `settleSeconds` is how long a
    // new size of drawable must hold before a store is made for it (see prepare).
    struct Limits {
        long long textureBytes = 0;
        long long memoryBytes = 0;
        int slots = 0;
        double settleSeconds = 0.25;
    };
    void setLimits(Limits next);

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
    // bindings of unit 0 and of the store's units (StartrailShaders::storeUnit on). When it makes a
    // store (for a new size of drawable) with room for fewer pictures than the planner could use, it
    // says so in one line on standard error. The first store is made at once; on a later change of
    // size the store is given up, and the frames sample their layers themselves (prepare returns
    // false) until the new size has held for Limits::settleSeconds. A window being dragged gives a new
    // size nearly every frame, and a store takes up to 1.4 s to make.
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
    // The store's array textures, once a prepare made them: slot s is layer s % getSlotsPerTexture()
    // of texture s / getSlotsPerTexture(). Empty before, and when no texture could be had.
    const std::vector<unsigned int>& getStoreTextures() const { return store; }
    int getSlotsPerTexture() const { return slotsPerTexture; }
    // Where a slot lies: its texture (an index into getStoreTextures()) and its layer there.
    struct Place {
        int texture;
        int layer;
    };
    Place placeOf(int slot) const { return {slot / slotsPerTexture, slot % slotsPerTexture}; }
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
    // A store for a drawable of this size, as much of it as the memory and the driver allow, and a
    // planner for its slots.
    void resize(int width, int height);
    // Whether a drawable of this size, asked for again, has held long enough for a store of its own.
    bool sizeHeld(int width, int height);
    // Deletes the store; the next prepare of any size goes through sizeHeld.
    void releaseStore();
    // Makes an array texture of so many slots and checks it: false, with nothing made, when the
    // driver refuses it or cannot draw into it.
    bool makeStoreTexture(int layers);
    // Attaches a slot to a target of the passes' framebuffer (bound), or detaches it for -1.
    void attach(unsigned int target, int slot);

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
    // Whether the next store is made at once, as the first one is, rather than once its size holds;
    // and the size that is to hold, since when.
    bool remakeAtOnce = true;
    int pendingWidth = 0;
    int pendingHeight = 0;
    std::chrono::steady_clock::time_point pendingSince;
    Limits limits;
    std::vector<unsigned int> store;
    int slotsPerTexture = 1;
    // Whether the passes' framebuffer draws into two slots at once.
    bool twoTargets = false;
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

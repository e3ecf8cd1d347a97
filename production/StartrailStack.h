// The star-trail picture kept between frames: the lighten stack (per channel maximum) of the layers a
// frame draws, held in a texture of the drawable's size together with the set of layers it holds. A
// frame whose layers did not change reads it as it is; a set that grew folds in only the new layers;
// windows that move at both ends are made up of a few partial maxima over runs of layers, which the
// final draw reads itself when they are few, or which a pass puts together when they are many; and
// the choreography being a function of time, what the coming frames need is built a little at a time
// in the frames before, for the rows whose set changes in nearly every frame as a picture for each
// pair of their sets.
#pragma once

#include <bitset>
#include <vector>

#include "Choreography.h"
#include "StartrailUniforms.h"

namespace zf_engine {
class ShaderProgram;
class ShaderVariants;
class Sprite;
} // namespace zf_engine

// Owns its textures, quad and program, so it cannot be copied.
class StartrailStack {
public:
    using Layers = std::bitset<Choreography::photoCount>;

    // Partial maxima cover runs that start or end on a multiple of this many layers (a grid line), or,
    // inside a block, on its half line.
    static constexpr int blockSize = 12;
    // A run inside one block is split at the block's half line, if it crosses it, into two pieces
    // of chains grown from there, which reach half a block.
    static constexpr int halfBlock = blockSize / 2;
    // At most this many partial maxima are kept, whatever the drawable's size: as many as the
    // swinging window (row 13) needs at once, both ends' chains and the whole blocks between.
    static constexpr int maxPieces = 32;
    // A set that at most this many partial maxima make up, with at most one photo layer more, is
    // read by the final draw from them (one unfiltered fetch each, about half a filtered sample):
    // no pass puts it together first, which on llvmpipe costs about as much as the final draw.
    static constexpr int framePieces = 4;
    // A set put together from single layers in a pass costs the same samples as in the final draw,
    // and the pass itself (on llvmpipe two to four layers' worth) and the final draw's read of it on
    // top: it pays only when later frames read the picture. A frame whose set is neither kept nor
    // made up of partial maxima (see framePieces) samples up to this many layers itself; larger sets
    // are kept.
    static constexpr int directLayers = 8;
    // A set that is not kept, would be put together in a pass this very frame and is gone again in the
    // next frame is sampled by the final draw instead when it has at most this many layers: the pass
    // and the final draw's read of its result cost more. The rewinds' windows are such sets.
    static constexpr int missDirectLayers = 12;
    // Frames looked ahead at 60 frames a second, and the layer reads a frame may spend on them, in at
    // most one pass (see prepare for which frames). A second and a half reaches from the last frames
    // of the dashes (row 11) past the collapse to the swinging window's first sets; three reads keep
    // a frame with a pass within three frames of the preface.
    static constexpr int lookAheadFrames = 90;
    static constexpr double lookAheadBudget = 3.0;
    // The rewinds and the collapse (rows 8, 10 and 12) draw a new set in nearly every frame, and no
    // set comes back: neither the kept picture nor the partial maxima serve them. Their sets are built
    // beforehand, in the row before, as prebuilt pictures of their own, each serving two sets that
    // differ from it by at most one layer, which the final draw samples itself. At most this many are
    // kept at once, and at most prebuiltBudget bytes of them (on a large drawable the later sets of a
    // row go without).
    static constexpr int prebuiltLayers = 36;
    static constexpr double prebuiltBudget = 300.0 * 1024 * 1024;
    // How long before its first frame a prebuilt picture is begun, and the photo layers a pass that
    // builds one samples: fewer than the look-ahead's, as the rows before pay for many such passes.
    static constexpr double prebuiltAhead = 8.0;
    static constexpr int prebuiltPassLayers = 3;

    // Needs a current GL context; loads "data/shaders/startrailstack.vs" and ".fs".
    StartrailStack();
    ~StartrailStack();
    StartrailStack(const StartrailStack&) = delete;
    StartrailStack& operator=(const StartrailStack&) = delete;

    // Brings the kept picture to the layers u draws from the photo stack `stars`, for a drawable of
    // width x height, then looks ahead from t. Returns the array texture whose layer getKeptLayer()
    // holds the stacked picture (but for the layer getExtraLayer(), unless that is -1), or 0 when the
    // frame draws at most one layer (or the passes cannot run): the frame then samples its layers
    // itself. The frame is to be drawn into the framebuffer bound now, over the whole viewport;
    // isFlipped() says which way up the kept picture is. Leaves the framebuffers, the viewport, the
    // clip control, blending, the depth test and the active unit as it found them, not the current
    // program nor the bindings of units 0 and 1.
    unsigned int prepare(double t, const StartrailUniforms& u, unsigned int stars, int width, int height);

    // For tools that rebuild the shaders while the scene plays: the passes draw with `next` from the
    // next frame on, and every kept picture is drawn anew with it. Returns the program it replaces,
    // which the caller then owns.
    zf_engine::ShaderProgram* replaceProgram(zf_engine::ShaderProgram* next);

    // The layers the star-trail shader's loop draws for u, exactly as it visits them. No GL.
    static Layers layersOf(const StartrailUniforms& u);

    // A set to be built beforehand, and the times of the first and last frames it serves. No GL.
    struct Prebuilt {
        Layers layers;
        double firstNeed = 0, lastNeed = 0;
        // From prebuiltAhead before its first frame to its last.
        bool isDue(double t) const { return t >= firstNeed - prebuiltAhead && t <= lastNeed; }
    };
    // The sets of those rows that a frame can draw at a whole millisecond, of two layers or more,
    // paired into the pictures that serve them, in the order they are needed.
    static std::vector<Prebuilt> prebuiltPlan();

    // How the kept picture's layers are put together, for a drawn set: partial maxima over runs of
    // layers on the block grid (lo, hi: [lo, hi), two layers or more) and single layers. No GL.
    struct Range {
        int lo, hi;
        bool operator==(const Range& other) const { return lo == other.lo && hi == other.hi; }
    };
    static void decompose(const Layers& layers, std::vector<Range>& pieces, Layers& single);

    // What the last prepare did, for tests and benchmarks.
    struct Work {
        int passes = 0;      // full-screen passes drawn
        int layerReads = 0;  // photo layers sampled per pixel, over all passes
        int pieceReads = 0;  // kept textures read per pixel, over all passes
        bool rebuilt = false; // the kept picture was put together anew rather than folded into
    };
    const Work& getWork() const { return work; }
    // The array texture of the kept pictures, once a prepare made it; 0 before.
    unsigned int getStore() const { return store; }
    // Draws each build of the passes' program once, with and without blending, into one texel of the
    // kept picture's layer, so that the renderer has made its machine code before a frame needs it.
    // Needs a prepare before; leaves the GL state prepare leaves, and no kept picture.
    void warmUp();
    const Layers& getKeptLayers() const { return keptLayers; }
    // Whether the kept pictures are stored top row first, as they are for frames drawn into the
    // window's framebuffer (see prepare): a frame then reads row height - 1 - y for its row y.
    bool isFlipped() const { return flipped; }
    // The layer of the store that holds the kept picture itself.
    static int getKeptSlot() { return keptSlot; }
    // The layer of the store the frame of the last prepare reads, when prepare returned the store:
    // the kept picture, a prebuilt one or a partial maximum.
    int getKeptLayer() const { return frameSlot; }
    // The layers of the store that frame reads over that one, partial maxima; at most
    // framePieces - 1.
    const std::vector<int>& getMoreLayers() const { return moreSlots; }
    // The photo layer that frame samples itself over that picture, or -1.
    int getExtraLayer() const { return extraLayer; }

private:
    struct Piece {
        int slot = -1; // layer of the store
        Layers layers;
        Range range = {0, 0}; // for partial maxima on the grid; {0, 0} for the builder
        long lastNeed = 0;    // frame count when a frame last needed it
    };

    struct Mapping {
        float zoom = 1.0f, offsetx = 0.0f, offsety = 0.0f;
        bool operator==(const Mapping& other) const
        {
            return zoom == other.zoom && offsetx == other.offsetx && offsety == other.offsety;
        }
    };

    // Renders the maximum of the pieces (store layers) and the photo layers into store layer target;
    // with blend, the maximum with what target already holds. Unless partial is -1, store layer
    // partial gets the same without the last photo layer (then in one draw: at most passLayers layers
    // and passPieces pieces).
    void pass(int target, const std::vector<int>& pieces, const std::vector<int>& layers, bool blend,
              int partial = -1);
    // Binds the framebuffer, viewport and clip control the passes of this prepare draw with, once.
    void beginPasses();
    // Makes current the program for a pass of so many layers and pieces, with the frame's uniforms
    // set; returns its GL name.
    unsigned int useProgram(int layerCount, int pieceCount);
    void dropAll();
    void resize(int width, int height);
    void makeStore();
    Piece* findPiece(Range range);
    Piece* allocatePiece(Range range);
    // The cheapest way to the set from the kept pieces (grid pieces or the builder) and single layers.
    double compose(const Layers& layers, bool withBuilder, std::vector<Piece*>& used, Layers& rest);
    // Marks the piece and the shorter ones of its chain as needed by this frame: when the window's
    // end moves back, they are what it needs next.
    void keepChain(const Piece& piece);
    // Whether a piece is in a chain of partial maxima that grows within range, from a line at one of
    // its ends.
    static bool inChainWithin(Range piece, Range range);
    // Whether the next frames at 60 frames a second, as many as given, draw the same set.
    static bool staysFor(double t, const Layers& layers, int frames);
    // Whether the final draw reads a set made up of these pieces and single layers itself.
    static bool readsPieces(const Layers& layers, size_t pieceCount, const Layers& single);
    // Builds the chain of partial maxima towards range, within budget; returns what it spent.
    double buildTowards(Range range, double budget);
    double lookAhead(double t);
    // The prebuilt picture that serves this set at t, complete, or -1.
    int findPrebuilt(const Layers& layers, double t) const;
    // Spends the look-ahead's pass on a prebuilt picture due and not complete; returns false when
    // none needs one.
    bool buildPrebuilt(double t);
    int prebuiltCapacity() const;

    zf_engine::ShaderProgram* program;
    // The same files built without the list a pass does not read (see startrailstack.fs).
    zf_engine::ShaderVariants* variants;
    zf_engine::Sprite* sprite;
    // The passes draw into a layer of the store through this one.
    unsigned int framebuffer;
    bool usable;
    // Whether the program writes the maximum without the last layer to a second target.
    bool twoSteps = false;
    unsigned int starsTexture;
    int width;
    int height;
    bool mapped;
    Mapping mapping;

    // Every kept picture, one layer each: the partial maxima, then the kept picture, then the builder.
    unsigned int store;
    static constexpr int keptSlot = maxPieces;
    static constexpr int builderSlot = maxPieces + 1;
    bool flipped;
    bool keptValid;
    Layers keptLayers;

    std::vector<Piece> pieces;
    // A picture built ahead for a set the grid serves badly (many short runs): builderLayers so far of
    // builderTarget.
    Piece builder;
    Layers builderTarget;
    bool builderActive;

    // The prebuilt pictures, in the store's layers from prebuiltFirst on.
    static constexpr int prebuiltFirst = maxPieces + 2;
    std::vector<Prebuilt> plan;
    struct PrebuiltState {
        Layers built;
        int slot = -1;
    };
    std::vector<PrebuiltState> prebuilt;
    // What the frame of the last prepare reads.
    int frameSlot = keptSlot;
    std::vector<int> moreSlots;
    int extraLayer = -1;

    long frame;
    Work work;
    // Passes the look-ahead may still draw in this frame, and the steps of a chain one may draw (one
    // or two).
    int lookAheadPasses = 0;
    int lookAheadSteps = 2;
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
    // Whether this prepare has bound the passes' framebuffer.
    bool passesBegun = false;
};

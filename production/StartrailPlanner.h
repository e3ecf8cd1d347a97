// What the kept star-trail stack draws, frame by frame, without GL: the plan StartrailStack carries out.
// The stack keeps pictures of the drawable's size in the slots of a store (the layers of array
// textures): the lighten stack (per channel maximum) of the layers a frame draws, the kept picture,
// together with the set of layers it holds. A frame whose layers did not change reads it as it is; a
// set that grew folds in only the new layers; windows that move at both ends are made up of a few
// partial maxima over runs of layers, which the final draw reads itself when they are few, or which a
// pass puts together when they are many; and the choreography being a function of time, what the
// coming frames need is built a little at a time in the frames before, for the rows whose set changes
// in nearly every frame as a picture for each pair of their sets (prebuilt pictures).
#pragma once

#include <vector>

#include "Choreography.h"
#include "StartrailUniforms.h"

class StartrailPlanner {
public:
    using Layers = Choreography::Layers;

    // Partial maxima cover runs that start or end on a multiple of this many layers (a grid line), or,
    // inside a block, on its half line.
    static constexpr int blockSize = 12;
    // A run inside one block is split at the block's half line, if it crosses it, into two pieces
    // of chains grown from there, which reach half a block.
    static constexpr int halfBlock = blockSize / 2;
    // A run of at least this many whole blocks is one range, read from a span: a piece over whole
    // blocks from the run's first line, grown a block a pass. The whole night growing (row 14) draws
    // runs of up to nine blocks from layer 0, too many pieces for the final draw as blocks, and a
    // frame that puts them together in a pass costs as much as two on few cores.
    static constexpr int spanBlocks = 3;
    // Spans are made only where the store has room for the whole night's ([0, 24) to [0, 108)) beside
    // the base pieces: with little more than those the swinging window (row 13) needs every piece, and
    // the growth is cheaper folded into the kept picture a few layers a frame.
    static constexpr int spanPieces = Choreography::photoCount / blockSize - 1;
    // Partial maxima kept before any prebuilt picture: as many as the swinging window (row 13) needs
    // at once, both ends' chains and the whole blocks between.
    static constexpr int basePieces = 32;
    // And, where the store has room for more, up to as many as the windows of the whole demo draw
    // (214): the swinging window comes back over the runs the windows of the rows before drew, and
    // finds their chains still kept instead of drawing them again in nearly every frame, which at
    // large drawables or on few cores falls behind and puts whole sets together in a frame.
    static constexpr int maxPieces = 224;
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
    // How far ahead the frames to come are looked at, and the layer reads a frame may spend on them,
    // in at most one pass (see planFrame for which frames). A second and a half reaches from the last
    // frames of the dashes (row 11) past the collapse to the swinging window's first sets; three reads
    // keep a frame with a pass within three frames of the preface. The frames looked at are those the
    // demo will draw at the rate it reaches (see frameInterval): at 25 frames a second, a set that
    // only a frame between two of them would draw is not built.
    static constexpr double lookAheadSeconds = 1.5;
    static constexpr double lookAheadBudget = 3.0;
    // The interval between frames the planner assumes before it has seen two, and the range it keeps
    // what it measures within: a seek, a pause or a frame that took longer than the largest says
    // nothing about the frames to come.
    static constexpr double assumedInterval = 1.0 / 60;
    static constexpr double shortestInterval = 1.0 / 240;
    static constexpr double longestInterval = 0.25;
    // The rewinds and the collapse (rows 8, 10 and 12) draw a new set in nearly every frame, and no
    // set comes back: neither the kept picture nor the partial maxima serve them. Their sets are built
    // beforehand, in the row before, as prebuilt pictures of their own, each serving two sets that
    // differ from it by at most one layer, which the final draw samples itself. At most this many are
    // kept at once (a store with fewer slots for them serves the later sets of a row without).
    static constexpr int prebuiltLayers = 36;
    // The base store: the kept picture, the builder, basePieces pieces and the prebuilt pictures; the
    // pieces beyond it only spare passes.
    static constexpr int baseSlots = 2 + basePieces + prebuiltLayers;
    // How long before its first frame a prebuilt picture may be begun, and the photo layers a pass
    // that builds one samples: fewer than the look-ahead's, as the rows before pay for many such
    // passes. Thirteen seconds reach back to the start of the row before each of those rows, and no
    // further, into frames whose prebuilt pictures still hold the slots.
    static constexpr double prebuiltAhead = 13.0;
    static constexpr int prebuiltPassLayers = 3;
    // The passes that build them are spread over the frames to come at the measured rate, so that no
    // stretch of the row before pays one in every frame: one every so many frames, as many as leave
    // the pictures done, with this share of those frames, this long before the first is needed. On
    // two cores, or at 3840 x 2160, such a pass costs about as much as the frame itself. They begin
    // only once that stride is at most prebuiltLongestStride: the later a picture is built, the
    // likelier the partial maxima the row before keeps serve its sets by then (the rewind goes back
    // over the runs the surging window drew), and then it is not built at all.
    static constexpr double prebuiltShare = 0.9;
    static constexpr double prebuiltMargin = 1.0;
    static constexpr long prebuiltLongestStride = 6;
    // The most photo layers and kept pictures one draw of a pass reads (the lengths of the lists in
    // startrailstack.fs), and the most kept pictures the final draw reads over the first one (of
    // keptmore in ubershader.fs). Powers of two: the shaders index the lists through a mask.
    static constexpr int passLayers = 4;
    static constexpr int passPieces = 8;
    static constexpr int frameMore = 4;

    // The store's slots: the partial maxima, then the kept picture, then the builder (a picture built
    // ahead for a set the grid serves badly), then the prebuilt pictures. A store of fewer slots keeps
    // fewer pictures; without the kept picture's slot every frame samples its layers itself.
    struct Slots {
        int pieces = maxPieces;
        int prebuilt = prebuiltLayers;
        bool kept = true;
        bool builder = true;
        int keptSlot() const { return kept ? pieces : -1; }
        int builderSlot() const { return builder ? pieces + 1 : -1; }
        int prebuiltSlot(int i) const { return pieces + 2 + i; }
        int count() const { return !kept ? 0 : !builder ? pieces + 1 : pieces + 2 + prebuilt; }
        // The slots a store of `count` slots has room for, the kept picture first, then the builder,
        // basePieces pieces, the prebuilt pictures and the other pieces.
        static Slots within(int count, int prebuiltWanted);
    };

    // A set to be built beforehand, and the times of the first and last frames it serves.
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
    // layers on the block grid (lo, hi: [lo, hi), two layers or more) and single layers.
    struct Range {
        int lo, hi;
        bool operator==(const Range& other) const { return lo == other.lo && hi == other.hi; }
    };
    // With spans, a run of spanBlocks whole blocks or more is one range (see spanBlocks).
    static void decompose(const Layers& layers, std::vector<Range>& pieces, Layers& single, bool spans = true);

    // How the photos are mapped to the screen (the uniforms zoom and offset): kept pictures hold one.
    struct Mapping {
        float zoom = 1.0f, offsetx = 0.0f, offsety = 0.0f;
        bool operator==(const Mapping& other) const
        {
            return zoom == other.zoom && offsetx == other.offsetx && offsety == other.offsety;
        }
    };

    // One full-screen draw of a pass: the maximum of the pictures in slots `pieces` (at most
    // passPieces) and of the photo layers `layers` (at most passLayers) into slot `target`; with blend,
    // the maximum with what the target holds (GL_MAX blending: a draw never reads its target). Unless
    // partial is -1, slot partial gets the same without the last photo layer, as a second target.
    struct Draw {
        int target = -1;
        int partial = -1;
        std::vector<int> pieces;
        std::vector<int> layers;
        bool blend = false;
    };

    // What a frame does: the draws before its final draw, all with one mapping, and what the final
    // draw reads. A final draw that reads the store reads the pictures of `slots` (the first, then at
    // most framePieces - 1 more) and samples the photo layer `photoLayer` over them, unless it is -1;
    // otherwise it samples its layers itself.
    struct Plan {
        std::vector<Draw> draws;
        Mapping mapping;
        bool readsStore = false;
        std::vector<int> slots;
        int photoLayer = -1;
        // The kept picture was put together anew rather than folded into.
        bool rebuilt = false;
        // Photo layers and kept pictures sampled per pixel, over all draws.
        int layerReads() const;
        int pieceReads() const;
    };

    // A planner for a store of these slots; by default, of every slot.
    explicit StartrailPlanner(Slots slots);
    StartrailPlanner();

    // Plans the frame at t, which draws the layers of u, and looks ahead from t. twoTargets says whether
    // the passes' program writes a second target (see Draw::partial). Frames come in the order shown;
    // the times between them are the rate the look-ahead counts the frames to come by.
    const Plan& planFrame(double t, const StartrailUniforms& u, bool twoTargets);
    // The interval between frames of the music's time, as measured over the last frames planned: a
    // frame that takes 40 ms to draw moves the music on 40 ms.
    double frameInterval() const { return interval; }
    // What the last planFrame planned.
    const Plan& getPlan() const { return plan; }

    // Forgets every kept picture: for a new drawable, other photos, another program, or a store of
    // other slots.
    void reset(Slots slots);
    void reset() { reset(slots); }
    // Forgets the picture of one slot, which something other than the plan drew into.
    void forget(int slot);

    const Slots& getSlots() const { return slots; }
    // The set the kept picture holds; none while it holds nothing.
    const Layers& getKeptLayers() const { return keptLayers; }

private:
    struct Piece {
        int slot = -1;
        Layers layers;
        Range range = {0, 0}; // for partial maxima on the grid; {0, 0} for the builder
        long lastNeed = 0;    // frame count when a frame last needed it
    };

    // Adds a pass into target of the pictures in `sources` and the photo layers, as draws of at
    // most passLayers layers and passPieces pieces; later draws of one pass fold into what the first
    // drew.
    void pass(int target, const std::vector<int>& sources, const std::vector<int>& layers, bool blend,
              int partial = -1);
    Piece* findPiece(Range range);
    Piece* allocatePiece(Range range);
    // The cheapest way to the set from the kept pieces (grid pieces or the builder) and single layers.
    double compose(const Layers& layers, bool withBuilder, std::vector<const Piece*>& used, Layers& rest) const;

    // Where a frame's final draw finds its set: sampled from the photos, in the kept picture (as it
    // is, on a hit, or brought to the set in a pass), in a prebuilt picture, or in partial maxima.
    enum class Source { PHOTOS, KEPT, PREBUILT, PIECES };
    struct Choice {
        Source source = Source::PHOTOS;
        bool hit = false;
        int prebuilt = -1;
        std::vector<const Piece*> pieces;
        Layers rest;
    };
    Choice choose(double t, const Layers& layers, const Mapping& wanted) const;
    // The pass that brings the kept picture to the set: folding in its new layers, or putting it
    // together from pieces and single layers, whichever costs least.
    void bringKeptTo(const Layers& layers);
    // Marks the piece and the shorter ones of its chain as needed by this frame: when the window's
    // end moves back, they are what it needs next.
    void keepChain(const Piece& piece);
    // Whether a piece is in a chain of partial maxima that grows within range, from a line at one of
    // its ends.
    static bool inChainWithin(Range piece, Range range);
    // Whether the next frames at the measured rate, as many as given, draw the same set.
    bool staysFor(double t, const Layers& layers, int frames) const;
    // Whether a set the final draw could read from these pieces and single layers is put together
    // from them in a pass once instead, into the kept picture, as it stays for the next frames.
    bool putTogetherOnce(double t, const Layers& layers, size_t pieceCount, const Layers& single) const;
    // Whether the final draw reads a set made up of these pieces and single layers itself.
    static bool readsPieces(const Layers& layers, size_t pieceCount, const Layers& single);
    // Builds the chain of partial maxima towards range, within budget; returns what it spent.
    double buildTowards(Range range, double budget);
    // Whether this store makes spans (see spanPieces).
    bool withSpans() const { return slots.pieces >= basePieces + spanPieces; }
    // Builds towards a run of whole blocks (see spanBlocks).
    double buildSpan(Range range, double budget);
    // The longest span kept from range's first line within it (a single block counts), shorter than
    // range if asked, or null.
    const Piece* longestSpan(Range range, bool shorter = false) const;
    double lookAhead(double t);
    // The prebuilt picture that serves this set at t, complete (or, unless built, planned), or -1.
    int findPrebuilt(const Layers& layers, double t, bool built = true) const;
    // Spends the look-ahead's pass on a prebuilt picture due and not complete; returns false when
    // none needs one.
    bool buildPrebuilt(double t);
    // Every how many frames a prebuilt picture's pass is to be drawn from t on (see prebuiltShare):
    // 1 where the pictures due need every pass there is. Notes in `served` the pictures due that
    // servedByPieces spares, for buildPrebuilt in the same frame.
    long prebuiltStride(double t);
    // Whether the partial maxima kept now serve both sets prebuilt picture i is for, as the final
    // draw would read them: the picture is not needed while they do.
    bool servedByPieces(size_t i) const;

    Slots slots;
    Plan plan;
    bool mapped = false;
    Mapping mapping;
    bool keptValid = false;
    Layers keptLayers;

    std::vector<Piece> pieces;
    // A picture built ahead for a set the grid serves badly (many short runs): builder.layers so far
    // of builderTarget.
    Piece builder;
    Layers builderTarget;
    bool builderActive = false;

    std::vector<Prebuilt> prebuiltSets;
    struct PrebuiltState {
        Layers built;
        int slot = -1;
    };
    std::vector<PrebuiltState> prebuilt;
    // The passes each prebuilt picture takes, begun from the largest of the others within it.
    std::vector<int> prebuiltPasses;
    // Which pictures due this frame's pieces serve (see prebuiltStride).
    std::vector<bool> served;
    // The frame that drew the last prebuilt picture's pass.
    long lastPrebuiltFrame = 0;
    // The time of the last frame a prebuilt picture serves, and whether the prebuilt slots are lent
    // to pieces, as they are after it.
    double lastPrebuiltNeed = 0;
    bool lent = false;

    long frame = 0;
    // The time of the frame planned last (negative before the first), and the measured interval.
    double lastTime = -1;
    double interval = assumedInterval;
    // Passes the look-ahead may still draw in this frame, and the steps of a chain one may draw (one
    // or two).
    int lookAheadPasses = 0;
    int lookAheadSteps = 2;
};

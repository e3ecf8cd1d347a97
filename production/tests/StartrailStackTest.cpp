// The kept star-trail stack's planning, without GL: which layers a frame draws, how a set of layers
// splits into partial maxima on the block grid and single layers, and which pictures the frames of
// the rewinds and the collapse have built for them beforehand.
#include "StartrailStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace {

using Layers = StartrailStack::Layers;

// Indices must be non-negative and within the layer set, since the cast turns a negative one into
// a huge position. Repeating an index changes nothing, as its bit is already set.
Layers layersFrom(const std::vector<int>& indices)
{
    Layers layers;
    for (int i : indices)
        layers.set(static_cast<size_t>(i));
    return layers;
}

// Fills only the fields that choose layers, plus a neutral blend and zoom. The rest, row included,
// stays zero from the braces.
StartrailUniforms uniforms(int starti, int stopi, int skipi, int limi)
{
    StartrailUniforms u = {};
    u.starti = starti;
    u.stopi = stopi;
    u.skipi = skipi;
    u.limi = limi;
    u.blendp = 1.0f;
    u.zoom = 1.0f;
    return u;
}

} // namespace

TEST(StartrailStackTest, LayersAreThoseTheShaderLoopDraws)
{
    struct Case {
        const char* name;
        int starti, stopi, skipi, limi;
        std::vector<int> want;
    };
    // A layer is drawn when its distance from starti, modulo limi, is below skipi. For 1..8 with 2
    // of 3, the distances 0, 1, 3, 4 and 6 pass, giving layers 1, 2, 4, 5 and 7. With skipi above
    // limi every remainder passes; with skipi 0 none does.
    const Case cases[] = {
        {"a window", 3, 7, 1, 1, {3, 4, 5, 6}},
        {"an empty range", 5, 5, 1, 1, {}},
        {"two of every three", 1, 8, 2, 3, {1, 2, 4, 5, 7}},
        {"counted from a negative starti", -3, 6, 2, 4, {1, 2, 5}},
        {"a range ending below 0", -15, -3, 1, 1, {}},
        {"clipped at the last layer", 113, 130, 1, 1, {113, 114, 115}},
        {"skipi 0", 0, 10, 0, 3, {}},
        {"skipi above limi", 0, 3, 5, 2, {0, 1, 2}},
        {"limi 0 counts as 1", 2, 4, 1, 0, {2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartrailStack::layersOf(uniforms(c.starti, c.stopi, c.skipi, c.limi)), layersFrom(c.want)) << c.name;
}

TEST(StartrailStackTest, ChoreographyFramesDrawTheirRanges)
{
    // Row 9 at t = 50: layers 26..45, five of every ten from 26.
    EXPECT_EQ(StartrailStack::layersOf(Choreography::uniformsAt(50.0)),
              layersFrom({26, 27, 28, 29, 30, 36, 37, 38, 39, 40}));
    EXPECT_EQ(StartrailStack::layersOf(Choreography::uniformsAt(89.0)).count(), 116u);
    EXPECT_EQ(StartrailStack::layersOf(Choreography::uniformsAt(12.0)).count(), 0u);
}

// The table fixes how runs are cut: a full block stays one piece, a partial one is cut at its half
// line, and a part becomes a piece only if it has at least two layers and touches a cut line.
// Other layers stay single.
TEST(StartrailStackTest, SetsSplitIntoGridPiecesAndSingleLayers)
{
    constexpr int b = StartrailStack::blockSize;
    constexpr int h = StartrailStack::halfBlock;
    struct Case {
        const char* name;
        std::vector<int> layers;
        std::vector<StartrailStack::Range> pieces;
        std::vector<int> single;
    };
    std::vector<int> window;
    for (int i = b - 3; i < 3 * b + 2; ++i)
        window.push_back(i);
    // Most rows are written in b and h, but the last layers use plain numbers and expect a cut at
    // 114, so they depend on the actual block size. The run b+1..b+3 stays single only while h is
    // greater than 4; otherwise it would touch or cross the half line.
    const Case cases[] = {
        {"a window over two grid lines", window, {{b - 3, b}, {b, 2 * b}, {2 * b, 3 * b}, {3 * b, 3 * b + 2}}, {}},
        {"a run inside half a block", {b + 1, b + 2, b + 3}, {}, {b + 1, b + 2, b + 3}},
        {"a run across a half line", {b + h - 2, b + h - 1, b + h, b + h + 1, b + h + 2},
         {{b + h - 2, b + h}, {b + h, b + h + 3}}, {}},
        {"a run from a half line", {h, h + 1}, {{h, h + 2}}, {}},
        {"one layer before a half line, two after", {h - 1, h, h + 1}, {{h, h + 2}}, {h - 1}},
        {"one layer each side of a line", {b - 1, b}, {}, {b - 1, b}},
        {"a prefix of two", {0, 1}, {{0, 2}}, {}},
        {"the last layers", {110, 111, 112, 113, 114, 115}, {{110, 114}, {114, 116}}, {}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<StartrailStack::Range> pieces;
        Layers single;
        StartrailStack::decompose(layersFrom(c.layers), pieces, single);
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // same i. Pieces are compared in order, from the lowest layer up.
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
        for (size_t i = 0; i < pieces.size(); ++i)
            EXPECT_TRUE(pieces[i] == c.pieces[i]) << c.name << ": piece " << i << " is [" << pieces[i].lo << ", "
                                                  << pieces[i].hi << ")";
        EXPECT_EQ(single, layersFrom(c.single)) << c.name;
    }
    // Every frame of the production: pieces and single layers together are exactly its layers.
    for (int ms = 1; ms < 92000; ms += 7) {
        const double t = ms / 1000.0;
        // Row 6 lies in this gap, as at t = 27.85. Its frames draw from the shared random sequence
        // and have an empty layer range.
        if (t > 25 && t < 30.7)
            continue;
        const Layers layers = StartrailStack::layersOf(Choreography::uniformsAt(t));
        std::vector<StartrailStack::Range> pieces;
        Layers single;
        StartrailStack::decompose(layers, pieces, single);
        // Starting from the single layers makes a piece that overlaps one of them fail, just like
        // two overlapping pieces.
        Layers covered = single;
        for (const StartrailStack::Range& piece : pieces) {
            EXPECT_TRUE(piece.lo % h == 0 || piece.hi % h == 0) << "t = " << t;
            EXPECT_LE(piece.hi - piece.lo, b) << "t = " << t;
            for (int i = piece.lo; i < piece.hi; ++i) {
                // The final comparison of sets can't see a layer covered twice, so overlap has to
                // be caught here, before the bit is set.
                EXPECT_FALSE(covered.test(static_cast<size_t>(i))) << "t = " << t << ": layer " << i << " twice";
                covered.set(static_cast<size_t>(i));
            }
        }
        EXPECT_EQ(covered, layers) << "t = " << t;
    }
}

TEST(StartrailStackTest, PrebuiltPicturesServeEveryRewindFrameWithAtMostOneLayerMore)
{
    const std::vector<StartrailStack::Prebuilt> plan = StartrailStack::prebuiltPlan();
    // Here b is the table of boundaries, not the block size as in the test above. Row r lies
    // between b[r - 2] and b[r - 1].
    const double* b = Choreography::boundaries;
    // Rows 8, 10 and 12, at every whole millisecond the demo's clock can give.
    for (const auto& [row, lo, hi] :
         {std::tuple{8, b[6], b[7]}, std::tuple{10, b[8], b[9]}, std::tuple{12, b[10], b[11]}}) {
        size_t needed = 0;
        // Both ends are left out because a boundary frame is a black one of row 16. Rounding keeps
        // a product just below a whole millisecond from slipping to the one before.
        for (long ms = std::lround(lo * 1000) + 1; ms < std::lround(hi * 1000); ++ms) {
            const double t = static_cast<double>(ms) / 1000.0;
            const Layers layers = StartrailStack::layersOf(Choreography::uniformsAt(t));
            // A frame of one layer or none has no use for a prebuilt maximum.
            if (layers.count() <= 1)
                continue;
            int serving = 0;
            // A picture may lack one of the frame's layers but must hold none that the frame
            // leaves out, since a layer can't be taken back out of a maximum. For layers 10..20, a
            // picture of 10..19 serves; one of 10..21 doesn't.
            for (const StartrailStack::Prebuilt& picture : plan)
                if (t >= picture.firstNeed && t <= picture.lastNeed && (picture.layers & ~layers).none() &&
                    (layers & ~picture.layers).count() <= 1)
                    ++serving;
            // Zero would leave the frame without a picture, and two would mean that pictures
            // overlap in the time they are needed.
            EXPECT_EQ(serving, 1) << "row " << row << ", t = " << t;
        }
        // Each comparison adds 0 or 1, counting the pictures whose whole time of need lies inside
        // this row.
        for (const StartrailStack::Prebuilt& picture : plan)
            needed += picture.firstNeed > lo && picture.lastNeed < hi;
        // A row's pictures are all built before it begins, so they must fit at once.
        EXPECT_LE(needed, static_cast<size_t>(StartrailStack::prebuiltLayers)) << "row " << row;
        EXPECT_GT(needed, 0u) << "row " << row;
    }
    // In the order they are needed.
    for (size_t i = 1; i < plan.size(); ++i)
        EXPECT_LT(plan[i - 1].lastNeed, plan[i].firstNeed) << i;
}

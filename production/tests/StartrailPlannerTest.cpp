// The kept star-trail stack's planning, without GL: how a set of layers splits into partial maxima on
// the block grid and single layers, which pictures the frames of the rewinds and the collapse have
// built for them beforehand, and, frame by frame through the whole production, what each frame draws
// from what, carried out on a store whose slots hold sets of layers instead of pictures.
#include "FrameTimes.h"
#include "StartrailPlanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Layers = StartrailPlanner::Layers;

Layers layersFrom(const std::vector<int>& indices)
{
    Layers layers;
    for (int i : indices)
        layers.set(static_cast<size_t>(i));
    return layers;
}

// The music time of frame n: every everyMs milliseconds, or with everyMs 0 at 60 frames a second in
// whole milliseconds, as the demo's clock gives them.
double frameTime(long n, long everyMs)
{
    return everyMs > 0 ? static_cast<double>(n * everyMs) / 1000.0
                       : static_cast<double>(std::lround(static_cast<double>(n) * 1000.0 / 60)) / 1000.0;
}

// Plans every frame from the first until `end`, at the times frameTime gives, and hands each frame's
// time, uniforms and plan to look.
template <class Look>
void planUntil(StartrailPlanner& planner, long everyMs, double end, Look look)
{
    for (long n = 1;; ++n) {
        const double t = frameTime(n, everyMs);
        if (t >= end)
            return;
        const StartrailUniforms u = Choreography::uniformsAt(t);
        look(t, u, planner.planFrame(t, u, true));
    }
}

} // namespace

TEST(StartrailPlannerTest, SetsSplitIntoGridPiecesAndSingleLayers)
{
    constexpr int b = StartrailPlanner::blockSize;
    constexpr int h = StartrailPlanner::halfBlock;
    struct Case {
        const char* name;
        std::vector<int> layers;
        std::vector<StartrailPlanner::Range> pieces;
        std::vector<int> single;
    };
    std::vector<int> window;
    for (int i = b - 3; i < 3 * b + 2; ++i)
        window.push_back(i);
    std::vector<int> night;
    for (int i = 2; i < 5 * b + 3; ++i)
        night.push_back(i);
    const Case cases[] = {
        {"a window over two grid lines", window, {{b - 3, b}, {b, 2 * b}, {2 * b, 3 * b}, {3 * b, 3 * b + 2}}, {}},
        {"a run inside half a block", {b + 1, b + 2, b + 3}, {}, {b + 1, b + 2, b + 3}},
        {"a run across a half line", {b + h - 2, b + h - 1, b + h, b + h + 1, b + h + 2},
         {{b + h - 2, b + h}, {b + h, b + h + 3}}, {}},
        {"a run from a half line", {h, h + 1}, {{h, h + 2}}, {}},
        {"one layer before a half line, two after", {h - 1, h, h + 1}, {{h, h + 2}}, {h - 1}},
        {"one layer each side of a line", {b - 1, b}, {}, {b - 1, b}},
        {"a prefix of two", {0, 1}, {{0, 2}}, {}},
        {"four whole blocks between: one span", night, {{2, b}, {b, 5 * b}, {5 * b, 5 * b + 3}}, {}},
        {"the last layers", {110, 111, 112, 113, 114, 115}, {{110, 114}, {114, 116}}, {}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<StartrailPlanner::Range> pieces;
        Layers single;
        StartrailPlanner::decompose(layersFrom(c.layers), pieces, single);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
        for (size_t i = 0; i < pieces.size(); ++i)
            EXPECT_TRUE(pieces[i] == c.pieces[i]) << c.name << ": piece " << i << " is [" << pieces[i].lo << ", "
                                                  << pieces[i].hi << ")";
        EXPECT_EQ(single, layersFrom(c.single)) << c.name;
    }
    // Every frame of the production: pieces and single layers together are exactly its layers.
    for (int ms = 1; ms < 92000; ms += 7) {
        const double t = ms / 1000.0;
        if (t > 25 && t < 30.7)
            continue;
        const Layers layers = Choreography::layersOf(Choreography::uniformsAt(t));
        std::vector<StartrailPlanner::Range> pieces;
        Layers single;
        StartrailPlanner::decompose(layers, pieces, single);
        Layers covered = single;
        for (const StartrailPlanner::Range& piece : pieces) {
            EXPECT_TRUE(piece.lo % h == 0 || piece.hi % h == 0) << "t = " << t;
            // At most a block, or a span: whole blocks, as many as make one.
            const bool span = piece.lo % b == 0 && piece.hi % b == 0 &&
                              piece.hi - piece.lo >= StartrailPlanner::spanBlocks * b;
            EXPECT_TRUE(piece.hi - piece.lo <= b || span) << "t = " << t << ": [" << piece.lo << ", " << piece.hi << ")";
            for (int i = piece.lo; i < piece.hi; ++i) {
                EXPECT_FALSE(covered.test(static_cast<size_t>(i))) << "t = " << t << ": layer " << i << " twice";
                covered.set(static_cast<size_t>(i));
            }
        }
        EXPECT_EQ(covered, layers) << "t = " << t;
    }
}

TEST(StartrailPlannerTest, PrebuiltPicturesServeEveryRewindFrameWithAtMostOneLayerMore)
{
    const std::vector<StartrailPlanner::Prebuilt> plan = StartrailPlanner::prebuiltPlan();
    // Rows 8, 10 and 12, at every whole millisecond the demo's clock can give.
    using Row = Choreography::Row;
    for (const Row row : {Choreography::REWIND, Choreography::REWIND_PAST_FIRST, Choreography::COLLAPSE}) {
        const double lo = Choreography::rowStart(row);
        const double hi = Choreography::rowEnd(row);
        size_t needed = 0;
        for (long ms = std::lround(lo * 1000) + 1; ms < std::lround(hi * 1000); ++ms) {
            const double t = static_cast<double>(ms) / 1000.0;
            const Layers layers = Choreography::layersOf(Choreography::uniformsAt(t));
            if (layers.count() <= 1)
                continue;
            int serving = 0;
            for (const StartrailPlanner::Prebuilt& picture : plan)
                if (t >= picture.firstNeed && t <= picture.lastNeed && (picture.layers & ~layers).none() &&
                    (layers & ~picture.layers).count() <= 1)
                    ++serving;
            EXPECT_EQ(serving, 1) << "row " << row << ", t = " << t;
        }
        for (const StartrailPlanner::Prebuilt& picture : plan)
            needed += picture.firstNeed > lo && picture.lastNeed < hi;
        // A row's pictures are all built before it begins, so they must fit at once.
        EXPECT_LE(needed, static_cast<size_t>(StartrailPlanner::prebuiltLayers)) << "row " << row;
        EXPECT_GT(needed, 0u) << "row " << row;
    }
    // In the order they are needed.
    for (size_t i = 1; i < plan.size(); ++i)
        EXPECT_LT(plan[i - 1].lastNeed, plan[i].firstNeed) << i;
}

namespace {

// The store as the sets of layers its slots hold; a slot that holds no known picture is empty.
class SimulatedStore {
public:
    explicit SimulatedStore(int slots) : held(static_cast<size_t>(slots)) {}

    // Carries out a draw as the GL part does; "" or what is wrong with it.
    std::string draw(const StartrailPlanner::Draw& d)
    {
        if (!valid(d.target) || (d.partial != -1 && (!valid(d.partial) || d.partial == d.target)))
            return "a target outside the store";
        if (d.layers.size() > StartrailPlanner::passLayers || d.pieces.size() > StartrailPlanner::passPieces)
            return "more than a draw reads";
        if (d.partial != -1 && d.layers.empty())
            return "a second target without a layer";
        Layers sum;
        for (int slot : d.pieces) {
            if (!valid(slot) || slot == d.target || slot == d.partial)
                return "a piece outside the store, or read where it is drawn";
            if (!held[static_cast<size_t>(slot)])
                return "a piece read before it holds a picture";
            sum |= *held[static_cast<size_t>(slot)];
        }
        if (d.blend) {
            if (!held[static_cast<size_t>(d.target)])
                return "folded into a slot that holds no picture";
            sum |= *held[static_cast<size_t>(d.target)];
        }
        Layers before = sum;
        for (int layer : d.layers) {
            if (layer < 0 || layer >= Choreography::photoCount)
                return "a photo layer outside the stack";
            before = sum;
            sum.set(static_cast<size_t>(layer));
        }
        held[static_cast<size_t>(d.target)] = sum;
        if (d.partial != -1)
            held[static_cast<size_t>(d.partial)] = before;
        return "";
    }

    // What the final draw of a plan that reads the store sees.
    std::optional<Layers> read(const StartrailPlanner::Plan& plan) const
    {
        Layers seen;
        for (int slot : plan.slots) {
            if (!valid(slot) || !held[static_cast<size_t>(slot)])
                return std::nullopt;
            seen |= *held[static_cast<size_t>(slot)];
        }
        if (plan.photoLayer >= 0)
            seen.set(static_cast<size_t>(plan.photoLayer));
        return seen;
    }

    // Something else drew into the slot.
    void spoil(int slot) { held[static_cast<size_t>(slot)].reset(); }

private:
    bool valid(int slot) const { return slot >= 0 && slot < static_cast<int>(held.size()); }
    std::vector<std::optional<Layers>> held;
};

} // namespace

// Every frame of the production, planned for stores of every size from the full one down to none:
// each draw reads only complete pictures, never the one it draws into, and the final draw of a frame
// that reads the store finds there exactly the layers the frame draws. Large sets come from the store
// whenever it has the kept picture's slot, and with every slot the rewinds and the collapse read their
// prebuilt pictures.
TEST(StartrailPlannerTest, EveryFrameReadsExactlyItsSetWhateverTheStoreHolds)
{
    struct Case {
        const char* name;
        StartrailPlanner::Slots slots;
        bool twoTargets;
        // A time at which something other than the plan draws into the kept and the builder's slots
        // (as the warm-up does), or 0.
        double spoilAt;
        // Frames every so many milliseconds, as a demo that reaches that rate draws them; 0: at 60
        // frames a second and around every boundary.
        long everyMs = 0;
        // A seek back: the frames up to this time, then those from 60 s on again; or 0.
        double seekBackAt = 0;
    };
    const Case cases[] = {
        {"every slot", StartrailPlanner::Slots(), true, 1.0},
        {"every slot, 25 frames a second", StartrailPlanner::Slots(), true, 0, 40},
        {"the base slots (3840 x 2160), 40 frames a second", StartrailPlanner::Slots::within(72, 36), true, 0, 25},
        {"the base slots, back from the swinging window to the rewind past the first layer",
         StartrailPlanner::Slots::within(72, 36), true, 0, 0, 80.0},
        {"every slot, one target a pass", StartrailPlanner::Slots(), false, 0},
        {"9 prebuilt pictures (3840 x 2160)", StartrailPlanner::Slots::within(43, 36), true, 60.0},
        {"no prebuilt picture", StartrailPlanner::Slots::within(34, 36), true, 0},
        {"five pieces", StartrailPlanner::Slots::within(7, 36), true, 80.0},
        {"the kept picture and the builder", StartrailPlanner::Slots::within(2, 36), true, 0},
        {"the kept picture alone", StartrailPlanner::Slots::within(1, 36), true, 0},
        {"no store", StartrailPlanner::Slots::within(0, 36), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> times = frameTimes();
        if (c.everyMs > 0) {
            times.clear();
            for (long ms = 1; ms < 92000; ms += c.everyMs)
                times.push_back(static_cast<double>(ms) / 1000.0);
        }
        if (c.seekBackAt > 0) {
            std::vector<double> played;
            std::copy_if(times.begin(), times.end(), std::back_inserter(played), [&](double t) { return t <= c.seekBackAt; });
            std::copy_if(times.begin(), times.end(), std::back_inserter(played), [](double t) { return t >= 60.0; });
            times = played;
        }
        const StartrailPlanner::Slots& slots = c.slots;
        StartrailPlanner planner(slots);
        SimulatedStore store(slots.count());
        int rangeRows[17] = {};
        int prebuiltRows[17] = {};
        int readyRows[17] = {};
        std::string firstWrong;
        for (double t : times) {
            const StartrailUniforms u = Choreography::uniformsAt(t);
            const Layers layers = Choreography::layersOf(u);
            if (c.spoilAt > 0 && t == c.spoilAt) {
                for (int slot : {slots.keptSlot(), slots.builderSlot()})
                    if (slot >= 0) {
                        store.spoil(slot);
                        planner.forget(slot);
                    }
            }
            const StartrailPlanner::Plan& plan = planner.planFrame(t, u, c.twoTargets);
            std::string wrong;
            for (const StartrailPlanner::Draw& d : plan.draws)
                if (wrong.empty())
                    wrong = store.draw(d);
            const int count = static_cast<int>(layers.count());
            if (wrong.empty() && plan.readsStore) {
                const std::optional<Layers> seen = store.read(plan);
                if (plan.slots.empty() || plan.slots.size() > StartrailPlanner::framePieces)
                    wrong = "reads " + std::to_string(plan.slots.size()) + " pictures";
                else if (!seen)
                    wrong = "reads a slot that holds no picture";
                else if (*seen != layers)
                    wrong = "reads another set than it draws";
            } else if (wrong.empty() && (!plan.slots.empty() || plan.photoLayer != -1)) {
                wrong = "names what it does not read";
            }
            // Small sets may be sampled directly, and so may a few more layers that are gone in the
            // next frame; other sets always come from the store, given the kept picture's slot.
            const double next = t + (c.everyMs > 0 ? static_cast<double>(c.everyMs) / 1000.0 : 1 / 60.0);
            const bool passing = count <= StartrailPlanner::missDirectLayers &&
                                 Choreography::layersOf(Choreography::uniformsAt(next)) != layers;
            if (wrong.empty() && slots.kept && count > StartrailPlanner::directLayers && !passing &&
                !plan.readsStore)
                wrong = std::to_string(count) + " layers sampled directly";
            if (!wrong.empty() && firstWrong.empty())
                firstWrong = "t = " + std::to_string(t) + " (row " + std::to_string(u.row) + "): " + wrong;
            if (count > 1 && rangeRows[u.row]++ > 0) {
                prebuiltRows[u.row] += plan.readsStore && plan.slots.front() >= slots.prebuiltSlot(0);
                // Read from a prebuilt picture or from partial maxima, with no pass for the frame's
                // own set (which would go into the kept picture).
                const bool ownPass = std::any_of(plan.draws.begin(), plan.draws.end(),
                                                 [&](const auto& d) { return d.target == slots.keptSlot(); });
                readyRows[u.row] += plan.readsStore && !ownPass;
            }
        }
        EXPECT_EQ(firstWrong, "");
        // The rewinds' and the collapse's frames, but the first of each row, find their sets ready in
        // the store when all the prebuilt pictures fit; with fewer slots, some do.
        for (int row : {8, 10, 12}) {
            if (slots.prebuilt == StartrailPlanner::prebuiltLayers) {
                EXPECT_EQ(readyRows[row], rangeRows[row] - 1) << "row " << row;
            } else if (slots.prebuilt == 0) {
                EXPECT_EQ(prebuiltRows[row], 0) << "row " << row;
            } else {
                EXPECT_GT(readyRows[row], 0) << "row " << row;
            }
        }
    }
}

// The rewind goes back over the runs the surging window drew. With room for every piece, the partial
// maxima row 7 leaves serve every frame of the rewind, and its prebuilt pictures are not built; with
// the base store (3840 x 2160) they are, spread over the row before: no second of it draws a prebuilt
// picture's pass in more than half its frames.
TEST(StartrailPlannerTest, PrebuiltPicturesAreBuiltOnlyWherePiecesDoNotServe)
{
    struct Case {
        const char* name;
        StartrailPlanner::Slots slots;
        long everyMs;
        bool built;
    };
    const Case cases[] = {
        {"every slot, 60 frames a second", StartrailPlanner::Slots(), 0, false},
        {"every slot, 25 frames a second", StartrailPlanner::Slots(), 40, true},
        {"the base slots, 60 frames a second", StartrailPlanner::Slots::within(72, 36), 0, true},
        {"the base slots, 25 frames a second", StartrailPlanner::Slots::within(72, 36), 40, true},
    };
    const double rewindStart = Choreography::rowStart(Choreography::REWIND);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartrailPlanner planner(c.slots);
        const StartrailPlanner::Slots& slots = planner.getSlots();
        int passes[100] = {};
        int frames[100] = {};
        int rewindReady = 0;
        int rewindFrames = 0;
        planUntil(planner, c.everyMs, Choreography::rowEnd(Choreography::REWIND),
                  [&](double t, const StartrailUniforms&, const StartrailPlanner::Plan& plan) {
                      const auto second = static_cast<size_t>(t);
                      ++frames[second];
                      passes[second] += static_cast<int>(std::count_if(
                          plan.draws.begin(), plan.draws.end(),
                          [&](const auto& d) { return d.target >= slots.prebuiltSlot(0); }));
                      if (t > rewindStart) {
                          ++rewindFrames;
                          rewindReady += plan.readsStore && plan.draws.empty();
                      }
                  });
        int total = 0;
        for (size_t second = 0; second < 100; ++second) {
            total += passes[second];
            EXPECT_LE(2 * passes[second], frames[second]) << "the second from " << second << " s";
        }
        EXPECT_EQ(total > 0, c.built) << total << " passes";
        // Every frame of the rewind but the first reads its set, drawing nothing for it.
        EXPECT_GE(rewindReady, rewindFrames - 1);
    }
}

TEST(StartrailPlannerTest, TheWholeNightGrowsFromSpansWithoutAPass)
{
    // Where the store has room for them, the growth to the whole night (up to nine blocks from layer 0)
    // reads a span and the piece after it; with the base store it folds its new layers into the kept
    // picture instead, as it did before spans.
    struct Case {
        const char* name;
        StartrailPlanner::Slots slots;
        long everyMs;
        bool spans;
    };
    const Case cases[] = {
        {"every slot, 60 frames a second", StartrailPlanner::Slots(), 0, true},
        {"every slot, 25 frames a second", StartrailPlanner::Slots(), 40, true},
        {"the base slots (3840 x 2160), 60 frames a second", StartrailPlanner::Slots::within(72, 36), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartrailPlanner planner(c.slots);
        const StartrailPlanner::Slots& slots = planner.getSlots();
        int growing = 0;
        int folded = 0;
        int mostRead = 0;
        planUntil(planner, c.everyMs, Choreography::rowEnd(Choreography::WHOLE_NIGHT),
                  [&](double t, const StartrailUniforms& u, const StartrailPlanner::Plan& plan) {
                      const size_t count = Choreography::layersOf(u).count();
                      // Past the first three blocks, which make up a set of at most four pieces with no
                      // span.
                      if (t <= Choreography::rowStart(Choreography::WHOLE_NIGHT) ||
                          count <= 3 * StartrailPlanner::blockSize ||
                          count >= static_cast<size_t>(Choreography::photoCount))
                          return;
                      ++growing;
                      folded += std::any_of(plan.draws.begin(), plan.draws.end(),
                                            [&](const auto& d) { return d.target == slots.keptSlot(); });
                      EXPECT_TRUE(plan.readsStore) << "t = " << t;
                      mostRead = std::max(mostRead, static_cast<int>(plan.slots.size()));
                  });
        EXPECT_GT(growing, 10);
        if (c.spans) {
            EXPECT_EQ(folded, 0) << "of " << growing << " frames";
            EXPECT_LE(mostRead, 2);
        } else {
            EXPECT_GT(folded, growing / 2) << "of " << growing << " frames";
        }
    }
}

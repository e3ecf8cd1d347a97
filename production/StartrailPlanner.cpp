#include "StartrailPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using Layers = StartrailPlanner::Layers;

// A kept picture is read with one unfiltered fetch, a photo layer with a filtered one: the plans
// count a kept picture as half a layer.
constexpr double pieceCost = 0.5;
// Sets whose grid pieces would cost more than this are built ahead as a whole, in the builder.
constexpr double gridLimit = 4.0;

bool isSubset(const Layers& part, const Layers& whole)
{
    return (part & ~whole).none();
}

// The first `most` layers of the set, in order: the list a pass samples.
std::vector<int> layerList(const Layers& layers, size_t most = Choreography::photoCount)
{
    std::vector<int> list;
    for (int i = 0; i < Choreography::photoCount && list.size() < most; ++i)
        if (layers.test(static_cast<size_t>(i)))
            list.push_back(i);
    return list;
}

// What a final draw costs, in kept pictures read (one unfiltered fetch each): a photo layer it
// samples, a filtered fetch, costs about two.
int drawWeight(size_t pictures, size_t samples)
{
    return static_cast<int>(pictures + 2 * samples);
}

StartrailPlanner::Mapping mappingOf(const StartrailUniforms& u)
{
    return {u.zoom, u.offsetx, u.offsety};
}

} // namespace

StartrailPlanner::Slots StartrailPlanner::Slots::within(int count, int prebuiltWanted)
{
    Slots fitting;
    fitting.kept = count >= 1;
    fitting.builder = count >= 2;
    fitting.pieces = std::clamp(count - 2, 0, basePieces);
    fitting.prebuilt = std::clamp(count - 2 - fitting.pieces, 0, std::min(prebuiltWanted, prebuiltLayers));
    fitting.pieces += std::clamp(count - 2 - fitting.pieces - fitting.prebuilt, 0, maxPieces - basePieces);
    return fitting;
}

int StartrailPlanner::Plan::layerReads() const
{
    int reads = 0;
    for (const Draw& draw : draws)
        reads += static_cast<int>(draw.layers.size());
    return reads;
}

int StartrailPlanner::Plan::pieceReads() const
{
    int reads = 0;
    for (const Draw& draw : draws)
        reads += static_cast<int>(draw.pieces.size());
    return reads;
}

StartrailPlanner::StartrailPlanner(Slots slots) : prebuiltSets(prebuiltPlan())
{
    for (const Prebuilt& set : prebuiltSets) {
        lastPrebuiltNeed = std::max(lastPrebuiltNeed, set.lastNeed);
        Layers from;
        for (const Prebuilt& other : prebuiltSets)
            if (&other != &set && isSubset(other.layers, set.layers) && other.layers.count() > from.count())
                from = other.layers;
        const auto missing = static_cast<int>((set.layers & ~from).count());
        prebuiltPasses.push_back(std::max(1, (missing + prebuiltPassLayers - 1) / prebuiltPassLayers));
    }
    reset(slots);
}

StartrailPlanner::StartrailPlanner() : StartrailPlanner(Slots()) {}

void StartrailPlanner::reset(Slots next)
{
    slots = next;
    pieces.clear();
    // Never more than slots.pieces and the prebuilt slots lent: pointers to pieces stay valid while
    // more are taken.
    pieces.reserve(static_cast<size_t>(slots.pieces + slots.prebuilt));
    lent = false;
    builder = Piece();
    builder.slot = slots.builderSlot();
    builderActive = false;
    builderTarget.reset();
    keptValid = false;
    keptLayers.reset();
    mapped = false;
    prebuilt.assign(prebuiltSets.size(), PrebuiltState());
    served.assign(prebuiltSets.size(), false);
}

void StartrailPlanner::forget(int slot)
{
    if (slot < 0)
        return;
    if (slot == slots.keptSlot()) {
        keptValid = false;
        keptLayers.reset();
    }
    if (slot == slots.builderSlot()) {
        builder = Piece();
        builder.slot = slots.builderSlot();
        builderActive = false;
        builderTarget.reset();
    }
    for (Piece& piece : pieces)
        if (piece.slot == slot)
            piece.layers.reset();
    for (PrebuiltState& state : prebuilt)
        if (state.slot == slot)
            state = PrebuiltState();
}

std::vector<StartrailPlanner::Prebuilt> StartrailPlanner::prebuiltPlan()
{
    std::vector<Prebuilt> sets;
    using Row = Choreography::Row;
    for (const Row row : {Choreography::REWIND, Choreography::REWIND_PAST_FIRST, Choreography::COLLAPSE}) {
        const double lo = Choreography::rowStart(row);
        const double hi = Choreography::rowEnd(row);
        // The row's sets in the order they come, each with the times it is drawn from and to.
        std::vector<Prebuilt> rowSets;
        for (long ms = std::lround(lo * 1000); ms <= std::lround(hi * 1000); ++ms) {
            const double t = static_cast<double>(ms) / 1000.0;
            if (!Choreography::inRow(t, row))
                continue;
            // A frame of one layer or none samples it itself.
            const Layers layers = Choreography::layersOf(Choreography::uniformsAt(t));
            if (layers.count() <= 1)
                continue;
            if (!rowSets.empty() && rowSets.back().layers == layers)
                rowSets.back().lastNeed = t;
            else
                rowSets.push_back({layers, t, t});
        }
        // Two sets in a row that differ from what they share by one layer each share a picture.
        for (size_t i = 0; i < rowSets.size();) {
            if (i + 1 < rowSets.size()) {
                const Layers shared = rowSets[i].layers & rowSets[i + 1].layers;
                if ((rowSets[i].layers & ~shared).count() <= 1 && (rowSets[i + 1].layers & ~shared).count() <= 1 &&
                    shared.count() > 1) {
                    sets.push_back({shared, rowSets[i].firstNeed, rowSets[i + 1].lastNeed});
                    i += 2;
                    continue;
                }
            }
            sets.push_back(rowSets[i]);
            ++i;
        }
    }
    return sets;
}

void StartrailPlanner::decompose(const Layers& layers, std::vector<Range>& ranges, Layers& single, bool spans)
{
    ranges.clear();
    single.reset();
    const int count = Choreography::photoCount;
    for (int a = 0; a < count;) {
        if (!layers.test(static_cast<size_t>(a))) {
            ++a;
            continue;
        }
        int b = a;
        while (b < count && layers.test(static_cast<size_t>(b)))
            ++b;
        // The run [a, b): a suffix up to the first grid line, whole blocks, a prefix after the last.
        const int firstLine = (a + blockSize - 1) / blockSize * blockSize;
        const int lastLine = b / blockSize * blockSize;
        std::vector<Range> parts;
        if (firstLine > lastLine) {
            // Inside a block: split at its half line, if the run crosses it.
            const int half = (a + halfBlock - 1) / halfBlock * halfBlock;
            if (a < half && half < b) {
                parts.push_back({a, half});
                parts.push_back({half, b});
            } else {
                parts.push_back({a, b});
            }
        } else {
            if (a < firstLine)
                parts.push_back({a, firstLine});
            if (spans && lastLine - firstLine >= spanBlocks * blockSize)
                parts.push_back({firstLine, lastLine});
            else
                for (int m = firstLine; m + blockSize <= lastLine; m += blockSize)
                    parts.push_back({m, m + blockSize});
            if (lastLine < b)
                parts.push_back({lastLine, b});
        }
        for (const Range& part : parts) {
            const bool onGrid = part.lo % halfBlock == 0 || part.hi % halfBlock == 0;
            if (part.hi - part.lo >= 2 && onGrid)
                ranges.push_back(part);
            else
                for (int i = part.lo; i < part.hi; ++i)
                    single.set(static_cast<size_t>(i));
        }
        a = b;
    }
}

int StartrailPlanner::findPrebuilt(const Layers& layers, double t, bool built) const
{
    // Only in the frames they were built for: the rows before draw some of the same windows, and are
    // better served by their kept picture, which they read as it is for several frames.
    for (size_t i = 0; i < prebuiltSets.size(); ++i) {
        const Prebuilt& set = prebuiltSets[i];
        if ((!built || (prebuilt[i].slot >= 0 && prebuilt[i].built == set.layers)) && t >= set.firstNeed &&
            t <= set.lastNeed && isSubset(set.layers, layers) && (layers & ~set.layers).count() <= 1)
            return static_cast<int>(i);
    }
    return -1;
}

bool StartrailPlanner::buildPrebuilt(double t)
{
    // One picture at a time: the one begun, else the smallest due, so that each can start from a
    // smaller one (the rewind past layer 0 adds layers to its set, the collapse drops them).
    int next = -1;
    auto rank = [&](size_t i) { return std::pair{prebuilt[i].built.none(), prebuiltSets[i].layers.count()}; };
    for (size_t i = 0; i < prebuiltSets.size(); ++i) {
        const Prebuilt& wanted = prebuiltSets[i];
        if (!wanted.isDue(t) || prebuilt[i].built == wanted.layers || served[i])
            continue;
        if (next < 0 || rank(i) < rank(static_cast<size_t>(next)))
            next = static_cast<int>(i);
    }
    if (next < 0)
        return false;
    const size_t i = static_cast<size_t>(next);
    const Prebuilt& wanted = prebuiltSets[i];
    PrebuiltState& state = prebuilt[i];
    if (!mapped || !(mappingOf(Choreography::uniformsAt(wanted.firstNeed)) == mapping))
        return false;
    if (state.slot < 0) {
        std::vector<bool> taken(static_cast<size_t>(slots.prebuilt), false);
        for (const PrebuiltState& other : prebuilt)
            if (other.slot >= 0)
                taken[static_cast<size_t>(other.slot - slots.prebuiltSlot(0))] = true;
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free == taken.end())
            return false;
        state.slot = slots.prebuiltSlot(static_cast<int>(free - taken.begin()));
    }
    // A picture begun starts from the largest complete one within it.
    std::vector<int> sources;
    Layers from = state.built;
    if (state.built.none()) {
        int base = -1;
        for (size_t j = 0; j < prebuiltSets.size(); ++j)
            if (j != i && prebuilt[j].slot >= 0 && prebuilt[j].built == prebuiltSets[j].layers &&
                isSubset(prebuiltSets[j].layers, wanted.layers) &&
                (base < 0 || prebuiltSets[j].layers.count() > prebuiltSets[static_cast<size_t>(base)].layers.count()))
                base = static_cast<int>(j);
        if (base >= 0) {
            sources.push_back(prebuilt[static_cast<size_t>(base)].slot);
            from = prebuiltSets[static_cast<size_t>(base)].layers;
        }
    }
    const std::vector<int> fold = layerList(wanted.layers & ~from, prebuiltPassLayers);
    if (!fold.empty() || !sources.empty()) {
        --lookAheadPasses;
        pass(state.slot, sources, fold, state.built.any());
    }
    state.built = from;
    for (int k : fold)
        state.built.set(static_cast<size_t>(k));
    return true;
}

long StartrailPlanner::prebuiltStride(double t)
{
    // The passes the pictures due still take, as far as the free slots reach, and the first frame
    // that needs one of them.
    int room = slots.prebuilt;
    for (const PrebuiltState& state : prebuilt)
        room -= state.slot >= 0;
    int passes = 0;
    double firstNeed = std::numeric_limits<double>::max();
    for (size_t i = 0; i < prebuiltSets.size(); ++i) {
        const Prebuilt& wanted = prebuiltSets[i];
        const PrebuiltState& state = prebuilt[i];
        served[i] = wanted.isDue(t) && state.built != wanted.layers && servedByPieces(i);
        if (!wanted.isDue(t) || state.built == wanted.layers || served[i])
            continue;
        if (state.slot < 0 && room-- <= 0)
            continue;
        const auto missing = static_cast<int>((wanted.layers & ~state.built).count());
        passes += state.built.none() ? prebuiltPasses[i] : (missing + prebuiltPassLayers - 1) / prebuiltPassLayers;
        firstNeed = std::min(firstNeed, wanted.firstNeed);
    }
    if (passes == 0)
        return 1;
    const double frames = (firstNeed - prebuiltMargin - t) / interval;
    return std::max(1L, static_cast<long>(frames * prebuiltShare / passes));
}

bool StartrailPlanner::servedByPieces(size_t i) const
{
    // Pieces hold the photos as the kept mapping maps them; a picture begun is finished.
    if (!mapped || prebuilt[i].built.any())
        return false;
    std::vector<const Piece*> used;
    Layers rest;
    for (const double t : {prebuiltSets[i].firstNeed, prebuiltSets[i].lastNeed}) {
        const Layers layers = Choreography::layersOf(Choreography::uniformsAt(t));
        compose(layers, false, used, rest);
        if (!readsPieces(layers, used.size(), rest) || putTogetherOnce(t, layers, used.size(), rest))
            return false;
    }
    return true;
}

StartrailPlanner::Piece* StartrailPlanner::findPiece(Range range)
{
    for (Piece& piece : pieces)
        if (piece.range == range)
            return &piece;
    return nullptr;
}

StartrailPlanner::Piece* StartrailPlanner::allocatePiece(Range range)
{
    // Pieces keep their place in the vector (which never grows past its reserve): pointers to the
    // others stay valid.
    Piece* taken = nullptr;
    const int most = slots.pieces + (lent ? slots.prebuilt : 0);
    if (static_cast<int>(pieces.size()) < most) {
        Piece piece;
        const int index = static_cast<int>(pieces.size());
        piece.slot = index < slots.pieces ? index : slots.prebuiltSlot(index - slots.pieces);
        pieces.push_back(piece);
        taken = &pieces.back();
    } else {
        if (pieces.empty())
            return nullptr;
        // The piece no frame has needed for longest gives way, unless the frames in view need them all.
        auto oldest = std::min_element(pieces.begin(), pieces.end(),
                                       [](const Piece& a, const Piece& b) { return a.lastNeed < b.lastNeed; });
        if (oldest->lastNeed >= frame)
            return nullptr;
        taken = &*oldest;
    }
    Piece& piece = *taken;
    piece.range = range;
    piece.layers.reset();
    piece.lastNeed = frame;
    return &piece;
}

void StartrailPlanner::pass(int target, const std::vector<int>& sources, const std::vector<int>& layers, bool blend,
                            int partial)
{
    size_t nextLayer = 0;
    size_t nextSource = 0;
    bool first = true;
    do {
        const size_t layerCount = std::min(layers.size() - nextLayer, static_cast<size_t>(passLayers));
        const size_t sourceCount = std::min(sources.size() - nextSource, static_cast<size_t>(passPieces));
        Draw draw;
        draw.target = target;
        draw.partial = partial;
        draw.layers.assign(layers.begin() + static_cast<long>(nextLayer),
                           layers.begin() + static_cast<long>(nextLayer + layerCount));
        draw.pieces.assign(sources.begin() + static_cast<long>(nextSource),
                           sources.begin() + static_cast<long>(nextSource + sourceCount));
        draw.blend = !first || blend;
        plan.draws.push_back(std::move(draw));
        nextLayer += layerCount;
        nextSource += sourceCount;
        first = false;
    } while (nextLayer < layers.size() || nextSource < sources.size());
}

double StartrailPlanner::compose(const Layers& layers, bool withBuilder, std::vector<const Piece*>& used,
                                 Layers& rest) const
{
    used.clear();
    Layers covered;
    if (withBuilder) {
        if (builder.layers.none() || !isSubset(builder.layers, layers))
            return 1e9;
        used.push_back(&builder);
        covered = builder.layers;
    }
    std::vector<Range> wanted;
    Layers single;
    decompose(layers & ~covered, wanted, single, withSpans());
    rest = single;
    const auto add = [&](Range range) {
        // The piece itself, or the longest one kept of its chain.
        const Piece* best = nullptr;
        for (const Piece& piece : pieces) {
            if (inChainWithin(piece.range, range) && piece.layers.any() &&
                (!best || piece.range.hi - piece.range.lo > best->range.hi - best->range.lo))
                best = &piece;
        }
        Layers part;
        for (int i = range.lo; i < range.hi; ++i)
            part.set(static_cast<size_t>(i));
        if (best) {
            used.push_back(best);
            part &= ~best->layers;
        }
        rest |= part;
    };
    for (const Range& range : wanted) {
        if (range.hi - range.lo <= blockSize) {
            add(range);
            continue;
        }
        // A run of whole blocks: the longest span kept from its first line, and the blocks after it.
        const Piece* span = longestSpan(range);
        if (span)
            used.push_back(span);
        for (int m = span ? span->range.hi : range.lo; m < range.hi; m += blockSize)
            add({m, m + blockSize});
    }
    return pieceCost * static_cast<double>(used.size()) + static_cast<double>(rest.count());
}

bool StartrailPlanner::inChainWithin(Range piece, Range range)
{
    // Prefixes grow from a line at lo, suffixes from one at hi.
    const bool prefix = range.lo % halfBlock == 0 && piece.lo == range.lo && piece.hi <= range.hi;
    const bool suffix = range.hi % halfBlock == 0 && piece.hi == range.hi && piece.lo >= range.lo;
    return prefix || suffix;
}

void StartrailPlanner::keepChain(const Piece& kept)
{
    const Range range = kept.range;
    for (Piece& piece : pieces) {
        if (inChainWithin(piece.range, range))
            piece.lastNeed = frame;
    }
}

bool StartrailPlanner::staysFor(double t, const Layers& layers, int frames) const
{
    for (int ahead = 1; ahead <= frames; ++ahead) {
        const double next = t + ahead * interval;
        if (Choreography::drawsRandomNumbers(next) || Choreography::layersOf(Choreography::uniformsAt(next)) != layers)
            return false;
    }
    return true;
}

bool StartrailPlanner::putTogetherOnce(double t, const Layers& layers, size_t pieceCount,
                                       const Layers& single) const
{
    return slots.kept && drawWeight(pieceCount, single.count()) > 1 && staysFor(t, layers, 4);
}

bool StartrailPlanner::readsPieces(const Layers& layers, size_t pieceCount, const Layers& single)
{
    // Against sampling the set in the final draw: a piece costs pieceCost there, a layer one.
    const double cost = pieceCost * static_cast<double>(pieceCount) + static_cast<double>(single.count());
    const auto count = static_cast<double>(layers.count());
    return pieceCount >= 1 && pieceCount <= framePieces && single.count() <= 1 &&
           (count > directLayers || cost < count);
}

const StartrailPlanner::Piece* StartrailPlanner::longestSpan(Range range, bool shorter) const
{
    const Piece* best = nullptr;
    for (const Piece& piece : pieces) {
        const int length = piece.range.hi - piece.range.lo;
        if (piece.range.lo == range.lo && length >= blockSize && length % blockSize == 0 &&
            (shorter ? piece.range.hi < range.hi : piece.range.hi <= range.hi) && piece.layers.any() &&
            (!best || piece.range.hi > best->range.hi))
            best = &piece;
    }
    return best;
}

double StartrailPlanner::buildSpan(Range range, double budget)
{
    // A span grows a block a pass, from the longest one kept (or the first block) and the next block,
    // which is grown first as any block is: two pieces read, no layer.
    double spent = 0;
    while (spent < budget && lookAheadPasses > 0) {
        if (const Piece* done = findPiece(range); done && done->layers.any())
            return spent;
        const Piece* longest = longestSpan(range, true);
        Piece* base = longest ? findPiece(longest->range) : nullptr;
        const Range block = base ? Range{base->range.hi, base->range.hi + blockSize}
                                 : Range{range.lo, range.lo + blockSize};
        if (base)
            base->lastNeed = frame;
        Piece* next = findPiece(block);
        if (!base || !next || next->layers.none()) {
            spent += buildTowards(block, budget - spent);
            if (const Piece* grown = findPiece(block); !grown || grown->layers.none())
                return spent;
            continue;
        }
        next->lastNeed = frame;
        const Range grown{range.lo, block.hi};
        Piece* target = findPiece(grown);
        if (!target)
            target = allocatePiece(grown);
        if (!target)
            return budget;
        --lookAheadPasses;
        pass(target->slot, {base->slot, next->slot}, {}, false);
        for (int i = grown.lo; i < grown.hi; ++i)
            target->layers.set(static_cast<size_t>(i));
        spent += 2 * pieceCost;
    }
    return spent;
}

double StartrailPlanner::buildTowards(Range range, double budget)
{
    if (range.hi - range.lo > blockSize)
        return buildSpan(range, budget);
    // A prefix chain grows [lo, lo + 2), [lo, lo + 3), ... from its grid line; a suffix chain
    // [hi - 2, hi), [hi - 3, hi), ... Each step is the last one and one layer more. A pass draws up
    // to lookAheadSteps steps, the shorter into a second target: on the way to the range, or past
    // it, as the window's end that moves there is likely to move on. Grown from a grid line at lo,
    // else from one at hi, else from a half line at lo, else at hi; a chain from a half line reaches
    // half as far.
    const bool prefix = range.lo % blockSize == 0 || (range.hi % blockSize != 0 && range.lo % halfBlock == 0);
    const int anchor = prefix ? range.lo : range.hi;
    const int reach = anchor % blockSize == 0 ? blockSize : halfBlock;
    const int most = prefix ? std::min(reach, Choreography::photoCount - range.lo) : std::min(reach, range.hi);
    auto stepOf = [&](int n) { return prefix ? Range{range.lo, range.lo + n} : Range{range.hi - n, range.hi}; };
    // The layer a step of n layers adds to the one before.
    auto layerOf = [&](int n) { return prefix ? range.lo + n - 1 : range.hi - n; };
    double spent = 0;
    while (spent < budget && lookAheadPasses > 0) {
        if (const Piece* done = findPiece(range); done && done->layers.any())
            return spent;
        Piece* base = nullptr;
        for (Piece& piece : pieces) {
            const bool inChain = prefix ? piece.range.lo == range.lo && piece.range.hi < range.hi
                                        : piece.range.hi == range.hi && piece.range.lo > range.lo;
            if (inChain && piece.layers.any() &&
                (!base || piece.range.hi - piece.range.lo > base->range.hi - base->range.lo))
                base = &piece;
        }
        const int have = base ? base->range.hi - base->range.lo : 0;
        const int shortest = base ? have + 1 : 2;
        std::vector<int> sources;
        if (base) {
            sources.push_back(base->slot);
            base->lastNeed = frame;
        }
        // The steps, shortest first, as far as pieces can be had for them; pieces do not move in
        // memory (see reset), and a piece just taken is not given up for the next.
        std::vector<Piece*> steps;
        for (int n = shortest; n <= std::min(shortest + lookAheadSteps - 1, most); ++n) {
            Piece* piece = findPiece(stepOf(n));
            if (!piece)
                piece = allocatePiece(stepOf(n));
            if (!piece)
                break;
            steps.push_back(piece);
        }
        if (steps.empty())
            return budget;
        const int longest = shortest + static_cast<int>(steps.size()) - 1;
        std::vector<int> layers;
        for (int n = have + 1; n <= longest; ++n)
            layers.push_back(layerOf(n));
        --lookAheadPasses;
        pass(steps.back()->slot, sources, layers, false, steps.size() > 1 ? steps.front()->slot : -1);
        for (Piece* piece : steps)
            for (int i = piece->range.lo; i < piece->range.hi; ++i)
                piece->layers.set(static_cast<size_t>(i));
        spent += static_cast<double>(layers.size()) + (base ? pieceCost : 0);
    }
    return spent;
}

double StartrailPlanner::lookAhead(double t)
{
    double budget = lookAheadBudget;
    Layers previous = keptValid ? keptLayers : Layers();
    bool builderPlanned = false;
    const int frames = static_cast<int>(std::ceil(lookAheadSeconds / interval));
    for (int f = 1; f <= frames && budget > 0 && lookAheadPasses > 0; ++f) {
        const double future = t + f * interval;
        if (Choreography::drawsRandomNumbers(future))
            continue;
        const StartrailUniforms u = Choreography::uniformsAt(future);
        const Layers layers = Choreography::layersOf(u);
        if (layers.count() <= 1 || layers == previous)
            continue;
        std::vector<Range> ranges;
        Layers single;
        // No spans for the frames of the rewinds and the collapse, which read their prebuilt pictures.
        decompose(layers, ranges, single, withSpans() && findPrebuilt(layers, future, false) < 0);
        // Sets the final draw will read from partial maxima; larger ones are kept, smaller ones
        // sampled by the final draw.
        const bool pieced = readsPieces(layers, ranges.size(), single);
        if (!pieced && static_cast<int>(layers.count()) <= directLayers)
            continue;
        // A set that grew from the one before it is served by folding in its new layers then,
        // unless its pieces serve it.
        const bool grows =
            !pieced && previous.any() && isSubset(previous, layers) && (layers & ~previous).count() <= 4;
        const Mapping wanted = mappingOf(u);
        if (!mapped) {
            // Nothing kept yet: the coming frames choose the mapping.
            mapped = true;
            mapping = wanted;
        }
        if (!(wanted == mapping))
            continue;
        previous = layers;
        if (grows)
            continue;
        const double gridCost = pieceCost * static_cast<double>(ranges.size()) + static_cast<double>(single.count());
        if (gridCost > gridLimit) {
            // Many short runs: the builder collects the whole set, the first such set in view.
            if (builderPlanned || !slots.builder)
                continue;
            builderPlanned = true;
            if (!builderActive || builderTarget != layers) {
                builderActive = true;
                builderTarget = layers;
                builder.layers.reset();
            }
            const std::vector<int> fold =
                layerList(builderTarget & ~builder.layers, static_cast<size_t>(std::ceil(budget)));
            if (!fold.empty()) {
                --lookAheadPasses;
                pass(builder.slot, {}, fold, builder.layers.any());
                for (int i : fold)
                    builder.layers.set(static_cast<size_t>(i));
                budget -= static_cast<double>(fold.size());
            }
            continue;
        }
        for (const Range& range : ranges) {
            if (Piece* piece = findPiece(range))
                piece->lastNeed = frame;
            if (budget <= 0 || lookAheadPasses <= 0)
                break;
            budget -= buildTowards(range, budget);
        }
    }
    return lookAheadBudget - budget;
}

StartrailPlanner::Choice StartrailPlanner::choose(double t, const Layers& layers, const Mapping& wanted) const
{
    Choice choice;
    const int count = static_cast<int>(layers.count());
    // A frame of one layer or none samples it itself.
    if (count <= 1)
        return choice;
    // The kept pictures hold the photos as a mapping maps them.
    const bool sameMapping = mapped && wanted == mapping;
    if (keptValid && keptLayers == layers && sameMapping) {
        choice.source = Source::KEPT;
        choice.hit = true;
        return choice;
    }
    if (sameMapping) {
        // A frame of the rewinds or the collapse reads its prebuilt picture, and samples the one layer
        // more itself.
        choice.prebuilt = findPrebuilt(layers, t);
        if (choice.prebuilt >= 0) {
            choice.source = Source::PREBUILT;
            return choice;
        }
        // A set that a few partial maxima make up is read from them by the final draw, without a pass.
        // A set that stays for the next four frames as well is put together from them once, and those
        // frames read the kept picture, unless a single picture makes it up.
        compose(layers, false, choice.pieces, choice.rest);
        if (readsPieces(layers, choice.pieces.size(), choice.rest)) {
            const bool once = putTogetherOnce(t, layers, choice.pieces.size(), choice.rest);
            choice.source = once ? Source::KEPT : Source::PIECES;
            return choice;
        }
    }
    // Small sets that are not kept are cheaper sampled in the final draw than built in a pass, and so
    // are sets of a few more layers that the next frame already leaves behind.
    if (slots.kept && count > directLayers &&
        (count > missDirectLayers || Choreography::drawsRandomNumbers(t + interval) || staysFor(t, layers, 1)))
        choice.source = Source::KEPT;
    return choice;
}

void StartrailPlanner::bringKeptTo(const Layers& layers)
{
    // Folding in keeps the picture; putting it together anew reads the partial maxima.
    double foldCost = 1e9;
    if (keptValid && isSubset(keptLayers, layers))
        foldCost = static_cast<double>((layers & ~keptLayers).count());
    std::vector<const Piece*> fromGrid, fromBuilder;
    Layers gridRest, builderRest;
    const double gridCost = compose(layers, false, fromGrid, gridRest);
    const double builderCost = compose(layers, true, fromBuilder, builderRest);
    std::vector<int> sources;
    Layers rest;
    bool blend = false;
    if (foldCost <= std::min(gridCost, builderCost)) {
        rest = layers & ~keptLayers;
        blend = true;
    } else {
        const std::vector<const Piece*>& used = gridCost <= builderCost ? fromGrid : fromBuilder;
        rest = gridCost <= builderCost ? gridRest : builderRest;
        for (const Piece* piece : used) {
            sources.push_back(piece->slot);
            keepChain(*piece);
        }
        plan.rebuilt = true;
    }
    pass(slots.keptSlot(), sources, layerList(rest), blend);
    keptLayers = layers;
    keptValid = true;
}

const StartrailPlanner::Plan& StartrailPlanner::planFrame(double t, const StartrailUniforms& u, bool twoTargets)
{
    plan = Plan();
    ++frame;
    // The rate the frames come at, from the steps between them; a seek or a long stall is no step.
    if (lastTime >= 0 && t > lastTime && t - lastTime <= longestInterval)
        interval = std::clamp(interval + (t - lastTime - interval) / 8.0, shortestInterval, longestInterval);
    lastTime = t;
    // Once the last prebuilt picture's frames are past, the prebuilt slots hold pieces too: the
    // swinging window (row 13), which comes after, uses every piece it can have. Before those frames
    // again (a seek back), the pieces there are given up, before anything chooses them.
    if ((t > lastPrebuiltNeed) != lent) {
        lent = !lent;
        if (!lent)
            while (static_cast<int>(pieces.size()) > slots.pieces)
                pieces.pop_back();
    }
    const Layers layers = Choreography::layersOf(u);
    const Mapping wanted = mappingOf(u);
    const Choice choice = choose(t, layers, wanted);

    // Prebuilt pictures are given up once their frames are past, or before they are due.
    for (size_t i = 0; i < prebuiltSets.size(); ++i)
        if (prebuilt[i].slot >= 0 && !prebuiltSets[i].isDue(t) && static_cast<int>(i) != choice.prebuilt)
            prebuilt[i] = PrebuiltState();
    switch (choice.source) {
    case Source::KEPT:
        // Kept pictures of another mapping are of no use to it.
        if (mapped && !(wanted == mapping))
            reset();
        mapped = true;
        mapping = wanted;
        if (!choice.hit)
            bringKeptTo(layers);
        plan.slots = {slots.keptSlot()};
        break;
    case Source::PREBUILT: {
        const auto served = static_cast<size_t>(choice.prebuilt);
        plan.slots = {prebuilt[served].slot};
        const std::vector<int> extra = layerList(layers & ~prebuiltSets[served].layers);
        plan.photoLayer = extra.empty() ? -1 : extra.front();
        break;
    }
    case Source::PIECES: {
        for (const Piece* piece : choice.pieces) {
            plan.slots.push_back(piece->slot);
            keepChain(*piece);
        }
        const std::vector<int> extra = layerList(choice.rest);
        plan.photoLayer = extra.empty() ? -1 : extra.front();
        break;
    }
    case Source::PHOTOS:
        break;
    }
    plan.readsStore = choice.source != Source::PHOTOS;

    // Looking ahead costs a pass, which on llvmpipe costs about as much as a final draw: taken only by
    // frames that draw none of their own and whose final draw reads at most three kept pictures, or
    // one and a photo layer, or samples at most one layer itself; never by one served by a prebuilt
    // picture, which the rows before paid for. A frame that reads at most one kept picture draws two
    // steps of a chain in its pass (see buildTowards), the others one.
    const int weight = plan.readsStore ? drawWeight(plan.slots.size(), plan.photoLayer >= 0 ? 1 : 0)
                                       : drawWeight(0, layers.count());
    lookAheadPasses = plan.draws.empty() && choice.source != Source::PREBUILT && weight <= 3 ? 1 : 0;
    lookAheadSteps = twoTargets && weight <= 1 ? 2 : 1;
    // While prebuilt pictures are due, they take a look-ahead pass every prebuiltStride frames; where
    // they need all there are, every other look-ahead pass, and the passes the other look-ahead leaves.
    const long stride = lookAheadPasses > 0 ? prebuiltStride(t) : 1;
    if (stride > 1) {
        if (stride <= prebuiltLongestStride && frame - lastPrebuiltFrame >= stride && buildPrebuilt(t))
            lastPrebuiltFrame = frame;
        if (lookAheadPasses > 0)
            lookAhead(t);
    } else {
        if (lookAheadPasses > 0 && frame % 2 == 0)
            buildPrebuilt(t);
        if (lookAheadPasses > 0)
            lookAhead(t);
        if (lookAheadPasses > 0)
            buildPrebuilt(t);
    }
    plan.mapping = mapping;
    return plan;
}

#include "StartrailStack.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "ShaderProgram.h"
#include "ShaderVariants.h"
#include "Sprite.h"

using zf_engine::ShaderProgram;
using zf_engine::ShaderVariants;
using zf_engine::Sprite;

namespace {

// As declared in startrailstack.fs.
constexpr int passLayers = 4;
constexpr int passPieces = 8;
// A kept picture is read with one unfiltered fetch, a photo layer with a filtered one: the plans
// count a kept picture as half a layer.
constexpr double pieceCost = 0.5;
// Sets whose grid pieces would cost more than this are built ahead as a whole, in the builder.
constexpr double gridLimit = 4.0;

bool isSubset(const StartrailStack::Layers& part, const StartrailStack::Layers& whole)
{
    return (part & ~whole).none();
}

// The first `most` layers of the set, in order: the list a pass samples.
std::vector<int> layerList(const StartrailStack::Layers& layers, size_t most = Startrail::photoCount)
{
    std::vector<int> list;
    for (int i = 0; i < Startrail::photoCount && list.size() < most; ++i)
        if (layers.test(static_cast<size_t>(i)))
            list.push_back(i);
    return list;
}

// Row 6 draws its shake from the process-wide random sequence: looking ahead must not call it.
bool drawsRandomNumbers(double t)
{
    return t > Choreography::boundaries[4] && t < Choreography::boundaries[5];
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
      sprite(new Sprite()), framebuffer(0), usable(false), starsTexture(0), width(0),
      height(0), mapped(false), store(0), flipped(false), keptValid(false), builderActive(false), frame(0)
{
    glGenFramebuffers(1, &framebuffer);
    plan = prebuiltPlan();
    prebuilt.assign(plan.size(), PrebuiltState());
    program->addShader("data/shaders/startrailstack.vs", GL_VERTEX_SHADER);
    program->addShader("data/shaders/startrailstack.fs", GL_FRAGMENT_SHADER);
    program->compile();
    // Without its passes the scene samples every layer in the final draw, as it always could.
    usable = program->isLinked();
    builder.slot = builderSlot;
}

StartrailStack::~StartrailStack()
{
    dropAll();
    glDeleteTextures(1, &store);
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
    variants->clear();
    dropAll();
    return previous;
}

StartrailStack::Layers StartrailStack::layersOf(const StartrailUniforms& u)
{
    // The loop of ubershader.fs, layer by layer.
    Layers layers;
    const int first = std::max(u.starti, 0);
    const int end = std::min(u.stopi, Startrail::photoCount);
    const int period = std::max(u.limi, 1);
    const int run = std::clamp(u.skipi, 0, period);
    if (run == 0)
        return layers;
    for (int i = first; i < end; ++i)
        if ((i - u.starti) % period < run)
            layers.set(static_cast<size_t>(i));
    return layers;
}

std::vector<StartrailStack::Prebuilt> StartrailStack::prebuiltPlan()
{
    std::vector<Prebuilt> plan;
    // Rows 8, 10 and 12: the two rewinds and the collapse.
    const double* b = Choreography::boundaries;
    for (const auto& [lo, hi] : {std::pair{b[6], b[7]}, std::pair{b[8], b[9]}, std::pair{b[10], b[11]}}) {
        // The row's sets in the order they come, each with the times it is drawn from and to.
        std::vector<Prebuilt> sets;
        for (long ms = std::lround(lo * 1000); ms <= std::lround(hi * 1000); ++ms) {
            const double t = static_cast<double>(ms) / 1000.0;
            if (!(t > lo && t < hi))
                continue;
            // A frame of one layer or none samples it itself.
            const Layers layers = layersOf(Startrail::uniformsAt(t));
            if (layers.count() <= 1)
                continue;
            if (!sets.empty() && sets.back().layers == layers)
                sets.back().lastNeed = t;
            else
                sets.push_back({layers, t, t});
        }
        // Two sets in a row that differ from what they share by one layer each share a picture.
        for (size_t i = 0; i < sets.size();) {
            if (i + 1 < sets.size()) {
                const Layers shared = sets[i].layers & sets[i + 1].layers;
                if ((sets[i].layers & ~shared).count() <= 1 && (sets[i + 1].layers & ~shared).count() <= 1 &&
                    shared.count() > 1) {
                    plan.push_back({shared, sets[i].firstNeed, sets[i + 1].lastNeed});
                    i += 2;
                    continue;
                }
            }
            plan.push_back(sets[i]);
            ++i;
        }
    }
    return plan;
}

int StartrailStack::prebuiltCapacity() const
{
    const double layerBytes = 4.0 * width * height;
    return layerBytes > 0 ? std::min(prebuiltLayers, static_cast<int>(prebuiltBudget / layerBytes)) : 0;
}

int StartrailStack::findPrebuilt(const Layers& layers, double t) const
{
    // Only in the frames they were built for: the rows before draw some of the same windows, and are
    // better served by their kept picture, which they read as it is for several frames.
    for (size_t i = 0; i < plan.size(); ++i)
        if (prebuilt[i].slot >= 0 && prebuilt[i].built == plan[i].layers && t >= plan[i].firstNeed &&
            t <= plan[i].lastNeed && isSubset(plan[i].layers, layers) && (layers & ~plan[i].layers).count() <= 1)
            return static_cast<int>(i);
    return -1;
}

bool StartrailStack::buildPrebuilt(double t)
{
    // One picture at a time: the one begun, else the smallest due, so that each can start from a
    // smaller one (the rewind past layer 0 adds layers to its set, the collapse drops them).
    int next = -1;
    auto rank = [&](size_t i) { return std::pair{prebuilt[i].built.none(), plan[i].layers.count()}; };
    for (size_t i = 0; i < plan.size(); ++i) {
        const Prebuilt& wanted = plan[i];
        if (!wanted.isDue(t) || prebuilt[i].built == wanted.layers)
            continue;
        if (next < 0 || rank(i) < rank(static_cast<size_t>(next)))
            next = static_cast<int>(i);
    }
    if (next < 0)
        return false;
    const size_t i = static_cast<size_t>(next);
    const Prebuilt& wanted = plan[i];
    PrebuiltState& state = prebuilt[i];
    const StartrailUniforms u = Startrail::uniformsAt(wanted.firstNeed);
    if (!mapped || !(Mapping{u.zoom, u.offsetx, u.offsety} == mapping))
        return false;
    if (state.slot < 0) {
        std::vector<bool> taken(static_cast<size_t>(prebuiltCapacity()), false);
        for (const PrebuiltState& other : prebuilt)
            if (other.slot >= 0)
                taken[static_cast<size_t>(other.slot - prebuiltFirst)] = true;
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free == taken.end())
            return false;
        state.slot = prebuiltFirst + static_cast<int>(free - taken.begin());
    }
    // A picture begun starts from the largest complete one within it.
    std::vector<int> sources;
    Layers from = state.built;
    if (state.built.none()) {
        int base = -1;
        for (size_t j = 0; j < plan.size(); ++j)
            if (j != i && prebuilt[j].slot >= 0 && prebuilt[j].built == plan[j].layers &&
                isSubset(plan[j].layers, wanted.layers) &&
                (base < 0 || plan[j].layers.count() > plan[static_cast<size_t>(base)].layers.count()))
                base = static_cast<int>(j);
        if (base >= 0) {
            sources.push_back(prebuilt[static_cast<size_t>(base)].slot);
            from = plan[static_cast<size_t>(base)].layers;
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

void StartrailStack::decompose(const Layers& layers, std::vector<Range>& pieces, Layers& single)
{
    pieces.clear();
    single.reset();
    const int count = Startrail::photoCount;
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
            parts.push_back({a, b});
        } else {
            if (a < firstLine)
                parts.push_back({a, firstLine});
            for (int m = firstLine; m + blockSize <= lastLine; m += blockSize)
                parts.push_back({m, m + blockSize});
            if (lastLine < b)
                parts.push_back({lastLine, b});
        }
        for (const Range& part : parts) {
            const bool onGrid = part.lo % blockSize == 0 || part.hi % blockSize == 0;
            if (part.hi - part.lo >= 2 && onGrid)
                pieces.push_back(part);
            else
                for (int i = part.lo; i < part.hi; ++i)
                    single.set(static_cast<size_t>(i));
        }
        a = b;
    }
}

void StartrailStack::makeStore()
{
    // One array texture holds every kept picture: a pass then reads any number of them through one
    // sampler, in a loop.
    if (store)
        return;
    glGenTextures(1, &store);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, store);
    // With the prebuilt pictures' layers, at most prebuiltBudget bytes more.
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, width, height, prebuiltFirst + prebuiltCapacity());
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void StartrailStack::dropAll()
{
    pieces.clear();
    builder = Piece();
    builder.slot = builderSlot;
    builderActive = false;
    builderTarget.reset();
    keptValid = false;
    keptLayers.reset();
    mapped = false;
    prebuilt.assign(plan.size(), PrebuiltState());
}

void StartrailStack::resize(int newWidth, int newHeight)
{
    dropAll();
    glDeleteTextures(1, &store);
    store = 0;
    width = newWidth;
    height = newHeight;
}

StartrailStack::Piece* StartrailStack::findPiece(Range range)
{
    for (Piece& piece : pieces)
        if (piece.range == range)
            return &piece;
    return nullptr;
}

StartrailStack::Piece* StartrailStack::allocatePiece(Range range)
{
    if (static_cast<int>(pieces.size()) < maxPieces) {
        Piece piece;
        piece.slot = static_cast<int>(pieces.size());
        pieces.push_back(piece);
    } else {
        // The piece no frame has needed for longest gives way, unless the frames in view need them all.
        auto oldest = std::min_element(pieces.begin(), pieces.end(),
                                       [](const Piece& a, const Piece& b) { return a.lastNeed < b.lastNeed; });
        if (oldest->lastNeed >= frame)
            return nullptr;
        std::swap(*oldest, pieces.back());
    }
    Piece& piece = pieces.back();
    piece.range = range;
    piece.layers.reset();
    piece.lastNeed = frame;
    return &piece;
}

unsigned int StartrailStack::useProgram(int layerCount, int pieceCount)
{
    // The build that leaves out a list the pass does not read; should it not link, the program as
    // it stands does the same work at the cost of that list's loop.
    std::string switches;
    if (layerCount == 0)
        switches += "#define WITH_LAYERS false\n";
    if (pieceCount == 0)
        switches += "#define WITH_PIECES false\n";
    ShaderProgram* lean = switches.empty() ? program : variants->get(switches);
    ShaderProgram* drawing = lean ? lean : program;
    drawing->use();
    const GLuint id = drawing->getProgramID();
    drawing->setParam("zoom", mapping.zoom);
    drawing->setParam("offset", mapping.offsetx, mapping.offsety);
    glUniform1i(glGetUniformLocation(id, "stars"), 0);
    glUniform1i(glGetUniformLocation(id, "kept"), 1);
    return id;
}

void StartrailStack::warmUp()
{
    if (!usable || !store)
        return;
    const CallerState saved = CallerState::save();
    glDisable(GL_DEPTH_TEST);
    glBlendEquation(GL_MAX);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, store);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, starsTexture);
    // One texel of the kept picture's layer, which then holds nothing; the renderer makes machine
    // code for each blend state as well, and passes draw with and without GL_MAX.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, store, 0, keptSlot);
    glViewport(0, 0, 1, 1);
    for (const bool blend : {false, true}) {
        if (blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        for (const auto& [layerCount, pieceCount] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
            const GLuint id = useProgram(layerCount, pieceCount);
            glUniform1i(glGetUniformLocation(id, "layerCount"), layerCount);
            glUniform1i(glGetUniformLocation(id, "pieceCount"), pieceCount);
            // A piece other than the layer drawn into.
            const GLint piece = 0;
            glUniform1iv(glGetUniformLocation(id, "pieces"), 1, &piece);
            sprite->draw();
        }
    }
    keptValid = false;
    keptLayers.reset();
    saved.restore(true);
}

void StartrailStack::beginPasses()
{
    if (passesBegun)
        return;
    passesBegun = true;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    if (flipped)
        glClipControl(GL_UPPER_LEFT, static_cast<GLenum>(caller.clipDepth));
}

void StartrailStack::pass(int target, const std::vector<int>& sources, const std::vector<int>& layers,
                          bool blend)
{
    beginPasses();
    // With blend, what target holds is kept by GL_MAX blending rather than read: a draw does not
    // sample the layer it draws into.
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, store, 0, target);
    size_t nextLayer = 0;
    size_t nextSource = 0;
    bool first = true;
    do {
        const int layerCount = static_cast<int>(std::min(layers.size() - nextLayer, static_cast<size_t>(passLayers)));
        const int sourceCount = static_cast<int>(std::min(sources.size() - nextSource, static_cast<size_t>(passPieces)));
        const GLuint id = useProgram(layerCount, sourceCount);
        // Later passes of one picture fold into what the first drew.
        if (first && !blend)
            glDisable(GL_BLEND);
        else
            glEnable(GL_BLEND);
        glUniform1i(glGetUniformLocation(id, "layerCount"), layerCount);
        if (layerCount > 0)
            glUniform1iv(glGetUniformLocation(id, "layers"), layerCount, &layers[nextLayer]);
        glUniform1i(glGetUniformLocation(id, "pieceCount"), sourceCount);
        if (sourceCount > 0)
            glUniform1iv(glGetUniformLocation(id, "pieces"), sourceCount, &sources[nextSource]);
        sprite->draw();
        ++work.passes;
        work.layerReads += layerCount;
        work.pieceReads += sourceCount;
        nextLayer += static_cast<size_t>(layerCount);
        nextSource += static_cast<size_t>(sourceCount);
        first = false;
    } while (nextLayer < layers.size() || nextSource < sources.size());
}

double StartrailStack::compose(const Layers& layers, bool withBuilder, std::vector<Piece*>& used, Layers& rest)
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
    decompose(layers & ~covered, wanted, single);
    rest = single;
    for (const Range& range : wanted) {
        // The piece itself, or the longest one kept of its chain: prefixes grow from a grid line at
        // lo, suffixes from one at hi.
        Piece* best = nullptr;
        for (Piece& piece : pieces) {
            const bool prefix = piece.range.lo == range.lo && piece.range.hi <= range.hi && range.lo % blockSize == 0;
            const bool suffix = piece.range.hi == range.hi && piece.range.lo >= range.lo && range.hi % blockSize == 0;
            if ((prefix || suffix) && piece.layers.any() &&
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
    }
    return pieceCost * static_cast<double>(used.size()) + static_cast<double>(rest.count());
}

double StartrailStack::buildTowards(Range range, double budget)
{
    // A prefix chain grows [lo, lo + 2), [lo, lo + 3), ... from its grid line; a suffix chain
    // [hi - 2, hi), [hi - 3, hi), ... Each step is the last one and one layer more.
    const bool prefix = range.lo % blockSize == 0;
    double spent = 0;
    while (spent < budget && lookAheadPasses > 0) {
        if (Piece* done = findPiece(range)) {
            if (done->layers.any())
                return spent;
        }
        Piece* base = nullptr;
        for (Piece& piece : pieces) {
            const bool inChain = prefix ? piece.range.lo == range.lo && piece.range.hi < range.hi
                                        : piece.range.hi == range.hi && piece.range.lo > range.lo;
            if (inChain && piece.layers.any() &&
                (!base || piece.range.hi - piece.range.lo > base->range.hi - base->range.lo))
                base = &piece;
        }
        Range step = prefix ? Range{range.lo, base ? base->range.hi + 1 : range.lo + 2}
                            : Range{base ? base->range.lo - 1 : range.hi - 2, range.hi};
        std::vector<int> sources;
        std::vector<int> layers;
        Layers stepLayers;
        for (int i = step.lo; i < step.hi; ++i)
            stepLayers.set(static_cast<size_t>(i));
        if (base) {
            sources.push_back(base->slot);
            layers.push_back(prefix ? step.hi - 1 : step.lo);
            base->lastNeed = frame;
        } else {
            layers = {step.lo, step.lo + 1};
        }
        Piece* piece = findPiece(step);
        if (!piece)
            piece = allocatePiece(step);
        if (!piece)
            return budget;
        --lookAheadPasses;
        pass(piece->slot, sources, layers, false);
        piece->layers = stepLayers;
        spent += base ? 1 + pieceCost : 2;
    }
    return spent;
}

double StartrailStack::lookAhead(double t)
{
    double budget = lookAheadBudget;
    Layers previous = keptValid ? keptLayers : Layers();
    bool builderPlanned = false;
    for (int f = 1; f <= lookAheadFrames && budget > 0 && lookAheadPasses > 0; ++f) {
        const double future = t + f / 60.0;
        if (drawsRandomNumbers(future))
            continue;
        const StartrailUniforms u = Startrail::uniformsAt(future);
        const Layers layers = layersOf(u);
        if (static_cast<int>(layers.count()) <= directLayers || layers == previous)
            continue;
        // A set that grew from the one before it is served by folding in its new layers then.
        const bool grows = previous.any() && isSubset(previous, layers) && (layers & ~previous).count() <= 4;
        const Mapping wanted = {u.zoom, u.offsetx, u.offsety};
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
        std::vector<Range> ranges;
        Layers single;
        decompose(layers, ranges, single);
        const double gridCost = pieceCost * static_cast<double>(ranges.size()) + static_cast<double>(single.count());
        if (gridCost > gridLimit) {
            // Many short runs: the builder collects the whole set, the first such set in view.
            if (builderPlanned)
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
                pass(builderSlot, {}, fold, builder.layers.any());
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

unsigned int StartrailStack::prepare(double t, const StartrailUniforms& u, unsigned int stars, int newWidth,
                                     int newHeight)
{
    work = Work();
    ++frame;
    frameSlot = keptSlot;
    extraLayer = -1;

    const Layers layers = layersOf(u);
    if (!usable || newWidth <= 0 || newHeight <= 0)
        return 0;

    caller = CallerState::save();
    // Mesa keeps a window's framebuffer top row first and flips what it draws there. Drawn with the
    // clip origin at the upper left, a pass reaches the rasteriser exactly as the frame does in the
    // window, so that both sample the photos at the very same points (drawn the other way up, window
    // frames came out 1 off in a byte here and there on llvmpipe); its picture is then upside down.
    const bool wantFlipped = glClipControl != nullptr && caller.drawFramebuffer == 0;
    if (wantFlipped != flipped) {
        dropAll();
        flipped = wantFlipped;
    }

    if (newWidth != width || newHeight != height)
        resize(newWidth, newHeight);
    const Mapping wanted = {u.zoom, u.offsetx, u.offsety};
    const bool drawsRange = layers.count() > 1;
    const bool hit = keptValid && keptLayers == layers;
    // Small sets that are not kept are cheaper sampled in the final draw than built in a pass, and so
    // are sets of a few more layers that the next frame already leaves behind.
    const int count = static_cast<int>(layers.count());
    bool useKept = drawsRange && (hit || count > directLayers);
    if (useKept && !hit && count <= missDirectLayers) {
        const double next = t + 1 / 60.0;
        useKept = drawsRandomNumbers(next) || layersOf(Startrail::uniformsAt(next)) == layers;
    }
    if (useKept && mapped && !(wanted == mapping))
        dropAll();
    if (stars != starsTexture) {
        dropAll();
        starsTexture = stars;
    }
    // A frame of the rewinds or the collapse reads its prebuilt picture, and samples the one layer
    // more itself.
    int served = -1;
    if (drawsRange && !hit && mapped && wanted == mapping)
        served = findPrebuilt(layers, t);
    if (served >= 0) {
        useKept = false;
        frameSlot = prebuilt[static_cast<size_t>(served)].slot;
        const std::vector<int> extra = layerList(layers & ~plan[static_cast<size_t>(served)].layers);
        extraLayer = extra.empty() ? -1 : extra.front();
    }
    // Prebuilt pictures are given up once their frames are past, or before they are due.
    for (size_t i = 0; i < plan.size(); ++i)
        if (prebuilt[i].slot >= 0 && !plan[i].isDue(t) && static_cast<int>(i) != served)
            prebuilt[i] = PrebuiltState();
    if (useKept)
        mapped = true, mapping = wanted;

    makeStore();
    // The framebuffer is changed only for a pass: on llvmpipe a change of framebuffer is far from free.
    passesBegun = false;
    glDisable(GL_DEPTH_TEST);
    glBlendEquation(GL_MAX);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, store);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, stars);

    if (useKept && !hit) {
        // Folding in keeps the picture; putting it together anew reads the partial maxima.
        double foldCost = 1e9;
        if (keptValid && isSubset(keptLayers, layers))
            foldCost = static_cast<double>((layers & ~keptLayers).count());
        std::vector<Piece*> fromGrid, fromBuilder;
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
            const std::vector<Piece*>& used = gridCost <= builderCost ? fromGrid : fromBuilder;
            rest = gridCost <= builderCost ? gridRest : builderRest;
            for (Piece* piece : used) {
                sources.push_back(piece->slot);
                piece->lastNeed = frame;
            }
            work.rebuilt = true;
        }
        pass(keptSlot, sources, layerList(rest), blend);
        keptLayers = layers;
        keptValid = true;
    }
    // Looking ahead costs a pass: taken by frames that draw none of their own and sample at most one
    // layer in the final draw, and by every third frame of the others, so that most frames stay cheap;
    // never by a frame that samples more than directLayers itself (a rewind's window), the costliest
    // of all already, nor by one served by a prebuilt picture, which samples a layer already.
    const bool cheapFrame = useKept || layers.count() <= 1;
    const bool heavyFrame = !useKept && count > directLayers;
    lookAheadPasses = work.passes == 0 && served < 0 && !heavyFrame && (cheapFrame || frame % 3 == 0) ? 1 : 0;
    // While prebuilt pictures are due, they take every other look-ahead pass, and the passes the
    // other look-ahead leaves.
    if (lookAheadPasses > 0 && frame % 2 == 0)
        buildPrebuilt(t);
    if (lookAheadPasses > 0)
        lookAhead(t);
    if (lookAheadPasses > 0)
        buildPrebuilt(t);

    caller.restore(passesBegun);
    return useKept || served >= 0 ? store : 0;
}

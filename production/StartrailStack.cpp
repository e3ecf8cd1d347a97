#include "StartrailStack.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include <zf_engine/ShaderProgram.h>
#include <zf_engine/ShaderVariants.h>
#include <zf_engine/Sprite.h>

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
std::vector<int> layerList(const StartrailStack::Layers& layers, size_t most = Choreography::photoCount)
{
    std::vector<int> list;
    for (int i = 0; i < Choreography::photoCount && list.size() < most; ++i)
        if (layers.test(static_cast<size_t>(i)))
            list.push_back(i);
    return list;
}

// Row 6 draws its shake from the process-wide random sequence: looking ahead must not call it.
bool drawsRandomNumbers(double t)
{
    return t > Choreography::boundaries[4] && t < Choreography::boundaries[5];
}

// Whether the passes' program writes the second target a chain's pass of two steps draws: a program
// rebuilt from edited files may not.
bool drawsTwoSteps(const ShaderProgram& program)
{
    return program.isLinked() && glGetFragDataLocation(program.getProgramID(), "partial") == 1;
}

// What a final draw costs, in kept pictures read (one unfiltered fetch each): a photo layer it
// samples, a filtered fetch, costs about two.
int drawWeight(size_t pictures, size_t samples)
{
    return static_cast<int>(pictures + 2 * samples);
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
    // Never more than maxPieces: pointers to pieces stay valid while more are taken.
    pieces.reserve(maxPieces);
    plan = prebuiltPlan();
    prebuilt.assign(plan.size(), PrebuiltState());
    program->addShader("data/shaders/startrailstack.vs", GL_VERTEX_SHADER);
    program->addShader("data/shaders/startrailstack.fs", GL_FRAGMENT_SHADER);
    program->compile();
    // Without its passes the scene samples every layer in the final draw, as it always could.
    usable = program->isLinked();
    twoSteps = drawsTwoSteps(*program);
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
    twoSteps = drawsTwoSteps(*program);
    variants->clear();
    dropAll();
    return previous;
}

StartrailStack::Layers StartrailStack::layersOf(const StartrailUniforms& u)
{
    // The loop of ubershader.fs, layer by layer.
    Layers layers;
    const int first = std::max(u.starti, 0);
    const int end = std::min(u.stopi, Choreography::photoCount);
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
            const Layers layers = layersOf(Choreography::uniformsAt(t));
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
    const StartrailUniforms u = Choreography::uniformsAt(wanted.firstNeed);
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
            for (int m = firstLine; m + blockSize <= lastLine; m += blockSize)
                parts.push_back({m, m + blockSize});
            if (lastLine < b)
                parts.push_back({lastLine, b});
        }
        for (const Range& part : parts) {
            const bool onGrid = part.lo % halfBlock == 0 || part.hi % halfBlock == 0;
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
    // Pieces keep their place in the vector (which never grows past its reserve): pointers to the
    // others stay valid.
    Piece* taken = nullptr;
    if (static_cast<int>(pieces.size()) < maxPieces) {
        Piece piece;
        piece.slot = static_cast<int>(pieces.size());
        pieces.push_back(piece);
        taken = &pieces.back();
    } else {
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
    auto draw = [&](int layerCount, int pieceCount) {
        const GLuint id = useProgram(layerCount, pieceCount);
        glUniform1i(glGetUniformLocation(id, "layerCount"), layerCount);
        glUniform1i(glGetUniformLocation(id, "pieceCount"), pieceCount);
        // A piece other than the layers drawn into.
        const GLint piece = 0;
        glUniform1iv(glGetUniformLocation(id, "pieces"), 1, &piece);
        sprite->draw();
    };
    for (const bool blend : {false, true}) {
        if (blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        for (const auto& [layerCount, pieceCount] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
            draw(layerCount, pieceCount);
    }
    // The chains' passes draw two steps at once without blending, into two targets, the builder's
    // layer the second.
    glDisable(GL_BLEND);
    const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, store, 0, builderSlot);
    glDrawBuffers(2, targets);
    draw(1, 0);
    draw(1, 1);
    glDrawBuffers(1, targets);
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, 0, 0, 0);
    builder = Piece();
    builder.slot = builderSlot;
    builderActive = false;
    builderTarget.reset();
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
                          bool blend, int partial)
{
    beginPasses();
    // With blend, what target holds is kept by GL_MAX blending rather than read: a draw does not
    // sample the layer it draws into.
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, store, 0, target);
    const GLenum targets[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    if (partial >= 0) {
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, store, 0, partial);
        glDrawBuffers(2, targets);
    }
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
    if (partial >= 0) {
        glDrawBuffers(1, targets);
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, 0, 0, 0);
    }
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
        // The piece itself, or the longest one kept of its chain.
        Piece* best = nullptr;
        for (Piece& piece : pieces) {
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
    }
    return pieceCost * static_cast<double>(used.size()) + static_cast<double>(rest.count());
}

bool StartrailStack::inChainWithin(Range piece, Range range)
{
    // Prefixes grow from a line at lo, suffixes from one at hi.
    const bool prefix = range.lo % halfBlock == 0 && piece.lo == range.lo && piece.hi <= range.hi;
    const bool suffix = range.hi % halfBlock == 0 && piece.hi == range.hi && piece.lo >= range.lo;
    return prefix || suffix;
}

void StartrailStack::keepChain(const Piece& kept)
{
    const Range range = kept.range;
    for (Piece& piece : pieces) {
        if (inChainWithin(piece.range, range))
            piece.lastNeed = frame;
    }
}

bool StartrailStack::staysFor(double t, const Layers& layers, int frames)
{
    for (int ahead = 1; ahead <= frames; ++ahead)
        if (drawsRandomNumbers(t + ahead / 60.0) || layersOf(Choreography::uniformsAt(t + ahead / 60.0)) != layers)
            return false;
    return true;
}

bool StartrailStack::readsPieces(const Layers& layers, size_t pieceCount, const Layers& single)
{
    // Against sampling the set in the final draw: a piece costs pieceCost there, a layer one.
    const double cost = pieceCost * static_cast<double>(pieceCount) + static_cast<double>(single.count());
    const auto count = static_cast<double>(layers.count());
    return pieceCount >= 1 && pieceCount <= framePieces && single.count() <= 1 &&
           (count > directLayers || cost < count);
}

double StartrailStack::buildTowards(Range range, double budget)
{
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
        // memory (see the constructor), and a piece just taken is not given up for the next.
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

double StartrailStack::lookAhead(double t)
{
    double budget = lookAheadBudget;
    Layers previous = keptValid ? keptLayers : Layers();
    bool builderPlanned = false;
    for (int f = 1; f <= lookAheadFrames && budget > 0 && lookAheadPasses > 0; ++f) {
        const double future = t + f / 60.0;
        if (drawsRandomNumbers(future))
            continue;
        const StartrailUniforms u = Choreography::uniformsAt(future);
        const Layers layers = layersOf(u);
        if (layers.count() <= 1 || layers == previous)
            continue;
        std::vector<Range> ranges;
        Layers single;
        decompose(layers, ranges, single);
        // Sets the final draw will read from partial maxima; larger ones are kept, smaller ones
        // sampled by the final draw.
        const bool pieced = readsPieces(layers, ranges.size(), single);
        if (!pieced && static_cast<int>(layers.count()) <= directLayers)
            continue;
        // A set that grew from the one before it is served by folding in its new layers then,
        // unless its pieces serve it.
        const bool grows =
            !pieced && previous.any() && isSubset(previous, layers) && (layers & ~previous).count() <= 4;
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
    moreSlots.clear();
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
    if (useKept && !hit && count <= missDirectLayers)
        useKept = drawsRandomNumbers(t + 1 / 60.0) || staysFor(t, layers, 1);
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
    // A set that a few partial maxima make up is read from them by the final draw, without a pass.
    bool pieced = false;
    if (drawsRange && !hit && served < 0 && mapped && wanted == mapping) {
        std::vector<Piece*> used;
        Layers rest;
        compose(layers, false, used, rest);
        // A set that stays for the next four frames as well is put together from them once, and those
        // frames read the kept picture, unless a single picture makes it up.
        const bool reads = readsPieces(layers, used.size(), rest);
        if (reads && drawWeight(used.size(), rest.count()) > 1 && staysFor(t, layers, 4)) {
            useKept = true;
        } else if (reads) {
            pieced = true;
            useKept = false;
            frameSlot = used.front()->slot;
            for (size_t i = 1; i < used.size(); ++i)
                moreSlots.push_back(used[i]->slot);
            for (const Piece* piece : used)
                keepChain(*piece);
            const std::vector<int> extra = layerList(rest);
            extraLayer = extra.empty() ? -1 : extra.front();
        }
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
                keepChain(*piece);
            }
            work.rebuilt = true;
        }
        pass(keptSlot, sources, layerList(rest), blend);
        keptLayers = layers;
        keptValid = true;
    }
    // Looking ahead costs a pass, which on llvmpipe costs about as much as a final draw: taken only by
    // frames that draw none of their own and whose final draw reads at most three kept pictures, or
    // one and a photo layer, or samples at most one layer itself; never by one served by a prebuilt
    // picture, which the rows before paid for. A frame that reads at most one kept picture draws two
    // steps of a chain in its pass (see buildTowards), the others one.
    const bool readsStore = useKept || pieced || served >= 0;
    const int weight = readsStore ? drawWeight(1 + moreSlots.size(), extraLayer >= 0 ? 1 : 0)
                                  : drawWeight(0, static_cast<size_t>(count));
    lookAheadPasses = work.passes == 0 && served < 0 && weight <= 3 ? 1 : 0;
    lookAheadSteps = twoSteps && weight <= 1 ? 2 : 1;
    // While prebuilt pictures are due, they take every other look-ahead pass, and the passes the
    // other look-ahead leaves.
    if (lookAheadPasses > 0 && frame % 2 == 0)
        buildPrebuilt(t);
    if (lookAheadPasses > 0)
        lookAhead(t);
    if (lookAheadPasses > 0)
        buildPrebuilt(t);

    caller.restore(passesBegun);
    return useKept || served >= 0 || pieced ? store : 0;
}

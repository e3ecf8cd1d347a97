#include "StartrailShaders.h"

#include <algorithm>

#include <zf_engine/Shader.h>

#include "Choreography.h"
#include "StartrailPlanner.h"

namespace {

constexpr bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}
static_assert(isPowerOfTwo(StartrailPlanner::passLayers) && isPowerOfTwo(StartrailPlanner::passPieces) &&
                  isPowerOfTwo(StartrailPlanner::frameMore),
              "the shaders index their lists through a mask");
static_assert(StartrailPlanner::frameMore >= StartrailPlanner::framePieces - 1,
              "keptmore holds every picture the final draw reads over the first");

// What a draw uses, for the switches' tests: a final draw's, or a pass's.
struct Use {
    StartrailShaders::FrameDraw frame;
    int layerCount = 0;
    int pieceCount = 0;
};

enum Program { FRAME, PASS };

// Every switch: its program, its name, when the shader uses the part (GLSL, in a build that keeps it),
// and when a draw needs it (C++, on the values the shader tests).
struct Switch {
    StartrailShaders::Part part;
    Program program;
    const char* name;
    const char* condition;
    bool (*used)(const Use&);
};

const Switch switches[] = {
    {StartrailShaders::KEPT, FRAME, "WITH_KEPT", "kept != 0", [](const Use& d) { return d.frame.kept; }},
    {StartrailShaders::EXTRA, FRAME, "WITH_EXTRA", "keptextra >= 0",
     [](const Use& d) { return d.frame.kept && d.frame.extra; }},
    {StartrailShaders::MORE, FRAME, "WITH_MORE", "keptmorecount > 0",
     [](const Use& d) { return d.frame.kept && d.frame.more; }},
    {StartrailShaders::NEWEST, FRAME, "WITH_NEWEST", "blendp != 1.0",
     [](const Use& d) { return d.frame.kept && d.frame.u.blendp != 1.0f; }},
    // With no layer drawn the loop leaves the picture black, as it is without it.
    {StartrailShaders::SAMPLED, FRAME, "WITH_SAMPLED", "kept == 0",
     [](const Use& d) { return !d.frame.kept && d.frame.sampled; }},
    // A range of one layer (the time-lapses) samples it without the loop's bookkeeping: on two cores
    // of llvmpipe, 5 to 10 % of such a frame.
    {StartrailShaders::LOOP, FRAME, "WITH_LOOP", "min(stopi, PHOTO_COUNT) - max(starti, 0) > 1",
     [](const Use& d) {
         return !d.frame.kept && d.frame.sampled &&
                std::min(d.frame.u.stopi, Choreography::photoCount) - std::max(d.frame.u.starti, 0) > 1;
     }},
    {StartrailShaders::LOGO, FRAME, "WITH_LOGO", "showlogo > 0.0",
     [](const Use& d) { return d.frame.u.showlogo > 0.0f; }},
    {StartrailShaders::PREFACE, FRAME, "WITH_PREFACE", "showpreface > 0.0",
     [](const Use& d) { return d.frame.u.showpreface > 0.0f; }},
    {StartrailShaders::LAYERS, PASS, "WITH_LAYERS", "layerCount > 0", [](const Use& d) { return d.layerCount > 0; }},
    {StartrailShaders::PIECES, PASS, "WITH_PIECES", "pieceCount > 0", [](const Use& d) { return d.pieceCount > 0; }},
};

unsigned partsUsed(Program program, const Use& use)
{
    unsigned parts = 0;
    for (const Switch& s : switches)
        if (s.program == program && s.used(use))
            parts |= s.part;
    return parts;
}

std::string switchedOff(Program program, unsigned parts)
{
    std::string lines;
    for (const Switch& s : switches)
        if (s.program == program && !(parts & s.part))
            lines += std::string("#define ") + s.name + " false\n";
    return lines;
}

std::string define(const char* name, int value)
{
    return std::string("#define ") + name + " " + std::to_string(value) + "\n";
}

} // namespace

unsigned StartrailShaders::frameParts(const FrameDraw& draw)
{
    Use use;
    use.frame = draw;
    return partsUsed(FRAME, use);
}

unsigned StartrailShaders::passParts(int layerCount, int pieceCount)
{
    Use use;
    use.layerCount = layerCount;
    use.pieceCount = pieceCount;
    return partsUsed(PASS, use);
}

StartrailShaders::StartrailShaders()
{
    text = "// The production's prelude (StartrailShaders).\n";
    text += define("PHOTO_COUNT", Choreography::photoCount);
    text += define("FRAME_MORE", StartrailPlanner::frameMore);
    text += define("PASS_LAYERS", StartrailPlanner::passLayers);
    text += define("PASS_PIECES", StartrailPlanner::passPieces);
    text += define("STORE_UNIT", storeUnit);
    text += std::string("#ifndef STORE_TEXTURES\n") + define("STORE_TEXTURES", maxStoreTextures) + "#endif\n";
    // A lean build's defines come first and switch parts off; the others hold where they are used.
    for (const Switch& s : switches)
        text += std::string("#ifndef ") + s.name + "\n#define " + s.name + " (" + s.condition + ")\n#endif\n";
    const std::string shared = zf_engine::Shader::readSource(sharedPath);
    if (!shared.empty())
        text += "#line 1\n" + shared + "\n";
}

std::string StartrailShaders::frameDefines(unsigned parts, int storeTextures) const
{
    return define("STORE_TEXTURES", std::max(storeTextures, 1)) + switchedOff(FRAME, parts) + text;
}

std::string StartrailShaders::passDefines(unsigned parts, int storeTextures) const
{
    return define("STORE_TEXTURES", std::max(storeTextures, 1)) + switchedOff(PASS, parts) + text;
}

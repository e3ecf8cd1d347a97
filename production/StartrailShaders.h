// How the production builds the shaders of data/shaders: every file is compiled with a prelude placed
// after its #version line, which holds what GLSL shares with C++ as #define lines (the photo count, the
// lengths of the shaders' lists, the store's units and textures, the parts a build may leave out and
// when each is used), then the
// functions both shaders share, read from data/shaders/startrail.glsl. Anything that builds these
// shaders itself passes a prelude as the defines of ShaderProgram::addShader.
#pragma once

#include <string>

#include "StartrailUniforms.h"

class StartrailShaders {
public:
    static constexpr const char* sharedPath = "data/shaders/startrail.glsl";
    // The kept pictures' store is read through an array of samplers on the units from storeUnit on,
    // one for each of its array textures, of which there are at most maxStoreTextures.
    static constexpr int storeUnit = 3;
    static constexpr int maxStoreTextures = 8;

    // The parts a build may leave out, as switches WITH_<NAME> in the shaders: a software renderer runs
    // every branch for every pixel, taken or not, so a draw would otherwise pay for every part.
    // ubershader.fs: the kept picture read (KEPT), the pictures read over it (MORE), the photo layer
    // sampled over them (EXTRA), the newest layer mixed in (NEWEST), the layers sampled one by one
    // (SAMPLED) and their loop past the first (LOOP), the logo and the preface. startrailstack.fs: a
    // pass's photo layers and kept pictures.
    enum Part : unsigned {
        KEPT = 1u << 0,
        MORE = 1u << 1,
        EXTRA = 1u << 2,
        NEWEST = 1u << 3,
        SAMPLED = 1u << 4,
        LOGO = 1u << 5,
        PREFACE = 1u << 6,
        LAYERS = 1u << 7,
        PIECES = 1u << 8,
        LOOP = 1u << 9,
    };

    // What a final draw uses: the uniforms, whether it reads the kept picture or samples its layers
    // itself, whether it draws any layer, and, reading the kept picture, whether it samples one photo
    // layer over it and reads more kept pictures.
    struct FrameDraw {
        StartrailUniforms u;
        bool kept = false;
        bool sampled = false;
        bool extra = false;
        bool more = false;
    };
    // The parts of ubershader.fs such a draw uses; each test as the shader makes it, on the same values,
    // so a part left out is one the shader would not have used.
    static unsigned frameParts(const FrameDraw& draw);
    // The parts of startrailstack.fs a pass of so many photo layers and kept pictures uses.
    static unsigned passParts(int layerCount, int pieceCount);
    // Whether ubershader.fs built with these parts reads the kept pictures.
    static bool readsKept(unsigned parts) { return (parts & KEPT) != 0; }

    // Reads data/shaders/startrail.glsl, relative to the working directory; a file that cannot be read
    // gives one line on standard error and a prelude without its functions, so that the shaders fail
    // to compile and say so.
    StartrailShaders();

    // The prelude alone, which builds every part, each used where its condition holds.
    const std::string& prelude() const { return text; }
    // The defines of a lean build of ubershader.fs (frame) or startrailstack.fs (pass) with only these
    // parts, for a store of so many textures: a line that switches off each part left out, then the
    // prelude. The prelude alone reads a store of up to maxStoreTextures.
    std::string frameDefines(unsigned parts, int storeTextures) const;
    std::string passDefines(unsigned parts, int storeTextures) const;

private:
    std::string text;
};

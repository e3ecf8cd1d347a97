#version 410 core
// One pass that builds the kept star-trail picture: the per-channel maximum of a list of photo layers
// and a list of kept pictures of the drawable's size (partial maxima, layers of the store's array
// textures). Drawn into a layer of the store, with GL_MAX blending where a pass folds into what the
// layer holds; a pass never reads the layer it draws into. Where a second layer is bound as the
// second render target, it gets the maximum without the last photo layer: a pass that adds two
// layers to a chain of partial maxima draws both its steps. The photos are mapped to the screen and
// filtered exactly as in ubershader.fs, through the functions both are built with (see below), so
// that a kept maximum equals the one the final draw would compute itself.

in vec2 uv;

// Precise: computed as written, without the reassociations and fused multiply-adds a compiler may
// choose, which differ between its builds with different switches and would move a sample point by
// an ulp, and a filtered texel by 1 in a byte, from one build to another.
layout(location = 0) precise out vec4 colour;
layout(location = 1) out vec4 partial;

// Built by the production, the shader follows a prelude (see StartrailShaders in production/) that
// defines PASS_LAYERS and PASS_PIECES, the lengths of the lists, STORE_UNIT and STORE_TEXTURES, where
// the store is and how many textures it has, holds the functions it shares with
// ubershader.fs, and a switch for each list, true where the pass reads it: built with WITH_LAYERS or
// WITH_PIECES defined false, a pass leaves out the list it does not read, as a software renderer runs
// every branch for every pixel, taken or not, and so would pay for a list of no entries as for one
// of one.

// On units of their own from the start: samplers of different types on one unit fail validation.
#ifdef GL_ARB_shading_language_420pack
layout(binding = 0) uniform sampler2DArray stars;
layout(binding = STORE_UNIT) uniform sampler2DArray kept[STORE_TEXTURES];
#else
uniform sampler2DArray stars;
uniform sampler2DArray kept[STORE_TEXTURES];
#endif
uniform int layers[PASS_LAYERS];
uniform int layerCount;
// The kept pictures: their layers, and the textures of the store that hold them.
uniform int pieces[PASS_PIECES];
uniform int piecestores[PASS_PIECES];
uniform int pieceCount;
uniform vec2 offset;
uniform float zoom;

void main()
{
    vec2 pixelStep = abs(vec2(dFdx(uv.x), dFdy(uv.y)));
    float screenAspect = pixelStep.x > 0.0 ? pixelStep.y / pixelStep.x : 1.0;

    vec2 p = (uv - 0.5) / zoom + 0.5 + offset;

    vec3 stack = vec3(0.0);
    // The lists are indexed through a mask, which keeps the compiler from unrolling the loops to the
    // arrays' lengths, every turn under a condition. They test their count after each turn: a loop
    // that tests before it runs one turn more than its count on a software renderer, for every pixel.
    ivec2 texel = ivec2(gl_FragCoord.xy);
    int j = 0;
    if (WITH_PIECES)
        do {
            int at = j & (PASS_PIECES - 1);
            vec3 piece = texelFetch(kept[STORE_INDEX(piecestores[at])], ivec3(texel, pieces[at]), 0).rgb;
            stack = max(stack, piece);
        } while (++j < pieceCount);
    vec3 before = stack;
    vec2 q = photoPoint(stars, p, screenAspect);
    j = 0;
    if (WITH_LAYERS)
        do {
            before = stack;
            stack = max(stack, textureGrad(stars, vec3(q, float(layers[j & (PASS_LAYERS - 1)])), vec2(0.0), vec2(0.0)).rgb);
        } while (++j < layerCount);
    colour = vec4(stack, 1.0);
    partial = vec4(before, 1.0);
}

#version 410 core
// The star-trail picture. A range of photo layers [starti, stopi) is stacked the way star-trail
// photographs are made: per channel, the brightest value over the photos (a lighten blend). A range of
// one photo is that photo as it is. The photos cover the screen, cropped to its shape rather than
// stretched. Over them come the logo and the preface picture, each fitted whole into the screen with
// black bars, and last the fade to black.
//
//   blendp       1 gives the plain stack; 0 the newest photo drawn; values between mix the two.
//   skipi, limi  of every limi consecutive layers, counted from starti, the first skipi are drawn:
//                1 and 1 draw every layer; 5 of 10 draw dashed trails, whose gaps widen as limi grows.
//   offset, zoom move and scale the picture about the screen's centre: zoom 1.1 magnifies by 10 %.
//   fade         0 leaves the picture, 1 is black.
//   showlogo, showpreface  weights of the two pictures over the stack.
// Layers outside the stack (a negative starti) are skipped; a frame without a range fetches no photo.
//   kept, newest  with kept 1 the stack of the range is read from layer `keptlayer` of texture
//                `keptstore` of `keptstack`, the array textures of pictures of the drawable's size the
//                scene keeps between frames, and `newest` names the newest layer drawn; with kept 0 the
//                layers are sampled here, one by one. keptflipped 1 says the kept pictures are stored
//                top row first. The first `keptmorecount` entries of `keptmore` (layers) and
//                `keptmorestores` (their textures) name more kept pictures stacked over it, partial
//                maxima that together with it make up the range. keptextra, when not -1, names one
//                more photo layer of the range, sampled here and stacked over them.
//
// Built by the production, the shader follows a prelude (see StartrailShaders in production/) that
// defines PHOTO_COUNT, FRAME_MORE (the length of keptmore), STORE_UNIT and STORE_TEXTURES (where
// keptstack is and how many textures it has), and holds the functions it shares with
// startrailstack.fs (data/shaders/startrail.glsl). The prelude also defines a switch for each part
// below, true where the frame uses the part (kept 1, keptextra not -1, and so on). The scene builds
// the shader with the parts a frame does not use switched off (defined false): a software renderer
// runs every branch for every pixel, taken or not, so a frame would otherwise pay for every part.
//   WITH_KEPT     reading the kept stack, WITH_NEWEST the newest layer over it, WITH_MORE the
//                 pictures of keptmore, and WITH_EXTRA the layer keptextra
//   WITH_SAMPLED  sampling the layers one by one (kept 0), WITH_LOOP past the first of a range of more
//                 than one
//   WITH_LOGO, WITH_PREFACE  the two pictures

in vec2 uv;

// Precise: computed as written, without the reassociations and fused multiply-adds a compiler may
// choose, which differ between its builds with different switches and would move a sample point by
// an ulp, and a filtered texel by 1 in a byte, from one build to another.
precise out vec4 colour;

uniform int starti;
uniform int stopi;
uniform float fade;
uniform float blendp;
uniform vec2 offset;
uniform float zoom;
uniform int skipi;
uniform int limi;
uniform float showlogo;
uniform float showpreface;
uniform int kept;
uniform int keptlayer;
uniform int keptstore;
uniform int newest;
uniform int keptflipped;
uniform int keptmore[FRAME_MORE];
uniform int keptmorestores[FRAME_MORE];
uniform int keptmorecount = 0;
uniform int keptextra = -1;

// Every sampler reads unit 0 until the scene sets them, and a 2D array and a 2D sampler on one unit
// fail the program's validation, which runs before the first frame: so they start on their own units.
#ifdef GL_ARB_shading_language_420pack
layout(binding = 0) uniform sampler2DArray stars;
layout(binding = 1) uniform sampler2D logo;
layout(binding = 2) uniform sampler2D preface;
layout(binding = STORE_UNIT) uniform sampler2DArray keptstack[STORE_TEXTURES];
#else
uniform sampler2DArray stars;
uniform sampler2D logo;
uniform sampler2D preface;
uniform sampler2DArray keptstack[STORE_TEXTURES];
#endif

// A picture letterboxed in black; a texture without an image shows black.
vec3 letterboxed(sampler2D picture, vec2 p, float screenAspect)
{
    float aspect = aspectOf(textureSize(picture, 0));
    if (aspect <= 0.0)
        return vec3(0.0);
    vec2 q = fitted(p, aspect, screenAspect, true);
    vec3 texel = texture(picture, q).rgb;
    bool inside = all(greaterThanEqual(q, vec2(0.0))) && all(lessThanEqual(q, vec2(1.0)));
    return inside ? texel : vec3(0.0);
}

void main()
{
    // The quad spans the viewport with texture coordinates 0..1, so their steps per pixel give the
    // screen's shape without a uniform of its own.
    vec2 pixelStep = abs(vec2(dFdx(uv.x), dFdy(uv.y)));
    float screenAspect = pixelStep.x > 0.0 ? pixelStep.y / pixelStep.x : 1.0;

    vec2 p = (uv - 0.5) / zoom + 0.5 + offset;

    vec3 picture = vec3(0.0);
    int first = max(starti, 0);
    int end = min(stopi, PHOTO_COUNT);
    if (WITH_KEPT && first < end) {
        // The same texel the passes wrote for this pixel: the kept pictures have the drawable's size.
        ivec2 size = textureSize(keptstack[0], 0).xy;
        ivec2 texel = ivec2(uv * vec2(size));
        texel.y = keptflipped != 0 ? size.y - 1 - texel.y : texel.y;
        vec3 stack = texelFetch(keptstack[STORE_INDEX(keptstore)], ivec3(texel, keptlayer), 0).rgb;
        // Indexed through a mask, which keeps the compiler from unrolling the loop to the array's
        // length, every turn under a condition; tested after each turn, as the loop below.
        int j = 0;
        if (WITH_MORE)
            do {
                int at = j & (FRAME_MORE - 1);
                vec3 more = texelFetch(keptstack[STORE_INDEX(keptmorestores[at])], ivec3(texel, keptmore[at]), 0).rgb;
                stack = max(stack, more);
            } while (++j < keptmorecount);
        vec2 q = photoPoint(stars, p, screenAspect);
        if (WITH_EXTRA)
            stack = max(stack, textureGrad(stars, vec3(q, float(keptextra)), vec2(0.0), vec2(0.0)).rgb);
        vec3 newestTexel = vec3(0.0);
        if (WITH_NEWEST) {
            newestTexel = textureGrad(stars, vec3(q, float(newest)), vec2(0.0), vec2(0.0)).rgb;
        }
        picture = blendp == 1.0 ? stack : mix(newestTexel, stack, blendp);
    } else if (WITH_SAMPLED && first < end) {
        vec2 q = photoPoint(stars, p, screenAspect);
        // Layer i is drawn when (i - starti) mod limi < skipi: runs of skipi layers, one run per block
        // of limi. The loop visits only the layers drawn, so a frame costs what it samples.
        int period = max(limi, 1);
        int run = clamp(skipi, 0, period);
        vec3 stack = vec3(0.0);
        vec3 newest = vec3(0.0);
        // Starts at the first drawn layer at or after `first`; phase is its place in its block.
        int i = first;
        int phase = (first - starti) % period;
        if (phase >= run) {
            i += period - phase;
            phase = 0;
        }
        // Tested after each turn: a loop that tests before it runs one turn more than its count on a
        // software renderer, and that turn costs a sample for every pixel.
        if (run > 0 && i < end) do {
            // Zero gradients select the stack's linear magnification filter: with one level and the
            // default minification filter every sample would otherwise be the nearest texel, and faint
            // stars would flicker in and out where the screen shrinks the photo.
            vec3 texel = textureGrad(stars, vec3(q, float(i)), vec2(0.0), vec2(0.0)).rgb;
            stack = max(stack, texel);
            newest = texel;
            // At the end of a run, jump over the rest of the block.
            if (++phase == run) {
                i += period - run;
                phase = 0;
            }
        } while (WITH_LOOP && ++i < end);
        // mix() at weight 1 can land an ulp off the stack, which once in a while rounds to another byte.
        picture = blendp == 1.0 ? stack : mix(newest, stack, blendp);
    }

    if (WITH_LOGO)
        picture = mix(picture, letterboxed(logo, p, screenAspect), showlogo);
    if (WITH_PREFACE)
        picture = mix(picture, letterboxed(preface, p, screenAspect), showpreface);

    colour = vec4(mix(picture, vec3(0.0), clamp(fade, 0.0, 1.0)), 1.0);
}

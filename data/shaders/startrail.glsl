// The functions the star-trail shaders share, placed before each of them by the production (see
// StartrailShaders in production/, which also defines PHOTO_COUNT, the lists' lengths and the
// switches). The passes that build the kept pictures map the photos to the screen exactly as the
// final draw does, so that a kept maximum equals the one the final draw would compute itself. Placed
// before the vertex shaders too: nothing here may be for fragment shaders only.
#extension GL_ARB_shading_language_420pack : enable

// The store of kept pictures is STORE_TEXTURES array textures, read through an array of samplers; a
// picture is a layer of one of them. Indexed by a uniform, as the language asks; a store of one
// texture is read at a constant index, which costs nothing.
#if STORE_TEXTURES == 1
#define STORE_INDEX(texture) 0
#else
#define STORE_INDEX(texture) (texture)
#endif

// Maps screen coordinates onto a picture of the given aspect, centred. `contain` fits the whole picture
// in (coordinates outside 0..1 are the bars); otherwise the picture covers the screen and is cropped.
vec2 fitted(vec2 p, float pictureAspect, float screenAspect, bool contain)
{
    float ratio = screenAspect / pictureAspect;
    vec2 scale = vec2(1.0);
    if (contain == (ratio > 1.0))
        scale.x = ratio;
    else
        scale.y = 1.0 / ratio;
    return (p - 0.5) * scale + 0.5;
}

float aspectOf(ivec2 size)
{
    return size.y > 0 ? float(size.x) / float(size.y) : 0.0;
}

// Where the photos are sampled for screen point p (moved and zoomed): they cover the screen.
vec2 photoPoint(sampler2DArray photos, vec2 p, float screenAspect)
{
    return clamp(fitted(p, aspectOf(textureSize(photos, 0).xy), screenAspect, false), 0.0, 1.0);
}

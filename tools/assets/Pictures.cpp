/*
 * Typesets the title pictures: text and simple shapes are collected as coverage in one Mask, which
 * compose then turns into an sRGB image with glow and background. Each picture opens its own
 * Typesetter, asks it for two faces and returns an empty image if either is missing. Overlapping
 * shapes keep the larger coverage, so the order of drawing into a mask does not matter. Faces
 * belong to the Typesetter and must not outlive it.
 */
#include "Pictures.h"

#include "Random.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace Pictures {

namespace {

constexpr int width = 1728;
constexpr int height = 1152;

// Grey-level coverage in [0, 1] per pixel.
struct Mask {
    std::vector<float> value = std::vector<float>(size_t(width) * height, 0.0f);
    float& at(int x, int y) { return value[size_t(y) * width + x]; }
    // Taking the maximum keeps overlapping glyphs and arcs from adding up past 1. Pixels outside
    // the picture are ignored, so callers need not clip.
    void cover(int x, int y, float c)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            at(x, y) = std::max(at(x, y), c);
    }
};

// Finds the file of a DejaVu face through fontconfig, falling back to where Debian installs it, so
// the same file is used wherever the font package is installed.
std::string fontFile(const char* pattern, const char* fileName)
{
    std::string found;
    if (FcInit()) {
        FcPattern* query = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
        FcConfigSubstitute(nullptr, query, FcMatchPattern);
        FcDefaultSubstitute(query);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, query, &result);
        FcChar8* file = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // Copied, because the string belongs to match, which is destroyed below.
            std::string path = reinterpret_cast<const char*>(file);
            // Fontconfig answers with its nearest match even when the face is not installed, so
            // the result counts only if its path ends in the expected file name.
            if (path.size() >= std::string(fileName).size() &&
                path.compare(path.size() - std::string(fileName).size(), std::string::npos, fileName) == 0)
                found = path;
        }
        if (match)
            FcPatternDestroy(match);
        FcPatternDestroy(query);
    }
    if (found.empty())
        found = std::string("/usr/share/fonts/truetype/dejavu/") + fileName;
    return found;
}

// Decodes UTF-8, taking the number of extra bytes from the lead byte. For 0xC2 0xB7 there is one:
// 0xC2 & 0x1F is 2, and 2 << 6 | 0x37 gives 0xB7, the middle dot. Input should be well formed; a
// sequence cut off at the end of the string stops early instead of reading past it.
std::vector<uint32_t> codepoints(const std::string& utf8)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = (code << 6) | (utf8[i + k] & 0x3F);
        out.push_back(code);
        i += 1 + extra;
    }
    return out;
}

// Owns the FreeType library and the faces opened through it. It cannot be copied, since two copies
// would release the same handles.
class Typesetter {
public:
    Typesetter()
    {
        if (FT_Init_FreeType(&library)) {
            std::fprintf(stderr, "Pictures: FreeType does not initialise\n");
            // A null library makes face() return null, which the pictures turn into an empty
            // image.
            library = nullptr;
        }
    }
    ~Typesetter()
    {
        // Faces go first: releasing the library would destroy them too and leave these handles
        // dangling.
        for (FT_Face face : faces)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
        // Releases what the font lookups made fontconfig load.
        FcFini();
    }
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    // Returns null if the library or the font could not be opened. The caller must not release the
    // face; the destructor does.
    FT_Face face(const char* pattern, const char* fileName)
    {
        if (!library)
            return nullptr;
        std::string path = fontFile(pattern, fileName);
        FT_Face face = nullptr;
        if (FT_New_Face(library, path.c_str(), 0, &face)) {
            std::fprintf(stderr, "Pictures: %s: FreeType cannot load the font\n", path.c_str());
            return nullptr;
        }
        faces.push_back(face);
        return face;
    }

    // Width in pixels of text at the face's current size, with tracking extra pixels between letters.
    static double measure(FT_Face face, const std::vector<uint32_t>& text, double tracking)
    {
        // The pen here has to advance as it does in draw, or the text would sit off centre.
        // FreeType's distances are in 1/64 pixel.
        double pen = 0.0;
        FT_UInt previous = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            FT_UInt glyph = FT_Get_Char_Index(face, text[i]);
            if (previous && glyph) {
                FT_Vector kern;
                FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &kern);
                pen += kern.x / 64.0;
            }
            if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING))
                continue;
            // No tracking after the last letter, so that the visible width is what gets centred.
            pen += face->glyph->advance.x / 64.0 + (i + 1 < text.size() ? tracking : 0.0);
            previous = glyph;
        }
        return pen;
    }

    // Draws text centred on centreX with its baseline at baselineY.
    static void draw(Mask& mask, FT_Face face, int pixels, const std::string& utf8, double centreX, double baselineY,
                     double tracking)
    {
        // The size comes first, because both measuring and glyph loading depend on it.
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
        std::vector<uint32_t> text = codepoints(utf8);
        double pen = centreX - measure(face, text, tracking) / 2.0;
        FT_UInt previous = 0;
        for (uint32_t code : text) {
            FT_UInt glyph = FT_Get_Char_Index(face, code);
            if (previous && glyph) {
                FT_Vector kern;
                FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &kern);
                pen += kern.x / 64.0;
            }
            // Place each glyph at its sub-pixel position: FreeType shifts the outline before rendering.
            double whole = std::floor(pen);
            // A pen at 100.25 gives the whole pixel 100 and a shift of 0.25 * 64 = 16 units.
            FT_Vector shift = {FT_Pos((pen - whole) * 64.0), 0};
            if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING))
                continue;
            FT_Outline_Translate(&face->glyph->outline, shift.x, shift.y);
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
                continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            int left = int(whole) + face->glyph->bitmap_left;
            // bitmap_top counts upwards from the baseline while picture rows count downwards,
            // hence the subtraction.
            int top = int(std::lround(baselineY)) - face->glyph->bitmap_top;
            // Rows in the bitmap lie pitch bytes apart, which can be more than its width.
            for (unsigned row = 0; row < bitmap.rows; ++row)
                for (unsigned column = 0; column < bitmap.width; ++column)
                    mask.cover(left + int(column), top + int(row), bitmap.buffer[row * bitmap.pitch + column] / 255.0f);
            pen += face->glyph->advance.x / 64.0 + tracking;
            previous = glyph;
        }
    }

private:
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
};

// A horizontal hairline that fades out towards both ends.
void rule(Mask& mask, double centreX, double y, double halfLength, double thickness)
{
    for (int py = int(y - thickness) - 1; py <= int(y + thickness) + 1; ++py) {
        // Coverage from the distance between pixel centre and line: with a thickness of 1.6 it is
        // full up to 0.3 pixels away and zero from 1.3 on.
        double vertical = std::clamp(thickness / 2.0 + 0.5 - std::abs(py + 0.5 - y), 0.0, 1.0);
        for (int px = int(centreX - halfLength); px <= int(centreX + halfLength); ++px) {
            double t = std::abs(px + 0.5 - centreX) / halfLength;
            // The power of 0.6 below holds the line bright for longer: halfway out it still has
            // 0.5^0.6 = 0.66.
            double fade = std::clamp(1.0 - t, 0.0, 1.0);
            mask.cover(px, py, float(vertical * std::pow(fade, 0.6)));
        }
    }
}

// An arc of a circle about (cx, cy) between two angles (radians, counter-clockwise from the right,
// y up), its brightness rising along it like a star trail.
void arc(Mask& mask, double cx, double cy, double radius, double from, double to, double thickness)
{
    const double pi = 3.14159265358979323846;
    for (int py = int(cy - radius) - 2; py <= int(cy + radius) + 2; ++py)
        for (int px = int(cx - radius) - 2; px <= int(cx + radius) + 2; ++px) {
            double dx = px + 0.5 - cx, dy = cy - (py + 0.5);
            double d = std::hypot(dx, dy);
            double c = std::clamp(thickness / 2.0 + 0.5 - std::abs(d - radius), 0.0, 1.0);
            if (c <= 0.0)
                continue;
            // atan2 gives -pi to pi, so angles before the start gain a full turn. On a trail from
            // 0.5 pi to 1.6 pi, a pixel at -0.6 pi becomes 1.4 pi and is drawn.
            double a = std::atan2(dy, dx);
            if (a < from)
                a += 2.0 * pi;
            if (a > to)
                continue;
            double along = (a - from) / (to - from);
            mask.cover(px, py, float(c * (0.25 + 0.75 * along)));
        }
}

// A filled disc with a soft edge one pixel wide: coverage is 0.5 where the distance equals the
// radius.
void disc(Mask& mask, double cx, double cy, double radius)
{
    for (int py = int(cy - radius) - 2; py <= int(cy + radius) + 2; ++py)
        for (int px = int(cx - radius) - 2; px <= int(cx + radius) + 2; ++px) {
            double d = std::hypot(px + 0.5 - cx, py + 0.5 - cy);
            mask.cover(px, py, float(std::clamp(radius + 0.5 - d, 0.0, 1.0)));
        }
}

// Separable Gaussian blur for the glow.
std::vector<float> blur(const std::vector<float>& in, double sigma)
{
    int radius = int(std::ceil(3.0 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    // Weights that sum to 1 leave evenly covered areas unchanged.
    for (float& k : kernel)
        k = float(k / sum);
    // Two one-dimensional passes replace a square kernel: at sigma 26 the radius is 78, so each
    // pixel takes 2 * 157 = 314 reads instead of 157 * 157 = 24649.
    std::vector<float> across(in.size()), out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float s = 0.0f;
            // Beyond the border the edge pixel repeats, so the glow does not darken there.
            for (int i = -radius; i <= radius; ++i)
                s += kernel[i + radius] * in[size_t(y) * width + std::clamp(x + i, 0, width - 1)];
            across[size_t(y) * width + x] = s;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float s = 0.0f;
            for (int i = -radius; i <= radius; ++i)
                s += kernel[i + radius] * across[size_t(std::clamp(y + i, 0, height - 1)) * width + x];
            out[size_t(y) * width + x] = s;
        }
    return out;
}

// Components in linear light; compose encodes them to sRGB only after mixing.
struct Colour {
    float r, g, b;
};

// Composes the ground, the glow of the type and the type itself in linear light, then encodes sRGB
// with a faint dither so the dark gradient does not band.
Image compose(const Mask& type, Colour ink, Colour glowTint, double glowSigma, double glowStrength, uint64_t seed)
{
    // A wide halo and one a fifth as wide. Their weights below, 0.65 and 0.35, sum to 1, so
    // glowStrength alone scales the glow.
    std::vector<float> wide = blur(type.value, glowSigma);
    std::vector<float> near = blur(type.value, glowSigma / 5.0);
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    Random dither(seed);
    auto encode = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            size_t p = size_t(y) * width + x;
            // Offsets from the brightest point of the ground, centred across and 47 percent down.
            double dx = (x + 0.5 - width / 2.0) / width, dy = (y + 0.5 - height * 0.47) / height;
            double ground = 0.9 * std::exp(-(dx * dx + dy * dy) * 3.0) + 0.1;
            double g = glowStrength * (0.65 * wide[p] + 0.35 * near[p]);
            double t = type.value[p];
            double base[3] = {0.0016 * ground, 0.0021 * ground, 0.0042 * ground};
            double tint[3] = {glowTint.r, glowTint.g, glowTint.b};
            double paint[3] = {ink.r, ink.g, ink.b};
            for (int k = 0; k < 3; ++k) {
                double v = base[k] + g * tint[k];
                // The ink replaces ground and glow in proportion to coverage: at t = 1 only the
                // ink remains.
                v = v * (1.0 - t) + paint[k] * t;
                // Adding noise in [0, 1) before truncation rounds up as often as the fraction
                // says: 10.3 becomes 11 about three times in ten.
                image.rgb[p * 3 + k] = uint8_t(std::clamp(int(encode(v) * 255.0 + dither.uniform()), 0, 255));
            }
        }
    return image;
}

} // namespace

Image logo()
{
    Typesetter typesetter;
    FT_Face bold = typesetter.face("DejaVu Sans:style=Bold", "DejaVuSans-Bold.ttf");
    FT_Face regular = typesetter.face("DejaVu Sans:style=Book", "DejaVuSans.ttf");
    if (!bold || !regular)
        return {};
    Mask type;
    const double cx = width / 2.0;
    const double pi = 3.14159265358979323846;
    // The emblem: the pole star with trails of different lengths turning about it.
    const double ex = cx, ey = 390.0;
    disc(type, ex, ey, 3.5);
    // Radius in pixels, then start and end angle in units of pi.
    const double trails[][3] = {{20.0, -0.2, 0.9}, {32.0, 0.5, 1.6}, {44.0, -0.8, 0.3}, {56.0, 0.1, 1.3}, {68.0, 0.8, 1.7}};
    for (const auto& trail : trails)
        arc(type, ex, ey, trail[0], pi * trail[1], pi * trail[2], 1.8);
    Typesetter::draw(type, bold, 170, "DUSKMERE", cx, 640.0, 38.0);
    rule(type, cx, 705.0, 420.0, 1.6);
    Typesetter::draw(type, regular, 34, "AUDIOVISUAL WORKS", cx, 770.0, 14.0);
    return compose(type, {0.93f, 0.90f, 0.82f}, {0.55f, 0.42f, 0.28f}, 26.0, 0.55, 1);
}

Image preface()
{
    Typesetter typesetter;
    FT_Face sans = typesetter.face("DejaVu Sans:style=Book", "DejaVuSans.ttf");
    FT_Face serif = typesetter.face("DejaVu Serif:style=Book", "DejaVuSerif.ttf");
    if (!sans || !serif)
        return {};
    Mask type;
    const double cx = width / 2.0;
    Typesetter::draw(type, sans, 36, "DUSKMERE PRESENTS", cx, 420.0, 15.0);
    Typesetter::draw(type, serif, 200, "Velmora", cx, 640.0, 6.0);
    rule(type, cx, 700.0, 300.0, 1.4);
    // The space after \xC2\xB7 matters: a hex escape swallows every hex digit that follows it.
    Typesetter::draw(type, sans, 32, "one night \xC2\xB7 116 photographs \xC2\xB7 92 seconds", cx, 765.0, 3.0);
    return compose(type, {0.90f, 0.91f, 0.95f}, {0.30f, 0.38f, 0.60f}, 24.0, 0.5, 2);
}

} // namespace Pictures

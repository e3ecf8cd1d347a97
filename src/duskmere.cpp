#include "duskmere.h"

#include <GL/glew.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "InputFile.h"
#include "ShaderProgram.h"
#include "ShaderVariants.h"
#include "Sprite.h"
#include "StartrailLoader.h"
#include "StartrailStack.h"
#include "Texture.h"

using zf_engine::IMG_JPEG;
using zf_engine::ShaderProgram;
using zf_engine::Sprite;
using zf_engine::Texture;

Startrail::Startrail()
{
    start = Choreography::sceneStart;
    end = Choreography::sceneEnd;
    sprite = new Sprite();

    glGenTextures(1, &starsTexID);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, starsTexID);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, photoWidth, photoHeight, photoCount);
    uploadPhotos();

    glActiveTexture(GL_TEXTURE1);
    logoTexture = new Texture("data/textures/duskmere.jpg", IMG_JPEG);
    glActiveTexture(GL_TEXTURE2);
    prefaceTexture = new Texture("data/textures/preface.jpg", IMG_JPEG);

    program = new ShaderProgram();
    program->addShader("data/shaders/ubershader.vs", GL_VERTEX_SHADER);
    program->addShader("data/shaders/ubershader.fs", GL_FRAGMENT_SHADER);
    program->compile();
    variants = new zf_engine::ShaderVariants("data/shaders/ubershader.vs", "data/shaders/ubershader.fs");
    programLinked = program->isLinked();
    warmed = false;
    shownOnce = false;

    stack = new StartrailStack();
}

void Startrail::uploadPhotos()
{
    // Decoded on every core straight to RGBA, the layout of the stack, and uploaded here in layer
    // order as each photo is ready, so that the messages come in layer order too. RGBA rows of 6912
    // bytes are a multiple of GL's default unpack alignment of 4.
    StartrailLoader loader("data/textures/IMG_%d.JPG", firstPhotoNumber, photoCount);
    StartrailLoader::Photo photo;
    while (loader.next(photo)) {
        const char* path = photo.path.c_str();
        if (!photo.ok) {
            // A layer left as it is would hold undefined texels: black and opaque instead.
            std::fprintf(stderr, "Startrail::Startrail(): %s: %s; layer %d left black\n", path, photo.problem.c_str(),
                         photo.layer);
            photo.pixels.assign(static_cast<std::size_t>(photoWidth) * photoHeight * 4, 0);
            for (std::size_t i = 3; i < photo.pixels.size(); i += 4)
                photo.pixels[i] = 255;
        } else if (!photo.problem.empty()) {
            std::fprintf(stderr, "Startrail::Startrail(): %s: %s\n", path, photo.problem.c_str());
        }
        glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, photo.layer, photoWidth, photoHeight, 1, GL_RGBA,
                        GL_UNSIGNED_BYTE, photo.pixels.data());
        // The layers come in order, so the next layer's number is the count filled so far.
        if (loadProgress)
            loadProgress(photo.layer + 1, photoCount);
    }
}

void Startrail::show(double t)
{
    const StartrailUniforms u = uniformsAt(t);

    // The stacked range comes from the kept picture, brought up to date before the frame is cleared.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const unsigned int kept = stack->prepare(t, u, starsTexID, viewport[2], viewport[3]);
    int newest = 0;
    const StartrailStack::Layers layers = StartrailStack::layersOf(u);
    for (int i = photoCount - 1; i >= 0; --i)
        if (layers.test(static_cast<std::size_t>(i))) {
            newest = i;
            break;
        }

    // A software renderer turns a program into machine code when it first draws, about a tenth of a
    // second for each lean build: done for all of them in a black frame, where a pause does not show,
    // rather than in the first frame of each row. Not in the very first frame: the window is black at
    // once, and the pause falls inside the music's first seconds of black. The frame covers what
    // they drew.
    if (!warmed && programLinked && u.fade >= 1.0f && shownOnce) {
        warmed = true;
        warmUp();
    }
    shownOnce = true;

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const int extra = kept ? stack->getExtraLayer() : -1;
    const std::vector<int>& more = stack->getMoreLayers();
    ShaderProgram* drawing =
        programLinked ? variants->get(switchesFor(u, kept != 0, layers.any(), extra >= 0, !more.empty())) : nullptr;
    if (!drawing)
        drawing = program;
    drawing->use();
    drawing->setParam("starti", u.starti);
    drawing->setParam("stopi", u.stopi);
    drawing->setParam("fade", u.fade);
    drawing->setParam("blendp", u.blendp);
    drawing->setParam("offset", u.offsetx, u.offsety);
    drawing->setParam("zoom", u.zoom);
    drawing->setParam("skipi", u.skipi);
    drawing->setParam("limi", u.limi);
    drawing->setParam("showlogo", u.showlogo);
    drawing->setParam("showpreface", u.showpreface);
    drawing->setParam("kept", kept ? 1 : 0);
    drawing->setParam("keptlayer", stack->getKeptLayer());
    drawing->setParam("keptextra", extra);
    drawing->setParam("keptmorecount", static_cast<int>(more.size()));
    if (!more.empty())
        glUniform1iv(glGetUniformLocation(drawing->getProgramID(), "keptmore"), static_cast<GLsizei>(more.size()),
                     more.data());
    drawing->setParam("newest", newest);
    drawing->setParam("keptflipped", stack->isFlipped() ? 1 : 0);

    draw(*drawing, kept);
}

void Startrail::draw(ShaderProgram& drawing, unsigned int kept)
{
    // Fixed units, set directly rather than through addTexture's counter.
    const unsigned int programID = drawing.getProgramID();
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D_ARRAY, kept);
    glUniform1i(glGetUniformLocation(programID, "keptstack"), 3);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, starsTexID);
    glUniform1i(glGetUniformLocation(programID, "stars"), 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, logoTexture->getTexID());
    glUniform1i(glGetUniformLocation(programID, "logo"), 1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, prefaceTexture->getTexID());
    glUniform1i(glGetUniformLocation(programID, "preface"), 2);

    sprite->draw();
}

void Startrail::warmUp()
{
    // The lean builds the choreography's frames use; row 6 draws random numbers, and its frames are
    // built as row 5's are.
    const double* b = Choreography::boundaries;
    std::set<std::string> builds;
    for (long frame = 1; frame / 60.0 < end; ++frame) {
        const double t = frame / 60.0;
        if (t > b[4] && t < b[5])
            continue;
        const StartrailUniforms u = uniformsAt(t);
        const StartrailStack::Layers layers = StartrailStack::layersOf(u);
        const bool kept = static_cast<int>(layers.count()) > StartrailStack::directLayers;
        // Kept or not by its size; smaller sets may also be read from partial maxima, with or
        // without one layer more (as the rewinds' and the collapse's prebuilt pictures are).
        builds.insert(switchesFor(u, kept, layers.any(), false, false));
        if (layers.count() > 1)
            for (const bool extra : {false, true})
                for (const bool more : {false, true})
                    builds.insert(switchesFor(u, true, layers.any(), extra, more));
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(viewport[0], viewport[1], 1, 1);
    for (const std::string& build : builds)
        if (ShaderProgram* lean = variants->get(build)) {
            lean->use();
            draw(*lean, build.find("WITH_KEPT false") == std::string::npos ? stack->getStore() : 0);
        }
    stack->warmUp();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

std::string Startrail::switchesFor(const StartrailUniforms& u, bool kept, bool sampled, bool extra, bool more)
{
    // Each test as the shader makes it, on the same values, so a part left out is one the shader
    // would not have used.
    std::string switches;
    if (!kept)
        switches += "#define WITH_KEPT false\n";
    if (!kept || !extra)
        switches += "#define WITH_EXTRA false\n";
    if (!kept || !more)
        switches += "#define WITH_MORE false\n";
    if (!kept || u.blendp == 1.0f)
        switches += "#define WITH_NEWEST false\n";
    // With no layer drawn the loop leaves the picture black, as it is without it.
    if (kept || !sampled)
        switches += "#define WITH_SAMPLED false\n";
    if (!(u.showlogo > 0.0f))
        switches += "#define WITH_LOGO false\n";
    if (!(u.showpreface > 0.0f))
        switches += "#define WITH_PREFACE false\n";
    return switches;
}

ShaderProgram* Startrail::replaceProgram(ShaderProgram* next)
{
    ShaderProgram* previous = program;
    program = next;
    programLinked = program->isLinked();
    variants->clear();
    return previous;
}

zf_engine::ShaderProgram* Startrail::replaceStackProgram(zf_engine::ShaderProgram* next)
{
    return stack->replaceProgram(next);
}

StartrailUniforms Startrail::uniformsAt(double t)
{
    // Rows without a range of their own send the empty range 0..0: no photo layer is drawn.
    StartrailUniforms u = {};
    u.starti = 0;
    u.stopi = 0;
    u.fade = 0.0f;
    u.blendp = 1.0f;
    u.offsetx = 0.0f;
    u.offsety = 0.0f;
    u.zoom = 1.0f;
    u.skipi = 1;
    u.limi = 1;
    u.showlogo = 0.0f;
    u.showpreface = 0.0f;

    // Every row after the first is an open interval: a time exactly on a boundary falls through to
    // row 16, a black frame. The arithmetic is in double unless a cast to float says otherwise; each
    // cast stands where the choreography was tuned in single precision.
    const double* b = Choreography::boundaries;
    const Choreography::Grid* grid = Choreography::grids;
    if (t < b[0]) {
        u.row = 1;
        u.fade = 1.0f;
    } else if (t > b[0] && t < b[1]) {
        // The time-lapse, one photo per tenth of a second, fading in and out on a cosine.
        u.row = 2;
        u.starti = static_cast<int>(std::round(10 * (t - b[0]))) % photoCount;
        u.stopi = u.starti + 1;
        u.fade = static_cast<float>((std::cos((t - b[0]) / 1.365) + 1) / 2);
    } else if (t > b[1] && t < b[2]) {
        u.row = 3;
        u.showpreface = 1.0f;
    } else if (t > b[2] && t < b[3]) {
        u.row = 4;
        u.starti = static_cast<int>(std::round(10 * (t - b[2]))) % photoCount;
        u.stopi = u.starti + 1;
        u.fade = static_cast<float>((std::cos((t - b[2]) / 1.365) + 1) / 2);
    } else if (t > b[3] && t < b[4]) {
        u.row = 5;
        u.showlogo = 1.0f;
    } else if (t > b[4] && t < b[5]) {
        // The logo shakes harder as it fades; the divisor is 30.7 - 25 in double, so s runs 0 to 1.
        u.row = 6;
        const float s = static_cast<float>((t - b[4]) / 5.699999999999999);
        u.showlogo = 1.0f - s;
        // Two separate statements: the x draw comes first.
        u.offsetx = static_cast<float>(-(s * (drand48() / 20)));
        u.offsety = static_cast<float>(-(s * (drand48() / 20)));
        u.zoom = 1.1f;
    } else if (t > b[5] && t < b[6]) {
        // A window of 10 photos that surges ahead once per beat: w is v's distance from the nearest
        // whole number, a triangle wave of period 0.8933 s.
        u.row = 7;
        const float v = static_cast<float>((t - grid[0].first) / grid[0].period);
        const float w = std::fabs(v - std::roundf(v));
        u.starti = static_cast<int>(5 * ((t - b[5]) + w));
        u.stopi = u.starti + 10;
    } else if (t > b[6] && t < b[7]) {
        // A fast rewind.
        u.row = 8;
        u.starti = 67 - (static_cast<int>(std::round(88 * (t - b[6]))) % photoCount);
        u.stopi = u.starti + 10;
    } else if (t > b[7] && t < b[8]) {
        u.row = 9;
        const float v = static_cast<float>((t - grid[1].first) / grid[1].period);
        const float w = std::fabs(v - std::roundf(v));
        u.starti = static_cast<int>(5 * ((t - b[7]) + w));
        u.stopi = u.starti + 20;
        u.limi = 10;
        u.skipi = 5;
    } else if (t > b[8] && t < b[9]) {
        // Rewinds past the first photo: starti goes negative, down to -15.
        u.row = 10;
        u.starti = 66 - (static_cast<int>(std::round(83 * (t - b[8]))) % photoCount);
        u.stopi = 86;
    } else if (t > b[9] && t < b[10]) {
        // limi steps up by one per beat.
        u.row = 11;
        u.starti = 0;
        u.stopi = 86;
        u.limi = static_cast<int>(7.0f + static_cast<float>((t - grid[2].first) / grid[2].period));
        u.skipi = 5;
    } else if (t > b[10] && t < b[11]) {
        u.row = 12;
        u.starti = 0;
        // Subtracted in double, truncated, then clamped: stopi reaches 0 at t = 73.241 and stays.
        const int s = static_cast<int>(86 - (t - b[10]) * 149.8257);
        u.stopi = s < 0 ? 0 : s;
        u.limi = 23;
        u.skipi = 5;
    } else if (t > b[11] && t < b[12]) {
        // Both ends swing on sines of different phase.
        u.row = 13;
        const int a = static_cast<int>(40 * (1 + std::sin(t - b[11])));
        u.starti = a;
        u.stopi = static_cast<int>(15 * (1 + std::sin(t - 72)) + static_cast<double>(a));
    } else if (t > b[12] && t < b[13]) {
        // The range grows to the whole night; the divisor is 88.197 - 87.107 in double, the quotient
        // taken before the product.
        u.row = 14;
        u.starti = 0;
        const int s = static_cast<int>(std::round((t - b[12]) / 1.0900000000000034 * photoCount));
        u.stopi = s > photoCount ? photoCount : s;
    } else if (t > b[13] && t < b[14]) {
        u.row = 15;
        u.starti = 0;
        u.stopi = photoCount;
        u.fade = static_cast<float>((t - b[13]) / 1.5);
    } else {
        u.row = 16;
        u.fade = 1.0f;
    }
    return u;
}

namespace {

// One decompressor per thread, made on first use and destroyed when the thread ends.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};

} // namespace

bool Startrail::decodePhoto(const unsigned char* bytes, std::size_t size, std::vector<unsigned char>& pixels,
                            std::string& problem, int channels)
{
    pixels.clear();
    problem.clear();
    // TurboJPEG takes the size as an unsigned long; no photo comes near that, but a size that does not
    // fit must not be cut short silently.
    if (!bytes || size == 0 || size > static_cast<std::size_t>(static_cast<unsigned long>(-1))) {
        problem = "empty file";
        return false;
    }
    if (channels != 3 && channels != 4) {
        problem = "cannot decode to " + std::to_string(channels) + " channels";
        return false;
    }
    thread_local Decompressor perThread;
    tjhandle decompressor = perThread.handle;
    if (!decompressor) {
        problem = std::string("cannot create a JPEG decompressor: ") + tjGetErrorStr2(nullptr);
        return false;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    const unsigned long jpegSize = static_cast<unsigned long>(size);
    bool ok = false;
    if (tjDecompressHeader3(decompressor, bytes, jpegSize, &width, &height, &subsampling, &colourspace) != 0) {
        problem = std::string("not a JPEG: ") + tjGetErrorStr2(decompressor);
    } else if (width <= 0 || height <= 0) {
        problem = "not a JPEG: its header gives no image size";
    } else if (width != photoWidth || height != photoHeight) {
        // The stack's layers are all photoWidth x photoHeight; checked before anything is allocated.
        problem = std::to_string(width) + " x " + std::to_string(height) + " pixels, the photo stack needs " +
                  std::to_string(photoWidth) + " x " + std::to_string(photoHeight);
    } else {
        // TurboJPEG fills the alpha of TJPF_RGBA with 255 when it decompresses.
        pixels.resize(static_cast<std::size_t>(width) * height * channels);
        if (tjDecompress2(decompressor, bytes, jpegSize, pixels.data(), width, 0, height,
                          channels == 4 ? TJPF_RGBA : TJPF_RGB, TJFLAG_BOTTOMUP) == 0) {
            ok = true;
        } else if (tjGetErrorCode(decompressor) == TJERR_WARNING) {
            // A recoverable flaw, such as a premature end: every row was written, the missing ones grey.
            problem = std::string("damaged, decoded anyway: ") + tjGetErrorStr2(decompressor);
            ok = true;
        } else {
            problem = std::string("cannot decode: ") + tjGetErrorStr2(decompressor);
        }
    }
    if (!ok) {
        pixels.clear();
        pixels.shrink_to_fit();
    }
    return ok;
}

bool Startrail::readPhoto(const char* path, std::vector<unsigned char>& pixels, std::string& problem, int channels)
{
    pixels.clear();
    problem.clear();
    // A photo-sized JPEG takes less than twice its decoded RGB bytes however it was made, and a little
    // metadata: a larger file is none of the photos, and is not read.
    constexpr std::size_t maxBytes = std::size_t{photoWidth} * photoHeight * 3 * 2 + (1u << 20);
    // The start of the file settles one that is not a JPEG, or whose frame header gives another size,
    // without reading the rest.
    constexpr std::size_t headBytes = 65536;
    zf_engine::InputFile file(path);
    if (!file.within(maxBytes)) {
        problem = file.getError();
        return false;
    }
    std::vector<unsigned char> bytes(headBytes);
    std::size_t got = 0;
    for (long count = 0; got < headBytes; got += static_cast<std::size_t>(count))
        if ((count = file.read(bytes.data() + got, headBytes - got)) <= 0)
            break;
    if (!file.isOpen()) {
        problem = file.getError();
        return false;
    }
    bytes.resize(got);
    const auto settledByTheHead = [&bytes] {
        if (bytes[0] != 0xff || bytes[1] != 0xd8)
            return true;
        tjhandle decompressor = tjInitDecompress();
        if (!decompressor)
            return false;
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        const bool sized = tjDecompressHeader3(decompressor, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                               &width, &height, &subsampling, &colourspace) == 0;
        tjDestroy(decompressor);
        return sized && (width != photoWidth || height != photoHeight);
    };
    if (got == headBytes && settledByTheHead())
        return decodePhoto(bytes.data(), bytes.size(), pixels, problem, channels);
    if (!file.readAll(maxBytes, bytes)) {
        problem = file.getError();
        return false;
    }
    return decodePhoto(bytes.data(), bytes.size(), pixels, problem, channels);
}

MyDemo::MyDemo(int width, int height) : Demo(width, height)
{
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    // Vertex shaders set the size of the points they emit.
    glEnable(GL_PROGRAM_POINT_SIZE);
}

void MyDemo::init()
{
    scenes.push_back(new Startrail());
}

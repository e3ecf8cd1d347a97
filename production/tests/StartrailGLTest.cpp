// The star-trail scene on a real context: its photo stack and bindings, the frames it draws, and what it
// makes of photos and shaders it cannot use. The cases run in one process (one CTest test) and share
// the production on the generated data, built by the first that needs it; the last two build scenes
// of their own, and free their 881 MiB stacks.
#include "GLTest.h"
#include "ImageFiles.h"
#include "ScratchDir.h"
#include "duskmere.h"

#include <turbojpeg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The production with its scene list in reach.
class ProbedDemo : public MyDemo {
public:
    using MyDemo::MyDemo;
    using MyDemo::scenes;
};

// Scenes and productions live to the end of the process, as in the demo; kept here they stay reachable.
ProbedDemo* generatedProduction = nullptr;
GLint activeUnitAfterInit = 0;
GLint bindingsAfterInit[3] = {};
// Plain pointers, not a container: a container would be destroyed at exit, before the leak check.
Startrail* extraScenes[4] = {};
int extraSceneCount = 0;

constexpr int frameWidth = 640;
constexpr int frameHeight = 360;

bool fileExists(const std::string& path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0;
}

// The file name of the photo in layer `layer` of the stack.
std::string photoName(int layer)
{
    return "IMG_" + std::to_string(Choreography::firstPhotoNumber + layer) + ".JPG";
}

constexpr int lastLayer = Choreography::photoCount - 1;

bool haveGeneratedData()
{
    for (const std::string& path : {"data/textures/" + photoName(0), "data/textures/" + photoName(lastLayer),
                                    std::string("data/textures/duskmere.jpg"), std::string("data/textures/preface.jpg")})
        if (!fileExists(path))
            return false;
    return true;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // top row first
};

Image decodeTopDown(const std::vector<unsigned char>& jpeg)
{
    Image image;
    tjhandle decompressor = tjInitDecompress();
    int subsampling = 0;
    int colourspace = 0;
    EXPECT_EQ(tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &image.width, &image.height, &subsampling,
                                  &colourspace),
              0);
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    EXPECT_EQ(tjDecompress2(decompressor, jpeg.data(), jpeg.size(), image.rgb.data(), image.width, 0, image.height,
                            TJPF_RGB, 0),
              0);
    tjDestroy(decompressor);
    return image;
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> makeJpeg(int width, int height, int seed)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>((i / 3 % width) * 7 + (i / 3 / width) * 3 + (i % 3) * 60 + seed);
    return encodeJPEG(rgb, width, height);
}

std::string currentDir()
{
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? path : "";
}

// A working directory in the test's scratch folder with an empty data/ tree whose shaders link to the
// shipped ones (all of them, or all but the star-trail program's own).
std::string makeDataDir(const ScratchDir& scratch, bool linkShaders)
{
    const std::string root = scratch.path();
    scratch.makeDir("data/shaders");
    scratch.makeDir("data/textures");
    for (const char* name :
         {"ubershader.vs", "ubershader.fs", "startrailstack.vs", "startrailstack.fs", "startrail.glsl"}) {
        if (linkShaders || std::string(name).rfind("ubershader", 0) != 0) {
            const std::string target = currentDir() + "/data/shaders/" + name;
            EXPECT_EQ(symlink(target.c_str(), (root + "/data/shaders/" + name).c_str()), 0);
        }
    }
    return root;
}

// Builds a scene with root as the working directory.
Startrail* buildSceneIn(const std::string& root)
{
    const std::string home = currentDir();
    EXPECT_EQ(chdir(root.c_str()), 0);
    Startrail* scene = new Startrail();
    EXPECT_EQ(chdir(home.c_str()), 0);
    if (extraSceneCount < 4)
        extraScenes[extraSceneCount++] = scene;
    return scene;
}

// Layer `layer` of a 2D array texture, RGBA bottom row first, read through a framebuffer.
std::vector<std::uint8_t> readLayer(GLuint texture, int layer, int width, int height)
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    std::vector<std::uint8_t> texels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return texels;
}

// Compares a layer with an image decoded top row first: the layer must hold it upright and opaque.
void expectLayerHolds(GLuint texture, int layer, const Image& image)
{
    ASSERT_EQ(image.width, Startrail::photoWidth);
    ASSERT_EQ(image.height, Startrail::photoHeight);
    const std::vector<std::uint8_t> texels = readLayer(texture, layer, image.width, image.height);
    size_t wrongColour = 0;
    size_t notOpaque = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* texel = &texels[(static_cast<size_t>(y) * image.width + x) * 4];
            const unsigned char* pixel =
                &image.rgb[(static_cast<size_t>(image.height - 1 - y) * image.width + x) * 3];
            wrongColour += texel[0] != pixel[0] || texel[1] != pixel[1] || texel[2] != pixel[2];
            notOpaque += texel[3] != 255;
        }
    EXPECT_EQ(wrongColour, 0u) << "layer " << layer << ": texels that differ from the photo turned upright";
    EXPECT_EQ(notOpaque, 0u) << "layer " << layer << ": texels with alpha below 1";
}

void expectLayerBlack(GLuint texture, int layer)
{
    const std::vector<std::uint8_t> texels = readLayer(texture, layer, Startrail::photoWidth, Startrail::photoHeight);
    size_t wrong = 0;
    for (size_t i = 0; i < texels.size(); i += 4)
        wrong += texels[i] != 0 || texels[i + 1] != 0 || texels[i + 2] != 0 || texels[i + 3] != 255;
    EXPECT_EQ(wrong, 0u) << "layer " << layer << " should be black and opaque";
}

class StartrailGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        glViewport(0, 0, frameWidth, frameHeight);
    }

    // The production on the generated data, built once per process.
    ProbedDemo* production()
    {
        if (!generatedProduction) {
            generatedProduction = new ProbedDemo(frameWidth, frameHeight);
            generatedProduction->init();
            glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnitAfterInit);
            for (int unit = 0; unit < 3; ++unit) {
                glActiveTexture(GL_TEXTURE0 + unit);
                glGetIntegerv(unit == 0 ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_2D, &bindingsAfterInit[unit]);
            }
            glActiveTexture(activeUnitAfterInit);
        }
        return generatedProduction;
    }

    Startrail* scene() { return static_cast<Startrail*>(production()->scenes.at(0)); }

    // The frame for time t, drawn through Demo::show over a red screen.
    std::vector<std::uint8_t> frameAt(double t)
    {
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        production()->show(t);
        return readPixels(0, 0, frameWidth, frameHeight);
    }

    static size_t litPixels(const std::vector<std::uint8_t>& frame, int threshold)
    {
        size_t lit = 0;
        for (size_t i = 0; i < frame.size(); i += 4)
            lit += std::max({frame[i], frame[i + 1], frame[i + 2]}) > threshold;
        return lit;
    }

    // Mean absolute difference, over a grid of pixels, between a frame and a picture fitted into it with
    // black bars, optionally turned upside down.
    static double meanDifference(const std::vector<std::uint8_t>& frame, const Image& image, bool upsideDown)
    {
        const double screenAspect = static_cast<double>(frameWidth) / frameHeight;
        const double ratio = screenAspect / (static_cast<double>(image.width) / image.height);
        double total = 0;
        int samples = 0;
        for (int gy = 0; gy < 36; ++gy)
            for (int gx = 0; gx < 64; ++gx) {
                const int x = gx * 10 + 5;
                const int y = gy * 10 + 5;
                double qx = (x + 0.5) / frameWidth;
                double qy = (y + 0.5) / frameHeight;
                if (ratio > 1)
                    qx = (qx - 0.5) * ratio + 0.5;
                else
                    qy = (qy - 0.5) / ratio + 0.5;
                const std::uint8_t* got = &frame[(static_cast<size_t>(y) * frameWidth + x) * 4];
                unsigned char black[3] = {0, 0, 0};
                const unsigned char* want = black;
                if (qx >= 0 && qx < 1 && qy >= 0 && qy < 1) {
                    const int px = static_cast<int>(qx * image.width);
                    const int row = static_cast<int>(qy * image.height);
                    const int py = upsideDown ? row : image.height - 1 - row;
                    want = &image.rgb[(static_cast<size_t>(py) * image.width + px) * 3];
                }
                for (int c = 0; c < 3; ++c)
                    total += std::abs(static_cast<int>(got[c]) - static_cast<int>(want[c]));
                samples += 3;
            }
        return total / samples;
    }
};

#define REQUIRE_GENERATED_DATA()                                                                             \
    if (!haveGeneratedData())                                                                                \
    GTEST_SKIP() << "data/ has no generated photos and pictures: run scripts/data.sh"

} // namespace

TEST_F(StartrailGLTest, InitAppendsTheSceneFrom0To92)
{
    REQUIRE_GENERATED_DATA();
    ASSERT_EQ(production()->scenes.size(), 1u);
    EXPECT_EQ(scene()->start, 0.0);
    EXPECT_EQ(scene()->end, 92.0);
}

TEST_F(StartrailGLTest, StackHoldsTheFirstAndLastPhotoUpright)
{
    REQUIRE_GENERATED_DATA();
    const GLuint stack = scene()->getStarsTexID();
    glBindTexture(GL_TEXTURE_2D_ARRAY, stack);
    GLint depth = 0;
    GLint format = 0;
    GLint levels = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &depth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    EXPECT_EQ(depth, Choreography::photoCount);
    EXPECT_EQ(format, GL_RGBA8);
    EXPECT_EQ(levels, 1);
    expectLayerHolds(stack, 0, decodeTopDown(readFile("data/textures/" + photoName(0))));
    expectLayerHolds(stack, lastLayer, decodeTopDown(readFile("data/textures/" + photoName(lastLayer))));
}

TEST_F(StartrailGLTest, ConstructionLeavesThePicturesOnUnits1And2AndUnit2Active)
{
    REQUIRE_GENERATED_DATA();
    production();
    EXPECT_EQ(activeUnitAfterInit, GL_TEXTURE2);
    EXPECT_EQ(bindingsAfterInit[0], static_cast<GLint>(scene()->getStarsTexID()));
    EXPECT_NE(bindingsAfterInit[1], 0);
    EXPECT_NE(bindingsAfterInit[2], 0);
    EXPECT_NE(bindingsAfterInit[1], bindingsAfterInit[2]);
}

TEST_F(StartrailGLTest, ShowBindsTheThreeTexturesAndSamplers)
{
    REQUIRE_GENERATED_DATA();
    production();
    for (int unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    // Each frame's program is built without the parts it does not use, samplers included: the
    // preface's frame, the logo's and one of stacked photos each have the sampler they read, and
    // every sampler a program has reads its unit.
    const char* samplers[] = {"stars", "logo", "preface"};
    for (const auto& [t, reads] : {std::pair{5.0, 0}, std::pair{24.5, 1}, std::pair{12.0, 2}}) {
        frameAt(t);
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        ASSERT_NE(program, 0);
        EXPECT_GE(glGetUniformLocation(program, samplers[reads]), 0) << samplers[reads] << " at t = " << t;
        for (int unit = 0; unit < 3; ++unit) {
            const GLint location = glGetUniformLocation(program, samplers[unit]);
            if (location >= 0) {
                GLint sampler = -1;
                glGetUniformiv(program, location, &sampler);
                EXPECT_EQ(sampler, unit) << samplers[unit] << " at t = " << t;
            }
            GLint bound = 0;
            glActiveTexture(GL_TEXTURE0 + unit);
            glGetIntegerv(unit == 0 ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(bound, bindingsAfterInit[unit]) << "unit " << unit << " at t = " << t;
        }
    }
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE2);
}

TEST_F(StartrailGLTest, FramesFollowTheChoreography)
{
    REQUIRE_GENERATED_DATA();
    // Every boundary is a black frame, and so are the first row's fade-in and the time after the last row.
    std::vector<double> blackTimes(std::begin(Choreography::boundaries), std::end(Choreography::boundaries));
    blackTimes.push_back(1.0);
    blackTimes.push_back(91.6);
    for (double t : blackTimes)
        EXPECT_EQ(litPixels(frameAt(t), 0), 0u) << "t = " << t << " should be black";

    // The preface and the logo fill the screen's height or width, centred and upright.
    const Image preface = decodeTopDown(readFile("data/textures/preface.jpg"));
    const Image logo = decodeTopDown(readFile("data/textures/duskmere.jpg"));
    struct Picture {
        double t;
        const Image& image;
        const char* name;
    };
    for (const Picture& picture : {Picture{12.0, preface, "preface"}, Picture{24.5, logo, "logo"}}) {
        const std::vector<std::uint8_t> frame = frameAt(picture.t);
        const double upright = meanDifference(frame, picture.image, false);
        EXPECT_LT(upright, 1.5) << picture.name << " at t = " << picture.t;
        // The comparison must be able to tell: the picture upside down differs far more.
        EXPECT_GT(meanDifference(frame, picture.image, true), 3 * upright + 1) << picture.name;
    }

    // A stack keeps every star's brightest moment: trails light more pixels than any single photo.
    const int threshold = 96;
    const size_t single = std::max(litPixels(frameAt(5.0), threshold), litPixels(frameAt(6.6), threshold));
    const size_t tenPhotos = litPixels(frameAt(40.0), threshold);
    const size_t wholeNight = litPixels(frameAt(89.0), threshold);
    EXPECT_GT(single, 0u);
    EXPECT_GT(tenPhotos, single * 3 / 2);
    EXPECT_GT(wholeNight, tenPhotos * 2);

    // Over the same 86 photos, limi 14 draws 5 of every 14 and limi 20 only 5 of every 20: the dashes
    // thin out as limi steps up with the beat.
    const size_t limi14 = litPixels(frameAt(65.0), threshold);
    const size_t limi20 = litPixels(frameAt(71.0), threshold);
    EXPECT_GT(limi14, limi20 * 11 / 10) << "limi 14: " << limi14 << ", limi 20: " << limi20;
    EXPECT_LT(limi14, wholeNight);
}

TEST_F(StartrailGLTest, UnusablePhotosBecomeBlackLayersWithAMessage)
{
    ScratchDir scratch;
    const std::string root = makeDataDir(scratch, true);
    const std::string textures = "data/textures/";
    const std::vector<unsigned char> first = makeJpeg(Startrail::photoWidth, Startrail::photoHeight, 0);
    const std::vector<unsigned char> last = makeJpeg(Startrail::photoWidth, Startrail::photoHeight, 99);
    scratch.write(textures + photoName(0), first);
    scratch.write(textures + photoName(2), std::vector<unsigned char>(3000, 0x42));
    scratch.write(textures + photoName(3), makeJpeg(64, 48, 5));
    scratch.makeDir(textures + photoName(4));
    scratch.write(textures + photoName(5), std::vector<unsigned char>());
    scratch.write(textures + photoName(lastLayer), last);
    // Outside the stack's numbers: never read.
    scratch.write(textures + photoName(-1), std::vector<unsigned char>(10, 1));
    scratch.write(textures + photoName(lastLayer + 1), std::vector<unsigned char>(10, 1));

    testing::internal::CaptureStderr();
    Startrail* scene = buildSceneIn(root);
    const std::string printed = testing::internal::GetCapturedStderr();

    const std::string prefix = "Startrail::Startrail(): data/textures/";
    const std::string expected[] = {
        prefix + photoName(1) + ": cannot open: No such file or directory; layer 1 left black\n",
        prefix + photoName(2) + ": not a JPEG: ",
        prefix + photoName(3) + ": 64 x 48 pixels, the photo stack needs 1728 x 1152; layer 3 left black\n",
        prefix + photoName(4) + ": not a regular file (a directory); layer 4 left black\n",
        prefix + photoName(5) + ": empty file; layer 5 left black\n",
        prefix + photoName(lastLayer - 1) + ": cannot open: No such file or directory; layer " +
            std::to_string(lastLayer - 1) + " left black\n",
    };
    for (const std::string& line : expected)
        EXPECT_NE(printed.find(line), std::string::npos) << "missing: " << line;
    size_t lines = 0;
    for (char c : printed)
        lines += c == '\n';
    EXPECT_EQ(lines, size_t{Choreography::photoCount - 2}) << "one line per unusable photo:\n" << printed;
    for (int layer : {-1, 0, lastLayer, lastLayer + 1})
        EXPECT_EQ(printed.find(photoName(layer)), std::string::npos) << photoName(layer);

    const GLuint stack = scene->getStarsTexID();
    expectLayerHolds(stack, 0, decodeTopDown(first));
    expectLayerHolds(stack, lastLayer, decodeTopDown(last));
    for (int layer : {1, 2, 3, 4, 5, 60, lastLayer - 1})
        expectLayerBlack(stack, layer);

    // The pictures are missing too: the scene still draws, the range of black layers as black.
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    scene->show(40.0);
    EXPECT_EQ(litPixels(readPixels(0, 0, frameWidth, frameHeight), 0), 0u);
    scene->show(89.0);
    EXPECT_GT(litPixels(readPixels(0, 0, frameWidth, frameHeight), 20), 0u) << "layers 0 and 115 show in the stack";
    // The test may free what the demo keeps: the next case needs the memory.
    glDeleteTextures(1, &stack);
}

TEST_F(StartrailGLTest, ABrokenShaderIsReportedAndFramesStillRun)
{
    ScratchDir scratch;
    const std::string root = makeDataDir(scratch, false);
    EXPECT_EQ(symlink((currentDir() + "/data/shaders/ubershader.vs").c_str(),
                      (root + "/data/shaders/ubershader.vs").c_str()),
              0);
    const std::string broken = "#version 410 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0) }\n";
    scratch.write("data/shaders/ubershader.fs", broken);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Startrail* scene = buildSceneIn(root);
    const std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Shader error\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("colour = vec4(1.0) }"), std::string::npos) << "the source is printed:\n" << printed;
    EXPECT_NE(printed.find("Link error\n"), std::string::npos) << printed;

    for (double t : {5.0, 12.0, 40.0, 89.0}) {
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        scene->show(t);
        // The frame's clear ran; what the failed program draws is up to GL.
        const std::vector<std::uint8_t> corner = readPixels(0, 0, 1, 1);
        EXPECT_FALSE(corner[0] == 255 && corner[1] == 0 && corner[2] == 0) << "t = " << t << " was not cleared";
    }
    // A program that failed to link cannot be made current: GL says so, and that is all.
    drainErrors();
    const GLuint stack = scene->getStarsTexID();
    glDeleteTextures(1, &stack);
}

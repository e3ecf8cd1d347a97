// The kept picture against the shader's own loop: every 60 fps frame of the production, and the
// frames on and next to every row boundary, drawn once by the scene (from the kept pictures, with the
// lean program it builds for the frame) and once more with ubershader.fs as it stands, sampling every
// layer itself, for stores of one texture and of several. Builds the 881 MiB stack once. Beside it,
// what prepare leaves of the GL state, and what a store that does not fit keeps, on small stacks of
// flat layers.
#include "FrameTimes.h"
#include "GLTest.h"
#include "ScratchDir.h"
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/Sprite.h>
#include "StartrailShaders.h"
#include "StartrailStack.h"
#include "duskmere.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

Startrail* scene = nullptr;
zf_engine::Sprite* quad = nullptr;
// ubershader.fs built without switches: the shader every frame is held to.
zf_engine::ShaderProgram* whole = nullptr;

bool haveGeneratedData()
{
    struct stat status = {};
    return stat("data/textures/IMG_9350.JPG", &status) == 0 && stat("data/textures/IMG_9465.JPG", &status) == 0;
}

class StartrailStackGLTest : public GLTest {
protected:
    // The scene and its 881 MiB photo stack, once for the suite.
    static void SetUpTestSuite()
    {
        GLTest::SetUpTestSuite();
        if (!scene && haveGeneratedData()) {
            glClearColor(0, 0, 0, 0);
            glEnable(GL_DEPTH_TEST);
            scene = new Startrail();
            quad = new zf_engine::Sprite();
            const StartrailShaders shaders;
            whole = new zf_engine::ShaderProgram();
            whole->addShader("data/shaders/ubershader.vs", GL_VERTEX_SHADER, shaders.prelude());
            whole->addShader("data/shaders/ubershader.fs", GL_FRAGMENT_SHADER, shaders.prelude());
            whole->compile();
        }
    }
};

struct Target {
    int width, height;
    // Drawn into a texture of that size, as the kept picture is, or into the window's framebuffer.
    bool offscreen;
    // What the store may take; with a limit, the store has fewer slots than the planner could use.
    StartrailStack::Limits limits;
};

// The number of lines of text that begin with prefix.
int linesBeginning(const std::string& text, const std::string& prefix)
{
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += line.rfind(prefix, 0) == 0;
    return count;
}

} // namespace

TEST_F(StartrailStackGLTest, KeptFramesEqualTheDirectLoopThroughEveryRow)
{
    if (!scene)
        GTEST_SKIP() << "data/ has no generated photos: run scripts/data.sh";
    const std::vector<double> times = frameTimes();
    // The passes are drawn where the frame is, so they sample the photos at the very points the final
    // draw's loop would: bit for bit, off screen and in the window alike. Only where a fade darkens a
    // stack was the kept picture rounded to bytes before the fade: at most 1 in a byte there. The last
    // target's store may take no texture of more than 9 of its slots: it is split over the most
    // textures a store has, which hold fewer slots than the planner could use.
    const long long smallLayer = 192 * 108 * 4;
    const Target targets[] = {{192, 108, true, {}}, {160, 120, true, {}}, {192, 108, false, {}},
                              {192, 108, true, {9 * smallLayer, 0}}};
    for (const Target& target : targets) {
        const bool limited = target.limits.textureBytes > 0;
        const std::string name = std::to_string(target.width) + " x " + std::to_string(target.height) +
                                 (target.offscreen ? " off screen" : " in the window") +
                                 (limited ? ", textures of at most 9 slots" : "");
        scene->getStack().setLimits(target.limits);
        testing::internal::CaptureStderr();
        GLuint texture = 0;
        GLuint framebuffer = 0;
        if (target.offscreen) {
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, target.width, target.height);
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        }
        glViewport(0, 0, target.width, target.height);
        int keptRows[17] = {};
        int rangeRows[17] = {};
        int readyRows[17] = {};
        int piecedRows[17] = {};
        int worst = 0;
        long differing = 0;
        long compared = 0;
        std::string firstMismatch;
        for (double t : times) {
            scene->show(t);
            const std::vector<std::uint8_t> kept = readPixels(0, 0, target.width, target.height);

            // The textures of the frame are still bound: the same uniforms, the loop instead.
            GLint program = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            const GLuint id = static_cast<GLuint>(program);
            // A frame's program that does not read the kept picture is built without "kept".
            GLint keptFlag = 0;
            if (const GLint at = glGetUniformLocation(id, "kept"); at >= 0)
                glGetUniformiv(id, at, &keptFlag);
            glActiveTexture(GL_TEXTURE3);
            GLint keptTexture = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &keptTexture);
            glActiveTexture(GL_TEXTURE2);
            // In row 6 this draws other shake values than the frame did; the row draws no layer.
            const StartrailUniforms sent = Choreography::uniformsAt(t);
            const size_t drawn = Choreography::layersOf(sent).count();
            // Small sets may be sampled directly, and so may a few more layers that are gone in the
            // next frame; other sets always come from the kept picture.
            const int count = static_cast<int>(drawn);
            const bool passing = count <= StartrailPlanner::missDirectLayers &&
                                 Choreography::layersOf(Choreography::uniformsAt(t + 1 / 60.0)) !=
                                     Choreography::layersOf(sent);
            if (count > StartrailPlanner::directLayers && !passing) {
                EXPECT_EQ(keptFlag, 1) << "t = " << t << ": " << drawn << " layers, not from the kept picture";
                EXPECT_NE(keptTexture, 0) << "t = " << t;
            }
            if (drawn <= 1) {
                EXPECT_EQ(keptFlag, 0) << "t = " << t << ": one layer or none needs no kept picture";
            }
            keptRows[sent.row] += keptFlag != 0;
            // The frames of the rewinds and the collapse find their set ready in the store, in a picture
            // built for them before their row began or in partial maxima the rows before kept, and draw
            // no pass for it; the first may find its set in the kept picture of the row before.
            const StartrailStack& stack = scene->getStack();
            const StartrailPlanner::Slots& slots = stack.getPlanner().getSlots();
            GLint keptLayer = 0;
            GLint keptStore = 0;
            if (const GLint at = glGetUniformLocation(id, "keptlayer"); at >= 0 && keptFlag)
                glGetUniformiv(id, at, &keptLayer);
            if (const GLint at = glGetUniformLocation(id, "keptstore"); at >= 0 && keptFlag)
                glGetUniformiv(id, at, &keptStore);
            const int keptSlot = keptFlag ? keptStore * stack.getSlotsPerTexture() + keptLayer : slots.keptSlot();
            if (drawn > 1 && rangeRows[sent.row]++ > 0) {
                const std::vector<StartrailPlanner::Draw>& draws = stack.getPlan().draws;
                readyRows[sent.row] += keptFlag && std::none_of(draws.begin(), draws.end(), [&](const auto& d) {
                                           return d.target == slots.keptSlot();
                                       });
            }
            // Read from partial maxima, with no picture put together for the frame: the first slots, and
            // after the collapse the prebuilt ones too.
            piecedRows[sent.row] += keptFlag && keptSlot != slots.keptSlot() && keptSlot != slots.builderSlot() &&
                                    (keptSlot < slots.pieces || sent.row > Choreography::COLLAPSE);

            whole->use();
            sent.apply(*whole);
            whole->setParam("kept", 0);
            // Row 6's shake as the frame drew it, where the frame's program reads it.
            GLfloat offset[2] = {sent.offsetx, sent.offsety};
            if (const GLint at = glGetUniformLocation(id, "offset"); at >= 0)
                glGetUniformfv(id, at, offset);
            whole->setParam("offset", offset[0], offset[1]);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            quad->draw();
            const std::vector<std::uint8_t> direct = readPixels(0, 0, target.width, target.height);

            // Where the fade darkens a stack, the kept picture was rounded to bytes before the fade.
            const int allowed = sent.fade > 0.0f && sent.fade < 1.0f ? 1 : 0;
            int frameWorst = 0;
            for (size_t i = 0; i < kept.size(); i += 4)
                for (size_t c = 0; c < 3; ++c) {
                    const int difference = std::abs(static_cast<int>(kept[i + c]) - static_cast<int>(direct[i + c]));
                    frameWorst = std::max(frameWorst, difference);
                    differing += difference != 0;
                }
            compared += static_cast<long>(kept.size() / 4 * 3);
            worst = std::max(worst, frameWorst);
            if (frameWorst > allowed && firstMismatch.empty())
                firstMismatch = "t = " + std::to_string(t) + " (row " + std::to_string(sent.row) + "): off by " +
                                std::to_string(frameWorst);
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linesBeginning(printed, "StartrailStack: "), limited ? 1 : 0) << name << ":\n" << printed;
        const size_t textures = limited ? StartrailShaders::maxStoreTextures : 1;
        EXPECT_EQ(scene->getStack().getStoreTextures().size(), textures) << name;
        EXPECT_EQ(firstMismatch, "") << name;
        EXPECT_LE(worst, 1) << name;
        // Rounding before the fade moves few bytes.
        EXPECT_LT(differing, compared / 100) << name;
        // Every row with ranges of more than directLayers layers was drawn from the kept picture, and
        // every frame of the rewinds and the collapse from what was ready, or some with fewer slots.
        for (int row : {7, 8, 9, 10, 11, 12, 13, 14, 15})
            EXPECT_GT(keptRows[row], 0) << "row " << row << ", " << name;
        for (int row : {8, 10, 12}) {
            if (limited) {
                EXPECT_GT(readyRows[row], 0) << "row " << row << ", " << name;
            } else {
                EXPECT_EQ(readyRows[row], rangeRows[row] - 1) << "row " << row << ", " << name;
            }
        }
        // Most frames of the swinging window read the partial maxima that make up their set.
        EXPECT_GT(piecedRows[13], rangeRows[13] / 2) << name;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    scene->getStack().setLimits({});
    glViewport(0, 0, windowWidth, windowHeight);
}

namespace {

// A photo stack of one flat colour per layer, so that the kept picture's value is known wherever the
// photos are sampled: layer i is (i, 2 i, 255 - i).
GLuint flatStack(int side)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, side, side, Startrail::photoCount);
    std::vector<std::uint8_t> texels(static_cast<size_t>(side * side) * 4);
    for (int layer = 0; layer < Startrail::photoCount; ++layer) {
        for (size_t i = 0; i < texels.size(); i += 4) {
            texels[i] = static_cast<std::uint8_t>(layer);
            texels[i + 1] = static_cast<std::uint8_t>(2 * layer);
            texels[i + 2] = static_cast<std::uint8_t>(255 - layer);
            texels[i + 3] = 255;
        }
        glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, side, side, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
    return texture;
}

// The RGBA texels of a slot of the store, bottom row first.
std::vector<std::uint8_t> readSlot(const StartrailStack& stack, int slot, int width, int height)
{
    // Read through a framebuffer of its own, a layer of a store of several textures sometimes came back
    // as it was before the passes that had just drawn it, on llvmpipe: the draws are done first.
    glFinish();
    const StartrailStack::Place place = stack.placeOf(slot);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                              stack.getStoreTextures().at(static_cast<size_t>(place.texture)), 0, place.layer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    std::vector<std::uint8_t> texels(static_cast<size_t>(width * height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &framebuffer);
    return texels;
}

// On the flat stack: the texels where what the last prepare's frame reads from the store (its slots,
// and its photo layer over them) is not its set's maximum, whose brightest red and green are its last
// layer's and whose brightest blue its first's.
int wrongTexels(const StartrailStack& stack, const StartrailUniforms& u, int width, int height)
{
    const StartrailPlanner::Plan& plan = stack.getPlan();
    const Choreography::Layers set = Choreography::layersOf(u);
    int first = Choreography::photoCount;
    int last = -1;
    for (int i = 0; i < Choreography::photoCount; ++i)
        if (set.test(static_cast<size_t>(i)))
            first = std::min(first, i), last = i;
    std::vector<int> rgb(static_cast<size_t>(width * height) * 3, 0);
    if (plan.photoLayer >= 0)
        for (size_t i = 0; i < rgb.size(); i += 3)
            rgb[i] = plan.photoLayer, rgb[i + 1] = 2 * plan.photoLayer, rgb[i + 2] = 255 - plan.photoLayer;
    for (int slot : plan.slots) {
        const std::vector<std::uint8_t> texels = readSlot(stack, slot, width, height);
        for (size_t texel = 0; texel < static_cast<size_t>(width * height); ++texel)
            for (size_t c = 0; c < 3; ++c)
                rgb[texel * 3 + c] = std::max(rgb[texel * 3 + c], static_cast<int>(texels[texel * 4 + c]));
    }
    int wrong = 0;
    for (size_t i = 0; i < rgb.size(); i += 3)
        wrong += rgb[i] != last || rgb[i + 1] != 2 * last || rgb[i + 2] != 255 - first;
    return wrong;
}

class StartrailStackStateGLTest : public GLTest {};

} // namespace

// The passes draw into the kept pictures through a framebuffer of their own, with the clip origin
// turned for a frame in the window: whatever prepare changed for them, the frame after it finds as the
// caller left it, and the kept picture holds the range's maximum, for either target.
TEST_F(StartrailStackStateGLTest, PrepareBuildsTheKeptPictureAndLeavesTheFramesStateAsItFound)
{
    const int width = 64;
    const int height = 36;
    const GLuint stars = flatStack(8);
    // In row 10: the layers max(starti, 0) to 85, more than a frame samples itself.
    const double t = 58.7;
    const StartrailUniforms u = Choreography::uniformsAt(t);
    ASSERT_GT(static_cast<int>(Choreography::layersOf(u).count()), StartrailPlanner::missDirectLayers);
    const int first = std::max(u.starti, 0);
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "in the window" : "in a framebuffer object");
        GLuint target = 0;
        GLuint framebuffer = 0;
        if (!window) {
            glGenTextures(1, &target);
            glBindTexture(GL_TEXTURE_2D, target);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width + 8, height + 8);
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(3, 5, width, height);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glEnable(GL_DEPTH_TEST);
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glActiveTexture(GL_TEXTURE5);

        StartrailStack stack;
        ASSERT_TRUE(stack.prepare(t, u, stars, width, height));
        EXPECT_FALSE(stack.getPlan().draws.empty());
        EXPECT_EQ(stack.isFlipped(), window);

        GLint value = -1;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(value, static_cast<GLint>(framebuffer));
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(value, static_cast<GLint>(framebuffer));
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 5, width, height}));
        glGetIntegerv(GL_CLIP_ORIGIN, &value);
        EXPECT_EQ(value, GL_LOWER_LEFT);
        glGetIntegerv(GL_CLIP_DEPTH_MODE, &value);
        EXPECT_EQ(value, GL_ZERO_TO_ONE);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
        EXPECT_EQ(value, GL_FUNC_ADD);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE5);

        // Every texel of the kept picture: the brightest red and green are layer 85's, the brightest
        // blue the first layer's.
        ASSERT_EQ(stack.getPlan().slots, std::vector<int>{stack.getPlanner().getSlots().keptSlot()});
        ASSERT_EQ(Choreography::layersOf(u).count(), static_cast<size_t>(86 - first));
        EXPECT_EQ(wrongTexels(stack, u, width, height), 0);
        EXPECT_EQ(drainErrors(), "");

        glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        glDisable(GL_BLEND);
        glActiveTexture(GL_TEXTURE0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
    }
    glViewport(0, 0, windowWidth, windowHeight);
    glDeleteTextures(1, &stars);
}

namespace {

// The passes' program built from startrailstack.fs without its second target, as a scene maker's
// edited copy may be.
zf_engine::ShaderProgram* passesWithoutSecondTarget(const ScratchDir& scratch)
{
    std::ifstream file("data/shaders/startrailstack.fs");
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const std::string line : {"layout(location = 1) out vec4 partial;", "partial = vec4(before, 1.0);"}) {
        const size_t at = source.find(line);
        if (at == std::string::npos)
            return nullptr;
        source.erase(at, line.size());
    }
    const StartrailShaders shaders;
    auto* program = new zf_engine::ShaderProgram();
    program->addShader("data/shaders/startrailstack.vs", GL_VERTEX_SHADER, shaders.prelude());
    program->addShader(scratch.write("startrailstack.fs", source).c_str(), GL_FRAGMENT_SHADER, shaders.prelude());
    program->compile();
    return program;
}

} // namespace

// Through the swinging window, on the flat stack: every frame that reads partial maxima finds in them,
// with its one layer more, exactly its set's maximum (the brightest red and green are its last
// layer's, the brightest blue its first's), with the program as it ships and with one that draws a
// chain's steps one by one.
TEST_F(StartrailStackStateGLTest, FramesReadFromPartialMaximaHoldTheirSetsMaximum)
{
    const int width = 64;
    const int height = 36;
    const GLuint stars = flatStack(8);
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, width, height);
    ScratchDir scratch;
    for (const bool shipped : {true, false}) {
        SCOPED_TRACE(shipped ? "the program as it ships" : "a program without the second target");
        StartrailStack stack;
        if (!shipped) {
            zf_engine::ShaderProgram* edited = passesWithoutSecondTarget(scratch);
            ASSERT_NE(edited, nullptr);
            ASSERT_TRUE(edited->isLinked());
            delete stack.replaceProgram(edited);
        }
        int pieced = 0;
        int ranges = 0;
        int wrong = 0;
        for (long frame = 0; frame < 60 * 8; ++frame) {
            const double t = std::round((72.0 + frame / 60.0) * 1000) / 1000;
            const StartrailUniforms u = Choreography::uniformsAt(t);
            const bool kept = stack.prepare(t, u, stars, width, height);
            ranges += u.row == 13 && Choreography::layersOf(u).count() > 1;
            if (!kept || stack.getPlan().slots.front() >= stack.getPlanner().getSlots().pieces)
                continue;
            pieced += u.row == 13;
            wrong += wrongTexels(stack, u, width, height);
        }
        // Most of the swinging window's frames, at this size as at any.
        EXPECT_GT(pieced, ranges / 2);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(drainErrors(), "");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &stars);
    glViewport(0, 0, windowWidth, windowHeight);
}

// A store that the memory there is or the driver cannot hold whole keeps as many pictures as it can
// have, in as many textures as the driver needs, says so once, and every frame that reads it still
// finds its set's maximum there; a store that gets no texture at all leaves every frame to sample its
// photos.
TEST_F(StartrailStackStateGLTest, AStoreThatDoesNotFitKeepsWhatItCanAndSaysSoOnce)
{
    const int width = 64;
    const int height = 36;
    const long long layerBytes = width * height * 4;
    const GLuint stars = flatStack(8);
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, width, height);
    struct Case {
        const char* name;
        StartrailStack::Limits limits;
        int slots;
        size_t textures;
    };
    // Textures of at most 5 slots: 262 halved down to 4 a texture, in the most textures a store has.
    // A store of the 70 base slots and more is not short of any: it says nothing.
    const Case cases[] = {
        {"memory for 100 slots: the base ones and 30 more pieces", {0, 2 * 100 * layerBytes}, 100, 1},
        {"memory for 40 slots", {0, 2 * 40 * layerBytes}, 40, 1},
        {"told at most 50 slots", {0, 0, 50}, 50, 1},
        {"textures of at most 5 slots", {5 * layerBytes, 0}, 4 * StartrailShaders::maxStoreTextures,
         StartrailShaders::maxStoreTextures},
        {"no texture at all", {layerBytes / 2, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartrailStack stack;
        stack.setLimits(c.limits);
        testing::internal::CaptureStderr();
        int read = 0;
        int wrong = 0;
        // Through the end of the dashes, the collapse and the swinging window, then row 10's rewind.
        for (long frame = 0; frame < 60 * 8; ++frame) {
            const double t = std::round((frame < 360 ? 71.0 + frame / 60.0 : 58.0 + frame / 60.0) * 1000) / 1000;
            const StartrailUniforms u = Choreography::uniformsAt(t);
            if (!stack.prepare(t, u, stars, width, height))
                continue;
            ++read;
            wrong += wrongTexels(stack, u, width, height);
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linesBeginning(printed, "StartrailStack: a drawable of 64 x 36 has room for " +
                                              std::to_string(c.slots) + " of its 70 kept pictures"),
                  c.slots < 70 ? 1 : 0)
            << printed;
        if (c.slots >= 70) {
            EXPECT_EQ(linesBeginning(printed, "StartrailStack:"), 0) << printed;
        }
        EXPECT_EQ(stack.getPlanner().getSlots().count(), c.slots);
        EXPECT_EQ(stack.getStoreTextures().size(), c.textures);
        EXPECT_EQ(wrong, 0);
        if (c.slots > 0) {
            EXPECT_GT(read, 100);
        } else {
            EXPECT_EQ(read, 0);
        }
        EXPECT_EQ(drainErrors(), "");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &stars);
    glViewport(0, 0, windowWidth, windowHeight);
}

// A window being dragged: the first store is made at once. At a new size the store is given up, and
// the frames sample their layers themselves until that size has held; then a store of the new size
// serves them. Told that no size holds within an hour, then that a size holds when seen twice.
TEST_F(StartrailStackStateGLTest, ANewSizeOfDrawableGetsAStoreOnceTheSizeHolds)
{
    const GLuint stars = flatStack(8);
    // In row 10, whose frames read the store.
    const double t = 58.7;
    const StartrailUniforms u = Choreography::uniformsAt(t);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    {
        StartrailStack stack;
        stack.setLimits({0, 0, 0, 3600});
        ASSERT_TRUE(stack.prepare(t, u, stars, 64, 36));
        const std::vector<unsigned int> first = stack.getStoreTextures();
        ASSERT_FALSE(first.empty());
        const int sizes[][2] = {{80, 45}, {96, 54}, {96, 54}, {64, 36}, {64, 36}};
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
            EXPECT_FALSE(stack.prepare(t, u, stars, size[0], size[1]));
            EXPECT_TRUE(stack.getPlan().draws.empty());
            EXPECT_TRUE(stack.getStoreTextures().empty());
        }
        for (const unsigned int texture : first)
            EXPECT_FALSE(glIsTexture(texture));
    }
    {
        StartrailStack stack;
        stack.setLimits({0, 0, 0, 0});
        ASSERT_TRUE(stack.prepare(t, u, stars, 64, 36));
        EXPECT_FALSE(stack.prepare(t, u, stars, 96, 54));
        ASSERT_TRUE(stack.prepare(t, u, stars, 96, 54));
        EXPECT_FALSE(stack.getStoreTextures().empty());
        EXPECT_EQ(wrongTexels(stack, u, 96, 54), 0);
        // New limits make the store anew at once, whatever they say of settling.
        stack.setLimits({0, 0, 50, 3600});
        testing::internal::CaptureStderr();
        const bool kept = stack.prepare(t, u, stars, 96, 54);
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(kept);
        EXPECT_EQ(linesBeginning(printed, "StartrailStack: a drawable of 96 x 54 has room for 50 of its 70"), 1)
            << printed;
        EXPECT_EQ(stack.getPlanner().getSlots().count(), 50);
        EXPECT_EQ(wrongTexels(stack, u, 96, 54), 0);
    }
    EXPECT_EQ(drainErrors(), "");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &stars);
}

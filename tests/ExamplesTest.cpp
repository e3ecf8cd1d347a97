// The examples as a viewer sees them: each renders frames to PNGs through the host's frame way, and
// the pictures are checked for what the example is about. The PNGs are read back with the engine's own decoder.
#include <zf_engine/Texture.h>

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;   // bottom row first

    const unsigned char* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
    bool lit(int x, int y, int threshold) const
    {
        const unsigned char* p = at(x, y);
        return p[0] > threshold || p[1] > threshold || p[2] > threshold;
    }
    // Mean of (r + g + b) / 3 over a box, in 0..255.
    double meanLuminance(int x0, int y0, int w, int h) const
    {
        double sum = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                sum += (at(x, y)[0] + at(x, y)[1] + at(x, y)[2]) / 3.0;
        return sum / (w * h);
    }
};

// Each test renders into a folder of its own in the build tree, removed when the test passed.
class ExamplesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::path(VELMORA_EXAMPLES_SCRATCH) / testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        if (!HasFailure())
            std::filesystem::remove_all(folder);
    }

    // Runs the example's frame way for the times, in that order, into the folder `out`; false when it
    // fails.
    bool render(const char* program, const std::vector<double>& times, int width, int height, const std::string& out)
    {
        std::string command;
        if (std::string(VELMORA_PRELOAD).size() > 0)
            command = "LD_PRELOAD='" VELMORA_PRELOAD "' ";
        command += std::string("'") + program + "' frame --size " + std::to_string(width) + "x" + std::to_string(height)
                   + " --out '" + (folder / out).string() + "'";
        for (double t : times)
            command += " " + std::to_string(t);
        command += " > '" + (folder / "log").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << command;
        return status == 0;
    }

    // The frame at t that render() wrote into `out`; an empty picture when it is missing or not the size.
    Picture read(const std::string& out, double t, int width, int height)
    {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06lld.png", std::llround(t * 1000));
        const std::string path = (folder / out / name).string();
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const zf_engine::Texture::Image image = zf_engine::Texture::decodePNG(bytes.data(), bytes.size(), path.c_str());
        Picture picture;
        EXPECT_EQ(image.format, static_cast<unsigned int>(GL_RGB)) << path;
        if (image.format != GL_RGB || image.width != width || image.height != height)
            return picture;
        picture.width = width;
        picture.height = height;
        picture.rgb = image.pixels;
        return picture;
    }

    // The frame at t, rendered on its own.
    Picture frame(const char* program, double t, int width, int height)
    {
        const std::string out = "frame-" + std::to_string(t);
        if (!render(program, {t}, width, height, out))
            return {};
        return read(out, t, width, height);
    }

    std::filesystem::path folder;
};

// The eye is at the floor's height and the shader draws the horizon a quarter of the way up, so the
// floor is that one row: sparks bounce above it and none is ever seen below it.
TEST_F(ExamplesTest, SparksStayAboveTheFloor)
{
    const Picture picture = frame(VELMORA_EXAMPLE_SPARKS, 6.0, 320, 180);
    ASSERT_FALSE(picture.rgb.empty());
    const int floorRow = picture.height / 4;
    // A point is at most 3 pixels wide, so its centre's row can spill a pixel and a half.
    const int margin = 2;
    long below = 0, nearFloor = 0, all = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.lit(x, y, 24)) {
                ++all;
                below += y < floorRow - margin;
                nearFloor += y >= floorRow && y < floorRow + 4;
            }
    EXPECT_EQ(below, 0) << "lit pixels under the floor row " << floorRow;
    EXPECT_GT(nearFloor, 20) << "no spark came down to the floor";
    EXPECT_GT(all, 2000) << "too few sparks on screen";
}

// The sparks keep their state from frame to frame. A frame reached by going back in time (2 s after
// 8 s, as a studio's seek back gives it) is the frame of a straight run from the start, whether that
// run drew frames on the way or not; and the sparks do move between 2 s and 8 s.
TEST_F(ExamplesTest, SparksFrameAfterALaterOneIsTheStraightRunsFrame)
{
    const int width = 160, height = 90;
    ASSERT_TRUE(render(VELMORA_EXAMPLE_SPARKS, {8, 2}, width, height, "back"));
    ASSERT_TRUE(render(VELMORA_EXAMPLE_SPARKS, {2}, width, height, "alone"));
    ASSERT_TRUE(render(VELMORA_EXAMPLE_SPARKS, {0.25, 0.5, 1, 1.5, 1.999, 2}, width, height, "through"));
    const Picture back = read("back", 2, width, height), alone = read("alone", 2, width, height);
    const Picture through = read("through", 2, width, height), later = read("back", 8, width, height);
    ASSERT_FALSE(back.rgb.empty());
    ASSERT_FALSE(later.rgb.empty());
    EXPECT_TRUE(back.rgb == alone.rgb) << "the frame at 2 s after one at 8 s differs from the frame at 2 s alone";
    EXPECT_TRUE(through.rgb == alone.rgb) << "a run that drew frames on the way to 2 s ends elsewhere";
    EXPECT_FALSE(later.rgb == back.rgb) << "the sparks stood still from 2 s to 8 s";
    long lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            lit += back.lit(x, y, 24);
    EXPECT_GT(lit, 200) << "too few sparks at 2 s to tell frames apart";
}

// Face-on at t = 0, the torus (ring radius 1, tube radius 0.4, 4.5 in front of the eye, 45 degrees of
// vertical field of view) covers the annulus between the view rays that graze its tube: each at the
// ring's angle atan(R / D) plus or minus the tube's half angle asin(r / sqrt(R^2 + D^2)).
TEST_F(ExamplesTest, MeshSilhouetteCoversTheTorusAnnulus)
{
    const int width = 640, height = 360;
    const Picture faceOn = frame(VELMORA_EXAMPLE_MESH, 0.0, width, height);
    ASSERT_FALSE(faceOn.rgb.empty());
    const double pi = std::acos(-1.0);
    const double ring = std::atan(1.0 / 4.5), tube = std::asin(0.4 / std::hypot(1.0, 4.5));
    const double pixelsPerTan = (height / 2.0) / std::tan(22.5 * pi / 180);
    const double outer = std::tan(ring + tube) * pixelsPerTan, inner = std::tan(ring - tube) * pixelsPerTan;
    const double expected = pi * (outer * outer - inner * inner);

    auto coverage = [&](const Picture& picture) {
        long count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                count += picture.lit(x, y, 8);
        return count;
    };
    const long covered = coverage(faceOn);
    EXPECT_NEAR(covered / expected, 1.0, 0.03) << covered << " pixels against " << expected;
    EXPECT_FALSE(faceOn.lit(width / 2, height / 2, 8)) << "the hole is filled";
    EXPECT_TRUE(faceOn.lit(width / 2, static_cast<int>(height / 2 + (outer + inner) / 2), 8)) << "the ring's top is empty";

    // Turned away at t = 2, it shows much less of itself.
    const Picture turned = frame(VELMORA_EXAMPLE_MESH, 2.0, width, height);
    ASSERT_FALSE(turned.rgb.empty());
    EXPECT_LT(coverage(turned), 0.8 * covered);
}

// The scene is bright all over; after the vignette the corners keep a fifth to two fifths of their
// light while the centre keeps nearly all of it.
TEST_F(ExamplesTest, PostFxVignetteDarkensTheCorners)
{
    const int width = 320, height = 180;
    const Picture picture = frame(VELMORA_EXAMPLE_POSTFX, 3.0, width, height);
    ASSERT_FALSE(picture.rgb.empty());
    const int w = width / 10, h = height / 10;
    const double centre = picture.meanLuminance((width - w) / 2, (height - h) / 2, w, h);
    EXPECT_GT(centre, 90.0) << "the scene is too dark to tell";
    const int corners[4][2] = {{0, 0}, {width - w, 0}, {0, height - h}, {width - w, height - h}};
    for (const auto& corner : corners)
        EXPECT_LT(picture.meanLuminance(corner[0], corner[1], w, h), 0.5 * centre)
            << "corner at " << corner[0] << ", " << corner[1];
}

} // namespace

// velmora-capture's colour conversion on the GPU, read back from llvmpipe: BT.709 limited range, 4:2:0
// sited left, upright, in 8 and 10 bits, for flat colours and for a picture of noise against the
// formulas themselves.
#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "GLTest.h"
#include <zf_engine/CaptureTarget.h>
#include <zf_engine/FrameReadback.h>
#include <zf_engine/YuvConversion.h>

using zf_engine::CaptureTarget;
using zf_engine::FrameReadback;
using zf_engine::YuvConversion;

namespace {

class YuvConversionGLTest : public GLTest {
protected:
    // Converts rgb (upright, top row first) and returns the three parts' samples as read back.
    std::vector<int> convert(const std::vector<unsigned char>& rgb, int width, int height, int depth)
    {
        CaptureTarget target(width, height);
        EXPECT_TRUE(target.isComplete());
        // GL's rows go bottom first.
        std::vector<unsigned char> rows(rgb.size());
        const std::size_t row = static_cast<std::size_t>(width) * 3;
        for (int y = 0; y < height; ++y)
            std::memcpy(rows.data() + row * static_cast<std::size_t>(y), rgb.data() + row * static_cast<std::size_t>(height - 1 - y), row);
        glBindTexture(GL_TEXTURE_2D, target.getTexture());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        glBindTexture(GL_TEXTURE_2D, 0);

        YuvConversion conversion(width, height, depth);
        EXPECT_TRUE(conversion.isReady()) << conversion.getError();
        FrameReadback readback(width, height + height / 2, GL_RED, conversion.getType(), conversion.getBytesPerSample(), 2);
        EXPECT_EQ(readback.getFrameBytes(), conversion.getBytes());
        conversion.convert(target.getTexture());
        readback.start(0, [&] { conversion.read(); });
        const unsigned char* bytes = readback.map(0);
        std::vector<int> samples;
        if (bytes) {
            for (std::size_t i = 0; i < conversion.getBytes(); i += static_cast<std::size_t>(conversion.getBytesPerSample()))
                samples.push_back(depth > 8 ? bytes[i] | bytes[i + 1] << 8 : bytes[i]);
        }
        readback.finish(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(drainErrors(), "");
        return samples;
    }
};

struct Levels {
    double y, cb, cr;
};

// BT.709 in limited range at 8-bit levels.
Levels bt709(double r, double g, double b)
{
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}

TEST_F(YuvConversionGLTest, FlatColoursGiveBt709LimitedRangeLevels)
{
    struct Colour {
        const char* name;
        int r, g, b;
    };
    const Colour colours[] = {{"black", 0, 0, 0}, {"white", 255, 255, 255}, {"red", 255, 0, 0},
                              {"green", 0, 255, 0}, {"blue", 0, 0, 255},    {"grey", 128, 128, 128}};
    const int width = 16;
    const int height = 8;
    for (int depth : {8, 10}) {
        const double scale = depth > 8 ? 4.0 : 1.0;
        for (const Colour& c : colours) {
            std::vector<unsigned char> rgb;
            for (int i = 0; i < width * height; ++i)
                rgb.insert(rgb.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                       static_cast<unsigned char>(c.b)});
            const std::vector<int> samples = convert(rgb, width, height, depth);
            ASSERT_EQ(samples.size(), static_cast<std::size_t>(width * height * 3 / 2));
            const Levels expected = bt709(c.r / 255.0, c.g / 255.0, c.b / 255.0);
            // The first part's first sample is Y of the top left pixel; the third part's first pair is its block's Cb, Cr.
            const std::size_t part = static_cast<std::size_t>(width * height / 2);
            EXPECT_NEAR(samples[5], expected.y * scale, 0.5) << c.name << " " << depth << " bits: Y";
            EXPECT_NEAR(samples[2 * part + 6], expected.cb * scale, 0.5) << c.name << " " << depth << " bits: Cb";
            EXPECT_NEAR(samples[2 * part + 7], expected.cr * scale, 0.5) << c.name << " " << depth << " bits: Cr";
        }
    }
}

// Noise, so that each output sample depends on its own pixels: every sample against the formula, the
// luma pixel by pixel from the top, the chroma of each 2 x 2 block from its pixels and its left
// neighbours, weighted 1 2 1 across and alike down the two rows.
TEST_F(YuvConversionGLTest, EverySampleIsTheFormulasOfItsPixelsFromTheTop)
{
    const int width = 38;
    const int height = 22;
    std::mt19937 random(7);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width * height * 3));
    for (unsigned char& value : rgb)
        value = static_cast<unsigned char>(random() & 0xff);
    auto pixel = [&](int x, int y, int c) {
        x = x < 0 ? 0 : x;
        return rgb[static_cast<std::size_t>((y * width + x) * 3 + c)] / 255.0;
    };
    for (int depth : {8, 10}) {
        const double scale = depth > 8 ? 4.0 : 1.0;
        const std::vector<int> samples = convert(rgb, width, height, depth);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(width * height * 3 / 2));
        const std::size_t part = static_cast<std::size_t>(width * height / 2);
        int worst = 0;
        for (int j = 0; j < height / 2; ++j)
            for (int i = 0; i < width / 2; ++i) {
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = 2 * i + dx;
                        const int y = 2 * j + dy;
                        const double expected = std::floor(bt709(pixel(x, y, 0), pixel(x, y, 1), pixel(x, y, 2)).y * scale + 0.5);
                        const int got = samples[dy * part + static_cast<std::size_t>(j * width + x)];
                        worst = std::max(worst, std::abs(got - static_cast<int>(expected)));
                    }
                double mean[3] = {};
                for (int c = 0; c < 3; ++c)
                    for (int dy = 0; dy < 2; ++dy)
                        mean[c] += (pixel(2 * i - 1, 2 * j + dy, c) + 2 * pixel(2 * i, 2 * j + dy, c) +
                                    pixel(2 * i + 1, 2 * j + dy, c)) / 8;
                const Levels expected = bt709(mean[0], mean[1], mean[2]);
                const std::size_t at = 2 * part + static_cast<std::size_t>(j * width + 2 * i);
                worst = std::max(worst, std::abs(samples[at] - static_cast<int>(std::floor(expected.cb * scale + 0.5))));
                worst = std::max(worst, std::abs(samples[at + 1] - static_cast<int>(std::floor(expected.cr * scale + 0.5))));
            }
        // Single precision on the GPU may round a level that lies on a half the other way.
        EXPECT_LE(worst, 1) << depth << " bits";
    }
}

} // namespace

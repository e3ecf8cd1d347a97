// The texture decoders on their own, with no GL context: what each makes of a file's bytes.
#include "ImageFiles.h"
#include <zf_engine/Texture.h>

#include <GL/glew.h>
#include <gtest/gtest.h>

using zf_engine::Texture;

TEST(TextureDecodeTest, PngComesOutBottomRowFirst)
{
    PngDescription file;
    file.width = 2;
    file.height = 2;
    file.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    file.bitDepth = 8;
    // Rows are given top first, each with two gray and alpha pairs. Decoding swaps the rows for
    // GL's bottom-up order but leaves the bytes within a row alone.
    file.rows = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const Bytes png = encodePNG(file);
    const Texture::Image image = Texture::decodePNG(png.data(), png.size(), "memory");
    ASSERT_TRUE(image.decoded());
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.format, static_cast<unsigned>(GL_RG));
    EXPECT_EQ(image.pixels, (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(TextureDecodeTest, JpegComesOutAsRgbBottomRowFirst)
{
    // A black top half over a white bottom half, each 8 rows.
    Bytes rgb(8 * 16 * 3, 0);
    // The first 8 * 8 * 3 = 192 bytes are the top half. JPEG codes brightness in 8 x 8 blocks, so
    // each block is one flat colour and the edge does not blur into its neighbour. The limits of
    // 250 and 5 below still allow for lossy coding.
    std::fill(rgb.begin() + 8 * 8 * 3, rgb.end(), 255);
    const Bytes jpeg = encodeJPEG(rgb, 8, 16);
    const Texture::Image image = Texture::decodeJPEG(jpeg.data(), jpeg.size(), "memory");
    ASSERT_TRUE(image.decoded());
    EXPECT_EQ(image.format, static_cast<unsigned>(GL_RGB));
    ASSERT_EQ(image.pixels.size(), 8u * 16 * 3);
    EXPECT_GE(image.pixels.front(), 250) << "the white bottom row comes first";
    EXPECT_LE(image.pixels.back(), 5) << "the black top row comes last";
}

TEST(TextureDecodeTest, TgaKeepsFileOrderAndItsChannelOrder)
{
    // Two pixels of three bytes come back unswapped; GL_BGR tells the upload how to read them.
    const Bytes tga = encodeTGA(2, 1, 2, 24, 0, {1, 2, 3, 4, 5, 6});
    const Texture::Image image = Texture::decodeTGA(tga.data(), tga.size(), "memory");
    ASSERT_TRUE(image.decoded());
    EXPECT_EQ(image.format, static_cast<unsigned>(GL_BGR));
    EXPECT_EQ(image.pixels, (Bytes{1, 2, 3, 4, 5, 6}));

    const Bytes bgra = encodeTGA(2, 1, 1, 32, 0, {1, 2, 3, 4});
    // At 32 bits a pixel the same order gains an alpha byte, so the format becomes GL_BGRA.
    EXPECT_EQ(Texture::decodeTGA(bgra.data(), bgra.size(), "memory").format, static_cast<unsigned>(GL_BGRA));
}

TEST(TextureDecodeTest, FailuresReturnNoPixels)
{
    // The header promises 18 + 100 * 100 * 4 = 40018 bytes, but only 18 + 8 = 26 are there.
    const Bytes tga = encodeTGA(2, 100, 100, 32, 0, Bytes(8, 0));
    testing::internal::CaptureStderr();
    const Texture::Image image = Texture::decodeTGA(tga.data(), tga.size(), "memory");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Texture::decodeTGA(): memory: 26 bytes, header says 40018\n");
    // A refused file leaves the whole image empty, its size included, though the header had named
    // 100 x 100.
    EXPECT_FALSE(image.decoded());
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
}

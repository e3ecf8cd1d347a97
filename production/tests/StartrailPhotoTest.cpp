// Reading and decoding one photo of the star-trail stack, without GL: what a good photo gives and how
// every kind of bad file is refused.
#include "Choreography.h"
#include "StartrailPhoto.h"
#include "ImageFiles.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A JPEG of the given size whose pixel (x, y), y counted from the top, is (x, y, 255 - x) / 8 scaled.
std::vector<unsigned char> makeJpeg(int width, int height)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / (width - 1));
            p[1] = static_cast<unsigned char>(y * 255 / (height - 1));
            p[2] = 128;
        }
    return encodeJPEG(rgb, width, height);
}

// The bytes of one decoded photo, RGB.
constexpr size_t photoBytes = size_t{Choreography::photoWidth} * Choreography::photoHeight * 3;
// Where the photo's top row starts in the buffer, which holds the bottom row first.
constexpr size_t topRow = photoBytes - size_t{Choreography::photoWidth} * 3;
constexpr size_t lastPixel = size_t{Choreography::photoWidth - 1} * 3;

} // namespace

TEST(StartrailPhotoTest, DecodesAFullSizePhotoBottomRowFirst)
{
    const std::vector<unsigned char> jpeg = makeJpeg(Choreography::photoWidth, Choreography::photoHeight);
    std::vector<unsigned char> pixels;
    std::string problem;
    ASSERT_TRUE(StartrailPhoto::decode(jpeg.data(), jpeg.size(), pixels, problem)) << problem;
    EXPECT_EQ(problem, "");
    ASSERT_EQ(pixels.size(), photoBytes);
    // Buffer row 0 is the photo's bottom row (green 255), the last buffer row its top (green 0).
    EXPECT_NEAR(pixels[1], 255, 3);
    EXPECT_NEAR(pixels[topRow + 1], 0, 3);
    EXPECT_NEAR(pixels[0], 0, 3);
    EXPECT_NEAR(pixels[lastPixel], 255, 3);
    EXPECT_NEAR(pixels[topRow + 2], 128, 3);
}

TEST(StartrailPhotoTest, RefusesWhatIsNotAFullSizePhoto)
{
    const std::vector<unsigned char> good = makeJpeg(Choreography::photoWidth, Choreography::photoHeight);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* problem;
    };
    const std::vector<unsigned char> noise(5000, 0x5a);
    std::vector<unsigned char> badHeader = good;
    badHeader[0] = 0;
    const Case cases[] = {
        {"no bytes", {}, "empty file"},
        {"not a JPEG", noise, "not a JPEG"},
        {"a damaged start marker", badHeader, "not a JPEG"},
        {"only the first 100 bytes", std::vector<unsigned char>(good.begin(), good.begin() + 100), "not a JPEG"},
        {"too small", makeJpeg(640, 480), "640 x 480 pixels, the photo stack needs 1728 x 1152"},
        {"too wide", makeJpeg(1729, 1152), "1729 x 1152 pixels, the photo stack needs 1728 x 1152"},
        {"portrait", makeJpeg(1152, 1728), "1152 x 1728 pixels, the photo stack needs 1728 x 1152"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> pixels(7, 1);
        std::string problem;
        EXPECT_FALSE(StartrailPhoto::decode(c.bytes.data(), c.bytes.size(), pixels, problem)) << c.name;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        EXPECT_TRUE(pixels.empty()) << c.name;
    }
}

TEST(StartrailPhotoTest, ATruncatedPhotoStillFillsItsWholeLayer)
{
    // The decoder fills the rows after a premature end and warns: the layer is complete, so the photo
    // is kept and the flaw reported.
    const std::vector<unsigned char> good = makeJpeg(Choreography::photoWidth, Choreography::photoHeight);
    const std::vector<unsigned char> half(good.begin(), good.begin() + good.size() / 2);
    std::vector<unsigned char> pixels;
    std::string problem;
    EXPECT_TRUE(StartrailPhoto::decode(half.data(), half.size(), pixels, problem));
    EXPECT_NE(problem.find("damaged, decoded anyway: Premature end of JPEG file"), std::string::npos) << problem;
    ASSERT_EQ(pixels.size(), photoBytes);
    // The photo's top row, the last in the buffer, was in the file.
    EXPECT_NEAR(pixels[topRow + lastPixel], 255, 3);
}

TEST(StartrailPhotoTest, ABufferDecodedIntoAgainHoldsNothingOfWhatItHeld)
{
    // The loader decodes into the buffers of photos already uploaded, which are not cleared first: every
    // byte must come from the new photo, a damaged one included.
    const std::vector<unsigned char> good = makeJpeg(Choreography::photoWidth, Choreography::photoHeight);
    const std::vector<unsigned char> half(good.begin(), good.begin() + good.size() / 2);
    for (const std::vector<unsigned char>* jpeg : {&good, &half}) {
        std::vector<unsigned char> fresh;
        std::string problem;
        ASSERT_TRUE(StartrailPhoto::decode(jpeg->data(), jpeg->size(), fresh, problem)) << problem;
        for (unsigned char stale : {0x00, 0xab, 0xff}) {
            std::vector<unsigned char> reused(photoBytes, stale);
            ASSERT_TRUE(StartrailPhoto::decode(jpeg->data(), jpeg->size(), reused, problem)) << problem;
            EXPECT_TRUE(reused == fresh) << jpeg->size() << " bytes over " << int{stale};
        }
    }
}

TEST(StartrailPhotoTest, ReadPhotoSaysWhyAFileCannotBeUsed)
{
    ScratchDir scratch;
    const std::vector<unsigned char> photo = makeJpeg(Choreography::photoWidth, Choreography::photoHeight);
    const std::string good = scratch.write("good.jpg", photo);
    const std::string empty = scratch.write("empty.jpg", std::vector<unsigned char>());
    const std::string small = scratch.write("small.jpg", makeJpeg(16, 16));
    // Beyond the first 64 KiB that settle a file of the wrong kind or size: read on, or refused from
    // the start.
    std::vector<unsigned char> longer = photo;
    longer.resize(photo.size() + 300000, 0);
    const std::string padded = scratch.write("padded.jpg", longer);
    std::vector<unsigned char> smallLonger = makeJpeg(16, 16);
    smallLonger.resize(5000000, 0);
    const std::string smallPadded = scratch.write("small-padded.jpg", smallLonger);
    const std::string text = scratch.write("text.jpg", std::vector<unsigned char>(100000, 'x'));
    // A sparse file of 100 GB, and a FIFO that no one writes to.
    const std::string sparse = scratch.write("sparse.jpg", std::vector<unsigned char>());
    ASSERT_EQ(truncate(sparse.c_str(), 100LL << 30), 0);
    const std::string fifo = scratch.file("fifo.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool ok;
        const char* problem;
    };
    const Case cases[] = {
        {good, true, ""},
        {padded, true, ""},
        {scratch.file("no-such-folder/IMG_9351.JPG"), false, "cannot open: No such file or directory"},
        {scratch.path(), false, "not a regular file (a directory)"},
        {empty, false, "empty file"},
        {small, false, "16 x 16 pixels"},
        {smallPadded, false, "16 x 16 pixels"},
        {text, false, "not a JPEG: "},
        {sparse, false, "too large: 107374182400 bytes, at most 12992512"},
        {fifo, false, "not a regular file (a FIFO)"},
        {"/dev/zero", false, "not a regular file (a character device)"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> pixels;
        std::string problem;
        EXPECT_EQ(StartrailPhoto::read(c.path.c_str(), pixels, problem), c.ok) << c.path;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.path << ": " << problem;
        EXPECT_EQ(pixels.size(), c.ok ? photoBytes : 0) << c.path;
    }
}

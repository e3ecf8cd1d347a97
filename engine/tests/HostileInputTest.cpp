// Inputs the fuzzers found, each reduced to what shows the fault, beside the well-formed neighbours that
// must keep working: no reader may crash on them, overflow, or allocate what the file cannot fill.
#include <zf_engine/Mesh3D.h>
#include <zf_engine/MeshIndex.h>
#include "ImageFiles.h"
#include "JpegScanBomb.h"
#include "ScratchDir.h"
#include <zf_engine/Shader.h>
#include <zf_engine/Texture.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using zf_engine::Mesh3D;
using zf_engine::MeshIndex;
using zf_engine::Shader;
using zf_engine::Texture;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes tgaFile(int width, int height, int depth)
{
    Bytes file(18, 0);
    file[2] = depth == 8 ? 3 : 2;
    file[12] = width & 0xff;
    file[13] = (width >> 8) & 0xff;
    file[14] = height & 0xff;
    file[15] = (height >> 8) & 0xff;
    file[16] = static_cast<unsigned char>(depth);
    file.resize(18 + static_cast<size_t>(width) * height * (depth / 8), 0x7f);
    return file;
}

void appendBigEndian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// A PNG chunk with its length and CRC as the format wants them.
void appendChunk(Bytes& out, const char* type, const Bytes& data)
{
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    appendBigEndian(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A 2 x 2 grey PNG (samples 10, 20 / 30, 40), with `extra` chunks between the header and the pixels.
Bytes greyPng(const std::vector<std::pair<const char*, Bytes>>& extra)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    appendBigEndian(header, 2);
    appendBigEndian(header, 2);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    appendChunk(out, "IHDR", header);
    for (const auto& chunk : extra)
        appendChunk(out, chunk.first, chunk.second);
    const Bytes raw = {0, 10, 20, 0, 30, 40};
    Bytes packed(compressBound(raw.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, raw.data(), raw.size());
    packed.resize(packedSize);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", {});
    return out;
}

Bytes flatJpeg(int width, int height, int flags)
{
    tjhandle compressor = tjInitCompress();
    const Bytes pixels(static_cast<size_t>(width) * height * 3, 0);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(compressor, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 75, flags),
              0);
    Bytes file(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return file;
}

using Decoder = Texture::Image (*)(const unsigned char*, std::size_t, const char*);

std::string refusal(Decoder decode, const Bytes& file)
{
    testing::internal::CaptureStderr();
    const Texture::Image image = decode(file.data(), file.size(), "hostile");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image.decoded());
    EXPECT_TRUE(image.pixels.empty());
    return message;
}

} // namespace

// Found by FuzzTga: a header with a zero side decoded as an image without pixels, and sides beyond
// Texture::maxDimension (the header holds up to 65535) went on to GL.
TEST(HostileTga, RefusesEmptyAndOversizedImages)
{
    struct Case {
        int width, height, depth;
        const char* message;
    } cases[] = {
        {2048, 0, 24, "2048x0 image has no pixels"},
        {0, 3, 8, "0x3 image has no pixels"},
        {40000, 1, 8, "40000x1 image is too large"},
        {1, 65535, 8, "1x65535 image is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message = refusal(Texture::decodeTGA, tgaFile(c.width, c.height, c.depth));
        EXPECT_EQ(message, std::string("Texture::decodeTGA(): hostile: ") + c.message + "\n");
    }
    const Texture::Image widest = Texture::decodeTGA(tgaFile(Texture::maxDimension, 1, 8).data(),
                                                     18 + Texture::maxDimension, "widest");
    EXPECT_TRUE(widest.decoded());
    EXPECT_EQ(widest.width, Texture::maxDimension);
}

// Found by FuzzPng: libpng allocated an ancillary chunk at the length it claims before reading it, so
// 56 bytes claiming a 134 MB zTXt chunk made it allocate 134 MB (2 GB with a larger claim).
TEST(HostilePng, ChunkClaimingMoreThanTheFileIsNotAllocated)
{
    const Bytes fuzzed = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                          0x44, 0x52, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x05, 0x04, 0x00, 0x00, 0x00,
                          0x00, 0x86, 0xc3, 0x2f, 0x3b, 0x08, 0x00, 0x00, 0x02, 0x7a, 0x54, 0x58, 0x74, 0x00,
                          0x01, 0x01, 0x94, 0xfd, 0xae, 0x00, 0x00, 0x00, 0x1c, 0x49, 0x44, 0x41, 0x54, 0x08};
    EXPECT_EQ(refusal(Texture::decodePNG, fuzzed), "Texture::decodePNG(): hostile: file ends early\n");
}

// The chunks now skipped unread must not disturb the pixels of a well-formed file.
TEST(HostilePng, SkippedChunksLeaveThePixels)
{
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    const Bytes gamma = {0, 0, 0xb1, 0x8f};
    for (const Bytes& file : {greyPng({}), greyPng({{"tEXt", text}, {"gAMA", gamma}, {"zTXt", {'k', 0, 0}}})}) {
        const Texture::Image image = Texture::decodePNG(file.data(), file.size(), "grey");
        ASSERT_TRUE(image.decoded());
        // Bottom row first.
        EXPECT_EQ(image.pixels, (Bytes{30, 40, 10, 20}));
    }
}

// Found by FuzzJpeg: a 27-byte file whose header claims 29708 x 27251 pixels made the decoder allocate
// 2.4 GB before TurboJPEG found that there is no image data.
TEST(HostileJpeg, HeaderClaimingMorePixelsThanTheFileHoldsIsRefused)
{
    const Bytes fuzzed = {0xff, 0xd8, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x6a, 0x73, 0x74, 0x0c, 0x01, 0x01, 0x11,
                          0x00, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x1d, 0x96, 0xff, 0xfe, 0x7f, 0xa7};
    EXPECT_EQ(refusal(Texture::decodeJPEG, fuzzed),
              "Texture::decodeJPEG(): hostile: 27 bytes cannot hold a 29708x27251 image\n");
}

// The bound leaves room for the flattest real images: an all-black JPEG the size of a camera's photo
// (1728x1152), baseline and progressive, compresses to the least Huffman coding allows and still decodes.
TEST(HostileJpeg, FlatPhotoSizedImagesStillDecode)
{
    constexpr int photoWidth = 1728;
    constexpr int photoHeight = 1152;
    for (int flags : {0, TJFLAG_PROGRESSIVE}) {
        const Bytes file = flatJpeg(photoWidth, photoHeight, flags);
        SCOPED_TRACE(std::to_string(file.size()) + " bytes, flags " + std::to_string(flags));
        const Texture::Image image = Texture::decodeJPEG(file.data(), file.size(), "flat");
        ASSERT_TRUE(image.decoded());
        EXPECT_EQ(image.width, photoWidth);
        EXPECT_EQ(image.height, photoHeight);
    }
}

// Found by FuzzMeshIndex: numbers beyond int went through atoi (undefined), and the getters' "- 1" on
// the smallest int overflowed. Numbers are now held to -INT_MAX..INT_MAX.
TEST(HostileObj, FaceNumbersBeyondIntStayInRange)
{
    char line[] = "f -2147483648/99999999999/-99999999999 2147483647/1/1 4294967297//2";
    const MeshIndex face(line);
    EXPECT_EQ(face.getVertex(0), -INT_MAX - 1);
    EXPECT_EQ(face.getText(0), INT_MAX - 1);
    EXPECT_EQ(face.getNormal(0), -INT_MAX - 1);
    EXPECT_EQ(face.getVertex(1), INT_MAX - 1);
    EXPECT_EQ(face.getVertex(2), INT_MAX - 1);
    EXPECT_EQ(face.getText(2), -1);

    std::istringstream in("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -2147483648\n");
    EXPECT_THROW(Mesh3D(in, "hostile.obj", Mesh3D::WithoutGL{}), std::out_of_range);
}

// Only a final line end is dropped ("\n", or "\r\n" as one): a file without one, such as a shader
// that ends in its closing brace, keeps its last character.
TEST(HostileShader, ReadSourceDropsOnlyAFinalLineEnd)
{
    ScratchDir scratch;
    struct Case {
        std::string bytes;
        std::string source;
        const char* message;
    } cases[] = {
        {"void main() {}\n", "void main() {}", ""},
        {"void main() {}", "void main() {}", ""},
        {"void main() {}\r\n", "void main() {}", ""},
        {"a\n\n", "a\n", ""},
        {"a\r", "a\r", ""},
        {"a\n\r", "a\n\r", ""},
        {std::string("a\0b\n", 4), std::string("a\0b", 3), ""},
        {"\n", "", ""},
        {"\r\n", "", ""},
        {"}", "}", ""},
        {"", "", "empty file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const std::string path = scratch.write("stage.glsl", c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Shader::readSource(path.c_str()), c.source);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message.empty(), !*c.message) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(Shader::readSource(scratch.file("no-such-folder/stage.glsl").c_str()), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
}

// A shader is a few MB at most: a larger file is refused from its size, before it is read.
TEST(HostileShader, ReadSourceRefusesAFileOfMoreThanAFewMegabytes)
{
    ScratchDir scratch;
    const std::string path = scratch.write("huge.glsl", "");
    ASSERT_EQ(truncate(path.c_str(), 1LL << 40), 0) << "a sparse file of 1 TB";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Shader::readSource(path.c_str()), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Shader::Shader(): " + path + ": too large: 1099511627776 bytes, at most 4194304\n");
}

// A progressive file that repeats one scan is a pass over the whole image per repeat (a 12 MB photo
// took 208 s, a 1.2 MB logo of 16000 x 16000 56 s): past 500 scans it is refused, as djpeg -maxscans
// and TurboJPEG's scan limit do, and a large image may have fewer, counted before anything is decoded;
// a file within its limit still decodes.
TEST(HostileJpeg, AFileRepeatingOneScanIsRefusedPastItsScanLimit)
{
    struct Case {
        int width, height, repeats;
        const char* message; // empty: decodes
    } cases[] = {
        {256, 256, 600, "602 scans, a 256x256 image may have at most 500"},
        {256, 256, 498, ""},
        {4096, 4096, 600, "602 scans, a 4096x4096 image may have at most 500"},
        {16000, 1000, 600, "602 scans, a 16000x1000 image may have at most 500"},
        {16000, 4000, 200, "202 scans, a 16000x4000 image may have at most 134"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.repeats));
        const Bytes bomb = jpegScanBomb(c.width, c.height, c.repeats);
        if (*c.message) {
            EXPECT_EQ(refusal(Texture::decodeJPEG, bomb), std::string("Texture::decodeJPEG(): hostile: ") + c.message + "\n");
            continue;
        }
        const Texture::Image image = Texture::decodeJPEG(bomb.data(), bomb.size(), "within");
        ASSERT_TRUE(image.decoded());
        EXPECT_EQ(image.pixels, Bytes(static_cast<std::size_t>(c.width) * c.height * 3, 128));
    }
}

// Image data past the last row is never read: libpng would inflate it to its end, 3 GiB of zeros from
// a 3 MB file. Here what follows the rows would fail the decode if it were read at all.
TEST(HostilePng, DataPastTheRowsIsNotRead)
{
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        PngDescription description = {16, 16, PNG_COLOR_TYPE_GRAY, 8, {}, {}, {}, false, {}, interlaced};
        for (int y = 0; y < 16; ++y)
            description.rows.push_back(Bytes(16, static_cast<unsigned char>(y * 16)));
        const Bytes plain = encodePNG(description);
        const Texture::Image expected = Texture::decodePNG(plain.data(), plain.size(), "plain");
        ASSERT_TRUE(expected.decoded());

        // libpng's one IDAT after the 33 bytes of signature and header, inflated back to the rows.
        const std::size_t idatLength = static_cast<std::size_t>(plain[33]) << 24 | plain[34] << 16 | plain[35] << 8 | plain[36];
        ASSERT_EQ(std::string(plain.begin() + 37, plain.begin() + 41), "IDAT");
        Bytes raw(65536);
        uLongf rawSize = raw.size();
        ASSERT_EQ(uncompress(raw.data(), &rawSize, plain.data() + 41, idatLength), Z_OK);
        raw.resize(rawSize);
        // The same rows, their deflate stream flushed but not ended, then a chunk that claims 2 GiB of
        // image data and holds a kilobyte: reading into it at all fails.
        z_stream stream = {};
        ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
        Bytes packed(65536);
        stream.next_in = raw.data();
        stream.avail_in = static_cast<uInt>(raw.size());
        stream.next_out = packed.data();
        stream.avail_out = static_cast<uInt>(packed.size());
        ASSERT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
        packed.resize(packed.size() - stream.avail_out);
        deflateEnd(&stream);

        Bytes file(plain.begin(), plain.begin() + 33);
        appendChunk(file, "IDAT", packed);
        const std::size_t claim = file.size();
        appendChunk(file, "IDAT", Bytes(1000, 0));
        file[claim] = 0x7f;
        const Texture::Image image = Texture::decodePNG(file.data(), file.size(), "trailing");
        ASSERT_TRUE(image.decoded());
        EXPECT_EQ(image.pixels, expected.pixels);
    }
}

// Small image files made in memory for the texture tests: JPEG through TurboJPEG's compressor, PNG
// through libpng's writer and TGA byte by byte. Rows are given top row first, as an image is viewed.
#pragma once

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline std::string asString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A baseline JPEG at quality 100 without chroma subsampling.
inline Bytes encodeJPEG(const Bytes& rgb, int width, int height)
{
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed =
        tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 100, 0);
    Bytes bytes;
    if (!failed)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    if (failed)
        throw std::runtime_error("tjCompress2 failed");
    return bytes;
}

// Rewrites the frame header's height and width of a JPEG made by encodeJPEG.
inline Bytes withJpegSize(Bytes jpeg, int width, int height)
{
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xff);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xff);
            return jpeg;
        }
    throw std::runtime_error("no frame header in the test JPEG");
}

struct PngDescription {
    int width;
    int height;
    int colorType;
    int bitDepth;
    // Rows as stored: packed samples below 8 bits, big-endian ones at 16.
    std::vector<Bytes> rows;
    std::vector<png_color> palette;
    Bytes paletteAlpha;
    // A transparent grey value or colour (tRNS) for images without a palette.
    bool transparentColor = false;
    png_color_16 transparent = {};
    bool interlaced = false;
};

inline void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline Bytes encodePNG(const PngDescription& image)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the test image");
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    if (!image.paletteAlpha.empty())
        png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
    if (image.transparentColor)
        png_set_tRNS(png, info, nullptr, 0, &image.transparent);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const Bytes& row : image.rows)
        rows.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Rewrites the IHDR's width and height (and its CRC) of a PNG made by encodePNG.
inline Bytes withPngSize(Bytes png, std::uint32_t width, std::uint32_t height)
{
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// An uncompressed TGA: the 18-byte header, then the pixel bytes as given.
inline Bytes encodeTGA(int imageType, int width, int height, int depth, int descriptor, const Bytes& pixels,
                       int idLength = 0, int colorMapType = 0)
{
    Bytes bytes(18 + pixels.size(), 0);
    bytes[0] = static_cast<std::uint8_t>(idLength);
    bytes[1] = static_cast<std::uint8_t>(colorMapType);
    bytes[2] = static_cast<std::uint8_t>(imageType);
    bytes[12] = static_cast<std::uint8_t>(width & 0xff);
    bytes[13] = static_cast<std::uint8_t>(width >> 8);
    bytes[14] = static_cast<std::uint8_t>(height & 0xff);
    bytes[15] = static_cast<std::uint8_t>(height >> 8);
    bytes[16] = static_cast<std::uint8_t>(depth);
    bytes[17] = static_cast<std::uint8_t>(descriptor);
    for (size_t i = 0; i < pixels.size(); ++i)
        bytes[18 + i] = pixels[i];
    return bytes;
}

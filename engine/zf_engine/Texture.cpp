#include "Texture.h"

#include "InputFile.h"

#include <GL/glew.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace zf_engine {

namespace {

// What a picture file of an image with sides of at most maxSide can sensibly take: an uncompressed
// RGBA image (a TGA) takes 4 bytes a pixel, and a JPEG or PNG file comes out larger than its pixels only
// by a fraction at worst, so twice that, and a megabyte for headers and metadata.
std::size_t maxFileBytes(int maxSide)
{
    return 2 * 4 * static_cast<std::size_t>(maxSide) * static_cast<std::size_t>(maxSide) + (1u << 20);
}

// The whole file; false when it cannot be opened (silently: a missing file is not an error here), is
// not a regular file, is larger than maxBytes or cannot be read (each with a message).
bool readFile(const char* path, const char* who, std::size_t maxBytes, std::vector<unsigned char>& bytes)
{
    InputFile file(path);
    if (file.getStatus() == InputFile::CANNOT_OPEN)
        return false;
    if (file.readAll(maxBytes, bytes))
        return true;
    std::fprintf(stderr, "%s: %s: %s\n", who, path, file.getError().c_str());
    return false;
}

int clampSide(int maxSide)
{
    return maxSide > 0 && maxSide < Texture::maxDimension ? maxSide : Texture::maxDimension;
}

bool sizeAllowed(long long width, long long height, int maxSide)
{
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide;
}

// Says which limit an image refused by sizeAllowed is beyond.
std::string tooLarge(long long width, long long height, int maxSide)
{
    std::string message = std::to_string(width) + "x" + std::to_string(height) + " image is too large";
    if (width > 0 && height > 0 && width <= Texture::maxDimension && height <= Texture::maxDimension)
        message += " for GL, which takes at most " + std::to_string(maxSide) + "x" + std::to_string(maxSide);
    return message;
}

// The first scan of a Huffman-coded JPEG spends at least one bit on every block of its components, and
// a block covers at most 32 x 32 pixels (8 x 8 samples of a component at a quarter of the resolution
// both ways), so a file holds at most 8192 pixels per byte. A header promising more lies, and its
// pixels are not allocated.
bool jpegFits(size_t fileSize, int width, int height)
{
    return static_cast<unsigned long long>(width) * height / 8192 <= fileSize;
}

// The number of scans (start-of-scan segments) in a JPEG's marker structure, walked without decoding:
// segment lengths skip the tables and metadata (an Exif thumbnail's scans are not counted), and inside
// entropy-coded data a 0xff byte is followed by 0 or a restart marker unless a marker begins.
long long jpegScans(const unsigned char* data, std::size_t size)
{
    long long scans = 0;
    std::size_t i = 2;
    while (i + 3 < size) {
        if (data[i] != 0xff) {
            ++i;
            continue;
        }
        const unsigned char marker = data[i + 1];
        if (marker == 0xff || marker == 0x00 || (marker >= 0xd0 && marker <= 0xd7)) {
            ++i;
            continue;
        }
        if (marker == 0xd9)
            break;
        const std::size_t length = static_cast<std::size_t>(data[i + 2]) << 8 | data[i + 3];
        i += 2 + length;
        if (marker != 0xda)
            continue;
        ++scans;
        while (i + 1 < size && !(data[i] == 0xff && data[i + 1] != 0x00 && (data[i + 1] < 0xd0 || data[i + 1] > 0xd7)))
            ++i;
    }
    return scans;
}

// Each scan of a progressive JPEG is a pass of the decoder over the whole image, so the scans a file
// may hold go down as its size goes up: as many as 2^33 pixels allow (TurboJPEG's 500 for a photo, 33
// for 16000 x 16000), and never fewer than 32, more than any encoder makes for three components.
long long maxJpegScans(int width, int height)
{
    const long long pixels = static_cast<long long>(width) * height;
    return std::max(32LL, std::min(500LL, (1LL << 33) / std::max(1LL, pixels)));
}

// libpng reads from memory through this, and reports errors here; both end in a longjmp to the
// recovery point in readPng.
struct PngSource {
    const unsigned char* data;
    size_t size;
    size_t offset;
    int maxSide;
    char error[160];
    png_uint_32 height;
    bool interlaced;
    bool readingRows;
    bool rowsComplete;
};

// Whether libpng has delivered every row: it is then in its last pass (7 once an interlaced image's
// passes are done), or past the last row of a plain one.
bool rowsDone(png_structp png, png_uint_32 height, bool interlaced)
{
    if (interlaced)
        return png_get_current_pass_number(png) >= 7;
    return png_get_current_row_number(png) >= height;
}

void pngError(png_structp png, png_const_charp message)
{
    PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
    // What libpng finds wrong past the last row (in image data it read ahead with the rows) does not
    // touch the pixels.
    if (source->readingRows && rowsDone(png, source->height, source->interlaced))
        source->rowsComplete = true;
    std::snprintf(source->error, sizeof source->error, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are about chunks that do not reach the pixels (a skipped chunk, a doubtful colour profile);
// the outcome of the decode says all that matters, so they are not printed.
void pngWarning(png_structp, png_const_charp)
{
}

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Past the last row libpng would inflate whatever image data follows, to its end: gigabytes of
    // zeros from a few megabytes. The rows are all there, so nothing more is read (what it read ahead
    // with the last rows is a block of some kilobytes).
    if (source->readingRows && rowsDone(png, source->height, source->interlaced)) {
        source->rowsComplete = true;
        png_longjmp(png, 1);
    }
    if (length > source->size - source->offset)
        png_error(png, "file ends early");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// deflate expands at most 1032 times, so image data beyond this bound cannot be in the file.
bool pngFits(size_t fileSize, png_uint_32 height, size_t rowBytes)
{
    const unsigned long long stored = static_cast<unsigned long long>(height) * (rowBytes + 1);
    return stored / 1032 <= fileSize;
}

bool finish(png_structp png, png_infop info, Texture::Image& image)
{
    static const unsigned int formats[5] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.format = formats[png_get_channels(png, info)];
    return true;
}

// Every libpng call runs under this one recovery point. A libpng error longjmps back into this frame,
// so it holds no object with a destructor; the buffers belong to the caller.
bool readPng(png_structp png, png_infop info, PngSource& source, std::vector<unsigned char>& pixels,
             std::vector<png_bytep>& rows, Texture::Image& image)
{
    if (setjmp(png_jmpbuf(png)))
        return source.rowsComplete && finish(png, info, image);
    png_set_read_fn(png, &source, pngRead);
    // Only the chunks that make up the pixels are read. libpng allocates the other chunks at the length
    // they claim before reading them, so a few bytes could ask for gigabytes; skipped, they are never
    // held in memory.
    static const png_byte unused[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0"
                                     "sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, static_cast<int>(sizeof unused / 5));
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!sizeAllowed(width, height, source.maxSide)) {
        std::snprintf(source.error, sizeof source.error, "%s", tooLarge(width, height, source.maxSide).c_str());
        return false;
    }
    if (!pngFits(source.size, height, png_get_rowbytes(png, info))) {
        std::snprintf(source.error, sizeof source.error, "%zu bytes cannot hold a %ux%u image", source.size,
                      width, height);
        return false;
    }

    // Everything arrives as 8-bit samples: palettes become RGB, low-depth grey is widened, 16-bit
    // samples keep their high byte, and a transparent colour becomes an alpha channel.
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    if (png_get_bit_depth(png, info) != 8 || channels < 1 || channels > 4 || png_get_rowbytes(png, info) != rowBytes) {
        std::snprintf(source.error, sizeof source.error, "unexpected layout after conversion");
        return false;
    }
    pixels.resize(rowBytes * height);
    rows.resize(height);
    // Bottom row first: the file's first row goes to the end of the buffer.
    for (png_uint_32 r = 0; r < height; ++r)
        rows[r] = pixels.data() + (height - 1 - r) * rowBytes;
    source.height = height;
    source.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    source.readingRows = true;
    png_read_image(png, rows.data());
    return finish(png, info, image);
}

} // namespace

Texture::Texture(const char* path, ImgType kind) : texId(0), width(0), height(0)
{
    glGenTextures(1, &texId);
    switch (kind) {
    case IMG_JPEG:
        loadJPEG(path, texId);
        break;
    case IMG_PNG:
        loadPNG(path, texId);
        break;
    case IMG_TGA:
        loadTGA(path, texId);
        break;
    }
}

Texture::~Texture()
{
    glDeleteTextures(1, &texId);
}

void Texture::load(const char* path, unsigned int texture, Decoder decode, const char* who)
{
    // An image GL cannot take is refused before it is decoded, and a file that no such image could
    // need is not read whole.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    const int maxSide = clampSide(largest);
    std::vector<unsigned char> bytes;
    if (!readFile(path, who, maxFileBytes(maxSide), bytes))
        return;
    Image image;
    try {
        image = decode(bytes.data(), bytes.size(), path, maxSide);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: %s: out of memory\n", who, path);
        return;
    }
    if (!image.decoded())
        return;
    width = image.width;
    height = image.height;
    upload(texture, image);
}

void Texture::loadJPEG(const char* path, unsigned int texture)
{
    load(path, texture, decodeJPEG, "Texture::loadJPEG()");
}

void Texture::loadPNG(const char* path, unsigned int texture)
{
    load(path, texture, decodePNG, "Texture::loadPNG()");
}

void Texture::loadTGA(const char* path, unsigned int texture)
{
    load(path, texture, decodeTGA, "Texture::loadTGA()");
}

unsigned int Texture::getTexID() const
{
    return texId;
}

int Texture::getWidth() const
{
    return width;
}

int Texture::getHeight() const
{
    return height;
}

Texture::Image Texture::decodeJPEG(const unsigned char* data, std::size_t size, const char* name)
{
    return decodeJPEG(data, size, name, maxDimension);
}

Texture::Image Texture::decodePNG(const unsigned char* data, std::size_t size, const char* name)
{
    return decodePNG(data, size, name, maxDimension);
}

Texture::Image Texture::decodeTGA(const unsigned char* data, std::size_t size, const char* name)
{
    return decodeTGA(data, size, name, maxDimension);
}

Texture::Image Texture::decodeJPEG(const unsigned char* data, std::size_t size, const char* name, int maxSide)
{
    maxSide = clampSide(maxSide);
    Image image;
    tjhandle decompressor = tjInitDecompress();
    if (!decompressor) {
        std::fprintf(stderr, "Texture::decodeJPEG(): %s: %s\n", name, tjGetErrorStr2(nullptr));
        return image;
    }
    // TurboJPEG reads the buffer only, whatever its signature says.
    unsigned char* jpeg = const_cast<unsigned char*>(data);
    int width = 0, height = 0, subsampling = 0;
    if (tjDecompressHeader2(decompressor, jpeg, size, &width, &height, &subsampling) != 0) {
        std::fprintf(stderr, "Texture::decodeJPEG(): %s: %s\n", name, tjGetErrorStr2(decompressor));
    } else if (!sizeAllowed(width, height, maxSide)) {
        std::fprintf(stderr, "Texture::decodeJPEG(): %s: %s\n", name, tooLarge(width, height, maxSide).c_str());
    } else if (!jpegFits(size, width, height)) {
        std::fprintf(stderr, "Texture::decodeJPEG(): %s: %zu bytes cannot hold a %dx%d image\n", name, size, width,
                     height);
    } else if (jpegScans(data, size) > maxJpegScans(width, height)) {
        std::fprintf(stderr, "Texture::decodeJPEG(): %s: %lld scans, a %dx%d image may have at most %lld\n", name,
                     jpegScans(data, size), width, height, maxJpegScans(width, height));
    } else {
        std::vector<unsigned char> pixels;
        try {
            pixels.resize(static_cast<size_t>(width) * height * 3);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "Texture::decodeJPEG(): %s: out of memory for %dx%d\n", name, width, height);
            tjDestroy(decompressor);
            return image;
        }
        // A warning (a truncated or damaged file) fails the decode as much as an error does, so the
        // decoder may stop at the first one. A progressive file may repeat a scan without end, each one
        // a full pass over the image: past 500 scans it is refused.
        const int flags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
        if (tjDecompress2(decompressor, jpeg, size, pixels.data(), width, 0, height, TJPF_RGB, flags) != 0) {
            std::fprintf(stderr, "Texture::decodeJPEG(): %s: %s\n", name, tjGetErrorStr2(decompressor));
        } else {
            image.width = width;
            image.height = height;
            image.format = GL_RGB;
            image.pixels.swap(pixels);
        }
    }
    tjDestroy(decompressor);
    return image;
}

Texture::Image Texture::decodePNG(const unsigned char* data, std::size_t size, const char* name, int maxSide)
{
    Image image;
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        std::fprintf(stderr, "Texture::decodePNG(): %s: not a PNG file\n", name);
        return image;
    }
    PngSource source = {data, size, 0, clampSide(maxSide), "out of memory", 0, false, false, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The end information is only handed back to libpng: the chunks after the image are not read.
    png_infop end = png ? png_create_info_struct(png) : nullptr;
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    bool read = false;
    if (png && info && end) {
        try {
            read = readPng(png, info, source, pixels, rows, image);
        } catch (const std::bad_alloc&) {
            std::snprintf(source.error, sizeof source.error, "out of memory");
        }
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, end ? &end : nullptr);
    if (!read) {
        std::fprintf(stderr, "Texture::decodePNG(): %s: %s\n", name, source.error);
        return Image();
    }
    image.pixels.swap(pixels);
    return image;
}

Texture::Image Texture::decodeTGA(const unsigned char* data, std::size_t size, const char* name, int maxSide)
{
    maxSide = clampSide(maxSide);
    const size_t headerSize = 18;
    Image image;
    if (size < headerSize) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: %zu bytes, shorter than the %zu-byte header\n", name, size,
                     headerSize);
        return image;
    }
    const int idLength = data[0];
    const int colorMapType = data[1];
    const int imageType = data[2];
    const int width = data[12] | data[13] << 8;
    const int height = data[14] | data[15] << 8;
    const int depth = data[16];
    if (idLength != 0) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: has an image ID, which is not supported\n", name);
        return image;
    }
    if (colorMapType != 0) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: has a colour map, which is not supported\n", name);
        return image;
    }
    if (imageType != 2 && imageType != 3) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: image type %d, only uncompressed 2 and 3 are supported\n",
                     name, imageType);
        return image;
    }
    if (depth != 8 && depth != 24 && depth != 32) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: %d bits per pixel, only 8, 24 and 32 are supported\n", name,
                     depth);
        return image;
    }
    if (width == 0 || height == 0) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: %dx%d image has no pixels\n", name, width, height);
        return image;
    }
    if (!sizeAllowed(width, height, maxSide)) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: %s\n", name, tooLarge(width, height, maxSide).c_str());
        return image;
    }
    const int bytesPerPixel = depth / 8;
    const size_t needed = headerSize + static_cast<size_t>(width) * height * bytesPerPixel;
    if (size < needed) {
        std::fprintf(stderr, "Texture::decodeTGA(): %s: %zu bytes, header says %zu\n", name, size, needed);
        return image;
    }
    image.width = width;
    image.height = height;
    image.format = bytesPerPixel == 1 ? GL_RED : bytesPerPixel == 3 ? GL_BGR : GL_BGRA;
    // Rows in file order; the descriptor's origin bits are not consulted.
    image.pixels.assign(data + headerSize, data + needed);
    return image;
}

void Texture::upload(unsigned int texture, const Image& image)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The core profile has no luminance-alpha format: grey-with-alpha travels as red and green and is
    // read back as grey through the swizzle.
    if (image.format == GL_RG) {
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, image.format, GL_UNSIGNED_BYTE,
                 image.pixels.data());
}

} // namespace zf_engine

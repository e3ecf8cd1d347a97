/*
 * Copies pixels out of GL into memory and encodes such pixels as PNG. The constructor is the only
 * part that touches GL; both save overloads hand the stored pixels to writePng, which also takes
 * pixels from elsewhere. writePng opens the output, lets encode drive libpng, and commits only
 * after encode has succeeded. A libpng error travels by longjmp from pngError back into encode,
 * which turns it into a plain false.
 */
#include "Screenshot.h"

#include "OutputFile.h"

#include <GL/glew.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace zf_engine {

// Negative sizes become 0. The buffer size uses this->width and this->height, the corrected
// members, because the bare names here mean the parameters.
Screenshot::Screenshot(int width, int height)
    : width(width > 0 ? width : 0), height(height > 0 ? height : 0),
      rgb(static_cast<std::size_t>(this->width) * static_cast<std::size_t>(this->height) * 3)
{
    if (rgb.empty())
        return;
    // GL pads rows to 4 bytes by default: at width 5 a row of 15 bytes would take 16 and the read
    // would run past the buffer. The setting stays in force afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, this->width, this->height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
}

bool Screenshot::save(const std::string& path, int compressionLevel, std::string& error) const
{
    return writePng(path, width, height, rgb.data(), compressionLevel, error);
}

bool Screenshot::save(const std::string& path, int compressionLevel, OutputFile::Overwrite overwrite,
                      std::string& error) const
{
    return writePng(path, width, height, rgb.data(), compressionLevel, overwrite, error);
}

namespace {

// libpng reports write failures through its error callback; the message is kept for the caller.
struct PngFailure {
    // Filled by setjmp in encode. The object belongs to writePng, so the message outlives the
    // jump.
    std::jmp_buf jump;
    std::string message;
};

// libpng requires that its error handler does not return, hence the jump. The text is copied
// first, as the caller reads it after png is destroyed.
void pngError(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->message = message;
    std::longjmp(failure->jump, 1);
}

// Replaces libpng's default handler, which would print warnings on standard error.
void pngWarning(png_structp, png_const_charp) {}

// Everything between fopen and fclose, apart so that no object with a destructor lives across the
// longjmp. False with the reason in failure.message.
bool encode(std::FILE* file, int width, int height, const unsigned char* rgb, int level, PngFailure& failure)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        failure.message = "out of memory";
        return false;
    }
    // Returns 0 when first called and 1 when pngError jumps here. png and info are not modified
    // after this point, so their values are still valid for the cleanup.
    if (setjmp(failure.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, level);
    // The filter search costs more than it gains at the fast levels.
    if (level <= 3)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    // GL's bottom row is stored first but PNG starts at the top, so rows go out from last to
    // first: for height 3, at offsets of 2, 1 and 0 strides.
    for (int row = height - 1; row >= 0; --row)
        png_write_row(png, const_cast<png_bytep>(rgb + stride * static_cast<std::size_t>(row)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool Screenshot::writePng(const std::string& path, int width, int height, const unsigned char* rgb,
                          int compressionLevel, std::string& error)
{
    return writePng(path, width, height, rgb, compressionLevel, OutputFile::REPLACE_EXISTING, error);
}

bool Screenshot::writePng(const std::string& path, int width, int height, const unsigned char* rgb,
                          int compressionLevel, OutputFile::Overwrite overwrite, std::string& error)
{
    error.clear();
    if (width <= 0 || height <= 0 || !rgb) {
        error = path + ": no picture to write";
        return false;
    }
    OutputFile out(path, overwrite);
    std::FILE* file = out.stream();
    if (!file) {
        error = path + ": " + (out.getError().empty() ? std::string("cannot write: out of memory") : out.getError());
        return false;
    }
    PngFailure failure;
    // Out-of-range levels are clamped: 12 becomes 9, and -1, which zlib takes as its default
    // level, becomes 0.
    const int level = compressionLevel < 0 ? 0 : compressionLevel > 9 ? 9 : compressionLevel;
    if (!encode(file, width, height, rgb, level, failure)) {
        // libpng says only "Write Error"; the file system's reason is the one to give.
        const int why = out.getWriteError();
        error = path + ": cannot write the PNG: " + (why ? std::strerror(why) : failure.message);
        return false;
    }
    // Reached only once the PNG is complete; the earlier returns leave without committing.
    if (!out.commit()) {
        error = path + ": " + out.getError();
        return false;
    }
    return true;
}

} // namespace zf_engine

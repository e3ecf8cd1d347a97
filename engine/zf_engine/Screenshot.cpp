#include "Screenshot.h"

#include <GL/glew.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace zf_engine {

Screenshot::Screenshot(int width, int height)
    : width(width > 0 ? width : 0), height(height > 0 ? height : 0),
      rgb(static_cast<std::size_t>(this->width) * static_cast<std::size_t>(this->height) * 3)
{
    if (rgb.empty())
        return;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, this->width, this->height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
}

bool Screenshot::save(const std::string& path, int compressionLevel, std::string& error) const
{
    return writePng(path, width, height, rgb.data(), compressionLevel, error);
}

namespace {

// libpng reports write failures through its error callback; the message is kept for the caller.
struct PngFailure {
    std::jmp_buf jump;
    std::string message;
};

void pngError(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->message = message;
    std::longjmp(failure->jump, 1);
}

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
    error.clear();
    if (width <= 0 || height <= 0 || !rgb) {
        error = path + ": no picture to write";
        return false;
    }
    const std::string part = path + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) {
        error = part + ": cannot create: " + std::strerror(errno);
        return false;
    }
    PngFailure failure;
    const int level = compressionLevel < 0 ? 0 : compressionLevel > 9 ? 9 : compressionLevel;
    bool ok = encode(file, width, height, rgb, level, failure);
    // A full disk often shows only here, when the last buffered bytes are written.
    errno = 0;
    if (std::fflush(file) != 0 && ok) {
        failure.message = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        failure.message = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        error = path + ": cannot rename " + part + ": " + std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    if (!ok) {
        error = part + ": cannot write the PNG: " + failure.message;
        std::remove(part.c_str());
    }
    return ok;
}

} // namespace zf_engine

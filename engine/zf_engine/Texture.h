// A GL 2D texture made from a JPEG, PNG or uncompressed TGA file. Decoding needs no GL: the static
// decode* functions turn a file's bytes into an Image, and upload defines the texture from one.
#pragma once

#include <cstddef>
#include <vector>

namespace zf_engine {

// The kind of image file. Fixed at int so that any value can be passed; values other than these three
// load nothing.
enum ImgType : int { IMG_JPEG = 0, IMG_PNG = 1, IMG_TGA = 2 };

// Owns its GL texture, deleted by the destructor: move-only, and a moved-from texture holds name 0
// and deletes nothing.
class Texture {
public:
    // Decoded pixels, one byte per sample, rows tightly packed; row 0 becomes the texture row at t = 0.
    struct Image {
        int width = 0;
        int height = 0;
        // The GL pixel format of the bytes (GL_RED, GL_RG, GL_RGB, GL_RGBA, GL_BGR or GL_BGRA); 0 when
        // nothing was decoded.
        unsigned int format = 0;
        std::vector<unsigned char> pixels;

        bool decoded() const { return format != 0; }
    };

    // Creates a texture name and loads the file of the given kind into it. A file that cannot be
    // opened leaves the name without an image and prints nothing; a file that is not a regular file,
    // is larger than an image GL takes can need, cannot be decoded or holds an image larger than
    // GL_MAX_TEXTURE_SIZE does the same with one line on standard error. Width and height stay 0
    // without an image.
    Texture(const char* path, ImgType kind);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    Texture(Texture&& other) noexcept;
    // Deletes the texture held so far and takes other's.
    Texture& operator=(Texture&& other) noexcept;

    // Each loader decodes the file, sets width and height and defines level 0 of texture `texture`,
    // which it leaves bound to GL_TEXTURE_2D of the active unit.
    void loadJPEG(const char* path, unsigned int texture);
    void loadPNG(const char* path, unsigned int texture);
    void loadTGA(const char* path, unsigned int texture);

    unsigned int getTexID() const;
    int getWidth() const;
    int getHeight() const;

    // The decoders, on the bytes of a whole file; `name` only labels messages. JPEG and PNG images come
    // out bottom row first, TGA images in the file's row order. On failure they print one line on
    // standard error and return an Image that is not decoded().
    static Image decodeJPEG(const unsigned char* data, std::size_t size, const char* name);
    static Image decodePNG(const unsigned char* data, std::size_t size, const char* name);
    static Image decodeTGA(const unsigned char* data, std::size_t size, const char* name);
    // The same, refusing an image with a side beyond maxSide (at most maxDimension) from its header,
    // before anything is decoded: the loaders pass GL's GL_MAX_TEXTURE_SIZE.
    static Image decodeJPEG(const unsigned char* data, std::size_t size, const char* name, int maxSide);
    static Image decodePNG(const unsigned char* data, std::size_t size, const char* name, int maxSide);
    static Image decodeTGA(const unsigned char* data, std::size_t size, const char* name, int maxSide);

    // Defines level 0 of `texture` (internal format GL_RGBA) from a decoded image, with linear
    // filtering, repeat wrapping and tightly packed unpacking (alignment 1), which stays in force.
    static void upload(unsigned int texture, const Image& image);

    // Neither side of an image may exceed this; it is beyond what GL drivers accept for a 2D texture.
    static constexpr int maxDimension = 32768;

private:
    using Decoder = Image (*)(const unsigned char*, std::size_t, const char*, int);
    void load(const char* path, unsigned int texture, Decoder decode, const char* who);

    unsigned int texId;
    int width;
    int height;
};

} // namespace zf_engine

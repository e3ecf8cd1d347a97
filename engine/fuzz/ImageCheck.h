// What every decoder promises about its result, checked on each fuzz input.
#pragma once

#include <zf_engine/Texture.h>

#include <GL/glew.h>

#include <cstddef>
#include <cstdlib>

inline void checkImage(const zf_engine::Texture::Image& image)
{
    if (!image.decoded()) {
        if (!image.pixels.empty())
            std::abort();
        return;
    }
    std::size_t channels = 0;
    switch (image.format) {
    case GL_RED: channels = 1; break;
    case GL_RG: channels = 2; break;
    case GL_RGB: case GL_BGR: channels = 3; break;
    case GL_RGBA: case GL_BGRA: channels = 4; break;
    default: std::abort();
    }
    if (image.width <= 0 || image.height <= 0 || image.width > zf_engine::Texture::maxDimension
        || image.height > zf_engine::Texture::maxDimension)
        std::abort();
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * channels)
        std::abort();
    // Touch every byte, so a buffer shorter than its size says is read out of bounds here.
    volatile unsigned char sum = 0;
    for (unsigned char byte : image.pixels)
        sum = sum + byte;
}

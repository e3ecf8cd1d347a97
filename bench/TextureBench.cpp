// The texture decoders on a photo-sized image (1728 x 1152, the size of the star-trail photos), from
// memory, without GL: JPEG at quality 90, 8-bit RGB PNG and 24-bit TGA. Reports decoded pixels per second.
#include "ImageFiles.h"
#include <zf_engine/Texture.h>

#include <benchmark/benchmark.h>

#include <cstdint>

using zf_engine::Texture;

namespace {

constexpr int width = 1728;
constexpr int height = 1152;

// A night-sky-like picture: a smooth vertical gradient with pixel noise, so neither codec has it easy.
Bytes photo()
{
    // The cast makes the product size_t arithmetic; the picture takes 1728 * 1152 * 3 = 5971968
    // bytes, rows packed without padding.
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    // A fixed seed, so each call returns the same picture and the three formats are measured on
    // equal pixels.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give a grain of 0 to 15, added alike to all three channels.
            const int grain = static_cast<int>(noise >> 28);
            std::uint8_t* pixel = &rgb[3 * (static_cast<size_t>(y) * width + x)];
            pixel[0] = static_cast<std::uint8_t>(20 + y * 60 / height + grain);
            pixel[1] = static_cast<std::uint8_t>(30 + y * 80 / height + grain);
            // Multiplying before the integer division keeps the gradient. The last row gives 1151
            // * 120 / 1152 = 119, so blue peaks at 60 + 119 + 15 = 194 and fits a byte.
            pixel[2] = static_cast<std::uint8_t>(60 + y * 120 / height + grain);
        }
    return rgb;
}

Bytes jpegFile()
{
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const Bytes rgb = photo();
    // Pitch 0 means tightly packed rows. With jpeg null, TurboJPEG allocates the buffer itself, so
    // it has to go back through tjFree once its bytes are copied.
    tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
    Bytes bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

Bytes pngFile()
{
    const Bytes rgb = photo();
    PngDescription file;
    file.width = width;
    file.height = height;
    file.colorType = PNG_COLOR_TYPE_RGB;
    file.bitDepth = 8;
    // Each row becomes its own byte vector of 5184 bytes: row 1 is bytes 5184 up to 10368.
    for (int y = 0; y < height; ++y)
        file.rows.emplace_back(rgb.begin() + static_cast<long>(y) * width * 3, rgb.begin() + static_cast<long>(y + 1) * width * 3);
    return encodePNG(file);
}

Bytes tgaFile()
{
    return encodeTGA(2, width, height, 24, 0, photo());
}

template <Texture::Image (*decode)(const unsigned char*, std::size_t, const char*)>
void decodeBench(benchmark::State& state, const Bytes& file)
{
    // The image is made and destroyed inside the loop, so allocating and freeing its pixels is
    // timed too.
    for (auto _ : state) {
        Texture::Image image = decode(file.data(), file.size(), "bench");
        if (!image.decoded())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
    // The 64-bit iteration count comes first, so the product is 64-bit; an int would overflow
    // after 1078 iterations of 1990656 pixels.
    state.SetItemsProcessed(state.iterations() * width * height);
}

void BM_DecodeJPEG(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; being
    // static, the file is encoded once, outside the timed loop.
    static const Bytes file = jpegFile();
    decodeBench<Texture::decodeJPEG>(state, file);
}

void BM_DecodePNG(benchmark::State& state)
{
    static const Bytes file = pngFile();
    decodeBench<Texture::decodePNG>(state, file);
}

void BM_DecodeTGA(benchmark::State& state)
{
    static const Bytes file = tgaFile();
    decodeBench<Texture::decodeTGA>(state, file);
}

} // namespace

BENCHMARK(BM_DecodeJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTGA)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

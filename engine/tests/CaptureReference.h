// Reading a capture back and what its pictures and sound are compared with: a stream's decoder, a track
// as the host's mixer plays it, a frame as a PNG file, and the PSNR between two pictures. The tests of
// the capture and the consumer's checker share these, so that both measure alike.
#pragma once

#include <mpg123.h>
#include <png.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// A decoder opened for the stream's packets, timed in its time base; avcodec_free_context frees it.
inline AVCodecContext* openDecoder(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    decoder->pkt_timebase = stream->time_base;
    avcodec_open2(decoder, codec, nullptr);
    return decoder;
}

// An MP3 file as libmpg123 decodes it by default (gapless: encoder delay and padding dropped), which
// is what the mixer plays; the mean of its channels, and its rate. Empty where it cannot be read.
inline std::vector<float> decodeMp3Mono(const std::string& path, long& rate)
{
    std::vector<float> sound;
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    int channels = 0;
    int encoding = 0;
    rate = 0;
    if (handle && mpg123_open(handle, path.c_str()) == MPG123_OK &&
        mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK && encoding == MPG123_ENC_SIGNED_16 &&
        channels > 0) {
        std::vector<short> buffer(1 << 15);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, buffer.data(), buffer.size() * sizeof(short), &done);
            const size_t count = done / sizeof(short);
            for (size_t i = 0; i + channels <= count; i += channels) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += buffer[i + c] / 32768.0f;
                sound.push_back(sum / channels);
            }
            if (result != MPG123_OK)
                break;
        }
    }
    if (handle) {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    return sound;
}

// A PNG file as 8-bit RGB, rows from the top; empty where it cannot be read.
inline std::vector<unsigned char> readPngRgb(const std::string& path, int& width, int& height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgb;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        rgb.clear();
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return rgb;
}

// The peak signal-to-noise ratio of two pictures of 8-bit samples, of the same size, in dB; 99 for
// equal ones.
inline double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

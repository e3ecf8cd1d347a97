// A tone as an MP3 file, for the tests that play music: a sine of `frequency` Hz for `seconds`, 44.1 kHz
// stereo at a constant 128 kbit/s, with the LAME tag that tells decoders its exact length.
#pragma once

#include <lame/lame.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

inline bool writeToneMp3(const std::string& path, double seconds, double frequency = 440)
{
    const int rate = 44100;
    const int frames = static_cast<int>(seconds * rate);
    std::vector<short> samples(2 * static_cast<std::size_t>(frames));
    const double pi = std::acos(-1.0);
    for (int i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<short>(8000 * std::sin(2 * pi * frequency * i / rate));

    lame_global_flags* lame = lame_init();
    if (!lame)
        return false;
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, 2);
    lame_set_brate(lame, 128);
    lame_set_VBR(lame, vbr_off);
    lame_set_bWriteVbrTag(lame, 1);
    lame_set_write_id3tag_automatic(lame, 0);
    std::vector<unsigned char> mp3(static_cast<std::size_t>(1.25 * frames) + 7200 + 65536);
    int size = -1;
    if (lame_init_params(lame) >= 0) {
        size = lame_encode_buffer_interleaved(lame, samples.data(), frames, mp3.data(), static_cast<int>(mp3.size()));
        const int flushed = size < 0 ? -1 : lame_encode_flush(lame, mp3.data() + size, static_cast<int>(mp3.size()) - size);
        size = flushed < 0 ? -1 : size + flushed;
    }
    // The stream starts with a placeholder frame; the tag replaces it once the totals are known.
    std::vector<unsigned char> tag(4096);
    const std::size_t tagSize = size < 0 ? 0 : lame_get_lametag_frame(lame, tag.data(), tag.size());
    lame_close(lame);
    if (tagSize == 0 || tagSize > static_cast<std::size_t>(size))
        return false;
    std::copy(tag.begin(), tag.begin() + static_cast<long>(tagSize), mp3.begin());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(mp3.data(), 1, static_cast<std::size_t>(size), out) == static_cast<std::size_t>(size);
    return std::fclose(out) == 0 && written;
}

/*
 * Builds a 44-byte header in memory and writes it, then appends the chosen range of samples piece
 * by piece. The header states the sizes before a single sample is written, so the length is
 * checked against the format's 32-bit fields first and nothing has to be patched afterwards.
 */
#include "WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TrackAudio.h"

namespace zf_engine {

namespace {

void put16(std::vector<unsigned char>& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

void put32(std::vector<unsigned char>& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

} // namespace

bool WavFile::write(const std::string& path, const TrackAudio& track, long long first, long long length,
                    std::string& error)
{
    const int channels = track.getChannels();
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(length) * static_cast<std::uint64_t>(channels) * 2;
    // The RIFF size counts the 36 header bytes after it plus the data, and that sum must fit 32
    // bits. A length of 0 passes and gives a header alone.
    if (channels < 1 || length < 0 || dataBytes > 0xffffffffull - 36) {
        error = path + ": no sound to write, or too long for a WAV file";
        return false;
    }
    std::vector<unsigned char> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put32(header, static_cast<std::uint32_t>(36 + dataBytes));
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(header, 16);
    put16(header, 1); // PCM
    put16(header, static_cast<unsigned>(channels));
    put32(header, static_cast<std::uint32_t>(track.getRate()));
    // Bytes per second: stereo at 44100 gives 44100 * 2 * 2 = 176400.
    put32(header, static_cast<std::uint32_t>(track.getRate() * channels * 2));
    put16(header, static_cast<unsigned>(channels * 2));
    put16(header, 16);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put32(header, static_cast<std::uint32_t>(dataBytes));

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // In pieces of a second or so, little-endian as WAV is, silence outside the track.
    std::vector<unsigned char> piece;
    const long long step = 65536;
    for (long long at = 0; ok && at < length; at += step) {
        const long long count = std::min(step, length - at);
        piece.assign(static_cast<std::size_t>(count * channels * 2), 0);
        // Only the overlap with the track is copied; the rest of the piece keeps its zeros. With
        // first = -100 the first piece copies from frame 0, so its first 100 frames stay silent. A
        // piece wholly outside has from >= to and copies nothing.
        const long long from = std::max(first + at, 0LL);
        const long long to = std::min(first + at + count, track.getFrameCount());
        for (long long s = from; s < to; ++s)
            for (int c = 0; c < channels; ++c) {
                const auto value = static_cast<std::uint16_t>(track.getSamples()[static_cast<std::size_t>(s * channels + c)]);
                const std::size_t i = static_cast<std::size_t>(((s - first - at) * channels + c) * 2);
                piece[i] = static_cast<unsigned char>(value & 0xff);
                piece[i + 1] = static_cast<unsigned char>(value >> 8);
            }
        ok = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    }
    // Closing flushes what stdio still buffers, so a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace zf_engine

/*
 * Encodes the samples in memory and writes the file only once the stream is complete. LAME is
 * configured, fed in chunks and flushed, then its tag is copied over the start of the stream,
 * which is why the bytes are collected first. An encoder failure clears ok, which skips the
 * remaining steps up to the common cleanup.
 */
#include "Mp3File.h"

#include <zf_engine/OutputFile.h>
#include <zf_engine/Printable.h>

#include <lame/lame.h>

#include <algorithm>
#include <cstdio>

namespace Mp3File {

bool write(const std::string& path, const std::vector<float>& interleaved, int sampleRate)
{
    lame_global_flags* lame = lame_init();
    if (!lame) {
        std::fprintf(stderr, "Mp3File::write(): %s: lame_init failed\n", path.c_str());
        return false;
    }
    lame_set_in_samplerate(lame, sampleRate);
    lame_set_out_samplerate(lame, sampleRate);
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_brate(lame, 192);
    lame_set_VBR(lame, vbr_off);
    lame_set_quality(lame, 2);
    lame_set_bWriteVbrTag(lame, 1);
    // LAME must not put an ID3 tag of its own in front: the copy further down expects the
    // placeholder frame at the very first byte.
    lame_set_write_id3tag_automatic(lame, 0);
    // The settings above take effect here, so they have to come before this call.
    if (lame_init_params(lame) < 0) {
        std::fprintf(stderr, "Mp3File::write(): %s: LAME rejects the parameters\n", path.c_str());
        lame_close(lame);
        return false;
    }

    std::vector<unsigned char> mp3;
    const int chunk = 8192;
    // LAME's stated worst case for a chunk, 1.25 bytes per sample plus 7200: 17440 bytes for 8192
    // samples. The flush reuses the buffer.
    std::vector<unsigned char> buffer(size_t(1.25 * chunk) + 7200);
    int frames = int(interleaved.size() / 2);
    bool ok = true;
    for (int start = 0; start < frames && ok; start += chunk) {
        int count = frames - start < chunk ? frames - start : chunk;
        // start and count are in frames of two floats, hence the doubled offset. LAME holds
        // samples back, so zero bytes is a normal result; only a negative one is an error.
        int bytes = lame_encode_buffer_interleaved_ieee_float(lame, interleaved.data() + size_t(start) * 2, count,
                                                              buffer.data(), int(buffer.size()));
        if (bytes < 0)
            ok = false;
        else
            mp3.insert(mp3.end(), buffer.begin(), buffer.begin() + bytes);
    }
    if (ok) {
        // Drains the samples LAME still holds; without it the end of the track would be missing.
        int bytes = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
        if (bytes < 0)
            ok = false;
        else
            mp3.insert(mp3.end(), buffer.begin(), buffer.begin() + bytes);
    }
    // The stream starts with a placeholder frame; LAME fills in the tag once it knows the totals.
    if (ok) {
        // Fetched after the flush, when the totals are final, and before lame_close frees the
        // encoder that knows them.
        std::vector<unsigned char> tag(4096);
        size_t size = lame_get_lametag_frame(lame, tag.data(), tag.size());
        if (size == 0 || size > mp3.size())
            ok = false;
        else
            std::copy(tag.begin(), tag.begin() + long(size), mp3.begin());
    }
    lame_close(lame);
    if (!ok) {
        std::fprintf(stderr, "Mp3File::write(): %s: LAME failed to encode\n", path.c_str());
        return false;
    }

    // Through a part file of the run's own, renamed only when complete: an interrupted or failed run
    // leaves no cut track, and a link or a FIFO planted under the name is never written through.
    zf_engine::OutputFile out(path, zf_engine::OutputFile::REPLACE_EXISTING);
    std::FILE* file = out.stream();
    // The order matters: commit is reached only if the full stream was accepted, so a short write
    // never replaces an existing file.
    const bool written = file && std::fwrite(mp3.data(), 1, mp3.size(), file) == mp3.size() && out.commit();
    if (!written)
        std::fprintf(stderr, "Mp3File::write(): %s: %s\n", zf_engine::printable(path, 200).c_str(),
                     out.getError().empty() ? "cannot write: out of memory" : out.getError().c_str());
    return written;
}

} // namespace Mp3File

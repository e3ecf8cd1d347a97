// A run of the track's samples as a 16-bit PCM WAV file, the sound beside an image sequence: the same
// samples the video's sound is encoded from, before any encoder touches them.
#pragma once

#include <string>

namespace zf_engine {

class TrackAudio;

class WavFile {
public:
    // Writes sample frames first .. first + length of track to path (silence where the track has
    // none). False with a one-line reason in error; a file begun is removed.
    static bool write(const std::string& path, const TrackAudio& track, long long first, long long length,
                      std::string& error);
};

} // namespace zf_engine

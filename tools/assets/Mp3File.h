// Encodes interleaved stereo float samples (range -1 to 1) as a 192 kbit/s CBR MP3 through LAME,
// with the LAME/Info tag in the first frame so that decoders that read it drop the encoder delay
// and padding and play exactly the samples given.
#pragma once

#include <string>
#include <vector>

namespace Mp3File {

// Returns false, after a one-line message on standard error, when encoding or writing fails.
bool write(const std::string& path, const std::vector<float>& interleaved, int sampleRate);

} // namespace Mp3File

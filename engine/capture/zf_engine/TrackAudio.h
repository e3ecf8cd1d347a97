// The music track's samples, decoded the way the demo's mixer decodes them, so that a capture's sound
// lines up with its pictures to the sample.
#pragma once

#include <string>
#include <vector>

namespace zf_engine {

class TrackAudio {
public:
    // Decodes the whole MP3 file at path to signed 16-bit samples at the file's own rate and channel
    // count. The demo's SDL_mixer plays MP3 through libmpg123 with gapless decoding, which reads the
    // encoder's LAME header and drops its delay and padding; this decodes with the same library and
    // the same setting, so sample 0 here is the sample the demo plays when its clock reads 0. On
    // failure returns false with a one-line reason in error and leaves the track empty.
    bool decode(const std::string& path, std::string& error);
    // Resamples the whole track to rate (swresample's default filter), sample 0 staying at time 0 and
    // the length becoming the same time at the new rate, rounded. Once for the whole track, so that
    // every interval and segment cuts the same resampled sound. False with a reason in error.
    bool resample(long newRate, std::string& error);
    // Silence at rate, for a production without music: one silent sample frame, and the silence every
    // reader of a track gives past its end.
    void silence(long newRate, int newChannels);

    bool isEmpty() const { return samples.empty(); }
    long getRate() const { return rate; }
    int getChannels() const { return channels; }
    // Interleaved, channels per sample frame.
    const std::vector<short>& getSamples() const { return samples; }
    long long getFrameCount() const { return channels > 0 ? static_cast<long long>(samples.size()) / channels : 0; }
    double getSeconds() const { return rate > 0 ? static_cast<double>(getFrameCount()) / rate : 0.0; }

private:
    long rate = 0;
    int channels = 0;
    std::vector<short> samples;
};

} // namespace zf_engine

#include "TrackAudio.h"

#include <mpg123.h>

#include <cstddef>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace zf_engine {

namespace {

// One handle from mpg123_new to mpg123_delete, closed on every path out.
struct Mpg123Handle {
    mpg123_handle* handle = nullptr;
    ~Mpg123Handle()
    {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

} // namespace

bool TrackAudio::decode(const std::string& path, std::string& error)
{
    rate = 0;
    channels = 0;
    samples.clear();
    error.clear();

    // A no-op since libmpg123 1.27, still needed before that.
    mpg123_init();
    int result = MPG123_OK;
    Mpg123Handle decoder;
    decoder.handle = mpg123_new(nullptr, &result);
    if (!decoder.handle) {
        error = path + ": cannot start the MP3 decoder: " + mpg123_plain_strerror(result);
        return false;
    }
    mpg123_handle* h = decoder.handle;
    // Gapless is libmpg123's default where it is built in, as on Debian; set anyway, since the sync
    // with the pictures rests on it. Quiet: a damaged frame is skipped, not printed about.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    // 16-bit output at whatever rate and channel count the file has, as the mixer's device takes it.
    mpg123_format_none(h);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    if (mpg123_open(h, path.c_str()) != MPG123_OK) {
        error = path + ": " + mpg123_strerror(h);
        return false;
    }
    long fileRate = 0;
    int fileChannels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &fileRate, &fileChannels, &encoding) != MPG123_OK || encoding != MPG123_ENC_SIGNED_16 ||
        fileRate <= 0 || (fileChannels != 1 && fileChannels != 2)) {
        error = path + ": not an MP3 track the decoder can read";
        return false;
    }

    // The vector grows with what the file really decodes to, never with what a header claims.
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        std::size_t done = 0;
        result = mpg123_read(h, buffer.data(), buffer.size(), &done);
        const short* decoded = reinterpret_cast<const short*>(buffer.data());
        samples.insert(samples.end(), decoded, decoded + done / sizeof(short));
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT) {
            // A stream that changes format midway is not one track the mixer could play as one.
            long newRate = 0;
            int newChannels = 0;
            mpg123_getformat(h, &newRate, &newChannels, &encoding);
            if (newRate != fileRate || newChannels != fileChannels)
                break;
            continue;
        }
        if (result != MPG123_OK)
            break;
    }
    // Keep whole sample frames only.
    samples.resize(samples.size() - samples.size() % static_cast<std::size_t>(fileChannels));
    if (samples.empty()) {
        error = path + ": no sound could be decoded from it";
        return false;
    }
    rate = fileRate;
    channels = fileChannels;
    return true;
}

void TrackAudio::silence(long newRate, int newChannels)
{
    rate = newRate;
    channels = newChannels;
    samples.assign(static_cast<std::size_t>(newChannels), 0);
}

bool TrackAudio::resample(long newRate, std::string& error)
{
    if (samples.empty() || newRate == rate)
        return !samples.empty();
    AVChannelLayout layout = {};
    av_channel_layout_default(&layout, channels);
    SwrContext* resampler = nullptr;
    int result = swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(newRate), &layout,
                                     AV_SAMPLE_FMT_S16, static_cast<int>(rate), 0, nullptr);
    if (result >= 0)
        result = swr_init(resampler);
    const long long inFrames = getFrameCount();
    const long long outFrames = (2 * inFrames * newRate + rate) / (2 * rate);
    // Room for what the filter still holds when flushed.
    std::vector<short> out(static_cast<std::size_t>(outFrames + 256) * static_cast<std::size_t>(channels));
    long long produced = 0;
    if (result >= 0) {
        const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(samples.data())};
        uint8_t* output[1] = {reinterpret_cast<uint8_t*>(out.data())};
        result = swr_convert(resampler, output, static_cast<int>(outFrames + 256), input, static_cast<int>(inFrames));
        if (result >= 0) {
            produced = result;
            output[0] = reinterpret_cast<uint8_t*>(out.data() + produced * channels);
            result = swr_convert(resampler, output, static_cast<int>(outFrames + 256 - produced), nullptr, 0);
            if (result >= 0)
                produced += result;
        }
    }
    swr_free(&resampler);
    if (result < 0) {
        error = "cannot resample the track to " + std::to_string(newRate) + " Hz";
        return false;
    }
    // The filter's tail beyond the track's time is cut; a shortfall is silence.
    out.resize(static_cast<std::size_t>(outFrames) * static_cast<std::size_t>(channels), 0);
    (void)produced;
    samples.swap(out);
    rate = newRate;
    return true;
}

} // namespace zf_engine

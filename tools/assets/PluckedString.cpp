/*
 * Synthesises one plucked note: a burst of noise circulates in a short delay line, and each trip
 * through the average, the loss and the all-pass leaves it darker and quieter.
 */
#include "PluckedString.h"

#include "Audio.h"
#include "Random.h"

#include <algorithm>
#include <cmath>
#include <vector>

void PluckedString::pluck(double time, double freq, double amp, double pan, double decay, double brightness,
                          uint64_t seed, double hold) const
{
    const int rate = audio::rate;
    double period = double(rate) / freq;
    // The average delays by half a sample and the all-pass by about fraction, so the three add up
    // to one period: 100.3 gives a length of 99 and a fraction of 0.8.
    int length = std::max(2, int(period - 0.6));
    double fraction = period - 0.5 - length;
    float c = float((1.0 - fraction) / (1.0 + fraction));
    std::vector<float> line(length);
    Random random(seed);
    float lowpass = 0.0f, mean = 0.0f;
    for (int i = 0; i < length; ++i) {
        lowpass += float(brightness) * (float(random.uniform(-1.0, 1.0)) - lowpass);
        line[i] = lowpass;
        mean += lowpass;
    }
    // The average passes a constant offset undimmed, so it is removed before the string starts.
    mean /= length;
    float peak = 1e-6f;
    for (float& v : line)
        peak = std::max(peak, std::abs(v -= mean));
    for (float& v : line)
        v /= peak;
    // Loss per trip: freq * decay trips multiply to 10^-3, which is -60 dB.
    float loss = float(std::pow(10.0, -3.0 / (freq * decay)));
    float gl, gr;
    audio::panGains(pan, gl, gr);
    gl *= float(amp);
    gr *= float(amp);
    long start = audio::sampleAt(time);
    // The last 2000 samples fade out, so that a stopped string does not click.
    long count = std::max(4000L, long(std::min(std::min(decay, 7.0), hold) * rate));
    float last = 0.0f, apIn = 0.0f, apOut = 0.0f;
    int index = 0;
    for (long n = 0; n < count; ++n) {
        float out = line[index];
        float averaged = loss * 0.5f * (out + last);
        last = out;
        float shifted = c * averaged + apIn - c * apOut;
        apIn = averaged;
        apOut = shifted;
        line[index] = shifted;
        if (++index == length)
            index = 0;
        float fadeOut = n > count - 2000 ? float(count - n) / 2000.0f : 1.0f;
        float v = out * fadeOut;
        this->out.add(start + n, v * gl, v * gr);
        if (send)
            send->add(start + n, v * gl * float(sendLevel), v * gr * float(sendLevel));
    }
}

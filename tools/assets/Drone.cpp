/*
 * Adds four sustained voices to the bus, each a sum of ten partials whose weights move slowly.
 * Tuning and motion are drawn once per voice, then the voice is written along the bus, scaled by
 * the caller's level function.
 */
#include "Drone.h"

#include "Audio.h"
#include "Random.h"
#include "SineTable.h"

#include <cmath>

void Drone::play(double (*levelAt)(double)) const
{
    struct Voice {
        double freq, level, pan;
    };
    const Voice voices[] = {{73.416, 0.5, -0.3}, {110.0, 0.32, 0.35}, {146.832, 0.3, -0.1}, {220.0, 0.12, 0.5}};
    const int partials = 10;
    Random random(77);
    for (const Voice& voice : voices) {
        double rates[partials], phases[partials], weights[partials];
        double detune = random.uniform(0.08, 0.18);
        for (int k = 0; k < partials; ++k) {
            rates[k] = random.uniform(0.05, 0.3);
            phases[k] = random.uniform();
            weights[k] = std::pow(k + 1.0, -1.1);
        }
        float gl, gr;
        audio::panGains(voice.pan, gl, gr);
        for (size_t n = 0; n < out.size(); ++n) {
            double t = double(n) / audio::rate;
            double level = levelAt(t) * voice.level;
            // Skipping samples causes no jump later: phases are computed from t, not accumulated,
            // so the voice resumes where it would have been.
            if (level <= 0.0)
                continue;
            double l = 0.0, r = 0.0;
            for (int k = 0; k < partials; ++k) {
                double weight = weights[k] * (0.55 + 0.45 * sine(rates[k] * t + phases[k]));
                double f = voice.freq * (k + 1);
                double core = sine(f * t);
                // The shadow's offset is the same in Hz for every partial, so each beats against
                // its core once in about 5.5 to 12.5 seconds.
                l += weight * (core + 0.45 * sine((f + detune) * t + 0.3));
                r += weight * (core + 0.45 * sine((f - detune) * t + 0.7));
            }
            out.add(long(n), float(0.075 * level * l) * gl, float(0.075 * level * r) * gr);
        }
    }
}

/*
 * Two equal delay lines feed each other, so a sound entering on the left returns there first and
 * then on the right.
 */
#include "PingPongEcho.h"

#include "Audio.h"

#include <cmath>
#include <vector>

void PingPongEcho::process(const Bus& in, Bus& out, double wet) const
{
    size_t delay = size_t(std::lround(seconds * audio::rate));
    std::vector<float> left(delay, 0.0f), right(delay, 0.0f);
    float dampL = 0.0f, dampR = 0.0f;
    size_t index = 0;
    for (size_t n = 0; n < in.size(); ++n) {
        // Read before being overwritten below, so each slot is exactly one delay old.
        float l = left[index], r = right[index];
        dampL += 0.45f * (l - dampL);
        dampR += 0.45f * (r - dampR);
        left[index] = in.left[n] + in.right[n] * 0.5f + dampR * float(feedback);
        right[index] = dampL * float(feedback);
        if (++index == delay)
            index = 0;
        out.left[n] += float(wet) * l;
        out.right[n] += float(wet) * r;
    }
}

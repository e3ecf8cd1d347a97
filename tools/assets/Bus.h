// A stereo track the instruments add into and the effects read from, one float per channel and
// sample; what falls outside the track is dropped.
#pragma once

#include <cstddef>
#include <vector>

class Bus {
public:
    explicit Bus(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t size() const { return left.size(); }
    void add(long i, float l, float r)
    {
        if (i >= 0 && size_t(i) < left.size()) {
            left[i] += l;
            right[i] += r;
        }
    }

    std::vector<float> left, right;
};

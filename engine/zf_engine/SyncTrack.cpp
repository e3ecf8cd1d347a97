/*
 * Evaluates a curve given by keys in time order and edits those keys. Evaluation uses binary
 * search, so the edits keep the keys sorted, with one key per exact time.
 */
#include "SyncTrack.h"

#include <algorithm>
#include <cmath>

namespace zf_engine {

float SyncTrack::at(double t) const
{
    if (keys.empty())
        return 0.0f;
    // The first key after t.
    const auto next = std::upper_bound(keys.begin(), keys.end(), t,
                                       [](double time, const Key& key) { return time < key.time; });
    // Before the first key the track holds its value; from the last key on, it holds the last
    // one's.
    if (next == keys.begin())
        return keys.front().value;
    if (next == keys.end())
        return keys.back().value;
    const Key& from = *(next - 1);
    const double span = next->time - from.time;
    // For keys 10 at time 2 and 20 at time 4, t = 2.5 gives x = 0.25: LINEAR returns 12.5, SMOOTH
    // 11.5625 and RAMP 10.625.
    double x = span > 0 ? (t - from.time) / span : 1.0;
    // The earlier key's kind shapes the whole span up to the next key.
    switch (from.interpolation) {
    case STEP:
        return from.value;
    case LINEAR:
        break;
    case SMOOTH:
        x = x * x * (3 - 2 * x);
        break;
    case RAMP:
        x = x * x;
        break;
    }
    return static_cast<float>(from.value + (next->value - from.value) * x);
}

// Overwrites a key at exactly this time, otherwise inserts one in order; returns its index.
std::size_t SyncTrack::setKey(double time, float value, Interpolation interpolation)
{
    const long there = keyAt(time, 0);
    if (there >= 0) {
        keys[static_cast<std::size_t>(there)] = {time, value, interpolation};
        return static_cast<std::size_t>(there);
    }
    const auto place = std::lower_bound(keys.begin(), keys.end(), time,
                                        [](const Key& key, double t) { return key.time < t; });
    return static_cast<std::size_t>(keys.insert(place, Key{time, value, interpolation}) - keys.begin());
}

// Returns the earliest key within the tolerance, limits included.
long SyncTrack::keyAt(double time, double tolerance) const
{
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (std::fabs(keys[i].time - time) <= tolerance)
            return static_cast<long>(i);
    return -1;
}

// The key is taken out first and set again, so its index can change. Landing exactly on another
// key replaces that one.
long SyncTrack::moveKey(std::size_t index, double time)
{
    if (index >= keys.size())
        return -1;
    const Key key = keys[index];
    keys.erase(keys.begin() + static_cast<long>(index));
    return static_cast<long>(setKey(time, key.value, key.interpolation));
}

void SyncTrack::removeKey(std::size_t index)
{
    if (index < keys.size())
        keys.erase(keys.begin() + static_cast<long>(index));
}

const char* SyncTrack::nameOf(Interpolation interpolation)
{
    switch (interpolation) {
    case STEP:
        return "step";
    case LINEAR:
        return "linear";
    case SMOOTH:
        return "smooth";
    case RAMP:
        return "ramp";
    }
    return "step";
}

// Matches the names of nameOf exactly; `interpolation` is left as it was when none fits.
bool SyncTrack::parse(const std::string& text, Interpolation& interpolation)
{
    for (Interpolation kind : {STEP, LINEAR, SMOOTH, RAMP})
        if (text == nameOf(kind)) {
            interpolation = kind;
            return true;
        }
    return false;
}

} // namespace zf_engine

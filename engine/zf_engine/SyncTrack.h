// One named sync track: a value over time given by keys, each a time, a value and how the value goes
// on from it to the next key (step holds it; linear, smooth and ramp move to the next key's value in
// a straight line, an S-curve and an ease-in). Before the first key the track holds the first value,
// after the last the last one; a track without keys is 0.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zf_engine {

class SyncTrack {
public:
    enum Interpolation { STEP, LINEAR, SMOOTH, RAMP };
    struct Key {
        double time;
        float value;
        Interpolation interpolation;
    };

    explicit SyncTrack(std::string name = "") : name(std::move(name)) {}

    const std::string& getName() const { return name; }
    // The value at time t.
    float at(double t) const;

    // Keys in time order, at most one at a time.
    const std::vector<Key>& getKeys() const { return keys; }
    // Sets the key at `time` (replacing one there), keeping the keys in order; returns its index.
    std::size_t setKey(double time, float value, Interpolation interpolation);
    // The index of the key at `time`, within `tolerance` seconds, or -1.
    long keyAt(double time, double tolerance = 0.0005) const;
    // Moves key `index` to `time`, replacing a key already there; returns its new index. Out of range:
    // nothing happens and -1 is returned.
    long moveKey(std::size_t index, double time);
    void removeKey(std::size_t index);

    // "step", "linear", "smooth", "ramp", and back; false for another name.
    static const char* nameOf(Interpolation interpolation);
    static bool parse(const std::string& text, Interpolation& interpolation);

private:
    std::string name;
    std::vector<Key> keys;
};

} // namespace zf_engine

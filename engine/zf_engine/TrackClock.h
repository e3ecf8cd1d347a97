// The clock of a production's timeline, in seconds of music. SDL_mixer reports the music's position in
// steps of one audio buffer, tens of milliseconds behind the wall clock; between reports the clock runs
// on the wall clock, so that frames step evenly, and it eases towards each new report instead of
// jumping to it. Needs no GL and no SDL: times are handed in.
#pragma once

namespace zf_engine {

class TrackClock {
public:
    TrackClock();

    // Jumps to time t at wall time `wall` (seconds on any steady clock); from there it runs at `rate`
    // seconds a second when nothing reports a position (a studio's slow motion).
    void set(double t, double wall, double rate = 1);
    // The time at `wall` when nothing reports a position: it runs on from the last set().
    double runOn(double wall) const;
    // The time at `wall`, given the position the mixer reports now. The first report after a set(),
    // and one that differs from the clock by more than jumpLimit (a seek, an underrun), is taken as it
    // is; a closer one is followed by a fraction `easing` of the difference, and the clock never runs
    // backwards for it.
    double follow(double reported, double wall);

    static constexpr double jumpLimit = 0.25;
    static constexpr double easing = 0.1;

private:
    double base;      // the time at baseWall
    double baseWall;
    double rate;
    double lastReported;
    double lastShown; // what the last follow() returned, so that small corrections never go back
    bool reportSeen;
};

} // namespace zf_engine

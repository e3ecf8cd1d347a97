// The studio's clock: seconds of music for every frame. The mixer reports its position in steps of one
// audio buffer (about 46 ms); between its reports the clock runs on the wall clock, so that frames step
// evenly, and it eases towards each new report instead of jumping to it.
#pragma once

class StudioClock {
public:
    StudioClock();

    // Jumps to time t at wall time `wall` (seconds on any steady clock); from there it runs at `rate`
    // seconds a second when nothing reports a position.
    void set(double t, double wall, double rate = 1);
    // The time at `wall` when nothing reports a position: it runs on from the last set().
    double runOn(double wall) const;
    // The time at `wall`, given the position the mixer reports now. A report that differs from the
    // clock by more than jumpLimit (a seek, an underrun, a loop) is taken as it is; a closer one is
    // followed by a fraction of the difference, and the clock never runs backwards for it.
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

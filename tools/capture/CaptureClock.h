// The capture's clock: which frames a capture of an interval holds, and the time each one shows.
// Needs no GL, so the tool, the tests and the benchmark count frames the same way.
#pragma once

class CaptureClock {
public:
    // The interval from..to in seconds of music at fps frames per second; from < to and fps > 0.
    CaptureClock(double from, double to, int fps);

    // The interval's length in frames, rounded to the nearest whole frame and at least one.
    long long getFrameCount() const { return frameCount; }
    // Frame n shows from + (n + 0.5) / fps, the middle of the 1/fps it is on screen for, so that it does
    // not fall on a boundary of the choreography, where the picture is black for that instant alone;
    // a middle that is a boundary exactly is moved to the instant just after it.
    double timeOf(long long n) const;

private:
    double from;
    int fps;
    long long frameCount;
};

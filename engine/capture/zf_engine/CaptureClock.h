// The capture's clock: which frames a capture of an interval holds, the time each one shows, and the
// sound that goes with them. Frames are numbered from the music's start, frame n being on screen from
// n / fps to (n + 1) / fps, so that captures of neighbouring intervals, or segments of one, number and
// cut them alike. Needs no GL, so the tool, the tests and the benchmark count frames the same way.
#pragma once

#include <utility>
#include <vector>

namespace zf_engine {

class CaptureClock {
public:
    // The frames whose middles fall in from..to (from included, to not) at fps frames per second;
    // fps > 0. isEmpty() when no middle falls in it. `boundaries` are the production's instants that
    // show nothing of their own (a time between two parts), which no frame is left to show.
    CaptureClock(double from, double to, int fps, std::vector<double> boundaries = {});

    bool isEmpty() const { return end <= first; }
    int getFps() const { return fps; }
    // Frames first .. end - 1, numbered from the music's start.
    long long getFirst() const { return first; }
    long long getEnd() const { return end; }
    long long getFrameCount() const { return end - first; }
    // The k-th (1 .. count) of count runs of frames as equal as whole frames allow, in order; together
    // they are this clock's frames, each once. A run may be empty when count exceeds the frames.
    CaptureClock segment(int k, int count) const;

    // Frame n shows (n + 0.5) / fps, the middle of the 1/fps it is on screen for, so that it does not
    // fall on a boundary of the production's parts, where the picture may be black for that instant
    // alone; a middle that is one of the boundaries exactly is moved to the instant just after it.
    double timeOf(long long n) const;
    // Where frame n starts in sample frames at rate, rounded to the nearest: the sound of frames a .. b
    // is samples sampleOf(a, rate) .. sampleOf(b, rate), so neighbouring runs of frames share no
    // sample and miss none.
    long long sampleOf(long long n, long rate) const;
    // The frames' time in seconds: first / fps and end / fps.
    double getStart() const { return static_cast<double>(first) / fps; }
    double getStop() const { return static_cast<double>(end) / fps; }

private:
    struct Frames {
        long long first;
        long long end;
    };
    CaptureClock(Frames frames, int fps, std::vector<double> boundaries)
        : fps(fps), first(frames.first), end(frames.end), boundaries(std::move(boundaries))
    {
    }
    int fps;
    long long first;
    long long end;
    std::vector<double> boundaries;
};

} // namespace zf_engine

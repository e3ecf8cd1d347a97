#include "TrackClock.h"

#include <algorithm>
#include <cmath>

namespace zf_engine {

TrackClock::TrackClock() : base(0), baseWall(0), rate(1), lastReported(0), lastShown(0), reportSeen(false) {}

void TrackClock::set(double t, double wall, double rate)
{
    this->rate = rate;
    base = t;
    baseWall = wall;
    lastShown = t;
    // The next report is compared with the new time, not with one from before the jump.
    reportSeen = false;
}

double TrackClock::runOn(double wall) const
{
    return base + rate * (wall - baseWall);
}

double TrackClock::follow(double reported, double wall)
{
    double estimate = runOn(wall);
    // A position that has not changed since the last frame says nothing new: the mixer has not taken
    // another buffer yet.
    if (!reportSeen || reported != lastReported) {
        const bool first = !reportSeen;
        reportSeen = true;
        lastReported = reported;
        const double error = reported - estimate;
        if (first || std::fabs(error) > jumpLimit) {
            set(reported, wall);
            reportSeen = true;
            return reported;
        }
        estimate += easing * error;
        base = estimate;
        baseWall = wall;
    }
    lastShown = std::max(lastShown, estimate);
    return lastShown;
}

} // namespace zf_engine

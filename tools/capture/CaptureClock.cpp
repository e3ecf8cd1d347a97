#include "CaptureClock.h"

#include <cmath>

#include "Choreography.h"

CaptureClock::CaptureClock(double from, double to, int fps) : from(from), fps(fps)
{
    const long long frames = std::llround((to - from) * fps);
    frameCount = frames > 0 ? frames : 1;
}

double CaptureClock::timeOf(long long n) const
{
    const double t = from + (static_cast<double>(n) + 0.5) / fps;
    // At 25, 30 and 50 fps some middles are boundaries exactly (2.3 s is frame 57's at 25 fps); there
    // the picture is black for that instant alone, so such a frame shows the instant just after it.
    for (double boundary : Choreography::boundaries)
        if (t == boundary)
            return std::nextafter(t, t + 1);
    return t;
}

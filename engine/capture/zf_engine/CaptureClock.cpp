#include "CaptureClock.h"

#include <cmath>

namespace zf_engine {

namespace {

// The first frame whose middle is at t or later, compared as timeOf's middles are computed.
long long firstMiddleFrom(double t, int fps)
{
    long long n = static_cast<long long>(std::floor(t * fps - 0.5));
    if (n < 0)
        n = 0;
    while ((static_cast<double>(n) + 0.5) / fps < t)
        ++n;
    while (n > 0 && (static_cast<double>(n - 1) + 0.5) / fps >= t)
        --n;
    return n;
}

} // namespace

CaptureClock::CaptureClock(double from, double to, int fps, std::vector<double> boundaries)
    : fps(fps), first(firstMiddleFrom(from, fps)), end(firstMiddleFrom(to, fps)), boundaries(std::move(boundaries))
{
    if (end < first)
        end = first;
}

CaptureClock CaptureClock::segment(int k, int count) const
{
    const long long frames = getFrameCount();
    return CaptureClock(Frames{first + frames * (k - 1) / count, first + frames * k / count}, fps, boundaries);
}

double CaptureClock::timeOf(long long n) const
{
    const double t = (static_cast<double>(n) + 0.5) / fps;
    // At 25, 30 and 50 fps some middles are boundaries exactly (2.3 s is frame 57's at 25 fps); there
    // the picture may be black for that instant alone, so such a frame shows the instant just after it.
    for (double boundary : boundaries)
        if (t == boundary)
            return std::nextafter(t, t + 1);
    return t;
}

long long CaptureClock::sampleOf(long long n, long rate) const
{
    // Whole numbers throughout: n * rate / fps rounded half up.
    return (2 * n * rate + fps) / (2 * static_cast<long long>(fps));
}

} // namespace zf_engine

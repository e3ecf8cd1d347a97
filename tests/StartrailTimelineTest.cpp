// The star-trail choreography: the segment table that turns the music's time into the shader's values.
#include "duskmere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace {

// Time as the frame loop computes it from the millisecond tick counter.
double atMs(int ms)
{
    // The division is correctly rounded, so 2300 ms gives the very double that the literal 2.3
    // does; multiplying by 0.001 would not always.
    return ms / 1000.0;
}

// The values of a frame whose row assigns nothing. row stays 0, which no test expects, so callers
// must set it.
StartrailUniforms defaults()
{
    StartrailUniforms u = {};
    u.starti = 0;
    u.stopi = 0;
    u.fade = 0.0f;
    u.blendp = 1.0f;
    u.offsetx = 0.0f;
    u.offsety = 0.0f;
    u.zoom = 1.0f;
    u.skipi = 1;
    u.limi = 1;
    u.showlogo = 0.0f;
    u.showpreface = 0.0f;
    return u;
}

// Floats are compared without tolerance, so expected values must be the exact single-precision
// results. A field added to StartrailUniforms goes unchecked until it gets a line here.
void expectSame(const StartrailUniforms& got, const StartrailUniforms& want, double t)
{
    SCOPED_TRACE(testing::Message() << "t = " << t);
    EXPECT_EQ(got.row, want.row);
    EXPECT_EQ(got.starti, want.starti);
    EXPECT_EQ(got.stopi, want.stopi);
    EXPECT_EQ(got.fade, want.fade);
    EXPECT_EQ(got.blendp, want.blendp);
    EXPECT_EQ(got.offsetx, want.offsetx);
    EXPECT_EQ(got.offsety, want.offsety);
    EXPECT_EQ(got.zoom, want.zoom);
    EXPECT_EQ(got.skipi, want.skipi);
    EXPECT_EQ(got.limi, want.limi);
    EXPECT_EQ(got.showlogo, want.showlogo);
    EXPECT_EQ(got.showpreface, want.showpreface);
}

// The times where one row ends and the next begins. The exact time belongs to neither neighbour,
// so the loops below start one millisecond after a boundary and stop before the next.
const double boundaries[] = {2.3,  10.9,   16.4,   24.25,  25,     30.7,   44.2, 44.95,
                             58.414, 59.389, 72.673, 73.682, 87.107, 90, 91.5};

} // namespace

TEST(StartrailTimelineTest, ChosenTimes)
{
    struct Case {
        double t;
        int row;
        int starti;
        int stopi;
        float fade;
        float showpreface;
        float showlogo;
        float zoom;
        int skipi;
        int limi;
    };
    // Rows that assign no range send 0..0. Floats are the single-precision values the shader gets.
    const Case cases[] = {
        {1.0, 1, 0, 0, 1.0f, 0, 0, 1.0f, 1, 1},
        {2.3, 16, 0, 0, 1.0f, 0, 0, 1.0f, 1, 1},
        {5.0, 2, 27, 28, 0.3019683f, 0, 0, 1.0f, 1, 1},
        {10.9, 16, 0, 0, 1.0f, 0, 0, 1.0f, 1, 1},
        {12.0, 3, 0, 0, 0.0f, 1.0f, 0, 1.0f, 1, 1},
        {20.0, 4, 36, 37, 0.06222663f, 0, 0, 1.0f, 1, 1},
        {24.5, 5, 0, 0, 0.0f, 0, 1.0f, 1.0f, 1, 1},
        {27.85, 6, 0, 0, 0.0f, 0, 0.5f, 1.1f, 1, 1},
        {30.8734, 7, 0, 10, 0.0f, 0, 0, 1.0f, 1, 1},
        {40.0, 7, 47, 57, 0.0f, 0, 0, 1.0f, 1, 1},
        {44.5, 8, 41, 51, 0.0f, 0, 0, 1.0f, 1, 1},
        {50.0, 9, 26, 46, 0.0f, 0, 0, 1.0f, 5, 10},
        {59.0, 10, 17, 86, 0.0f, 0, 0, 1.0f, 1, 1},
        {59.38, 10, -14, 86, 0.0f, 0, 0, 1.0f, 1, 1},
        {65.0, 11, 0, 86, 0.0f, 0, 0, 1.0f, 5, 14},
        {73.0, 12, 0, 37, 0.0f, 0, 0, 1.0f, 5, 23},
        {73.3, 12, 0, 0, 0.0f, 0, 0, 1.0f, 5, 23},
        {74.0, 13, 52, 80, 0.0f, 0, 0, 1.0f, 1, 1},
        {80.0, 13, 41, 70, 0.0f, 0, 0, 1.0f, 1, 1},
        {87.2, 14, 0, 10, 0.0f, 0, 0, 1.0f, 1, 1},
        {89.0, 14, 0, 116, 0.0f, 0, 0, 1.0f, 1, 1},
        {90.5, 15, 0, 116, 0.33333334f, 0, 0, 1.0f, 1, 1},
        {91.6, 16, 0, 0, 1.0f, 0, 0, 1.0f, 1, 1},
    };
    for (const Case& c : cases) {
        const StartrailUniforms got = Startrail::uniformsAt(c.t);
        // blendp and the offsets are not in the table, so they are checked against these defaults.
        StartrailUniforms want = defaults();
        want.row = c.row;
        want.starti = c.starti;
        want.stopi = c.stopi;
        want.fade = c.fade;
        want.showpreface = c.showpreface;
        want.showlogo = c.showlogo;
        want.zoom = c.zoom;
        want.skipi = c.skipi;
        want.limi = c.limi;
        // At 27.85 s the row is half done, (27.85 - 25) / 5.7 = 0.5, so each offset lies within
        // 0.5 / 20 = 0.025 of zero.
        if (c.row == 6) {
            // The shake is random: checked for its bounds here, its sequence below.
            EXPECT_LE(got.offsetx, 0.0f);
            EXPECT_GE(got.offsetx, -0.025f);
            EXPECT_LE(got.offsety, 0.0f);
            EXPECT_GE(got.offsety, -0.025f);
            want.offsetx = got.offsetx;
            want.offsety = got.offsety;
        }
        expectSame(got, want, c.t);
    }
}

TEST(StartrailTimelineTest, EveryBoundaryIsABlackDefaultFrame)
{
    StartrailUniforms want = defaults();
    // Row 16 answers for the times no other row claims: the boundaries and what follows 91.5 s.
    want.row = 16;
    want.fade = 1.0f;
    for (double t : boundaries)
        expectSame(Startrail::uniformsAt(t), want, t);
    // The frame loop's times land on the same doubles.
    for (double t : boundaries)
        expectSame(Startrail::uniformsAt(atMs(static_cast<int>(std::lround(t * 1000)))), want, t);
}

// The expected fades fit (1 + cos(s / 1.365)) / 2 at s seconds into the row: 2.7 s gives 0.302 and
// 7.849 s gives 0.93. The lowest point is half a period in, at 1.365 * pi, about 4.29 s.
TEST(StartrailTimelineTest, TimeLapseRowsStepTenPhotosPerSecond)
{
    struct Run {
        int row;
        int firstMs;
        int endMs;
        int lastPhoto;
        float fadeAtEnd;
    };
    // At 10899 ms, 8.599 s in, ten photos a second come to 85.99 and photo 86 is expected, so the
    // index is rounded, not cut. Photo 0 is therefore held for only about 50 ms.
    const Run runs[] = {{2, 2300, 10900, 86, 0.99f}, {4, 16400, 24250, 78, 0.93f}};
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << "row " << run.row);
        // One below the first photo, so the first frame must show photo 0. The hold check skips
        // both -1 and 0.
        int previous = -1;
        int heldMs = 0;
        std::set<int> seen;
        float lowestFade = 2.0f;
        double lowestAt = 0;
        for (int ms = run.firstMs + 1; ms < run.endMs; ++ms) {
            const StartrailUniforms u = Startrail::uniformsAt(atMs(ms));
            ASSERT_EQ(u.row, run.row) << "at " << ms << " ms";
            ASSERT_EQ(u.stopi, u.starti + 1) << "at " << ms << " ms";
            seen.insert(u.starti);
            if (u.starti != previous) {
                ASSERT_EQ(u.starti, previous + 1) << "at " << ms << " ms";
                // Every photo but the first and the last holds for a tenth of a second.
                if (previous > 0) {
                    EXPECT_NEAR(heldMs, 100, 1) << "photo " << previous;
                }
                previous = u.starti;
                heldMs = 0;
            }
            ++heldMs;
            if (u.fade < lowestFade) {
                lowestFade = u.fade;
                lowestAt = atMs(ms) - atMs(run.firstMs);
            }
        }
        EXPECT_EQ(*seen.begin(), 0);
        EXPECT_EQ(*seen.rbegin(), run.lastPhoto);
        EXPECT_EQ(seen.size(), static_cast<size_t>(run.lastPhoto + 1));
        EXPECT_NEAR(Startrail::uniformsAt(atMs(run.firstMs + 1)).fade, 1.0f, 1e-6);
        EXPECT_LT(lowestFade, 1e-6f);
        EXPECT_NEAR(lowestAt, 1.365 * M_PI, 0.002);
        EXPECT_NEAR(Startrail::uniformsAt(atMs(run.endMs - 1)).fade, run.fadeAtEnd, 0.01);
    }
}

// The expected values fit a straight line from 66 to -15 over the row's 975 ms: at 59.0 s, 66 - 81
// * 0.586 / 0.975 = 17.3, so 17. Clamping starti at 0 would break this.
TEST(StartrailTimelineTest, RewindGoesBelowTheFirstPhoto)
{
    int previous = 67;
    int lowest = 0;
    for (int ms = 58415; ms < 59389; ++ms) {
        const StartrailUniforms u = Startrail::uniformsAt(atMs(ms));
        ASSERT_EQ(u.row, 10);
        ASSERT_EQ(u.stopi, 86);
        ASSERT_LE(u.starti, previous) << "at " << ms << " ms";
        previous = u.starti;
        lowest = std::min(lowest, u.starti);
    }
    EXPECT_EQ(Startrail::uniformsAt(atMs(58415)).starti, 66);
    EXPECT_EQ(lowest, -15);
}

// From one millisecond to the next limi may stay or rise by one, so a jump or a step back fails.
// From 7 to 22 makes 15 steps in the row.
TEST(StartrailTimelineTest, LimiStepsUpOncePerBeat)
{
    int previous = 7;
    for (int ms = 59390; ms < 72673; ++ms) {
        const StartrailUniforms u = Startrail::uniformsAt(atMs(ms));
        ASSERT_EQ(u.row, 11);
        ASSERT_EQ(u.skipi, 5);
        ASSERT_TRUE(u.limi == previous || u.limi == previous + 1) << "at " << ms << " ms: " << u.limi;
        previous = u.limi;
    }
    EXPECT_EQ(Startrail::uniformsAt(atMs(59390)).limi, 7);
    EXPECT_EQ(previous, 22);
}

TEST(StartrailTimelineTest, RangeCollapsesToNothingAndStays)
{
    int previous = 86;
    for (int ms = 72674; ms < 73682; ++ms) {
        const StartrailUniforms u = Startrail::uniformsAt(atMs(ms));
        ASSERT_EQ(u.row, 12);
        ASSERT_EQ(u.starti, 0);
        ASSERT_LE(u.stopi, previous) << "at " << ms << " ms";
        ASSERT_GE(u.stopi, 0) << "at " << ms << " ms";
        // Checks both directions: stopi is above 0 up to 73240 ms and 0 from 73241 ms on, so it
        // neither empties early nor grows back.
        EXPECT_EQ(u.stopi == 0, ms >= 73241) << "at " << ms << " ms: stopi " << u.stopi;
        previous = u.stopi;
    }
    EXPECT_EQ(Startrail::uniformsAt(atMs(72674)).stopi, 85);
}

TEST(StartrailTimelineTest, RangeGrowsToTheWholeNight)
{
    int previous = 0;
    for (int ms = 87108; ms < 90000; ++ms) {
        const StartrailUniforms u = Startrail::uniformsAt(atMs(ms));
        ASSERT_EQ(u.row, 14);
        ASSERT_EQ(u.starti, 0);
        ASSERT_GE(u.stopi, previous) << "at " << ms << " ms";
        // The full 116 must come at 88193 ms, no sooner, and hold to the row's end.
        EXPECT_EQ(u.stopi == 116, ms >= 88193) << "at " << ms << " ms: stopi " << u.stopi;
        previous = u.stopi;
    }
    EXPECT_EQ(Startrail::uniformsAt(atMs(87108)).stopi, 0);
}

TEST(StartrailTimelineTest, ShakeGrowsWithinItsBounds)
{
    float largest = 0;
    for (int ms = 25001; ms < 30700; ++ms) {
        const StartrailUniforms u = Startrail::uniformsAt(atMs(ms));
        ASSERT_EQ(u.row, 6);
        // 5.699999999999999 is what 30.7 - 25 gives in double arithmetic, the row's length. The
        // quotient runs from 0 to 1, so the bound grows to just under 0.05, and 20 times the bound
        // is the quotient again, by which showlogo falls.
        const float bound = static_cast<float>((atMs(ms) - 25) / 5.699999999999999) / 20;
        ASSERT_LE(u.offsetx, 0.0f) << "at " << ms << " ms";
        ASSERT_LE(u.offsety, 0.0f) << "at " << ms << " ms";
        ASSERT_GE(u.offsetx, -bound) << "at " << ms << " ms";
        ASSERT_GE(u.offsety, -bound) << "at " << ms << " ms";
        EXPECT_NEAR(u.showlogo, 1.0f - 20 * bound, 1e-6);
        largest = std::max({largest, -u.offsetx, -u.offsety});
    }
    // About 11400 numbers are drawn and some 59 of them can be expected to pass 0.045, so chance
    // alone hardly fails this.
    EXPECT_GT(largest, 0.045f) << "the shake should reach nearly 0.05 by the end";
}

TEST(StartrailTimelineTest, ShakeDrawsXThenY)
{
    unsigned short state[3] = {0x1234, 0x5678, 0x9abc};
    // The draws are taken ahead from a known state, which is then set again so that uniformsAt
    // meets the same ones in the process-wide drand48 sequence.
    seed48(state);
    const double firstDraw = drand48();
    const double secondDraw = drand48();
    const double thirdDraw = drand48();
    seed48(state);

    const double t = 28.0;
    const StartrailUniforms u = Startrail::uniformsAt(t);
    const float s = static_cast<float>((t - 25) / 5.699999999999999);
    // Compared exactly, so the arithmetic must match: s is already a float, the rest is done in
    // double and narrowed once.
    EXPECT_EQ(u.offsetx, static_cast<float>(-(s * (firstDraw / 20))));
    EXPECT_EQ(u.offsety, static_cast<float>(-(s * (secondDraw / 20))));
    EXPECT_EQ(drand48(), thirdDraw) << "a frame draws exactly two numbers";
}

TEST(StartrailTimelineTest, OnlyRowSixDrawsRandomNumbers)
{
    unsigned short state[3] = {1, 2, 3};
    seed48(state);
    const double firstDraw = drand48();
    seed48(state);
    // Steps of 7 ms land in each row many times, as the shortest lasts 750 ms, and run on past
    // 91.5 s. A single stray draw would shift the sequence and fail the check below.
    for (int ms = 0; ms <= 92000; ms += 7)
        if (!(ms > 25000 && ms < 30700))
            Startrail::uniformsAt(atMs(ms));
    EXPECT_EQ(drand48(), firstDraw);
}

// The timeline's clock as the mixer drives it: it steps evenly between the mixer's coarse reports,
// stays with them, and takes a jump at once.
#include <zf_engine/TrackClock.h>

#include <gtest/gtest.h>

#include <cmath>

using zf_engine::TrackClock;

// The mixer as it behaves: its position steps by one buffer of 2048 samples at 44.1 kHz, reported a
// little ahead of the wall clock, and the sound card's clock runs 2 % fast against the wall clock;
// frames come at 60 a second. Over 10 s the clock must follow the card, not the wall.
TEST(TrackClock, StepsEvenlyBetweenTheMixersReportsAndStaysWithThem)
{
    const double buffer = 2048.0 / 44100.0;
    const double frame = 1.0 / 60.0;
    TrackClock clock;
    clock.set(40, 0);
    double previous = clock.follow(40, 0);
    EXPECT_EQ(previous, 40);
    for (int i = 1; i < 600; ++i) {
        const double wall = i * frame;
        const double reported = 40 + buffer * (std::floor(1.02 * wall / buffer) + 1);
        const double t = clock.follow(reported, wall);
        SCOPED_TRACE(testing::Message() << "frame " << i << " at " << wall << " s");
        // Never back, never a step of more than half a frame off the frame's length, never far from
        // what the mixer says.
        EXPECT_GE(t - previous, 0.5 * frame);
        EXPECT_LE(t - previous, 1.5 * frame);
        EXPECT_LT(std::fabs(t - reported), 2 * buffer);
        previous = t;
    }
}

// The mixer behind the wall clock, as it is after the start: the clock eases back towards it, but a
// correction never shows an earlier time than the frame before.
TEST(TrackClock, EasesTowardsALaggingReportWithoutGoingBack)
{
    TrackClock clock;
    clock.set(0, 10);
    EXPECT_EQ(clock.follow(0, 10), 0);
    const double t = clock.follow(0.02, 10.1);
    EXPECT_NEAR(t, 0.1 + TrackClock::easing * (0.02 - 0.1), 1e-12);
    EXPECT_GE(clock.follow(0.02, 10.1), t) << "the same report again changed the time";
    EXPECT_GE(clock.follow(0.03, 10.1), t) << "a small correction went back";
}

TEST(TrackClock, TakesAFarReportAtOnceAndRunsOnItsOwnAfterASet)
{
    TrackClock clock;
    clock.set(10, 100);
    EXPECT_DOUBLE_EQ(clock.runOn(102.5), 12.5);
    EXPECT_EQ(clock.follow(10, 100), 10);
    // A seek elsewhere, or a loop back to the start.
    EXPECT_EQ(clock.follow(70, 100.1), 70);
    EXPECT_EQ(clock.follow(0.05, 100.2), 0.05);
}

// Slow motion and fast forward: on its own the clock runs at the rate it was set to.
TEST(TrackClock, RunsOnItsOwnAtTheRateItWasSetTo)
{
    TrackClock clock;
    clock.set(10, 100, 0.25);
    EXPECT_DOUBLE_EQ(clock.runOn(104), 11);
    clock.set(11, 104, 4);
    EXPECT_DOUBLE_EQ(clock.runOn(104.5), 13);
}

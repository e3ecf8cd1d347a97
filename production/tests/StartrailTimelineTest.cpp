// The star-trail choreography: the segment table that turns the music's time into the shader's values.
#include "Choreography.h"
#include "duskmere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

// Time as the frame loop computes it from the millisecond tick counter.
double atMs(int ms)
{
    // Dividing by a double keeps the fraction and gives the double nearest to the decimal value,
    // so 24500 ms equals the literal 24.5 exactly. The boundary test relies on such equality.
    return ms / 1000.0;
}

// The values expected where a row assigns nothing. The row number stays 0, so each caller has to
// set it before comparing a frame. With skipi and limi both 1, every layer in the range is drawn.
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

// Floats are compared exactly, not within a tolerance, so expected values must be the same
// single-precision numbers. The checks don't stop at the first mismatch, so one bad frame reports
// all its differing fields, and the trace adds the time that the helper's own lines can't show.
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

// The frame loop's millisecond at a boundary of the choreography, which lies on a whole millisecond.
int boundaryMs(int index)
{
    // The product of seconds and 1000 can land just below the whole number. A plain cast would
    // then drop a millisecond and turn a boundary into the last frame of the row before it.
    return static_cast<int>(std::lround(Choreography::boundaries[index] * 1000));
}

// The first and the last millisecond inside row `row` (2 to 15), between two boundaries.
int rowFirstMs(int row)
{
    // Row 2 starts after boundary 0 and row 15 after boundary 13, hence the offset of 2. Row 1 has
    // no boundary before it, and passing it would read in front of the table.
    return boundaryMs(row - 2) + 1;
}
int rowLastMs(int row)
{
    return boundaryMs(row - 1) - 1;
}

} // namespace

TEST(StartrailTimelineTest, ChosenTimes)
{
    // One line per chosen frame, holding only the fields that rows change here. Row 16 turns up in
    // the middle of the show as well as after its end: 2.3 and 10.9 give the same black frame as
    // 91.6.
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
        {89.0, 14, 0, Choreography::photoCount, 0.0f, 0, 0, 1.0f, 1, 1},
        {90.5, 15, 0, Choreography::photoCount, 0.33333334f, 0, 0, 1.0f, 1, 1},
        {91.6, 16, 0, 0, 1.0f, 0, 0, 1.0f, 1, 1},
    };
    for (const Case& c : cases) {
        const StartrailUniforms got = Choreography::uniformsAt(c.t);
        // Starting from the defaults means the fields absent from the table, blendp and the
        // offsets, are checked too.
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
        if (c.row == 6) {
            // The shake is random: checked for its bounds here, its sequence below.
            EXPECT_LE(got.offsetx, 0.0f);
            // At t = 27.85 the row is half over, as showlogo 0.5 shows, so the shake may reach
            // half of its final 0.05.
            EXPECT_GE(got.offsetx, -0.025f);
            EXPECT_LE(got.offsety, 0.0f);
            EXPECT_GE(got.offsety, -0.025f);
            // Copying the random offsets lets the exact comparison below still check every other
            // field of row 6.
            want.offsetx = got.offsetx;
            want.offsety = got.offsety;
        }
        expectSame(got, want, c.t);
    }
}

TEST(StartrailTimelineTest, EveryBoundaryIsABlackDefaultFrame)
{
    StartrailUniforms want = defaults();
    // These two fields are all that sets a boundary frame apart from the defaults.
    want.row = 16;
    want.fade = 1.0f;
    // Passes the table's own doubles first. The second loop goes through whole milliseconds; a
    // time off by the smallest step would fall into a neighbouring row and fail on the row number.
    for (double t : Choreography::boundaries)
        expectSame(Choreography::uniformsAt(t), want, t);
    // The frame loop's times land on the same doubles.
    for (int i = 0; i < Choreography::boundaryCount; ++i)
        expectSame(Choreography::uniformsAt(atMs(boundaryMs(i))), want, Choreography::boundaries[i]);
}

TEST(StartrailTimelineTest, TimeLapseRowsStepTenPhotosPerSecond)
{
    struct Run {
        int row;
        int lastPhoto;
        float fadeAtEnd;
    };
    // Row, last photo and fade at the end: row 2 runs through photos 0 to 86, row 4 through 0 to
    // 78.
    const Run runs[] = {{2, 86, 0.99f}, {4, 78, 0.93f}};
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << "row " << run.row);
        // Undoes the offsets of the helpers to get the two boundaries themselves. The loop below
        // then visits only the milliseconds strictly between them.
        const int startMs = rowFirstMs(run.row) - 1;
        const int endMs = rowLastMs(run.row) + 1;
        // Starting at -1 makes the step check demand photo 0 as the first one.
        int previous = -1;
        int heldMs = 0;
        std::set<int> seen;
        float lowestFade = 2.0f;
        double lowestAt = 0;
        for (int ms = startMs + 1; ms < endMs; ++ms) {
            const StartrailUniforms u = Choreography::uniformsAt(atMs(ms));
            ASSERT_EQ(u.row, run.row) << "at " << ms << " ms";
            ASSERT_EQ(u.stopi, u.starti + 1) << "at " << ms << " ms";
            seen.insert(u.starti);
            if (u.starti != previous) {
                // Each change must go to the very next photo, so neither a skipped photo nor a
                // step back gets through.
                ASSERT_EQ(u.starti, previous + 1) << "at " << ms << " ms";
                // Every photo but the first and the last holds for a tenth of a second.
                if (previous > 0) {
                    // A hold is checked when the next photo appears, so the last one is never
                    // measured. The tolerance of 1 ms allows for changes that fall between two
                    // ticks.
                    EXPECT_NEAR(heldMs, 100, 1) << "photo " << previous;
                }
                previous = u.starti;
                heldMs = 0;
            }
            // Runs after the reset, so the millisecond in which a photo first appears counts
            // towards its hold.
            ++heldMs;
            if (u.fade < lowestFade) {
                lowestFade = u.fade;
                lowestAt = atMs(ms) - atMs(startMs);
            }
        }
        EXPECT_EQ(*seen.begin(), 0);
        EXPECT_EQ(*seen.rbegin(), run.lastPhoto);
        // Together with the lowest and highest photo above, the count proves there are no gaps: 87
        // distinct photos in row 2 and 79 in row 4.
        EXPECT_EQ(seen.size(), static_cast<size_t>(run.lastPhoto + 1));
        EXPECT_NEAR(Choreography::uniformsAt(atMs(startMs + 1)).fade, 1.0f, 1e-6);
        EXPECT_LT(lowestFade, 1e-6f);
        // The fade starts near 1, falls to its lowest about 4.288 seconds into the row and rises
        // again, at the same moment in both rows although they differ in length.
        EXPECT_NEAR(lowestAt, 1.365 * M_PI, 0.002);
        EXPECT_NEAR(Choreography::uniformsAt(atMs(endMs - 1)).fade, run.fadeAtEnd, 0.01);
    }
}

// Rows whose range or dash length moves one way through the row: every millisecond inside the row, one
// value holds still and the other steps only in its direction, from its first value to its last.
TEST(StartrailTimelineTest, MovingRowsStepOneWay)
{
    // Pointers to members let one loop check different uniforms: fixed names the field that must
    // not change, moving the one that sweeps.
    struct Sweep {
        const char* name;
        int row;
        int StartrailUniforms::*fixed;
        int fixedValue;
        int StartrailUniforms::*moving;
        int direction;   // +1: never falls; -1: never rises
        int largestStep; // 0: any
        int first;
        int last;
        int settledFromMs; // the last value holds from this millisecond on; 0: not checked
    };
    // First and last are the values at the row's first and last millisecond inside the boundaries,
    // not at the boundaries, where the black frame resets the range to 0..0.
    const Sweep sweeps[] = {
        // The time-lapse rewinds to before the first photo.
        {"rewind", 10, &StartrailUniforms::stopi, 86, &StartrailUniforms::starti, -1, 0, 66, -15, 0},
        // The dashes thin out by one on each beat.
        {"limi", 11, &StartrailUniforms::skipi, 5, &StartrailUniforms::limi, +1, 1, 7, 22, 0},
        // The range collapses to nothing and stays so.
        {"collapse", 12, &StartrailUniforms::starti, 0, &StartrailUniforms::stopi, -1, 0, 85, 0, 73241},
        // The range grows to the whole night.
        {"grow", 14, &StartrailUniforms::starti, 0, &StartrailUniforms::stopi, +1, 0, 0, Choreography::photoCount, 88193},
    };
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(sweep.name);
        const int firstMs = rowFirstMs(sweep.row);
        const int lastMs = rowLastMs(sweep.row);
        // Taken from the first frame itself, so the loop's first step is 0 and passes in either
        // direction.
        int previous = Choreography::uniformsAt(atMs(firstMs)).*sweep.moving;
        EXPECT_EQ(previous, sweep.first);
        for (int ms = firstMs; ms <= lastMs; ++ms) {
            const StartrailUniforms u = Choreography::uniformsAt(atMs(ms));
            ASSERT_EQ(u.row, sweep.row) << "at " << ms << " ms";
            ASSERT_EQ(u.*sweep.fixed, sweep.fixedValue) << "at " << ms << " ms";
            const int value = u.*sweep.moving;
            // Multiplying by the direction makes a permitted move positive both ways: a rewind
            // from 66 to 60 gives -6 times -1, which is 6, while a move back up would be negative.
            const int step = (value - previous) * sweep.direction;
            ASSERT_GE(step, 0) << "at " << ms << " ms: " << previous << " to " << value;
            if (sweep.largestStep > 0) {
                ASSERT_LE(step, sweep.largestStep) << "at " << ms << " ms: " << previous << " to " << value;
            }
            if (sweep.settledFromMs > 0) {
                // Checks both sides of the moment: the last value may not appear a millisecond
                // early, and must hold from then on. For the collapse, stopi is still above 0 at
                // 73240 ms and 0 from 73241 ms.
                EXPECT_EQ(value == sweep.last, ms >= sweep.settledFromMs) << "at " << ms << " ms: " << value;
            }
            previous = value;
        }
        EXPECT_EQ(previous, sweep.last);
    }
}

TEST(StartrailTimelineTest, ShakeGrowsWithinItsBounds)
{
    float largest = 0;
    // Boundaries 4 and 5 enclose row 6, by the same offset of 2 that the helpers use.
    const double rowStart = Choreography::boundaries[4];
    const double rowLength = Choreography::boundaries[5] - rowStart;
    for (int ms = rowFirstMs(6); ms <= rowLastMs(6); ++ms) {
        const StartrailUniforms u = Choreography::uniformsAt(atMs(ms));
        ASSERT_EQ(u.row, 6);
        // The share of the row that has passed, divided by 20. Draws lie in [0, 1), so an offset
        // can't go beyond this: a quarter into the row the limit is 0.0125.
        const float bound = static_cast<float>((atMs(ms) - rowStart) / rowLength) / 20;
        ASSERT_LE(u.offsetx, 0.0f) << "at " << ms << " ms";
        ASSERT_LE(u.offsety, 0.0f) << "at " << ms << " ms";
        ASSERT_GE(u.offsetx, -bound) << "at " << ms << " ms";
        ASSERT_GE(u.offsety, -bound) << "at " << ms << " ms";
        // Twenty times the bound is the share of the row passed, so this checks that the logo
        // fades evenly from 1 to 0 while the shake grows.
        EXPECT_NEAR(u.showlogo, 1.0f - 20 * bound, 1e-6);
        largest = std::max({largest, -u.offsetx, -u.offsety});
    }
    // Offsets that stayed at 0 would pass all the bounds above, so this proves there is movement.
    // Exceeding 0.045 takes a draw above 0.9 in the last tenth of the row.
    EXPECT_GT(largest, 0.045f) << "the shake should reach nearly 0.05 by the end";
}

TEST(StartrailTimelineTest, ShakeDrawsXThenY)
{
    unsigned short state[3] = {0x1234, 0x5678, 0x9abc};
    // The draws are recorded first, then the same seed is set again so that the frame consumes the
    // same sequence. Nothing else may call drand48 between the second seeding and the frame.
    seed48(state);
    const double firstDraw = drand48();
    const double secondDraw = drand48();
    const double thirdDraw = drand48();
    seed48(state);

    const double t = 28.0;
    const StartrailUniforms u = Choreography::uniformsAt(t);
    // The share is rounded to float before it is multiplied by the double draw, and the product is
    // rounded once more. The exact comparisons below depend on this order of roundings.
    const float s = static_cast<float>((t - Choreography::boundaries[4]) /
                                       (Choreography::boundaries[5] - Choreography::boundaries[4]));
    EXPECT_EQ(u.offsetx, static_cast<float>(-(s * (firstDraw / 20))));
    EXPECT_EQ(u.offsety, static_cast<float>(-(s * (secondDraw / 20))));
    // If the frame took one number, this would return the second draw, and if it took three, the
    // fourth.
    EXPECT_EQ(drand48(), thirdDraw) << "a frame draws exactly two numbers";
}

TEST(StartrailTimelineTest, OnlyRowSixDrawsRandomNumbers)
{
    unsigned short state[3] = {1, 2, 3};
    seed48(state);
    const double firstDraw = drand48();
    seed48(state);
    // Steps over the show while leaving out row 6 but not its two boundaries, whose black frames
    // mustn't draw either. A single number taken anywhere would shift the sequence, and the draw
    // after the loop would differ from the recorded one.
    for (int ms = 0; ms <= 92000; ms += 7)
        if (ms < rowFirstMs(6) || ms > rowLastMs(6))
            Choreography::uniformsAt(atMs(ms));
    EXPECT_EQ(drand48(), firstDraw);
}

namespace {

Choreography::Layers layersFrom(const std::vector<int>& indices)
{
    Choreography::Layers layers;
    for (int i : indices)
        layers.set(static_cast<size_t>(i));
    return layers;
}

} // namespace

TEST(StartrailTimelineTest, LayersAreThoseTheShaderLoopDraws)
{
    struct Case {
        const char* name;
        int starti, stopi, skipi, limi;
        std::vector<int> want;
    };
    // The pattern counts from starti even when that is negative, and only then are layers outside
    // the stack dropped. From -3 with 2 of 4, it picks -3, -2, 1, 2 and 5, leaving 1, 2 and 5.
    // Counting from 0 instead would give 0, 1, 4 and 5.
    const Case cases[] = {
        {"a window", 3, 7, 1, 1, {3, 4, 5, 6}},
        {"an empty range", 5, 5, 1, 1, {}},
        {"two of every three", 1, 8, 2, 3, {1, 2, 4, 5, 7}},
        {"counted from a negative starti", -3, 6, 2, 4, {1, 2, 5}},
        {"a range ending below 0", -15, -3, 1, 1, {}},
        {"clipped at the last layer", 113, 130, 1, 1, {113, 114, 115}},
        {"skipi 0", 0, 10, 0, 3, {}},
        {"skipi above limi", 0, 3, 5, 2, {0, 1, 2}},
        {"limi 0 counts as 1", 2, 4, 1, 0, {2, 3}},
    };
    for (const Case& c : cases) {
        // Starts afresh for each case, so no field carries over from the one before.
        StartrailUniforms u = defaults();
        u.starti = c.starti;
        u.stopi = c.stopi;
        u.skipi = c.skipi;
        u.limi = c.limi;
        EXPECT_EQ(Choreography::layersOf(u), layersFrom(c.want)) << c.name;
    }
    // Row 9 at t = 50: layers 26..45, five of every ten from 26.
    EXPECT_EQ(Choreography::layersOf(Choreography::uniformsAt(50.0)),
              layersFrom({26, 27, 28, 29, 30, 36, 37, 38, 39, 40}));
    // At 89.0 the range has grown to all photos, and at 12.0 the preface row has an empty one, so
    // these two are the full and the empty set.
    EXPECT_EQ(Choreography::layersOf(Choreography::uniformsAt(89.0)).count(), 116u);
    EXPECT_EQ(Choreography::layersOf(Choreography::uniformsAt(12.0)).count(), 0u);
}

TEST(StartrailTimelineTest, RowsLieBetweenTheirBoundaries)
{
    // Relies on the row constants being consecutive, and on the first and last staying within 2 to
    // 15, the rows for which the millisecond helpers have boundaries on both sides.
    for (int row = Choreography::TIME_LAPSE; row <= Choreography::FADE_OUT; ++row) {
        const auto named = static_cast<Choreography::Row>(row);
        EXPECT_EQ(Choreography::uniformsAt(atMs(rowFirstMs(row))).row, row);
        EXPECT_EQ(Choreography::uniformsAt(atMs(rowLastMs(row))).row, row);
        EXPECT_TRUE(Choreography::inRow(atMs(rowFirstMs(row)), named));
        EXPECT_FALSE(Choreography::inRow(atMs(rowFirstMs(row) - 1), named)) << "the boundary is row 16's";
        // The answer must match what frames really do: the random number test above shows that
        // only row 6 advances the generator.
        EXPECT_EQ(Choreography::drawsRandomNumbers(atMs(rowFirstMs(row))), row == Choreography::LOGO_SHAKE);
    }
}

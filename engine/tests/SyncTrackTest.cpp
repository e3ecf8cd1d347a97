// Sync tracks: the value between keys for each interpolation, the editing of keys, and the text file
// as a person would write it, bad lines skipped with their place named.
#include <zf_engine/SyncTrack.h>
#include <zf_engine/SyncTracks.h>
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <string>

using zf_engine::SyncTrack;
using zf_engine::SyncTracks;

namespace {

TEST(SyncTrack, EachInterpolationGoesFromKeyToKey)
{
    // The keys are 1 at time 2 and 3 at time 4, so 2.5 is x = 0.25, 3 is x = 0.5, and the value is
    // 1 + 2 * f(x). SMOOTH at a quarter gives 3 * 0.0625 - 2 * 0.015625 = 0.15625, hence 1.3125;
    // RAMP gives 0.0625, hence 1.125.
    const struct {
        SyncTrack::Interpolation kind;
        float quarter, half;
    } cases[] = {
        {SyncTrack::STEP, 1.0f, 1.0f},
        {SyncTrack::LINEAR, 1.5f, 2.0f},
        {SyncTrack::SMOOTH, 1.3125f, 2.0f}, // 3x^2 - 2x^3
        {SyncTrack::RAMP, 1.125f, 1.5f},    // x^2
    };
    for (const auto& c : cases) {
        SyncTrack track("zoom");
        // The later key goes in first, so the track has to sort. A stretch takes its interpolation
        // from the key that starts it, so the STEP here must not affect the values between 2 and
        // 4.
        track.setKey(4, 3, SyncTrack::STEP);
        track.setKey(2, 1, c.kind);
        SCOPED_TRACE(SyncTrack::nameOf(c.kind));
        EXPECT_FLOAT_EQ(track.at(2.5), c.quarter);
        EXPECT_FLOAT_EQ(track.at(3), c.half);
        // Held before the first key and after the last; at a key, its own value.
        EXPECT_EQ(track.at(0), 1.0f);
        EXPECT_EQ(track.at(2), 1.0f);
        EXPECT_EQ(track.at(4), 3.0f);
        EXPECT_EQ(track.at(100), 3.0f);
    }
    // A track without keys reads as 0.
    EXPECT_EQ(SyncTrack().at(1), 0.0f);
}

TEST(SyncTrack, KeysStayInOrderOnePerTime)
{
    SyncTrack track("fade");
    track.setKey(3, 30, SyncTrack::LINEAR);
    track.setKey(1, 10, SyncTrack::LINEAR);
    // setKey returns the key's index after sorting. Time 3 is already taken, so value and
    // interpolation are replaced and the count stays 2.
    EXPECT_EQ(track.setKey(3, 33, SyncTrack::STEP), 1u);
    ASSERT_EQ(track.getKeys().size(), 2u);
    EXPECT_EQ(track.getKeys()[1].value, 33.0f);
    EXPECT_EQ(track.getKeys()[1].interpolation, SyncTrack::STEP);
    // Moved past the other key, and onto it: it takes the place and the other goes.
    EXPECT_EQ(track.moveKey(0, 5), 1);
    // The key with value 10 went from time 1 to 5, so the key at 3 is now index 0.
    EXPECT_EQ(track.getKeys()[0].time, 3);
    // keyAt allows a small difference in time: 0.0004 off still finds the key at 5, while 4 is too
    // far from both keys.
    EXPECT_EQ(track.keyAt(5.0004), 1);
    EXPECT_EQ(track.keyAt(4), -1);
    // The moved key keeps its value of 10 and the 33 that stood at time 3 is dropped, leaving one
    // key at index 0.
    EXPECT_EQ(track.moveKey(1, 3), 0);
    ASSERT_EQ(track.getKeys().size(), 1u);
    EXPECT_EQ(track.getKeys()[0].value, 10.0f);
    // An index with no key is harmless: moveKey answers -1 and removeKey does nothing.
    EXPECT_EQ(track.moveKey(7, 1), -1);
    track.removeKey(7);
    track.removeKey(0);
    EXPECT_TRUE(track.getKeys().empty());
}

TEST(SyncTracks, WritesTheTextAPersonWouldAndReadsItBack)
{
    SyncTracks tracks;
    // Tracks and keys are entered out of order on purpose; the text lists tracks by name and keys
    // by time.
    tracks.edit("zoom").setKey(2.25, 1.25f, SyncTrack::SMOOTH);
    tracks.edit("zoom").setKey(0, 1.15f, SyncTrack::SMOOTH);
    tracks.edit("fade").setKey(1, 0, SyncTrack::STEP);
    tracks.edit("fade").setKey(0, 1, SyncTrack::LINEAR);
    // The time is written with enough digits to restore the double, the value with only as many as
    // its float needs: 0.1, not 0.10000000149.
    tracks.edit("fade").setKey(1.0 / 3, 0.1f, SyncTrack::RAMP);
    const std::string expected = "# Sync tracks: one key a line, TRACK TIME VALUE INTERPOLATION (step, linear, "
                                 "smooth, ramp).\n"
                                 "fade 0 1 linear\n"
                                 "fade 0.3333333333333333 0.1 ramp\n"
                                 "fade 1 0 step\n"
                                 "zoom 0 1.15 smooth\n"
                                 "zoom 2.25 1.25 smooth\n";
    EXPECT_EQ(tracks.text(), expected);

    ScratchDir scratch;
    const std::string path = scratch.file("postfx.tracks");
    ASSERT_TRUE(tracks.save(path));
    SyncTracks back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.text(), expected);
    EXPECT_FLOAT_EQ(back.track("zoom").at(2.25), 1.25f);
    // Asking for a track that does not exist gives one without keys, so it reads as 0.
    EXPECT_EQ(back.track("missing").at(3), 0.0f);
}

TEST(SyncTracks, SkipsWhatIsNotAKeyAndSaysWhere)
{
    // Here key means accepted without complaint, so blank and comment lines count as true though
    // they add nothing. 1e39 is refused because a float ends near 3.4e38.
    const struct {
        const char* line;
        bool key;
    } cases[] = {
        {"zoom 1 2 linear", true},
        {"  zoom\t1   2 smooth   # a comment", true},
        {"# only a comment", true},
        {"", true},
        {"zoom 1 2", false},
        {"zoom 1 2 bouncy", false},
        {"zoom -1 2 linear", false},
        {"zoom one 2 linear", false},
        {"zoom 1 2x linear", false},
        {"zoom 1 nan linear", false},
        {"zoom 1 1e39 linear", false},
        {"zoom 1 2 linear extra", false},
    };
    for (const auto& c : cases) {
        SyncTracks tracks;
        testing::internal::CaptureStderr();
        // The good line comes first, so the line under test is number 2 in the message and the
        // fade key shows that a bad line costs only itself.
        tracks.read(std::string("fade 0 1 step\n") + c.line + "\n", "x.tracks");
        const std::string said = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.line);
        if (c.key) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, "SyncTracks: x.tracks:2: expected TRACK TIME VALUE step|linear|smooth|ramp\n");
            EXPECT_TRUE(tracks.track("zoom").getKeys().empty());
        }
        EXPECT_EQ(tracks.track("fade").getKeys().size(), 1u);
    }
    SyncTracks tracks;
    // A key is present before the load, so the empty result shows that a failed load discards the
    // old tracks.
    tracks.edit("zoom").setKey(0, 1, SyncTrack::STEP);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tracks.load("/nonexistent/postfx.tracks"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SyncTracks: /nonexistent/postfx.tracks: "), std::string::npos);
    EXPECT_TRUE(tracks.all().empty());
}

} // namespace

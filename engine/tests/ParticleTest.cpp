// The collision test on plain values, without a GL context.
#include <zf_engine/Particle.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

using zf_engine::Particle;

namespace {

// The determinant is that of the three edges leaving the first point. Swapping two points flips
// the sign, four points in one plane give 0, and edges of 2, 3 and 1 give 6 * 5 / 3 = 10.
TEST(ParticleTest, VolumeIsFiveThirdsOfTheDeterminant)
{
    const Point3D o(0, 0, 0), x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    EXPECT_EQ(Particle::volume(o, x, y, z), 1.6666666666666667);
    EXPECT_EQ(Particle::volume(o, x, z, y), -1.6666666666666667);
    EXPECT_EQ(Particle::volume(o, x, y, Point3D(5, -3, 0)), 0.0);
    EXPECT_EQ(Particle::volume(Point3D(1, 1, 1), Point3D(3, 1, 1), Point3D(1, 4, 1), Point3D(1, 1, 2)), 10.0);
}

struct StepCase {
    const char* name;
    std::array<float, 3> position;
    std::array<float, 3> velocity;
    // A point on the plane counts as below it. Landing from above therefore hits and going on
    // downwards does not, while landing from below does not and going on upwards does, so a pass
    // that stops on the plane is hit once.
    bool hit;
};

// Against the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), whose normal points to +z.
const StepCase stepCases[] = {
    {"UpThroughInside", {0.25f, 0.25f, -0.5f}, {0, 0, 1}, true},
    {"DownThroughInside", {0.25f, 0.25f, 0.5f}, {0, 0, -1}, true},
    {"ThroughPlaneOutside", {0.75f, 0.75f, -0.5f}, {0, 0, 1}, false},
    {"EndsShortOfPlane", {0.25f, 0.25f, -2}, {0, 0, 1}, false},
    {"LandsOnPlaneFromAbove", {0.25f, 0.25f, 0.5f}, {0, 0, -0.5f}, true},
    {"LandsOnPlaneFromBelow", {0.25f, 0.25f, -0.5f}, {0, 0, 0.5f}, false},
    {"StartsOnPlaneGoingUp", {0.25f, 0.25f, 0}, {0, 0, 0.5f}, true},
    {"StartsOnPlaneGoingDown", {0.25f, 0.25f, 0}, {0, 0, -0.5f}, false},
    {"Slanted", {0.1f, 0.1f, 1}, {0.5f, 0.5f, -2}, true},
    {"SlantedPastEdge", {0.4f, 0.4f, 1}, {0.5f, 0.5f, -2}, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StepCase.
void PrintTo(const StepCase& row, std::ostream* out)
{
    *out << row.name;
}

class ParticleStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ParticleStepTest, SameAnswerInBothWindings)
{
    const StepCase& row = GetParam();
    const float abc[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float acb[9] = {0, 0, 0, 0, 1, 0, 1, 0, 0};
    // "Slanted" meets the plane halfway, at (0.35, 0.35), inside since 0.7 < 1; "SlantedPastEdge"
    // meets it at (0.65, 0.65), outside since 1.3 > 1.
    EXPECT_EQ(Particle::stepCrosses(row.position.data(), row.velocity.data(), abc), row.hit) << "winding A, B, C";
    EXPECT_EQ(Particle::stepCrosses(row.position.data(), row.velocity.data(), acb), row.hit) << "winding A, C, B";
}

INSTANTIATE_TEST_SUITE_P(Steps, ParticleStepTest, ::testing::ValuesIn(stepCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks the arithmetic and printing of Point3D on values whose results are known exactly. Most
 * tests go through one helper that compares the three coordinates without tolerance. Summation
 * order, signed zeros and non-finite values are pinned down too, so a rewrite that is equal only
 * on paper can fail here.
 */
#include <zf_engine/Point3D.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

// NaN never equals itself, so NaN results need std::isnan instead, and 0.0 equals -0.0, so this
// does not see the sign of a zero.
void expectPoint(Point3D actual, double x, double y, double z)
{
    EXPECT_EQ(actual.x, x) << actual;
    EXPECT_EQ(actual.y, y) << actual;
    EXPECT_EQ(actual.z, z) << actual;
}

TEST(Point3DTest, DefaultIsOrigin)
{
    expectPoint(Point3D(), 0.0, 0.0, 0.0);
    expectPoint(Point3D(1.5, -2.0, 3.25), 1.5, -2.0, 3.25);
}

TEST(Point3DTest, DifferenceIsComponentwiseAndLeavesOperands)
{
    const Point3D a(5, 7, -1);
    const Point3D b(1, 10, 0.5);
    expectPoint(a - b, 4, -3, -1.5);
    expectPoint(a, 5, 7, -1);
    expectPoint(b, 1, 10, 0.5);
    expectPoint(a - a, 0, 0, 0);
}

TEST(Point3DTest, DotAddsZProductLast)
{
    EXPECT_EQ(Point3D::dot(Point3D(1, 2, 3), Point3D(4, 5, 6)), 32.0);
    // (1e16 + 1) - 1e16 in double is 0 when x and y are summed first, 1 if z went first.
    EXPECT_EQ(Point3D::dot(Point3D(1e16, 1, -1e16), Point3D(1, 1, 1)), 0.0);
    // Positive and negative zero products summed x, y first: (-0 + -0) + +0 is +0.
    EXPECT_FALSE(std::signbit(Point3D::dot(Point3D(-0.0, -0.0, 0.0), Point3D(1, 1, 1))));
    // Only negative zeros add up to -0, so a sum started from +0 would fail here.
    EXPECT_TRUE(std::signbit(Point3D::dot(Point3D(-0.0, -0.0, -0.0), Point3D(1, 1, 1))));
}

TEST(Point3DTest, CrossIsRightHandedAndAntisymmetric)
{
    expectPoint(Point3D::cross(Point3D(1, 0, 0), Point3D(0, 1, 0)), 0, 0, 1);
    expectPoint(Point3D::cross(Point3D(0, 1, 0), Point3D(0, 0, 1)), 1, 0, 0);
    const Point3D a(1.5, -2, 7);
    const Point3D b(-3, 0.25, 4);
    expectPoint(Point3D::cross(a, a), 0, 0, 0);
    const Point3D ab = Point3D::cross(a, b);
    // The values are (-9.75, -27, -5.625), all exact in binary.
    expectPoint(ab, -2 * 4 - 7 * 0.25, 7 * -3 - 1.5 * 4, 1.5 * 0.25 - -2 * -3);
    expectPoint(Point3D::cross(b, a), -ab.x, -ab.y, -ab.z);
}

TEST(Point3DTest, NonFiniteValuesPassThrough)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expectPoint(Point3D(inf, 1, 2) - Point3D(1, 1, 1), inf, 0, 1);
    // Infinity times 0 is NaN, so dot() may not skip zero factors.
    EXPECT_TRUE(std::isnan(Point3D::dot(Point3D(inf, 0, 0), Point3D(0, 1, 1))));
    EXPECT_TRUE(std::isnan(Point3D::dot(Point3D(nan, 0, 0), Point3D(1, 1, 1))));
}

TEST(Point3DTest, PrintsComponents)
{
    std::ostringstream out;
    out << Point3D(1, -2.5, 3);
    EXPECT_EQ(out.str(), "(1, -2.5, 3)");
}

} // namespace

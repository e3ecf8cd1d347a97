// Matrix and the array vector helpers: exact single-precision results where they are pinned down, and
// the properties that make the transforms what they claim to be.
#include <zf_engine/Matrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using zf_engine::Matrix;

namespace {

const double pi = 3.14159265358979323846;

// The matrix times the column vector v, in double, read column-major.
void transform(const Matrix& m, const double v[4], double out[4])
{
    // Element (r, c) sits at 4 * c + r, so elements 12 to 14 are the translation: for v = {0, 0,
    // 0, 1}, out[0] is elements[12].
    for (int r = 0; r < 4; ++r) {
        out[r] = 0;
        for (int c = 0; c < 4; ++c)
            out[r] += static_cast<double>(m.elements[4 * c + r]) * v[c];
    }
}

void expectIdentity(const Matrix& m)
{
    // The multiples of 5 are the diagonal: 0, 5, 10 and 15. The comparison is by value, so an
    // entry of -0.0f passes as zero.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.elements[i], i % 5 == 0 ? 1.0f : 0.0f) << "element " << i;
}

} // namespace

TEST(MatrixTest, NewMatrixIsZero)
{
    Matrix m;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.elements[i], 0.0f) << "element " << i;
    // matrix() has to return the address of the elements themselves, so a copy would fail here.
    EXPECT_EQ(m.matrix(), &m.elements[0]);
}

TEST(MatrixTest, PerspectiveElementsAreExact)
{
    Matrix m;
    // The angle is the full vertical one in degrees. Element 5 is 1 / tan(17.5 degrees) = 3.1716,
    // element 0 is that divided by 16/9, element 10 is -1500.1 / 1499.9 and element 14 is -2 *
    // 1500 * 0.1 / 1499.9.
    m.perspective(35, 16.0 / 9.0, 0.1, 1500);
    EXPECT_EQ(m.elements[0], 1.7840221f);
    EXPECT_EQ(m.elements[5], 3.1715949f);
    EXPECT_EQ(m.elements[10], -1.0001334f);
    EXPECT_EQ(m.elements[11], -1.0f);
    EXPECT_EQ(m.elements[14], -0.20001334f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15})
        EXPECT_EQ(m.elements[i], 0.0f) << "element " << i;
}

TEST(MatrixTest, PerspectiveMapsNearPlaneToMinusOneAndFarPlaneToPlusOne)
{
    const double nearPlane = 0.1, farPlane = 1500;
    Matrix m;
    m.perspective(35, 16.0 / 9.0, nearPlane, farPlane);
    // The view looks down -z, and element 11 of -1 makes clip w equal to -z. At the near plane
    // clip z is 0.10001 - 0.20001 = -0.1 and w is 0.1, which gives -1.
    const double onNear[4] = {0, 0, -nearPlane, 1}, onFar[4] = {0, 0, -farPlane, 1};
    double clip[4];
    transform(m, onNear, clip);
    EXPECT_NEAR(clip[2] / clip[3], -1.0, 1e-5);
    transform(m, onFar, clip);
    EXPECT_NEAR(clip[2] / clip[3], 1.0, 1e-4);

    // The top edge of the near plane at the field of view's half angle lands on y = +1.
    const double top = nearPlane * std::tan(35 * pi / 360);
    // 35 * pi / 360 is 17.5 degrees in radians. Element 5 is the cotangent of that angle, so clip
    // y comes to 0.1, the same as w.
    const double topEdge[4] = {0, top, -nearPlane, 1};
    transform(m, topEdge, clip);
    EXPECT_NEAR(clip[1] / clip[3], 1.0, 1e-6);
}

TEST(MatrixTest, PerspectiveKeepsTheElementsItDoesNotWrite)
{
    Matrix m;
    // The translation leaves 1 in element 15, and perspective() keeps it, so clip w becomes 1 - z
    // instead of -z. A plain projection needs a matrix that is still zero there; element 14, by
    // contrast, is replaced.
    m.translate(1, 2, 3);
    m.perspective(35, 16.0 / 9.0, 0.1, 1500);
    EXPECT_EQ(m.elements[12], 1.0f);
    EXPECT_EQ(m.elements[13], 2.0f);
    EXPECT_EQ(m.elements[15], 1.0f);
    EXPECT_EQ(m.elements[14], -0.20001334f);
}

TEST(MatrixTest, SettersOverwriteRatherThanAccumulate)
{
    Matrix m;
    m.scale(2, 2, 2);
    m.translate(1, 2, 3);
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    // memcmp compares bits, so a zero with the wrong sign fails too. A diagonal of 2 here would
    // mean that the scale had survived.
    EXPECT_EQ(std::memcmp(m.elements, expected, sizeof expected), 0);

    m.scale(2, 3, 4);
    const float scaled[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(m.elements, scaled, sizeof scaled), 0);
}

TEST(MatrixTest, RotateZeroIsIdentity)
{
    Matrix m;
    m.rotate(0, 0, 0);
    // Compared by value because negating a sine of 0 gives -0.0f, which a memcmp against the
    // identity would reject.
    expectIdentity(m);
}

TEST(MatrixTest, RotateQuarterTurnAboutXKeepsSinglePrecisionCosine)
{
    Matrix m;
    m.rotate(pi / 2, 0, 0);
    // cosf of pi/2 rounded to float is not 0.
    const float cosine = -0x1.777a5cp-25f;
    // Ties the hexadecimal literal to its decimal size, so a mistyped digit shows here and not as
    // a wrong matrix.
    EXPECT_NEAR(cosine, -4.37e-8f, 0.01e-8f);
    EXPECT_EQ(m.elements[5], cosine);
    EXPECT_EQ(m.elements[10], cosine);
    EXPECT_EQ(m.elements[6], 1.0f);
    EXPECT_EQ(m.elements[9], -1.0f);
    EXPECT_EQ(m.elements[0], 1.0f);
    EXPECT_EQ(m.elements[15], 1.0f);

    const double yAxis[4] = {0, 1, 0, 1};
    double out[4];
    transform(m, yAxis, out);
    EXPECT_EQ(out[0], 0.0);
    // The other three products in this row are zero, so the cosine comes through unrounded and can
    // be compared exactly.
    EXPECT_EQ(out[1], static_cast<double>(cosine));
    EXPECT_EQ(out[2], 1.0);
}

TEST(MatrixTest, RotateAppliesXThenYThenZ)
{
    // x by 90 degrees takes +y to +z, then y by 90 degrees takes +z to +x, then z by 90 takes +x to +y.
    Matrix m;
    // The order shows in the sign: applied as z, then y, then x, the same turns would take +y to
    // -x, to +z, to -y. The tolerances below are needed because the float cosines of a quarter
    // turn are not quite zero.
    m.rotate(pi / 2, pi / 2, pi / 2);
    const double yAxis[4] = {0, 1, 0, 0};
    double out[4];
    transform(m, yAxis, out);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], 1, 1e-6);
    EXPECT_NEAR(out[2], 0, 1e-6);

    const double xAxis[4] = {1, 0, 0, 0};
    transform(m, xAxis, out);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], 0, 1e-6);
    EXPECT_NEAR(out[2], -1, 1e-6) << "+x goes to -z about y, and stays there about z";
}

TEST(MatrixTest, LookAtAlongZ)
{
    double eye[3] = {0, 0, 5}, center[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    Matrix m;
    // Fills the matrix first, so that anything lookAt() failed to overwrite would show in the
    // comparison.
    m.translate(7, 8, 9);
    m.lookAt(eye, center, up);
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0f, -0.0f, -5, 1};
    EXPECT_EQ(std::memcmp(m.elements, expected, sizeof expected), 0);
    // The comparison above already needs these negative zeros, since memcmp tells -0.0f from 0.0f;
    // these two lines name the sign when it fails.
    EXPECT_TRUE(std::signbit(m.elements[12]));
    EXPECT_TRUE(std::signbit(m.elements[13]));
    // The three arrays are passed as non-const, so this checks that they come back unchanged.
    EXPECT_EQ(eye[2], 5.0);
    EXPECT_EQ(center[2], 0.0);
    EXPECT_EQ(up[1], 1.0);
}

TEST(MatrixTest, LookAtMovesEyeToOriginAndCenterOntoMinusZ)
{
    double eye[3] = {3, 4, 5}, center[3] = {-1, 2, 0}, up[3] = {0, 1, 0};
    Matrix m;
    m.lookAt(eye, center, up);
    double out[4];
    const double eyePoint[4] = {eye[0], eye[1], eye[2], 1};
    transform(m, eyePoint, out);
    EXPECT_NEAR(out[0], 0, 1e-5);
    EXPECT_NEAR(out[1], 0, 1e-5);
    EXPECT_NEAR(out[2], 0, 1e-5);
    const double centerPoint[4] = {center[0], center[1], center[2], 1};
    transform(m, centerPoint, out);
    // Eye minus center is (4, 2, 5), whose squares add up to 45, so the center lands about 6.708
    // down the -z axis.
    const double distance = std::sqrt(16.0 + 4.0 + 25.0);
    EXPECT_NEAR(out[0], 0, 1e-5);
    EXPECT_NEAR(out[1], 0, 1e-5);
    EXPECT_NEAR(out[2], -distance, 1e-5);
}

TEST(MatrixTest, ProductAppliesThisMatrixFirst)
{
    Matrix translation, scaling;
    translation.translate(1, 0, 0);
    scaling.scale(2, 2, 2);
    // The left operand acts first, the reverse of the usual column-vector notation: the origin
    // moves to 1 and is then doubled to 2. In the other order it stays at 0 when scaled and ends
    // at 1.
    Matrix product = translation * scaling;
    EXPECT_EQ(product.elements[12], 2.0f) << "translate first, then scale";
    EXPECT_EQ(product.elements[0], 2.0f);
    EXPECT_EQ(translation.elements[12], 1.0f);
    EXPECT_EQ(scaling.elements[0], 2.0f);

    Matrix reverse = scaling * translation;
    EXPECT_EQ(reverse.elements[12], 1.0f) << "scale first, then translate";
}

TEST(MatrixTest, ProductSumsInSinglePrecisionInOrder)
{
    // Only the first row of t and the first column of o matter for element 0: 1e8 + 1 - 1e8.
    // Summing in double, or adding the 1 last, would give 1.
    Matrix t, o;
    t.elements[0] = 1e8f;
    t.elements[1] = 1.0f;
    t.elements[2] = -1e8f;
    o.elements[0] = 1.0f;
    o.elements[4] = 1.0f;
    o.elements[8] = 1.0f;
    // (1e8 + 1) rounds back to 1e8 in float before -1e8 is added.
    EXPECT_EQ((t * o).elements[0], 0.0f);
}

TEST(VectorHelpersTest, NormalizeUsesSinglePrecisionLength)
{
    double v[3] = {1, 1, 1};
    // The length is the square root of 3 rounded to float, but the division is done in double. A
    // double length would give 0.57735026918..., which differs from the eighth decimal on.
    normalize(v, 3);
    for (double component : v)
        EXPECT_EQ(component, 0.5773502795520422);
    EXPECT_EQ(1.0 / 1.7320507764816284, 0.5773502795520422);
}

TEST(VectorHelpersTest, NormalizeOfZeroVectorIsNaN)
{
    double v[2] = {0, 0};
    // The length is 0, so each component becomes 0 / 0. The caller gets NaN, not an exception or
    // an unchanged vector.
    normalize(v, 2);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isnan(v[1]));
}

TEST(VectorHelpersTest, DotproductReturnsFloatSum)
{
    const double a[3] = {0.1, 0.2, 0.3}, b[3] = {1, 1, 1};
    // Widening the result to double exposes its float rounding; a sum returned in double would be
    // 0.6 to about 16 digits.
    EXPECT_EQ(static_cast<double>(dotproduct(a, b, 3)), 0.6000000238418579);
    EXPECT_EQ(dotproduct(a, b, 0), 0.0f);
}

TEST(VectorHelpersTest, CrossProductIsRightHanded)
{
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    // Filled with 9 so that a component left unwritten cannot pass for a zero.
    double out[3] = {9, 9, 9};
    crossproduct3v(x, y, out);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 1.0);
    crossproduct3v(y, x, out);
    EXPECT_EQ(out[2], -1.0);
}

TEST(VectorHelpersTest, Blender2OpenGLSwapsAxes)
{
    float v[3] = {1, 2, 3};
    // Works in place and maps (x, y, z) to (x, z, -y), from Blender's z-up axes to OpenGL's y-up
    // ones.
    blender2opengl(v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 3.0f);
    EXPECT_EQ(v[2], -2.0f);
}

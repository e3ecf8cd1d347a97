/*
 * Fills column-major 4x4 float matrices from double arguments and multiplies them, with the array
 * helpers that lookAt needs defined at global scope below. translate, scale and rotate start from
 * identity() and then write the cells that differ, lookAt sets all sixteen itself, and perspective
 * writes over whatever the matrix already holds. Transforms are combined through operator*, which
 * returns a new matrix and leaves both operands as they were.
 */
#include "Matrix.h"

#include <cmath>

namespace zf_engine {

Matrix::Matrix()
{
    for (float& element : elements)
        element = 0.0f;
}

Matrix::~Matrix() {}

void Matrix::identity()
{
    // Indices 0, 5, 10 and 15 are the diagonal.
    for (int i = 0; i < 16; ++i)
        elements[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

// Relies on the elements it skips being zero, as the constructor leaves them; element 15 in
// particular must be 0 so that w becomes -z. With zNear 1 and zFar 3, elements 10 and 14 are -2
// and -3: z = -1 gives -1/1 = -1 and z = -3 gives 3/3 = 1, the two ends of GL's depth range.
void Matrix::perspective(double fovy, double aspect, double zNear, double zFar)
{
    const double pi = 3.14159265358979323846;
    // Dividing by 360 halves the angle and converts it to radians at once: fovy 90 gives tan(pi/4)
    // = 1, so top equals zNear.
    double top = zNear * std::tan(fovy * pi / 360.0);
    elements[0] = static_cast<float>((zNear + zNear) / (top * aspect + top * aspect));
    elements[5] = static_cast<float>((zNear + zNear) / (top + top));
    elements[10] = static_cast<float>(-(zFar + zNear) / (zFar - zNear));
    elements[11] = -1.0f;
    elements[14] = static_cast<float>(-((zFar + zFar) * zNear) / (zFar - zNear));
}

void Matrix::translate(double x, double y, double z)
{
    identity();
    elements[12] = static_cast<float>(x);
    elements[13] = static_cast<float>(y);
    elements[14] = static_cast<float>(z);
}

void Matrix::scale(double x, double y, double z)
{
    identity();
    elements[0] = static_cast<float>(x);
    elements[5] = static_cast<float>(y);
    elements[10] = static_cast<float>(z);
    elements[15] = 1.0f;
}

void Matrix::rotate(double x, double y, double z)
{
    const float ax = static_cast<float>(x), ay = static_cast<float>(y), az = static_cast<float>(z);
    const float cx = std::cos(ax), sx = std::sin(ax);
    const float cy = std::cos(ay), sy = std::sin(ay);
    const float cz = std::cos(az), sz = std::sin(az);
    identity();
    elements[0] = cy * cz;
    elements[1] = cy * sz;
    elements[2] = -sy;
    elements[4] = sx * sy * cz - cx * sz;
    elements[5] = sx * sy * sz + cx * cz;
    elements[6] = sx * cy;
    elements[8] = cx * sy * cz + sx * sz;
    elements[9] = cx * sy * sz - sx * cz;
    elements[10] = cx * cy;
}

// f points from center back to eye, which puts the view direction on -z. For eye (0,0,5), center
// at the origin and up (0,1,0), s is (5,0,0) and u is (0,25,0) before normalising, and tz is -5,
// which moves the eye to the origin. up must not be parallel to f, or s is zero and has no
// direction.
void Matrix::lookAt(const double* eye, const double* center, const double* up)
{
    double f[3], s[3], u[3];
    for (int i = 0; i < 3; ++i)
        f[i] = eye[i] - center[i];
    crossproduct3v(up, f, s);
    // u comes from f and s before either is normalised.
    crossproduct3v(f, s, u);
    normalize(s, 3);
    // Taken after s is normalised, since the offset must be measured along a unit axis; ty and tz
    // follow the same order.
    const double tx = -static_cast<double>(dotproduct(eye, s, 3));
    normalize(u, 3);
    const double ty = -static_cast<double>(dotproduct(eye, u, 3));
    normalize(f, 3);
    const double tz = -static_cast<double>(dotproduct(eye, f, 3));

    const double rows[3][4] = {{s[0], s[1], s[2], tx}, {u[0], u[1], u[2], ty}, {f[0], f[1], f[2], tz}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            elements[4 * c + r] = static_cast<float>(rows[r][c]);
    elements[3] = elements[7] = elements[11] = 0.0f;
    elements[15] = 1.0f;
}

// Sums over k the terms t[4i + k] * o[4k + j]. translate(1,0,0) * scale(2,2,2) gives element 12 =
// 1 * 2 = 2, so the offset is scaled too.
Matrix Matrix::operator*(const Matrix& other) const
{
    const float* t = elements;
    const float* o = other.elements;
    Matrix result;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            result.elements[4 * i + j] =
                t[4 * i] * o[j] + t[4 * i + 1] * o[4 + j] + t[4 * i + 2] * o[8 + j] + t[4 * i + 3] * o[12 + j];
    return result;
}

float* Matrix::matrix()
{
    return elements;
}

} // namespace zf_engine

namespace {

// The sum is held as a float between terms while each term is added in double.
float accumulate(const double* a, const double* b, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum = static_cast<float>(static_cast<double>(sum) + a[i] * b[i]);
    return sum;
}

} // namespace

// v must not have zero length, as each component is divided by it.
void normalize(double* v, int n)
{
    const float length = std::sqrt(accumulate(v, v, n));
    for (int i = 0; i < n; ++i)
        v[i] = v[i] / static_cast<double>(length);
}

void crossproduct3v(const double* a, const double* b, double* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dotproduct(const double* a, const double* b, int n)
{
    return accumulate(a, b, n);
}

void blender2opengl(float* v)
{
    // Saved first because the next line overwrites v[1]: (1, 2, 3) becomes (1, 3, -2).
    const float y = v[1];
    v[1] = v[2];
    v[2] = -y;
}

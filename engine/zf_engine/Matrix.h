// The engine's 4x4 transformation matrix in single precision, and the array vector helpers it is built on.
// Storage is column-major, as glUniformMatrix4fv reads it untransposed: the element in row r, column c
// is at index 4c + r, so indices 12, 13 and 14 hold a translation. Vectors are column vectors.
#pragma once

namespace zf_engine {

class Matrix {
public:
    // The zero matrix, not the identity.
    Matrix();
    ~Matrix();

    // Standard OpenGL projection; fovy is the full vertical field of view in degrees. Writes elements
    // 0, 5, 10, 11 and 14 only, so the other eleven keep what they held.
    void perspective(double fovy, double aspect, double zNear, double zFar);
    // translate, scale, rotate and lookAt overwrite all sixteen elements: nothing accumulates.
    void translate(double x, double y, double z);
    void scale(double x, double y, double z);
    // Rotation about x first, then the fixed y axis, then the fixed z axis (angles in radians),
    // computed in single precision.
    void rotate(double x, double y, double z);
    // A view transform moving eye to the origin and looking down -z towards center.
    void lookAt(const double* eye, const double* center, const double* up);

    // In the column-major reading the product is other times this: this matrix applies first.
    Matrix operator*(const Matrix& other) const;

    // The 16 elements in index order, valid while the matrix lives.
    float* matrix();

    float elements[16];

private:
    void identity();
};

} // namespace zf_engine

// Array helpers on plain vectors, at global scope. Sums accumulate in single precision, so results carry
// float error even where their type is double.
void normalize(double* v, int n);
// out = a x b; out must not share storage with a or b.
void crossproduct3v(const double* a, const double* b, double* out);
float dotproduct(const double* a, const double* b, int n);
// Blender's z-up axes to OpenGL's y-up: (x, y, z) becomes (x, z, -y) in place.
void blender2opengl(float* v);

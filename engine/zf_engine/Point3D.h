// A point or direction in space in double precision, with the three vector operations the particle
// collision test needs. The arithmetic is defined here, inline, because that test runs it millions of
// times per frame; it is plain IEEE arithmetic in the order written, with no checks or rescaling.
#pragma once

#include <iosfwd>

class Point3D {
public:
    double x;
    double y;
    double z;

    constexpr Point3D() : x(0.0), y(0.0), z(0.0) {}
    constexpr Point3D(double x, double y, double z) : x(x), y(y), z(z) {}

    constexpr Point3D operator-(Point3D other) const { return Point3D(x - other.x, y - other.y, z - other.z); }

    // (a.x b.x + a.y b.y) + a.z b.z: the z product is added last, which decides the sign of a zero.
    static constexpr double dot(Point3D a, Point3D b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

    // Right-handed: cross((1, 0, 0), (0, 1, 0)) is (0, 0, 1).
    static constexpr Point3D cross(Point3D a, Point3D b)
    {
        return Point3D(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
};

// Writes "(x, y, z)", so test failures and diagnostics show the components.
std::ostream& operator<<(std::ostream& out, Point3D point);

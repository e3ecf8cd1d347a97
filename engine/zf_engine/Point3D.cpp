/*
 * Prints the components in the stream's current precision and number format.
 */
#include "Point3D.h"

#include <ostream>

std::ostream& operator<<(std::ostream& out, Point3D point)
{
    return out << '(' << point.x << ", " << point.y << ", " << point.z << ')';
}

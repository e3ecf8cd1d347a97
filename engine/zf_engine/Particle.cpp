#include "Particle.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace zf_engine {

namespace {

// The drand48 draws of one (re)spawn, in this order: velocity x, y, z, then the lifetime.
void drawVelocity(float* velocity)
{
    for (int k = 0; k < 3; ++k)
        velocity[k] = static_cast<float>(drand48() / 100.0);
}

Point3D widen(const float* xyz)
{
    return Point3D(xyz[0], xyz[1], xyz[2]);
}

// +1 or -1, never 0: a zero volume counts with the sign of its zero.
double sign(double volume)
{
    return std::copysign(1.0, volume);
}

} // namespace

Particle::Particle(int count, float x, float y, float z)
    : originX(x), originY(y), originZ(z), particleCount(count < 0 ? 0 : count)
{
    if (count < 0)
        std::fprintf(stderr, "Particle::Particle(): particle count %d is negative, the system stays empty\n", count);
    const std::size_t n = static_cast<std::size_t>(particleCount);
    positions.reserve(3 * n);
    velocities.resize(3 * n);
    birthTimes.assign(n, 0.0f);
    deathTimes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        positions.push_back(originX);
        positions.push_back(originY);
        positions.push_back(originZ);
        drawVelocity(&velocities[3 * i]);
        deathTimes[i] = static_cast<float>(drand48() * 12.0);
    }
    createOpenGLBinding();
}

Particle::~Particle()
{
    glDeleteBuffers(4, buffers);
    glDeleteVertexArrays(1, &vao);
}

Particle::Particle(Particle&& other) noexcept
    : originX(other.originX), originY(other.originY), originZ(other.originZ),
      particleCount(std::exchange(other.particleCount, 0)), vao(std::exchange(other.vao, 0u)),
      positions(std::move(other.positions)), velocities(std::move(other.velocities)),
      birthTimes(std::move(other.birthTimes)), deathTimes(std::move(other.deathTimes)),
      constraints(std::move(other.constraints))
{
    for (int i = 0; i < 4; ++i)
        buffers[i] = std::exchange(other.buffers[i], 0u);
    // Moved-from vectors are only valid; the moved-from system must agree with its count of 0.
    other.positions.clear();
    other.velocities.clear();
    other.birthTimes.clear();
    other.deathTimes.clear();
    other.constraints.clear();
}

Particle& Particle::operator=(Particle&& other) noexcept
{
    if (this != &other) {
        // The system held so far goes with `old`; its moved-from members are then empty.
        Particle old(std::move(*this));
        originX = other.originX;
        originY = other.originY;
        originZ = other.originZ;
        std::swap(particleCount, other.particleCount);
        std::swap(vao, other.vao);
        for (int i = 0; i < 4; ++i)
            std::swap(buffers[i], other.buffers[i]);
        positions.swap(other.positions);
        velocities.swap(other.velocities);
        birthTimes.swap(other.birthTimes);
        deathTimes.swap(other.deathTimes);
        constraints.swap(other.constraints);
    }
    return *this;
}

void Particle::createOpenGLBinding()
{
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(4, buffers);
    const std::vector<float>* arrays[4] = {&positions, &velocities, &birthTimes, &deathTimes};
    const GLint components[4] = {3, 3, 1, 1};
    for (GLuint location = 0; location < 4; ++location) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[location]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(arrays[location]->size() * sizeof(float)),
                     arrays[location]->data(), GL_DYNAMIC_DRAW);
        glVertexAttribPointer(location, components[location], GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(location);
    }
    glBindVertexArray(0);
}

void Particle::draw()
{
    glBindVertexArray(vao);
    glDrawArrays(GL_POINTS, 0, particleCount);
}

void Particle::addConstrait(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz)
{
    constraints.insert(constraints.end(), {ax, ay, az, bx, by, bz, cx, cy, cz});
}

void Particle::update(double t, double x, double y, double z)
{
    originX = static_cast<float>(x);
    originY = static_cast<float>(y);
    originZ = static_cast<float>(z);
    update(t);
}

void Particle::update(double t)
{
    const std::size_t constraintCount = constraints.size() / 9;
    for (std::size_t i = 0; i < static_cast<std::size_t>(particleCount); ++i) {
        float* position = &positions[3 * i];
        float* velocity = &velocities[3 * i];
        if (t > static_cast<double>(deathTimes[i])) {
            position[0] = originX;
            position[1] = originY;
            position[2] = originZ;
            drawVelocity(velocity);
            birthTimes[i] = static_cast<float>(t);
            deathTimes[i] = static_cast<float>(drand48() * 12.0 + t);
            continue;
        }
        // Each hit negates exactly; a later constraint sees the velocity as already turned.
        for (std::size_t c = 0; c < constraintCount; ++c) {
            if (stepCrosses(position, velocity, &constraints[9 * c])) {
                velocity[0] = -velocity[0];
                velocity[1] = -velocity[1];
                velocity[2] = -velocity[2];
            }
        }
        position[0] += velocity[0];
        position[1] += velocity[1];
        position[2] += velocity[2];
    }
    upload();
}

void Particle::upload()
{
    if (particleCount == 0)
        return;
    glBindVertexArray(vao);
    const std::vector<float>* arrays[4] = {&positions, &velocities, &birthTimes, &deathTimes};
    for (int k = 0; k < 4; ++k) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[k]);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(arrays[k]->size() * sizeof(float)),
                        arrays[k]->data());
    }
    glBindVertexArray(0);
}

bool Particle::collision(int i, int c) const
{
    if (i < 0 || i >= particleCount)
        throw std::out_of_range("Particle::collision(): particle " + std::to_string(i) + " of "
                                + std::to_string(particleCount));
    const std::size_t constraintCount = constraints.size() / 9;
    if (c < 0 || static_cast<std::size_t>(c) >= constraintCount)
        throw std::out_of_range("Particle::collision(): constraint " + std::to_string(c) + " of "
                                + std::to_string(constraintCount));
    const std::size_t j = 3 * static_cast<std::size_t>(i);
    return stepCrosses(&positions[j], &velocities[j], &constraints[9 * static_cast<std::size_t>(c)]);
}

double Particle::volume(Point3D a, Point3D b, Point3D c, Point3D d)
{
    const Point3D n = Point3D::cross(b - a, c - a);
    // Scaled by 5/3, ten times the volume; collision() uses only the sign.
    return Point3D::dot(n, d - a) * 1.6666666666666667;
}

bool Particle::stepCrosses(const float* position, const float* velocity, const float* triangle)
{
    const Point3D p = widen(position);
    // Where the particle would stand after the step, added in float as the move itself is.
    const float next[3] = {position[0] + velocity[0], position[1] + velocity[1], position[2] + velocity[2]};
    const Point3D q = widen(next);
    const Point3D a = widen(triangle);
    const Point3D b = widen(triangle + 3);
    const Point3D c = widen(triangle + 6);
    // Exact signs, no tolerance: s1 != s2 when P and Q lie on different sides of the plane; s3, s4 and
    // s5 agree when the line PQ passes edges AB, BC and CA on the same side, that is inside the triangle.
    const double s1 = sign(volume(p, a, b, c));
    const double s2 = sign(volume(q, a, b, c));
    const double s3 = sign(volume(p, q, a, b));
    const double s4 = sign(volume(p, q, b, c));
    const double s5 = sign(volume(p, q, c, a));
    return s1 != s2 && s3 == s4 && s4 == s5;
}

} // namespace zf_engine

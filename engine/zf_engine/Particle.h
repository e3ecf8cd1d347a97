// A particle system simulated on the processor and drawn as GL points. Particles spawn at the origin
// with a random velocity and lifetime (from the process-wide drand48 sequence), move one velocity per
// update, turn back at constraint triangles and are respawned lazily once their lifetime has run out.
// Vertex layout, one buffer each: 0 position (3 floats), 1 velocity (3), 2 birth time (1), 3 death time (1).
#pragma once

#include "Point3D.h"

#include <vector>

namespace zf_engine {

// Owns its vertex array and buffers: move-only, and a moved-from system holds no particles, names 0,
// and deletes nothing.
class Particle {
public:
    // A negative count is reported on standard error and gives an empty system.
    Particle(int count, float x, float y, float z);
    ~Particle();

    Particle(const Particle&) = delete;
    Particle& operator=(const Particle&) = delete;
    Particle(Particle&& other) noexcept;
    // Deletes the system held so far and takes other's.
    Particle& operator=(Particle&& other) noexcept;

    // Draws every particle as one point with the program in use; leaves the vertex array bound.
    void draw();
    // Adds the triangle A, B, C; it turns particles back from the next update on and is never drawn.
    void addConstrait(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz);
    // One step at time t: respawn the particles whose death time t has passed, move the others, upload.
    void update(double t);
    // The same after moving the origin, which only particles respawned from now on see.
    void update(double t, double x, double y, double z);

    // Whether particle i's next step passes through constraint c (either side, either winding).
    // Throws std::out_of_range for an index outside the particles or constraints.
    bool collision(int i, int c) const;
    // The signed volume of tetrahedron abcd times 10: positive when d lies on the side of plane abc
    // that (b - a) x (c - a) points to. Reads nothing of a particle system, hence static.
    static double volume(Point3D a, Point3D b, Point3D c, Point3D d);
    // The test behind collision() on plain values: position and velocity of one particle (3 floats
    // each) and a triangle's corners A, B, C (9 floats).
    static bool stepCrosses(const float* position, const float* velocity, const float* triangle);

    int getParticleCount() const { return particleCount; }
    unsigned int getVAO() const { return vao; }
    const std::vector<float>& getPositions() const { return positions; }
    const std::vector<float>& getVelocities() const { return velocities; }
    const std::vector<float>& getBirthTimes() const { return birthTimes; }
    const std::vector<float>& getDeathTimes() const { return deathTimes; }
    const std::vector<float>& getConstraints() const { return constraints; }

private:
    void createOpenGLBinding();
    void upload();

    float originX;
    float originY;
    float originZ;
    int particleCount;
    unsigned int vao = 0;
    unsigned int buffers[4] = {0, 0, 0, 0};
    std::vector<float> positions;
    std::vector<float> velocities;
    std::vector<float> birthTimes;
    std::vector<float> deathTimes;
    std::vector<float> constraints;
};

} // namespace zf_engine

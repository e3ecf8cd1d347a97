// Particle's simulation and what it hands the GPU, with drand48 seeded for determinism.
#include "GLTest.h"
#include <zf_engine/Particle.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using zf_engine::Particle;

namespace {

using Floats = std::vector<float>;

// Every expected value here rests on one process-wide drand48 sequence: SetUp() seeds it, the
// Particle under test draws from it, and draws() then replays the same sequence so the test can
// compute what the particle must have received.
class ParticleGLTest : public GLTest {
protected:
    static constexpr long seed = 1234;
    void SetUp() override
    {
        GLTest::SetUp();
        srand48(seed);
    }
    // The draws of the seeded sequence after skipping `skip` of them.
    static std::vector<double> draws(int skip, int count)
    {
        // Reseeding rewinds the generator that Particle itself uses, so call this only after the
        // constructor or update() under test has taken its draws.
        srand48(seed);
        for (int i = 0; i < skip; ++i)
            drand48();
        std::vector<double> values(count);
        for (double& value : values)
            value = drand48();
        return values;
    }
    // Copies one particle's values out of a packed array: with i = 1 and components = 3 it returns
    // elements 3, 4 and 5.
    static Floats particle(const Floats& array, int i, int components)
    {
        return Floats(array.begin() + components * i, array.begin() + components * (i + 1));
    }
    // Adds in float, one rounding per component, so the result can be compared exactly with a
    // single simulation step. A sign of -1 with a zero `a` gives the negated velocity.
    static Floats plus(const Floats& a, const Floats& b, float sign = 1.0f)
    {
        return {a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2]};
    }
};

TEST_F(ParticleGLTest, ConstructionDrawsVelocityThenLifetime)
{
    const Particle particles(3, 1, 2, 3);
    // Each particle takes four draws, so three particles use up twelve.
    const std::vector<double> d = draws(0, 12);
    Floats velocities, deaths;
    for (int i = 0; i < 3; ++i) {
        // Particle 1 takes d[4] to d[6] for its velocity and d[7] for its lifetime. The division
        // is done in double and narrowed last, because the comparison below allows no rounding
        // difference.
        for (int k = 0; k < 3; ++k)
            velocities.push_back(static_cast<float>(d[4 * i + k] / 100.0));
        // Birth is at time 0, so the death time is the lifetime itself, below 12.
        deaths.push_back(static_cast<float>(d[4 * i + 3] * 12.0));
    }
    EXPECT_EQ(particles.getPositions(), (Floats{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(particles.getVelocities(), velocities);
    EXPECT_EQ(particles.getBirthTimes(), Floats(3, 0.0f));
    EXPECT_EQ(particles.getDeathTimes(), deaths);
    for (float v : particles.getVelocities()) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 0.01f);
    }
}

TEST_F(ParticleGLTest, RespawnsOnlyOnceTIsPastTheDeathTime)
{
    Particle particles(1, 1, 2, 3);
    const double death = particles.getDeathTimes()[0];
    const Floats velocity = particles.getVelocities();

    // Widening the float death time to double is exact, so t is truly equal to it here and tests
    // the boundary itself.
    particles.update(death);
    EXPECT_EQ(particles.getPositions(), plus({1, 2, 3}, velocity)) << "t equal to the death time moves";
    EXPECT_EQ(particles.getBirthTimes()[0], 0.0f);

    // The smallest double above the death time. Narrowed to float it would round back to the death
    // time, so the respawn also shows that t is compared in double.
    const double t = std::nextafter(death, 100.0);
    particles.update(t, -4, 5, -6);
    // The constructor used draws 0 to 3 and the update that only moved the particle used none, so
    // the respawn takes draws 4 to 7.
    const std::vector<double> d = draws(4, 4);
    EXPECT_EQ(particles.getPositions(), (Floats{-4, 5, -6}));
    EXPECT_EQ(particles.getVelocities(),
              (Floats{static_cast<float>(d[0] / 100.0), static_cast<float>(d[1] / 100.0),
                      static_cast<float>(d[2] / 100.0)}));
    EXPECT_EQ(particles.getBirthTimes()[0], static_cast<float>(t));
    // Lifetime and t are summed in double before narrowing; adding them as floats could differ in
    // the last bit.
    EXPECT_EQ(particles.getDeathTimes()[0], static_cast<float>(d[3] * 12.0 + t));
}

TEST_F(ParticleGLTest, NewOriginReachesOnlyRespawnedParticles)
{
    Particle particles(2, 0, 0, 0);
    const Floats deaths = particles.getDeathTimes();
    // The midpoint used below separates the two particles only if their death times differ.
    ASSERT_NE(deaths[0], deaths[1]);
    const int early = deaths[0] < deaths[1] ? 0 : 1;
    const int late = 1 - early;
    const Floats lateVelocity = particle(particles.getVelocities(), late, 3);

    // One update at a time between the deaths, for example 4 for deaths at 2 and 6, respawns the
    // early particle and moves the late one. The cast makes the sum run in double.
    particles.update((static_cast<double>(deaths[0]) + deaths[1]) / 2, 7, 8, 9);
    EXPECT_EQ(particle(particles.getPositions(), early, 3), (Floats{7, 8, 9}));
    // The late particle started at the origin, so after one step its position equals its velocity.
    EXPECT_EQ(particle(particles.getPositions(), late, 3), lateVelocity);
}

TEST_F(ParticleGLTest, OneHitTurnsTheParticleBack)
{
    Particle particles(1, 0, 0, 0);
    const Floats velocity = particles.getVelocities();
    // With no z velocity the step would never cross a plane of constant z, and the test would
    // prove nothing.
    ASSERT_GT(velocity[2], 0.0f);
    // A large triangle halfway through the first step; it is tested from the next update on.
    const float h = velocity[2] / 2;
    // The step goes from z = 0 to velocity[2], so it passes h. The sideways movement is below
    // 0.01, which keeps the crossing well inside the triangle.
    particles.addConstrait(-1, -1, h, 1, -1, h, 0, 1, h);
    // The first index picks the particle, the second the triangle; the answer is about the step
    // still to come.
    EXPECT_TRUE(particles.collision(0, 0));

    // The hit negates the velocity before the move, so the particle ends at minus its velocity and
    // never reaches the far side. Time 0 is not past any death time, so nothing respawns.
    particles.update(0.0);
    EXPECT_EQ(particles.getVelocities(), plus({0, 0, 0}, velocity, -1.0f));
    EXPECT_EQ(particles.getPositions(), plus({0, 0, 0}, velocity, -1.0f));
    EXPECT_FALSE(particles.collision(0, 0)) << "moving away, the next step stays clear";
}

TEST_F(ParticleGLTest, TwoHitsInOneUpdateCancel)
{
    Particle particles(1, 0, 0, 0);
    const Floats velocity = particles.getVelocities();
    ASSERT_GT(velocity[2], 0.0f);
    const float h = velocity[2] / 2;
    // The first turns the particle down, the second, below it, is then in its way and turns it back.
    particles.addConstrait(-1, -1, h, 1, -1, h, 0, 1, h);
    // The order matters: tested first, this triangle would be missed by the upward step, and only
    // the one at h would turn the particle.
    particles.addConstrait(-1, -1, -h, 1, -1, -h, 0, 1, -h);
    particles.update(0.0);
    EXPECT_EQ(particles.getVelocities(), velocity);
    EXPECT_EQ(particles.getPositions(), velocity);
    // Two triangles of three corners with three coordinates each make 18 floats.
    EXPECT_EQ(particles.getConstraints().size(), 18u);
}

TEST_F(ParticleGLTest, CollisionChecksItsIndices)
{
    Particle particles(2, 0, 0, 0);
    particles.addConstrait(0, 0, 1, 1, 0, 1, 0, 1, 1);
    // Valid indices with a triangle at z = 1, far beyond a step of less than 0.01, give a plain
    // false and no exception.
    EXPECT_FALSE(particles.collision(1, 0));
    EXPECT_THROW(particles.collision(-1, 0), std::out_of_range);
    EXPECT_THROW(particles.collision(2, 0), std::out_of_range);
    EXPECT_THROW(particles.collision(0, -1), std::out_of_range);
    EXPECT_THROW(particles.collision(0, 1), std::out_of_range);
}

TEST_F(ParticleGLTest, BuffersHoldTheArraysAfterUpdate)
{
    Particle particles(5, 0.5f, -0.5f, 2);
    particles.update(3.0);
    particles.update(6.5);
    // The order matches the attribute locations 0 to 3 that the loop below walks through.
    const Floats* arrays[4] = {&particles.getPositions(), &particles.getVelocities(), &particles.getBirthTimes(),
                               &particles.getDeathTimes()};
    const GLint components[4] = {3, 3, 1, 1};
    glBindVertexArray(particles.getVAO());
    for (GLuint location = 0; location < 4; ++location) {
        GLint enabled = 0, size = 0, buffer = 0, bytes = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        EXPECT_EQ(enabled, GL_TRUE) << "location " << location;
        EXPECT_EQ(size, components[location]) << "location " << location;
        // The buffer's name comes from the vertex array's own attribute record, so this reads what
        // a draw would fetch.
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        // Four bytes per float: 60 for positions and velocities, 20 for birth and death times.
        EXPECT_EQ(bytes, 5 * 4 * components[location]) << "location " << location;
        Floats contents(static_cast<std::size_t>(5 * components[location]));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, bytes, contents.data());
        EXPECT_EQ(contents, *arrays[location]) << "location " << location;
    }
    glBindVertexArray(0);
    // Some particles were respawned at 3.0 or 6.5, the rest have moved: both paths were uploaded.
    EXPECT_NE(particles.getBirthTimes(), Floats(5, 0.0f));
}

TEST_F(ParticleGLTest, DrawsOnePointPerParticle)
{
    GLuint program = buildProgram("#version 410 core\n"
                                  "layout(location = 0) in vec3 position;\n"
                                  "void main() { gl_Position = vec4(position, 1.0); gl_PointSize = 64.0; }\n",
                                  "#version 410 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n");
    GLuint query = 0;
    glGenQueries(1, &query);
    Particle particles(7, 0, 0, 0);
    Particle empty(0, 0, 0, 0);
    glUseProgram(program);
    glEnable(GL_PROGRAM_POINT_SIZE);
    for (Particle* system : {&particles, &empty}) {
        system->update(0.0);
        // The query counts the points that draw() submits, wherever they land, so the empty system
        // must yield 0.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        system->draw();
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint points = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &points);
        EXPECT_EQ(points, static_cast<GLuint>(system->getParticleCount()));
    }
    // The points lie within 0.01 of the centre in clip space, under 10 pixels in a window 1920
    // wide, while a 64-pixel point reaches 32 pixels each way.
    EXPECT_EQ(readPixels(windowWidth / 2, windowHeight / 2, 1, 1)[0], 255) << "the points reach the window";
    glDisable(GL_PROGRAM_POINT_SIZE);
    glBindVertexArray(0);
    glUseProgram(0);
    glDeleteQueries(1, &query);
    glDeleteProgram(program);
}

TEST_F(ParticleGLTest, EmptyAndNegativeCountsMakeEmptySystems)
{
    ::testing::internal::CaptureStderr();
    // A negative count is reported on stderr and then behaves like 0, without throwing.
    Particle negative(-5, 0, 0, 0);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("Particle::Particle(): particle count -5"), std::string::npos) << message;

    Particle zero(0, 0, 0, 0);
    for (Particle* system : {&negative, &zero}) {
        EXPECT_EQ(system->getParticleCount(), 0);
        EXPECT_TRUE(system->getPositions().empty());
        EXPECT_TRUE(system->getDeathTimes().empty());
        system->update(1.0);
        system->draw();
        glBindVertexArray(system->getVAO());
        // Starting at -1 keeps a query that wrote nothing from passing as an empty buffer.
        GLint buffer = 0, bytes = -1;
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(drainErrors(), "");
    }
    glBindVertexArray(0);
}

} // namespace

// Particle::update for 100,000 particles against 16 constraint triangles, on a hidden GL 4.1 context
// (the update ends with the upload of all four buffers). Reports collision tests per second.
#include "GLContext.h"
#include <zf_engine/Particle.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int particleCount = 100000;
constexpr int constraintCount = 16;

double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// Sixteen triangles around the spawn point, some in the particles' way, some not; no particle dies
// during the run (times stay below every death time), so every update tests every pair.
void UpdateWithConstraints(benchmark::State& state)
{
    srand48(1);
    zf_engine::Particle particles(particleCount, 0, 0, 0);
    for (int c = 0; c < constraintCount; ++c) {
        const float angle = static_cast<float>(c) * 0.3926991f;
        const float r = 0.02f + 0.01f * static_cast<float>(c % 4);
        const float ca = std::cos(angle) * r, sa = std::sin(angle) * r;
        particles.addConstrait(ca - sa, sa + ca, -0.05f, ca + sa, sa - ca, -0.05f, ca, sa, 0.08f);
    }
    const long tests = static_cast<long>(particleCount) * constraintCount;
    for (auto _ : state)
        particles.update(-1.0);
    glFinish();
    state.counters["collision tests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * tests), benchmark::Counter::kIsRate);
}
BENCHMARK(UpdateWithConstraints)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The same system without constraints: the cost of moving and uploading alone.
void UpdateWithoutConstraints(benchmark::State& state)
{
    srand48(1);
    zf_engine::Particle particles(particleCount, 0, 0, 0);
    for (auto _ : state)
        particles.update(-1.0);
    glFinish();
}
BENCHMARK(UpdateWithoutConstraints)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char** argv)
{
    if (!makeHiddenGLContext()) {
        std::fprintf(stderr, "ParticleBench: no GL 4.1 context\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

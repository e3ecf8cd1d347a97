// OBJ loading throughput: Mesh3D's reader and builder (no GL upload) beside tinyobjloader, both on
// the same generated grid of a million triangles with positions, texture coordinates and normals;
// and, for scale, the full Mesh3D construction with its upload to a hidden GL context.
#include "GLContext.h"
#include <zf_engine/Mesh3D.h>

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// 709 x 709 vertices: 502,681 positions and 2 x 708 x 708 = 1,002,528 triangles.
constexpr int gridSize = 709;
constexpr long triangleCount = 2L * (gridSize - 1) * (gridSize - 1);

// Writes the OBJ grid on the first call and returns the same path from then on. A non-empty file
// left by an earlier run is reused as it is; the name carries only gridSize, so after changing the
// formulas below, delete the old file or the benchmarks go on reading the former contents.
const std::string& gridFile()
{
    static const std::string path = [] {
        const std::string file = "/tmp/velmora-bench-grid-" + std::to_string(gridSize) + ".obj";
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && info.st_size > 0)
            return file;
        std::FILE* out = std::fopen(file.c_str(), "w");
        std::fprintf(out, "# %d x %d grid\no grid\n", gridSize, gridSize);
        // Positions, texture coordinates and normals are all written row by row in the same order,
        // so one index serves all three in the faces below.
        for (int y = 0; y < gridSize; ++y)
            for (int x = 0; x < gridSize; ++x)
                std::fprintf(out, "v %.6f %.6f %.6f\n", x * 0.01 - 3.5, 0.05 * ((x * 7 + y * 3) % 11), y * 0.01 - 3.5);
        for (int y = 0; y < gridSize; ++y)
            for (int x = 0; x < gridSize; ++x)
                std::fprintf(out, "vt %.6f %.6f\n", x / double(gridSize - 1), y / double(gridSize - 1));
        for (int y = 0; y < gridSize; ++y)
            for (int x = 0; x < gridSize; ++x)
                std::fprintf(out, "vn %.4f %.4f %.4f\n", 0.1 * (x % 3), 0.99, 0.1 * (y % 3));
        for (int y = 0; y + 1 < gridSize; ++y)
            for (int x = 0; x + 1 < gridSize; ++x) {
                // OBJ indices start at 1, hence the + 1. The first cell (x = 0, y = 0) has a = 1,
                // b = 2, c = 710 and d = 711, giving the triangles 1 2 711 and 1 711 710, which
                // share the diagonal a-d. The loops stop one short of gridSize because each cell
                // reaches into the next column and row.
                const int a = y * gridSize + x + 1, b = a + 1, c = a + gridSize, d = c + 1;
                std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d);
                std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c);
            }
        std::fclose(out);
        return file;
    }();
    return path;
}

long fileBytes()
{
    struct stat info;
    stat(gridFile().c_str(), &info);
    return info.st_size;
}

// The machine is shared: the fastest repetition is the figure least disturbed by other work.
double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// Called after the timing loop, when iterations() holds the final count. Both figures are totals
// over the iterations, which the library divides by the elapsed time.
void setCounters(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * fileBytes());
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(state.iterations() * triangleCount),
                                                       benchmark::Counter::kIsRate);
}

void Mesh3DLoad(benchmark::State& state)
{
    const std::string& path = gridFile();
    for (auto _ : state) {
        zf_engine::Mesh3D mesh(path.c_str(), zf_engine::Mesh3D::WithoutGL{});
        // Three indices a triangle, 3,007,584 in all; a load that dropped faces would otherwise
        // pass for a fast one.
        if (mesh.getIndexCount() != 3 * triangleCount)
            state.SkipWithError("wrong index count");
        // Keeps the compiler from discarding a result that nothing else uses.
        benchmark::DoNotOptimize(mesh.getIndexData().data());
    }
    setCounters(state);
}
BENCHMARK(Mesh3DLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

void TinyObjLoad(benchmark::State& state)
{
    const std::string& path = gridFile();
    for (auto _ : state) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str()))
            state.SkipWithError(err.c_str());
        // The file names a single object, so the whole grid is expected in shapes[0]; the empty
        // test must come first, as a failed load may leave no shape to index.
        if (shapes.empty() || shapes[0].mesh.indices.size() != static_cast<size_t>(3 * triangleCount))
            state.SkipWithError("wrong index count");
        benchmark::DoNotOptimize(attrib.vertices.data());
    }
    setCounters(state);
}
BENCHMARK(TinyObjLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

void Mesh3DLoadAndUpload(benchmark::State& state)
{
    const std::string& path = gridFile();
    for (auto _ : state) {
        zf_engine::Mesh3D mesh(path.c_str());
        // GL may return before the upload is done; waiting here brings it into the measured time.
        glFinish();
        if (mesh.getIndexCount() != 3 * triangleCount)
            state.SkipWithError("wrong index count");
    }
    setCounters(state);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Generates the file before any benchmark starts.
    gridFile();
    // Registered only once a context is current, since this benchmark makes GL calls, and before
    // the run below, which would otherwise not include it. The other two run either way.
    if (makeHiddenGLContext())
        BENCHMARK(Mesh3DLoadAndUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
    else
        std::fprintf(stderr, "MeshBench: no GL 4.1 context; the upload is not measured\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

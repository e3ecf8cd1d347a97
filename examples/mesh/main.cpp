// mesh: a torus, lit and turning. The example writes the model as an OBJ file and its checker texture
// as a PNG, then loads them the way a scene loads its files: Mesh3D, Texture and Matrix, on the host.
#include <zf_engine/Demo.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/Host.h>
#include <zf_engine/Matrix.h>
#include <zf_engine/Mesh3D.h>
#include <zf_engine/Point3D.h>
#include <zf_engine/Scene.h>
#include <zf_engine/Screenshot.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/Texture.h>

#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The torus lies in the xy plane around the z axis: ring radius 1, tube radius 0.4.
constexpr double ringRadius = 1.0;
constexpr double tubeRadius = 0.4;

// Writes the torus with positions, texture coordinates and normals, one of each per vertex; the seams
// repeat their first ring so the texture wraps without a jump.
bool writeTorus(const std::string& path, int rings, int sides)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    const double pi = std::acos(-1.0);
    std::fprintf(out, "# torus, %d x %d\n", rings, sides);
    for (int i = 0; i <= rings; ++i) {
        for (int j = 0; j <= sides; ++j) {
            const double u = 2 * pi * i / rings;
            const double v = 2 * pi * j / sides;
            const Point3D centre(ringRadius * std::cos(u), ringRadius * std::sin(u), 0);
            const Point3D point((ringRadius + tubeRadius * std::cos(v)) * std::cos(u),
                                (ringRadius + tubeRadius * std::cos(v)) * std::sin(u), tubeRadius * std::sin(v));
            const Point3D normal = point - centre;
            std::fprintf(out, "v %.6f %.6f %.6f\nvt %.6f %.6f\nvn %.6f %.6f %.6f\n", point.x, point.y, point.z,
                         4.0 * i / rings, 1.0 * j / sides, normal.x / tubeRadius, normal.y / tubeRadius,
                         normal.z / tubeRadius);
        }
    }
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < sides; ++j) {
            const int a = i * (sides + 1) + j + 1, b = a + sides + 1, c = b + 1, d = a + 1;
            std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
            std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, c, c, c, d, d, d);
        }
    }
    return std::fclose(out) == 0;
}

// An 8 x 8 checker of warm and cool tiles, 64 pixels a side.
bool writeChecker(const std::string& path)
{
    std::vector<unsigned char> rgb;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool warm = ((x / 8) + (y / 8)) % 2 == 0;
            rgb.insert(rgb.end(), {static_cast<unsigned char>(warm ? 235 : 70), static_cast<unsigned char>(warm ? 170 : 140),
                                   static_cast<unsigned char>(warm ? 90 : 220)});
        }
    std::string error;
    if (!zf_engine::Screenshot::writePng(path, 64, 64, rgb.data(), 9, error)) {
        std::fprintf(stderr, "example-mesh: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The files exist only while they are loaded: a folder of their own, removed right after.
struct ScratchFolder {
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() / ("velmora-example-mesh-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// The model and its texture, written to a folder of their own, then loaded the way a scene loads its
// files; the engine's objects are move-only, so they come back by value.
zf_engine::Mesh3D loadTorus()
{
    const ScratchFolder folder;
    const std::string obj = (folder.path / "torus.obj").string();
    if (!writeTorus(obj, 64, 32))
        std::fprintf(stderr, "example-mesh: %s: cannot write the model\n", obj.c_str());
    return zf_engine::Mesh3D(obj.c_str());
}

zf_engine::Texture loadChecker()
{
    const ScratchFolder folder;
    const std::string png = (folder.path / "checker.png").string();
    writeChecker(png);
    return zf_engine::Texture(png.c_str(), zf_engine::IMG_PNG);
}

} // namespace

class Torus final : public zf_engine::Scene {
public:
    Torus() : mesh(loadTorus()), checker(loadChecker())
    {
        start = -1;   // on for the whole run, face-on at t = 0
        end = HUGE_VAL;
        program.addShader("examples/mesh/mesh.vs", GL_VERTEX_SHADER);
        program.addShader("examples/mesh/mesh.fs", GL_FRAGMENT_SHADER);
        program.compile();
    }

    void show(double t) override
    {
        int width = 0, height = 0;
        zf_engine::GLWindow::currentDrawableSize(width, height);
        zf_engine::Matrix projection, view, model;
        projection.perspective(45, double(width) / std::max(height, 1), 0.1, 100);
        view.translate(0, 0, -4.5);
        model.rotate(0.5 * t, 0.8 * t, 0);   // face-on at t = 0
        program.use();
        program.setParam("pmatrix", projection);
        program.setParam("vmatrix", view);
        program.setParam("mmatrix", model);
        program.addTexture("checker", &checker);
        mesh.draw();
    }

private:
    zf_engine::ShaderProgram program;
    zf_engine::Mesh3D mesh;
    zf_engine::Texture checker;
};

class TorusDemo : public zf_engine::Demo {
public:
    using Demo::Demo;
    void init() override { scenes.push_back(new Torus); }
};

int main(int argc, char** argv)
{
    return zf_engine::Host::run(argc, argv, {"example-mesh", [](int width, int height) {
                                                 return new TorusDemo(width, height);
                                             }});
}

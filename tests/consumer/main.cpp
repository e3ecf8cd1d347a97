// Builds against the installed engine only: every installed header, then a little arithmetic through
// the library, printed so the test can compare it. Given PNG files, it says instead what each shows,
// read through the installed decoder: its size, how many pixels are lit, and whether red or blue wins.
#include <zf_engine/Config.h>
#include <zf_engine/Demo.h>
#include <zf_engine/FixedStep.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/Host.h>
#include <zf_engine/InputFile.h>
#include <zf_engine/Matrix.h>
#include <zf_engine/Mesh3D.h>
#include <zf_engine/MeshIndex.h>
#include <zf_engine/Particle.h>
#include <zf_engine/Point3D.h>
#include <zf_engine/Production.h>
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/Scene.h>
#include <zf_engine/Screenshot.h>
#include <zf_engine/Shader.h>
#include <zf_engine/ShaderError.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/ShaderRegistry.h>
#include <zf_engine/ShaderVariants.h>
#include <zf_engine/Sprite.h>
#include <zf_engine/Texture.h>
#include <zf_engine/Track.h>
#include <zf_engine/TrackClock.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace {

int describe(const char* path)
{
    zf_engine::InputFile file(path);
    std::vector<unsigned char> bytes;
    if (!file.readAll(1 << 26, bytes)) {
        std::fprintf(stderr, "consumer: %s: %s\n", path, file.getError().c_str());
        return 1;
    }
    const zf_engine::Texture::Image image = zf_engine::Texture::decodePNG(bytes.data(), bytes.size(), path);
    if (!image.decoded() || image.pixels.size() % 3 != 0)
        return 1;
    long lit = 0, red = 0, blue = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        lit += image.pixels[i] > 64 || image.pixels[i + 1] > 64 || image.pixels[i + 2] > 64;
        red += image.pixels[i];
        blue += image.pixels[i + 2];
    }
    std::printf("%s: %dx%d, %ld lit pixels, %s\n", path, image.width, image.height, lit,
                red > blue ? "redder" : "bluer");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        int status = 0;
        for (int i = 1; i < argc; ++i)
            status |= describe(argv[i]);
        return status;
    }
    zf_engine::Matrix move;
    move.translate(1, 2, 3);
    zf_engine::Matrix grow;
    grow.scale(2, 2, 2);
    // move applies first, then grow: the translation doubles.
    const zf_engine::Matrix both = move * grow;
    const Point3D normal = Point3D::cross(Point3D(1, 0, 0), Point3D(0, 1, 0));
    std::ostringstream text;
    text << normal;
    // A mesh read without GL, through the installed library's OBJ reader.
    std::istringstream obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const zf_engine::Mesh3D mesh(obj, "triangle.obj", zf_engine::Mesh3D::WithoutGL{});
    std::printf("translation %g %g %g, cross %s, volume %.17g, indices %d\n", both.elements[12], both.elements[13],
                both.elements[14], text.str().c_str(),
                zf_engine::Particle::volume(Point3D(0, 0, 0), Point3D(1, 0, 0), Point3D(0, 1, 0), Point3D(0, 0, 1)),
                mesh.getIndexCount());
    return 0;
}

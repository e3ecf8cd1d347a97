// Builds against the installed engine only: every installed header, then a little arithmetic through
// the library, printed so the test can compare it.
#include <zf_engine/Config.h>
#include <zf_engine/Demo.h>
#include <zf_engine/GLWindow.h>
#include <zf_engine/Matrix.h>
#include <zf_engine/Mesh3D.h>
#include <zf_engine/MeshIndex.h>
#include <zf_engine/Particle.h>
#include <zf_engine/Point3D.h>
#include <zf_engine/RenderBuffer.h>
#include <zf_engine/Scene.h>
#include <zf_engine/Screenshot.h>
#include <zf_engine/Shader.h>
#include <zf_engine/ShaderError.h>
#include <zf_engine/ShaderProgram.h>
#include <zf_engine/Sprite.h>
#include <zf_engine/Texture.h>

#include <cstdio>
#include <sstream>

int main()
{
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

/*
 * Issues one draw without vertex attributes, whose three corners the shader computes.
 */
#include "FullScreenTriangle.h"

#include <GL/glew.h>

namespace zf_engine {

FullScreenTriangle::FullScreenTriangle() : vertexArray(0)
{
    // The core profile refuses to draw with no vertex array bound, even an empty one.
    glGenVertexArrays(1, &vertexArray);
}

FullScreenTriangle::~FullScreenTriangle()
{
    glDeleteVertexArrays(1, &vertexArray);
}

// Vertex 1 gives x = 4 - 1 = 3 and y = 0 - 1 = -1.
const char* FullScreenTriangle::getVertexSource()
{
    // Corners (-1, -1), (3, -1) and (-1, 3): the clip square lies inside.
    return R"(#version 410 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
}

void FullScreenTriangle::draw() const
{
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

} // namespace zf_engine

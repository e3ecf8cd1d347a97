#version 410 core
// A particle at its place, the size of a few pixels.
layout(location = 0) in vec3 position;

uniform mat4 pmatrix;

void main()
{
    gl_Position = pmatrix * vec4(position, 1.0);
    gl_PointSize = 4.0;
}

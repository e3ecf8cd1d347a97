#version 410 core
// The panel in front of the eye, as it is in the file.
layout(location = 0) in vec3 position;

uniform mat4 pmatrix;

void main()
{
    gl_Position = pmatrix * vec4(position, 1.0);
}

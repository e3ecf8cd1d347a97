#version 410 core
out vec4 fragment;
// Set once, when the scene builds the program.
uniform vec3 paint;

void main()
{
    fragment = vec4(paint, 1.0);
}

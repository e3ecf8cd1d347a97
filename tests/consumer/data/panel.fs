#version 410 core
out vec4 fragment;

void main()
{
    fragment = vec4(0.2, 0.4, 1.0, 1.0);
}

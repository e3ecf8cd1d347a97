#version 410 core
out vec4 fragment;

void main()
{
    fragment = vec4(1.0, 0.6, 0.1, 1.0);
}

#version 410 core
// The passes that build the kept star-trail picture: the full-screen quad, texture coordinate passed
// through exactly as the final draw's vertex shader does, so both sample the photos at the same points.

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;

out vec2 uv;

void main()
{
    uv = texcoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
